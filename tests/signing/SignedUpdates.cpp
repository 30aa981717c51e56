/*
 * Appends incremental updates to a PDF held in a string and signs them, so tests can build files
 * with known revisions. AppendUpdate writes new object definitions, a classic cross-reference
 * table and a trailer chained to the previous one; SignInUpdate builds on it, reserving room for
 * the signature, patching the byte range and then filling in the value. LastMatch feeds both by
 * reading the newest trailer entries from the text. Sizes and offsets are plain byte positions in
 * the string, so text replaced after the table is written must keep its length.
 */
#include "SignedUpdates.h"

#include <cstdio>
#include <ctime>
#include <regex>

#include "SigningFixtures.h"
#include "TestSupport.h"

namespace signed_updates {

namespace fs = std::filesystem;
using signing_test::FixtureDir;
using tessaly_test::ShellQuote;

// /Length counts the data alone; the newline before endstream is outside it.
std::string Stream(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

// The last match of `pattern`'s first group in `text`.
std::string LastMatch(const std::string& text, const std::string& pattern) {
  // Later updates are appended, so the match nearest the end is the one in force; without a match
  // the string stays empty.
  std::string found;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it)
    found = (*it)[1].str();
  return found;
}

// The file must hold a /Size with digits, as std::stoi throws on the empty string LastMatch gives
// otherwise.
int NextNumber(const std::string& file) { return std::stoi(LastMatch(file, R"(/Size (\d+))")); }

// `file` followed by one update holding `objects` (number, body), chained to the file's
// last cross-reference section with a classic table.
std::string AppendUpdate(const std::string& file,
                         const std::vector<std::pair<int, std::string>>& objects,
                         const std::string& trailerExtra) {
  std::string out = file;
  if (out.back() != '\n') out += '\n';
  // Redefining an existing object leaves the size alone; a new number raises it. With /Size 12,
  // objects 9 and 13 give 14.
  int size = NextNumber(file);
  std::vector<std::pair<int, size_t>> offsets;
  for (const auto& [num, body] : objects) {
    // The offset is taken before the object's text is added, so it points at the object number.
    offsets.emplace_back(num, out.size());
    out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    size = std::max(size, num + 1);
  }
  const size_t xref = out.size();
  out += "xref\n0 1\n0000000000 65535 f \n";
  for (const auto& [num, offset] : offsets) {
    char line[32];
    // Classic table entries are exactly 20 bytes: ten offset digits, five generation digits, the
    // letter, separators and a two-byte line end.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += std::to_string(num) + " 1\n" + line;
  }
  // The root and /Prev come from the old file, not from the text being built, so the new section
  // links back to the previous startxref.
  out += "trailer\n<< /Size " + std::to_string(size) + " /Root " +
         LastMatch(file, R"(/Root (\d+ \d+ R))") + " /Prev " +
         LastMatch(file, R"(startxref\s+(\d+))") + trailerExtra + " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::string PdfNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "D:%Y%m%d%H%M%SZ", &parts);
  return text;
}

std::string SignInUpdate(const std::string& file, const std::string& name,
                         const std::string& dictHead, const TValueMaker& makeValue,
                         bool rangeByReference) {
  // With /Size 12 the signature is object 12, its field 13 and the optional range array 14.
  const int sigNum = NextNumber(file), fieldNum = sigNum + 1, rangeNum = sigNum + 2;
  const std::string fields = LastMatch(file, R"(/Fields \[([^\]]*)\])");
  // The placeholder has the width of the final array, so replacing it moves no offset in the table
  // already written.
  const std::string placeholder = "[0 0000000000 0000000000 0000000000]";
  const std::string rangeEntry =
      "/ByteRange " + (rangeByReference ? std::to_string(rangeNum) + " 0 R" : placeholder);
  std::vector<std::pair<int, std::string>> objects;
  objects.emplace_back(
      9, "<< /Fields [" + fields + " " + std::to_string(fieldNum) + " 0 R] /SigFlags 3 >>");
  objects.emplace_back(sigNum, "<< " + dictHead + " " + rangeEntry + " /Contents <" +
                                   std::string(16384, '0') + "> /M (" + PdfNow() + ") >>");
  objects.emplace_back(fieldNum,
                       "<< /FT /Sig /T (" + name + ") /V " + std::to_string(sigNum) + " 0 R >>");
  if (rangeByReference) objects.emplace_back(rangeNum, placeholder);
  std::string out = AppendUpdate(file, objects);
  // The search starts where the update begins, so an earlier revision cannot match.
  const size_t sigAt = out.find(std::to_string(sigNum) + " 0 obj\n", file.size());
  // The gap runs from the opening angle bracket up to and including the closing one; both stay
  // outside the signed ranges.
  const size_t gapStart = out.find("/Contents <", sigAt) + 10;
  const size_t gapEnd = out.find('>', gapStart) + 1;
  char range[64];
  std::snprintf(range, sizeof range, "[0 %010zu %010zu %010zu]", gapStart, gapEnd,
                out.size() - gapEnd);
  out.replace(out.find(placeholder, sigAt), placeholder.size(), range);
  const fs::path ranges = tessaly_test::TempDir() / "ranges";
  // The byte range is itself signed, so the ranges are written out after it has been patched and
  // before the value exists.
  tessaly_test::WriteFile(ranges, out.substr(0, gapStart) + out.substr(gapEnd));
  const std::string value = makeValue(ranges);
  // The 16384 hex digits hold at most 8192 bytes of DER; digits left over remain zero.
  if (value.empty() || 2 * value.size() > gapEnd - gapStart - 2) return {};
  static const char* digits = "0123456789abcdef";
  size_t at = gapStart + 1;
  for (unsigned char b : value) {
    out[at++] = digits[b >> 4];
    out[at++] = digits[b & 15];
  }
  return out;
}

std::string CmsSignature(const fs::path& ranges) {
  const fs::path value = ranges.parent_path() / "value";
  if (signing_test::Openssl("cms -sign -binary -outform DER -md sha256 -nosmimecap -in " +
                            ShellQuote(ranges.string()) + " -out " + ShellQuote(value.string()) +
                            " -signer " + ShellQuote((FixtureDir() / "signer.crt").string()) +
                            " -inkey " + ShellQuote((FixtureDir() / "signer.key").string()))
          .ExitCode != 0)
    return {};
  return tessaly_test::ReadFile(value);
}

// The object `num`'s body as the file holds it (its last definition).
std::string BodyOf(const std::string& file, int num) {
  // The leading newline keeps object 1 from matching inside 11 0 obj.
  const size_t at = file.rfind("\n" + std::to_string(num) + " 0 obj\n");
  const size_t start = file.find("obj\n", at) + 4;
  return file.substr(start, file.find("\nendobj", start) - start);
}

}  // namespace signed_updates
