/*
 * Runs pdfsig and qpdf on a signed file and turns their answers into counts and an exit status.
 * Apart from these tools it reads the byte range straight from the file's bytes and checks that
 * the gap it leaves is the signature value.
 */
#include "SignOracle.h"

#include <sstream>

#include "SigningFixtures.h"
#include "TestSupport.h"

namespace signing_test {

namespace {

// Counts matches that do not overlap. The needle must not be empty, or the search would never move
// on.
int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size()))
    ++n;
  return n;
}

}  // namespace

PdfsigVerdict Pdfsig(const std::filesystem::path& file, const std::string& userPassword,
                     const std::string& ownerPassword) {
  std::string args = "pdfsig ";
  if (!userPassword.empty()) args += "-upw " + tessaly_test::ShellQuote(userPassword) + " ";
  if (!ownerPassword.empty()) args += "-opw " + tessaly_test::ShellQuote(ownerPassword) + " ";
  // Some files make pdfsig hang; a verdict that takes this long is none.
  const tessaly_test::CommandResult run =
      tessaly_test::RunCommand(args + tessaly_test::ShellQuote(file.string()) + " 2>&1", 20);
  PdfsigVerdict v;
  v.Output = run.Output;
  v.Signatures = Count(run.Output, "Signature #");
  v.Valid = Count(run.Output, "Signature is Valid.");
  v.NotTotal = Count(run.Output, "Not total document signed");
  v.Total = Count(run.Output, "Total document signed");  // "Not total" has a small t
  return v;
}

int QpdfCheck(const std::filesystem::path& file, const std::string& password) {
  std::string args = "qpdf --check ";
  if (!password.empty()) args += "--password=" + tessaly_test::ShellQuote(password) + " ";
  return tessaly_test::RunCommand(args + tessaly_test::ShellQuote(file.string()) +
                                  " >/dev/null 2>&1")
      .ExitCode;
}

std::array<int64_t, 4> LastByteRange(const std::string& bytes) {
  std::array<int64_t, 4> out{-1, -1, -1, -1};
  // Searches from the end because an incremental update appends, which puts the newest signature's
  // range last.
  const size_t at = bytes.rfind("/ByteRange");
  if (at == std::string::npos) return out;
  const size_t open = bytes.find('[', at);
  if (open == std::string::npos) return out;
  std::istringstream in(bytes.substr(open + 1, 120));
  // Fewer than four numbers give four times -1, never a half-filled result.
  for (int64_t& v : out)
    if (!(in >> v)) return {-1, -1, -1, -1};
  return out;
}

// With ranges {0, 100, 150, 50} the file must be 200 bytes long, with '<' at 100 and '>' at 149.
std::string RangesProblem(const std::string& bytes) {
  const std::array<int64_t, 4> r = LastByteRange(bytes);
  const int64_t size = int64_t(bytes.size());
  if (r[0] != 0) return "the first range does not start at 0";
  if (r[1] <= 0 || r[2] <= r[1] || r[2] + r[3] != size)
    return "the ranges do not end at the end of the file";
  if (bytes[size_t(r[1])] != '<' || bytes[size_t(r[2] - 1)] != '>')
    return "the gap is not the signature value";
  // Looks backwards from the gap for its key; the first '<' after that key must be the very one
  // that opens the gap.
  const size_t contents = bytes.rfind("/Contents", size_t(r[1]));
  if (contents == std::string::npos || bytes.find('<', contents) != size_t(r[1]))
    return "the gap is no /Contents";
  return {};
}

bool HaveOracles() { return tessaly_test::HaveTool("pdfsig") && tessaly_test::HaveTool("qpdf"); }

}  // namespace signing_test
