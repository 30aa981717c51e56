// What outside tools say about a signed file: pdfsig's verdict on each signature, qpdf's
// structure check, and the byte ranges as the file writes them.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace signing_test {

// pdfsig's words (it exits 0 whatever it finds, so its text is the verdict).
struct PdfsigVerdict {
  int Signatures = 0;  // "Signature #n:" lines
  int Valid = 0;       // "Signature is Valid."
  int Total = 0;       // "Total document signed"
  int NotTotal = 0;    // "Not total document signed"
  std::string Output;
};
PdfsigVerdict Pdfsig(const std::filesystem::path& file, const std::string& userPassword = "",
                     const std::string& ownerPassword = "");

// qpdf --check's exit status (0 clean, 2 errors, 3 warnings), with the password when given.
int QpdfCheck(const std::filesystem::path& file, const std::string& password = "");

// The last /ByteRange of the file's bytes; all -1 when there is none.
std::array<int64_t, 4> LastByteRange(const std::string& bytes);

// Whether the byte ranges leave out exactly the last /Contents value with its angle
// brackets and run to the end of the file; empty when so, else what is wrong.
std::string RangesProblem(const std::string& bytes);

// Whether pdfsig and qpdf are installed (the signing oracles).
bool HaveOracles();

}  // namespace signing_test

#define SKIP_WITHOUT_SIGNING_ORACLES()                                          \
  do {                                                                          \
    SKIP_WITHOUT_FIXTURES();                                                    \
    if (!signing_test::HaveOracles()) GTEST_SKIP() << "pdfsig or qpdf missing"; \
  } while (0)
