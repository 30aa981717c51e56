// Rewriting a file with compact object numbers (TransformFile) and the two cross-reference
// forms of the streaming writer. Files are built here; qpdf, an independent
// implementation, judges what we write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/DovudiPDFLibraryFilters.h"
#include "core/DovudiPDFLibraryStreamWriter.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaly;
using tessaly_test::HaveTool;
using tessaly_test::ReadFile;
using tessaly_test::RunCommand;
using tessaly_test::ShellQuote;
using tessaly_test::TempDir;
using tessaly_test::WriteFile;

std::string Q(const fs::path& p) { return ShellQuote(p.string()); }
std::u16string W(const fs::path& p) { return UTF8ToWide(p.string()); }

// A PDF with a classic table holding exactly the numbered objects given; every other number
// up to the highest is a free entry.
std::string BuildPDF(const std::map<int, std::string>& objects,
                     const std::string& trailerExtra = "", const std::string& version = "1.4") {
  // The second line is a PDF comment with four bytes above 127, the usual hint to transfer tools
  // that the file is binary.
  std::string out = "%PDF-" + version + "\n%\xE2\xE3\xCF\xD3\n";
  std::map<int, size_t> offsets;
  for (const auto& [n, body] : objects) {
    // The offset is taken before the header is appended, so the table entry points at the first
    // digit of the object number.
    offsets[n] = out.size();
    out += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  }
  // The map is ordered, so its last key is the highest number; an empty map would make rbegin()
  // invalid. The trailer names 1 0 R as the root, so callers must supply a catalog as object 1.
  const int highest = objects.rbegin()->first;
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(highest + 1) + "\n";
  char line[32];
  for (int n = 0; n <= highest; ++n) {
    auto it = offsets.find(n);
    // Either format yields exactly 20 bytes, as a classic table requires: ten digits, a space,
    // five digits, a space, the letter, a space and a newline. With objects 1, 2, 5 and 6, entries
    // 3 and 4 come out as "0000000000 00001 f", while entry 0 has generation 65535. The free
    // entries all name 0 as the next one instead of forming a chain.
    if (it == offsets.end())
      std::snprintf(line, sizeof line, "0000000000 %05d f \n", n == 0 ? 65535 : 1);
    else
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", it->second);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(highest + 1) + " /Root 1 0 R " + trailerExtra +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::string Stream(const std::string& data) {
  // Length counts the data alone; the newline put before endstream is not part of it.
  return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Catalog 1, page tree 2, `pages` pages with a text content stream each, an information
// dictionary with a title string: what every rewrite must carry over.
std::string TextPDF(int pages, const std::string& version = "1.4") {
  std::map<int, std::string> objects;
  std::string kids;
  // Pages take the odd numbers from 3 and their contents the even ones after them, so the
  // information dictionary follows the last content stream and the font follows that. With two
  // pages: pages 3 and 5, contents 4 and 6, information 7, font 8. Tests that expect objects 1..8
  // depend on this layout.
  const int info = 3 + 2 * pages;
  for (int i = 0; i < pages; ++i) {
    const int page = 3 + 2 * i;
    kids += std::to_string(page) + " 0 R ";
    objects[page] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                    std::to_string(page + 1) + " 0 R /Resources << /Font << /F1 " +
                    std::to_string(info + 1) + " 0 R >> >> >>";
    objects[page + 1] =
        Stream("BT /F1 12 Tf 72 720 Td (Page " + std::to_string(i + 1) + " text) Tj ET");
  }
  objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  // The author is a hex string on purpose: 4A 6F is "Jo", and the encryption test looks for it in
  // qpdf's output as /Author (Jo). Both ways of writing a string thus go through the rewrite.
  objects[info] = "<< /Title (Transform title) /Author <4A6F> >>";
  objects[info + 1] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  return BuildPDF(objects, "/Info " + std::to_string(info) + " 0 R", version);
}

fs::path Write(const std::string& name, const std::string& data) {
  fs::path p = TempDir() / name;
  WriteFile(p, data);
  return p;
}

int32_t Transform(const fs::path& in, const fs::path& out, int32_t type,
                  const std::string& password = "") {
  // A new library object for each call keeps an earlier document or error code from influencing
  // the result.
  TDovudiPDFLibrary1112 pdf;
  return pdf.TransformFile(W(in), UTF8ToWide(password), W(out), type, 0);
}

// qpdf --check: 0 clean, 3 warnings, 2 errors.
int QpdfCheck(const fs::path& file, const std::string& password = "") {
  return RunCommand("qpdf --check --password=" + ShellQuote(password) + " " + Q(file) +
                    " >/dev/null 2>&1")
      .ExitCode;
}

int QpdfPages(const fs::path& file, const std::string& password = "") {
  auto r = RunCommand("qpdf --show-npages --password=" + ShellQuote(password) + " " + Q(file) +
                      " 2>/dev/null");
  // A failed run gives -1, which no expected page count equals, so a file qpdf cannot open fails
  // the comparison instead of reading as zero pages.
  return r.ExitCode == 0 ? std::atoi(r.Output.c_str()) : -1;
}

// The decrypted file as qpdf's QDF text: every string and stream in clear.
std::string QpdfClear(const fs::path& file, const std::string& password) {
  return RunCommand("qpdf --password=" + ShellQuote(password) +
                    " --decrypt --qdf --object-streams=disable " + Q(file) + " - 2>/dev/null")
      .Output;
}

// Where qpdf says each object is: "N/G: uncompressed; offset = X" lines as N -> X.
std::map<int, long long> QpdfOffsets(const fs::path& file, const std::string& password = "") {
  std::map<int, long long> offsets;
  std::istringstream lines(RunCommand("qpdf --show-xref --password=" + ShellQuote(password) + " " +
                                      Q(file) + " 2>/dev/null")
                               .Output);
  std::string line;
  while (std::getline(lines, line)) {
    int n = 0, g = 0;
    long long offset = 0;
    // All three fields must match. A line for an object inside an object stream does not, and
    // leaves the key -1, which no real object has; comparing the map with ObjectHeaders then
    // fails. If qpdf prints nothing, the map is simply empty.
    if (std::sscanf(line.c_str(), "%d/%d: uncompressed; offset = %lld", &n, &g, &offset) == 3)
      offsets[n] = offset;
    else
      offsets[-1] = 0;  // any other kind of entry
  }
  return offsets;
}

// Every "N 0 obj" header of a file we wrote, as N -> position.
std::map<int, long long> ObjectHeaders(const std::string& pdf) {
  std::map<int, long long> headers;
  for (size_t at = pdf.find(" 0 obj\n"); at != std::string::npos;
       at = pdf.find(" 0 obj\n", at + 1)) {
    // The match begins at the space after the object number, so the search runs back to the
    // preceding newline and the number starts just after it. For "12 0 obj" the key is 12 and the
    // value the position of the "1", the same position a cross-reference entry must hold. Headers
    // with another generation than 0 are not found.
    size_t start = pdf.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    headers[std::atoi(pdf.c_str() + start)] = (long long)start;
  }
  return headers;
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// ------------------------------------------------------------------ numbering

TEST(TransformFile, GapsCloseUpAndReferencesFollowTheirObjects) {
  // Objects 1, 2, 5 and 6; 3 and 4 are free, 7 is named in use but holds no object.
  std::map<int, std::string> objects = {
      {1, "<< /Type /Catalog /Pages 2 0 R /Lost [3 0 R 7 0 R] /Kept 6 0 R >>"},
      {2, "<< /Type /Pages /Kids [5 0 R] /Count 1 >>"},
      {5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R /Free 4 0 R >>"},
      {6, Stream("BT /F1 12 Tf 72 720 Td (five) Tj ET")},
  };
  // The highest number is 6, so the table is written as "0 7"; the edits below add the eighth
  // entry by hand.
  std::string input = BuildPDF(objects);
  // Entry 7 points at the table itself: in use, but no object is there.
  const std::string xrefAt = input.substr(input.rfind("startxref\n") + 10);
  // Old and new text are both 9 bytes, so nothing moves. The entry inserted next lies behind the
  // start of the table, so the value after startxref stays right as well.
  input.replace(input.find("xref\n0 7\n"), 9, "xref\n0 8\n");
  // The position is padded to ten digits to keep the entry at 20 bytes: 431 would become
  // "0000000431 00000 n". The conversion through stoll drops the newline and end marker that
  // follow the number in xrefAt.
  input.insert(input.find("trailer\n"),
               std::string(10 - std::to_string(std::stoll(xrefAt)).size(), '0') +
                   std::to_string(std::stoll(xrefAt)) + " 00000 n \n");
  const fs::path in = Write("gaps.pdf", input);
  for (int32_t type : {1, 2}) {
    const fs::path out = TempDir() / ("gaps-" + std::to_string(type) + ".pdf");
    ASSERT_EQ(Transform(in, out, type), 1) << type;
    const std::string text = ReadFile(out);
    const auto headers = ObjectHeaders(text);
    // 1, 2, 5, 6 became 1, 2, 3, 4 (the cross-reference stream is 5).
    for (int n = 1; n <= 4; ++n) EXPECT_TRUE(headers.count(n)) << n;
    // With type 2 the cross-reference stream is an object with a header of its own, hence one more
    // than with the table of type 1.
    EXPECT_EQ(headers.size(), type == 1 ? 4u : 5u) << text;
    EXPECT_NE(text.find("/Kids [ 3 0 R ]"), std::string::npos) << text;
    EXPECT_NE(text.find("/Contents 4 0 R"), std::string::npos) << text;
    EXPECT_NE(text.find("/Kept 4 0 R"), std::string::npos) << text;
    // References to free or missing objects are null, never whatever now has that number.
    EXPECT_NE(text.find("/Lost [ null null ]"), std::string::npos) << text;
    EXPECT_NE(text.find("/Free null"), std::string::npos) << text;
    // The old content stream was number 6 and is referred to twice, from the catalog and from the
    // page. With four objects left, any "6 0 R" in the output would be a reference that was not
    // renumbered.
    EXPECT_EQ(text.find("6 0 R"), std::string::npos) << text;
    if (HaveTool("qpdf")) {
      EXPECT_EQ(QpdfCheck(out), 0) << type;
      EXPECT_EQ(QpdfPages(out), 1);
    }
  }
}

TEST(TransformFile, TableNamingAbsurdNumbersCostsOnlyTheObjectsItNames) {
  // A section naming object 16,000,000 (and its object really there) must not make a table
  // of sixteen million entries, nor take long.
  std::string input = TextPDF(1);
  const size_t xref = input.find("xref\n");
  const std::string far = "16000000 0 obj\n(far away)\nendobj\n";
  // The object is put where the table began, so it takes over the table's old position and the
  // table moves back by the object's length. If the table was at 700, the 33 bytes of the object
  // start at 700 and the table now starts at 733.
  input.insert(xref, far);
  const size_t farAt = xref;
  const size_t newXref = xref + far.size();
  char entry[32];
  std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", farAt);
  // A second subsection with a single entry goes between the first one and the trailer. It comes
  // after the start of the table, so newXref remains correct.
  input.insert(input.find("trailer\n"), "16000000 1\n" + std::string(entry));
  // The old value after startxref now points at the far object, so everything from there to the
  // end of the file is written anew; 10 is the length of "startxref\n".
  input.replace(input.rfind("startxref\n") + 10, std::string::npos,
                std::to_string(newXref) + "\n%%EOF\n");
  const fs::path in = Write("absurd.pdf", input);
  for (int32_t type : {1, 2}) {
    const fs::path out = TempDir() / "absurd-out.pdf";
    ASSERT_EQ(Transform(in, out, type), 1);
    const std::string text = ReadFile(out);
    // A table running up to the old number would take 16,000,000 entries of 20 bytes, about 320
    // MB, so this small limit shows that the number was compacted.
    EXPECT_LT(text.size(), 4096u) << type;
    // Nothing in the file refers to this object, yet it must be carried over, under a small number
    // in place of its old one.
    EXPECT_NE(text.find("(far away)"), std::string::npos);
    EXPECT_EQ(text.find("16000000"), std::string::npos);
    if (HaveTool("qpdf")) {
      EXPECT_EQ(QpdfCheck(out), 0) << type;
    }
  }
}

// ------------------------------------------------------------------ cross-reference forms

TEST(TransformFile, ClassicTableHasTwentyByteEntriesAndQpdfFindsEveryObject) {
  const fs::path in = Write("table-in.pdf", TextPDF(3));
  const fs::path out = TempDir() / "table.pdf";
  ASSERT_EQ(Transform(in, out, 1), 1);
  const std::string text = ReadFile(out);
  EXPECT_EQ(text.rfind("%PDF-1.4\n", 0), 0u);
  const size_t xref = text.rfind("xref\n0 ");
  ASSERT_NE(xref, std::string::npos);
  EXPECT_EQ(text.find("/Type /XRef"), std::string::npos);
  const auto headers = ObjectHeaders(text);
  // One more than the objects, for entry 0. Three pages give ten objects, so the table must open
  // with "0 11".
  const size_t count = headers.size() + 1;
  EXPECT_EQ(text.substr(xref, 5 + 2 + std::to_string(count).size() + 1),
            "xref\n0 " + std::to_string(count) + "\n");
  // The search starts after "xref\n", so the newline found is the one ending the "0 11" line, and
  // entry 0 begins right behind it. Entry n is then expected at first + 20 * n, which holds only
  // if each entry is exactly 20 bytes.
  const size_t first = text.find('\n', xref + 5) + 1;
  // There are no gaps after the rewrite, so entry 0 is the whole free list and names itself as the
  // next free entry.
  EXPECT_EQ(text.substr(first, 20), "0000000000 65535 f \n");
  for (size_t n = 1; n < count; ++n) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "%010lld 00000 n \n", headers.at(int(n)));
    EXPECT_EQ(text.substr(first + 20 * n, 20), expected) << n;
  }
  EXPECT_EQ(text.substr(first + 20 * count, 8), "trailer\n");
  EXPECT_NE(text.find("/Size " + std::to_string(count) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("startxref\n" + std::to_string(xref) + "\n%%EOF\n"), std::string::npos);
  if (!HaveTool("qpdf")) return;
  EXPECT_EQ(QpdfCheck(out), 0);
  EXPECT_EQ(QpdfPages(out), 3);
  auto offsets = QpdfOffsets(out);
  EXPECT_EQ(offsets, ObjectHeaders(text));
}

TEST(TransformFile, CrossReferenceStreamListsEveryObjectButItselfAndReadersAgree) {
  // Version: at least 1.5 for the stream form, never lower than the input's.
  const std::pair<const char*, const char*> versions[] = {
      {"1.3", "1.5"}, {"1.5", "1.5"}, {"1.7", "1.7"}, {"2.0", "2.0"}};
  for (const auto& [inputVersion, written] : versions) {
    const fs::path in = Write("stream-in.pdf", TextPDF(2, inputVersion));
    const fs::path out = TempDir() / "stream.pdf";
    ASSERT_EQ(Transform(in, out, 2), 1);
    const std::string text = ReadFile(out);
    // rfind with position 0 can match only at the very start, so this tests for a prefix.
    EXPECT_EQ(text.rfind("%PDF-" + std::string(written) + "\n", 0), 0u) << inputVersion;
    // Objects 1..8, listed as [1 8], and the stream, number 9, which is not listed.
    auto headers = ObjectHeaders(text);
    ASSERT_EQ(headers.size(), 9u);
    EXPECT_EQ(Occurrences(text, "/Type /XRef"), 1u);
    // One byte for the entry type, two for the position and two for the generation; two bytes are
    // enough as this small file stays below 65536.
    EXPECT_NE(text.find("/W [ 1 2 2 ]"), std::string::npos) << text;
    EXPECT_NE(text.find("/Index [ 1 8 ]"), std::string::npos) << text;
    EXPECT_NE(text.find("/Size 9"), std::string::npos) << text;  // one above the highest listed
    EXPECT_EQ(text.find("\ntrailer"), std::string::npos);
    const long long stream = headers.at(9);
    EXPECT_NE(text.find("startxref\n" + std::to_string(stream) + "\n%%EOF\n"), std::string::npos);
    // The stream is missing from its own listing, so it must leave the map before the comparison
    // with qpdf's offsets below.
    headers.erase(9);
    TDovudiPDFLibrary1112 reread;
    EXPECT_EQ(reread.LoadFromFile(W(out), u""), 1) << inputVersion;
    EXPECT_EQ(reread.PageCount(), 2) << inputVersion;
    // Loading and counting pages could succeed on a repaired document too, so the flag is checked
    // separately.
    EXPECT_FALSE(reread.SelectedDocumentObject()->FRepaired) << inputVersion;
    if (HaveTool("mutool")) {
      const auto mupdf = RunCommand("mutool info " + Q(out) + " 2>&1");
      EXPECT_EQ(mupdf.ExitCode, 0) << mupdf.Output;
      EXPECT_EQ(mupdf.Output.find("error"), std::string::npos) << mupdf.Output;
      // Complaints can come with exit code 0, which is why error output is merged into the
      // captured text and searched here.
      EXPECT_EQ(mupdf.Output.find("warning"), std::string::npos) << mupdf.Output;
    }
    if (HaveTool("pdfinfo")) {
      const auto poppler = RunCommand("pdfinfo " + Q(out) + " 2>&1");
      EXPECT_EQ(poppler.ExitCode, 0) << poppler.Output;
      EXPECT_EQ(poppler.Output.find("Error"), std::string::npos) << poppler.Output;
    }
    if (!HaveTool("qpdf")) continue;
    EXPECT_EQ(QpdfCheck(out), 0) << inputVersion;
    EXPECT_EQ(QpdfOffsets(out), headers);
    EXPECT_NE(QpdfClear(out, "").find("(Page 2 text) Tj"), std::string::npos);
  }
}

TEST(TransformFile, ObjectStreamsAreDissolvedIntoPlainObjects) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf not installed";
  const fs::path plain = Write("objstm-src.pdf", TextPDF(4));
  const fs::path in = TempDir() / "objstm.pdf";
  ASSERT_EQ(RunCommand("qpdf --object-streams=generate " + Q(plain) + " " + Q(in)).ExitCode, 0);
  // Makes sure the input really contains object streams; otherwise the checks on the output would
  // prove nothing.
  ASSERT_NE(ReadFile(in).find("/ObjStm"), std::string::npos);
  for (int32_t type : {1, 2}) {
    const fs::path out = TempDir() / "objstm-out.pdf";
    ASSERT_EQ(Transform(in, out, type), 1);
    const std::string text = ReadFile(out);
    EXPECT_EQ(text.find("/ObjStm"), std::string::npos) << type;
    EXPECT_EQ(Occurrences(text, "/Type /XRef"), type == 2 ? 1u : 0u) << type;
    EXPECT_EQ(QpdfCheck(out), 0) << type;
    EXPECT_EQ(QpdfPages(out), 4);
    // Every object of the output is a plain one.
    const auto offsets = QpdfOffsets(out);
    // The key -1 is what QpdfOffsets sets for a line it does not recognise as a plain object.
    EXPECT_EQ(offsets.count(-1), 0u) << type;
    // All but the cross-reference stream, which is not listed.
    EXPECT_EQ(offsets.size(), ObjectHeaders(text).size() - (type == 2 ? 1 : 0));
    const std::string clear = QpdfClear(out, "");
    EXPECT_NE(clear.find("(Page 4 text) Tj"), std::string::npos);
    EXPECT_NE(clear.find("/Title (Transform title)"), std::string::npos);
  }
}

// ------------------------------------------------------------------ encrypted sources

TEST(TransformFile, EncryptedSourcesKeepTheirPasswordsAndDecryptToTheSameContent) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf not installed";
  const fs::path plain = Write("enc-src.pdf", TextPDF(2));
  struct Source {
    const char* Name;
    // The sign selects how the input is made: 0 and above calls EncryptFile, below 0 runs qpdf
    // with QpdfArgs. Both routes use the same two passwords, so the checks below fit every row.
    int Strength;          // ours: EncryptFile's strength, -1 for qpdf
    const char* QpdfArgs;  // qpdf's --encrypt arguments (with object streams)
  };
  const Source sources[] = {
      {"RC4-40 (ours)", 0, ""},
      {"RC4-128 (ours)", 1, ""},
      {"AES-128 (ours)", 2, ""},
      {"AES-256 R5 (ours)", 3, ""},
      {"AES-256 R6 (ours)", 4, ""},
      {"RC4-40 (qpdf)", -1, "--allow-weak-crypto --encrypt us3r 0wner 40 --"},
      {"RC4-128 (qpdf)", -1, "--allow-weak-crypto --encrypt us3r 0wner 128 --use-aes=n --"},
      {"AES-128 (qpdf)", -1, "--encrypt us3r 0wner 128 --use-aes=y --"},
      {"AES-256 R6 (qpdf)", -1, "--encrypt us3r 0wner 256 --"},
  };
  const std::string expectedClear = QpdfClear(plain, "");
  for (const Source& source : sources) {
    const fs::path in = TempDir() / "enc-in.pdf";
    // The inputs share one name, so the previous one is removed first and cannot be mistaken for
    // this case's file. Removing a file that does not exist is no error.
    fs::remove(in);
    if (source.Strength >= 0) {
      TDovudiPDFLibrary1112 pdf;
      ASSERT_EQ(pdf.EncryptFile(W(plain), W(in), u"0wner", u"us3r", source.Strength,
                                pdf.EncodePermissions(1, 1, 1, 1, 1, 1, 1, 1)),
                1)
          << source.Name;
    } else {
      ASSERT_EQ(RunCommand("qpdf --object-streams=generate " + std::string(source.QpdfArgs) + " " +
                           Q(plain) + " " + Q(in))
                    .ExitCode,
                0)
          << source.Name;
    }
    for (int32_t type : {1, 2}) {
      // Whichever password opened the input, the output must accept both. Nine sources, two types,
      // two openers and two passwords make 72 combinations.
      for (const char* opener : {"us3r", "0wner"}) {
        const fs::path out = TempDir() / "enc-out.pdf";
        ASSERT_EQ(Transform(in, out, type, opener), 1)
            << source.Name << " " << type << " " << opener;
        const std::string text = ReadFile(out);
        EXPECT_EQ(text.find("/ObjStm"), std::string::npos) << source.Name;
        for (const char* password : {"us3r", "0wner"}) {
          EXPECT_EQ(QpdfCheck(out, password), 0) << source.Name << " " << type << " " << password;
          const std::string clear = QpdfClear(out, password);
          for (const char* content :
               {"(Page 1 text) Tj", "(Page 2 text) Tj", "/Title (Transform title)", "/Author (Jo)"})
            EXPECT_NE(clear.find(content), std::string::npos)
                << source.Name << " " << type << " " << content;
        }
        // A wrong password must be refused; without this check an output written in clear could
        // pass the ones above.
        EXPECT_NE(QpdfCheck(out, "not-it"), 0) << source.Name;
        EXPECT_EQ(QpdfPages(out, "us3r"), 2);
      }
    }
    const fs::path never = TempDir() / "never.pdf";
    // Result 4 stands for a password that does not open the file. The empty one fails too, because
    // these inputs have a user password set.
    EXPECT_EQ(Transform(in, never, 2, "not-it"), 4) << source.Name;
    EXPECT_EQ(Transform(in, never, 2, ""), 4) << source.Name;
    EXPECT_FALSE(fs::exists(never));
  }
  EXPECT_FALSE(expectedClear.empty());
}

TEST(TransformFile, AnotherSecurityHandlerIsRefusedAndNamed) {
  const fs::path in =
      Write("pubsec.pdf", BuildPDF({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                    {2, "<< /Type /Pages /Kids [] /Count 0 >>"},
                                    {3, "<< /Filter /Adobe.PubSec /V 4 /R 4 >>"}},
                                   "/Encrypt 3 0 R /ID [<00112233445566778899AABBCCDDEEFF> "
                                   "<00112233445566778899AABBCCDDEEFF>]"));
  TDovudiPDFLibrary1112 pdf;
  const fs::path out = TempDir() / "pubsec-out.pdf";
  // Garbage input also answers 3, so the handler's name in UnsupportedEncryption is what tells
  // this case apart.
  EXPECT_EQ(pdf.TransformFile(W(in), u"", W(out), 2, 0), 3);
  EXPECT_EQ(pdf.LastErrorCode(), 0);  // the result alone reports it
  EXPECT_NE(pdf.UnsupportedEncryption().find("Adobe.PubSec"), std::string::npos)
      << pdf.UnsupportedEncryption();
  EXPECT_FALSE(fs::exists(out));
}

// ------------------------------------------------------------------ failures

TEST(TransformFile, FailuresAnswerTheirCodesAndLeaveOutputsAlone) {
  const fs::path dir = TempDir();
  const fs::path good = dir / "good.pdf";
  const fs::path garbage = dir / "garbage.pdf";
  WriteFile(good, TextPDF(1));
  WriteFile(garbage, "this is not a PDF file at all\n");
  const fs::path existing = dir / "existing.pdf";
  struct Case {
    const char* Name;
    fs::path Input;
    fs::path Output;
    int32_t Type;
    int32_t Expected;
  };
  // The expected results follow the stage that fails: 0 for an unknown type, 2 for an input that
  // does not exist, 3 for one that cannot be read as a PDF, 5 for an output that cannot be put in
  // place. Result 4, the password, is covered by the encrypted sources above.
  const Case cases[] = {
      {"type 0", good, existing, 0, 0},
      {"type 3", good, existing, 3, 0},
      {"missing input", dir / "no-such.pdf", existing, 1, 2},
      {"input is a folder", dir, existing, 1, 3},
      {"garbage input", garbage, existing, 2, 3},
      {"output in a missing folder", good, dir / "no-such-folder" / "out.pdf", 2, 5},
      {"output is a folder", good, dir, 2, 5},
      {"output is the input", good, good, 2, 5},
  };
  for (const Case& c : cases) {
    // Written again for each case, so that damage done by one case cannot show up as the failure
    // of the next.
    WriteFile(existing, "the file that was there");
    TDovudiPDFLibrary1112 pdf;
    // A code left by an earlier failure is cleared, and the failure sets none of its own:
    // the result alone reports it.
    EXPECT_EQ(pdf.LoadFromFile(W(dir / "no-such.pdf"), u""), 0);
    EXPECT_EQ(pdf.TransformFile(W(c.Input), u"", W(c.Output), c.Type, 0), c.Expected) << c.Name;
    EXPECT_EQ(pdf.LastErrorCode(), 0) << c.Name;
    EXPECT_EQ(ReadFile(existing), "the file that was there") << c.Name;
    EXPECT_FALSE(fs::exists(dir / "no-such-folder")) << c.Name;
  }
  // This matters most for the row whose output is its own input: the source must come through byte
  // for byte.
  EXPECT_EQ(ReadFile(good), TextPDF(1));
  // Nothing but the files made here is left in the folder (no temporary files).
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) files += entry.is_regular_file() ? 1 : 0;
  // The three are good.pdf, garbage.pdf and existing.pdf. The count relies on the folder holding
  // no files of other tests, and a new file made in this test has to be added to it.
  EXPECT_EQ(files, 3u);
  // Success replaces the existing file and resets the code.
  TDovudiPDFLibrary1112 pdf;
  EXPECT_EQ(pdf.TransformFile(W(good), u"", W(existing), 1, 0), 1);
  EXPECT_EQ(pdf.LastErrorCode(), 0);
  EXPECT_EQ(ReadFile(existing).rfind("%PDF-1.4\n", 0), 0u);
}

TEST(TransformFile, ReportsProgressUpToOneHundred) {
  const fs::path in = Write("progress.pdf", TextPDF(5));
  TDovudiPDFLibrary1112 pdf;
  std::vector<int64_t> seen;
  pdf.FOnProgress = [&](int64_t done, int64_t total) {
    // The total is fixed at 100 whatever the size of the input, so done is a percentage.
    EXPECT_EQ(total, 100);
    seen.push_back(done);
  };
  ASSERT_EQ(pdf.TransformFile(W(in), u"", W(TempDir() / "progress-out.pdf"), 2, 0), 1);
  ASSERT_GE(seen.size(), 10u);
  // Sorted allows the same value twice in a row, but not a step back.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 100);
}

// ------------------------------------------------------------------ the writer's forms

TEST(RevadIZOWriterForms, CompleteTableChainsTheFreeEntries) {
  std::ostringstream out;
  TRevadIZOWriter writer(out);
  writer.New("1.4");
  writer.AddObjectText(1, 0, "<< /Type /Catalog >>");
  writer.AddObjectText(2, 0, "null");
  writer.AddObjectText(5, 0, "null");
  TPDFStructure s;
  TPDFDictionary* trailer = s.NewDictionary();
  // Objects 1, 2 and 5 are written, so a complete table has six entries, of which 0, 3 and 4 are
  // free. Each free entry names the next: 0 points to 3, 3 to 4, and 4 back to 0, which ends the
  // chain.
  writer.AddTrailer(*trailer, 0, true);
  const std::string text = out.str();
  const size_t table = text.find("xref\n0 6\n");
  ASSERT_NE(table, std::string::npos) << text;
  // The header "xref\n0 6\n" is 9 bytes, and entry n starts at 20 * n within the copy: 60 is entry
  // 3, 80 is entry 4 and 100 is entry 5.
  const std::string entries = text.substr(table + 9, 6 * 20);
  EXPECT_EQ(entries.substr(0, 20), "0000000003 65535 f \n");
  EXPECT_EQ(entries.substr(60, 20), "0000000004 00001 f \n");
  EXPECT_EQ(entries.substr(80, 20), "0000000000 00001 f \n");
  // Skips the ten digits of the position and the space, so only the generation and the letter are
  // compared.
  EXPECT_EQ(entries.substr(100, 20).substr(11), "00000 n \n");
  EXPECT_NE(text.find("/Size 6"), std::string::npos);
}

TEST(RevadIZOWriterForms, CrossReferenceStreamOfAnUpdate) {
  // An update of objects 3, 7 and 8 placed 1000 bytes into the final file.
  std::ostringstream out;
  TRevadIZOWriter writer(out);
  // New is not called, so no file header is written and object 3 starts at byte 0 of the output,
  // which is position 1000 in the final file.
  writer.AddObjectText(3, 0, "(three)");
  writer.AddObjectText(7, 2, "(seven)");
  writer.AddObjectText(8, 0, "(eight)");
  TPDFStructure s;
  TPDFDictionary* trailer = s.NewDictionary();
  trailer->Add("Root", s.NewIndirectRef(1, 0));
  // The stream takes the number after the highest object written, 8, and becomes object 9. The
  // returned position counts from the start of the final file, so it can go after startxref as it
  // is. The 77 is the position of the previous section and ends up in /Prev.
  const int64_t at = writer.AddXRefStream(*trailer, 1000, 77);
  const std::string text = out.str();
  EXPECT_EQ(at, 1000 + int64_t(text.find("9 0 obj\n")));
  // /Index holds pairs of first number and count: one object from 3, then two from 7.
  for (const char* entry : {"/Size 9", "/Prev 77", "/Type /XRef", "/Filter /FlateDecode",
                            "/Index [ 3 1 7 2 ]", "/W [ 1 2 2 ]", "/Root 1 0 R"})
    EXPECT_NE(text.find(entry), std::string::npos) << entry << "\n" << text;
  EXPECT_NE(text.find("startxref\n" + std::to_string(at) + "\n%%EOF\n"), std::string::npos);
  // The three objects are plain strings, so the first "stream\n" belongs to the cross-reference
  // stream; its data starts 7 bytes later.
  const size_t data = text.find("stream\n") + 7;
  const std::string entries =
      FlateDecompress(text.substr(data, text.find("\nendstream") - data), 1 << 20);
  // Builds the expected five bytes of an entry, high byte first, matching /W [ 1 2 2 ]. Position
  // 1000 is 3 * 256 + 232, so entry(1000, 0) is the bytes 1, 3, 232, 0, 0.
  auto entry = [](int64_t offset, int gen) {
    return std::string{char(1), char(offset >> 8), char(offset & 255), char(gen >> 8),
                       char(gen & 255)};
  };
  // The stream itself, number 9, is not among them.
  EXPECT_EQ(entries, entry(1000, 0) + entry(1000 + int64_t(text.find("7 2 obj")), 2) +
                         entry(1000 + int64_t(text.find("8 0 obj")), 0));
}

TEST(RevadIZOWriterForms, AnUpdateStreamTakesNoNumberOfTheFileItFollows) {
  // An update of object 3 of a file whose Size is 20: the stream is object 20, unlisted,
  // and Size stays one above the highest number of the file.
  std::ostringstream out;
  TRevadIZOWriter writer(out);
  writer.AddObjectText(3, 0, "(three)");
  TPDFStructure s;
  TPDFDictionary* trailer = s.NewDictionary();
  // Going by the objects written here, the stream would be number 4, which the earlier part of the
  // file may already use. The last argument passes the file's Size so that a number beyond its
  // objects is taken.
  writer.AddXRefStream(*trailer, 500, 400, 20);
  const std::string text = out.str();
  for (const char* entry : {"20 0 obj\n", "/Size 20", "/Prev 400", "/Index [ 3 1 ]"})
    EXPECT_NE(text.find(entry), std::string::npos) << entry << "\n" << text;
}

TEST(RevadIZOWriterForms, OffsetFieldWidensWithTheLargestPosition) {
  // Each row after the first is the smallest position that needs one more byte: 65535 still fits
  // in two, 65536 needs three. Position 0 shows the minimum of two bytes. The offset is merely
  // passed to the writer, so no large file is created.
  const std::pair<int64_t, int> cases[] = {
      {0, 2}, {65536, 3}, {int64_t(1) << 24, 4}, {int64_t(1) << 32, 5}, {int64_t(1) << 40, 6}};
  for (const auto& [offset, width] : cases) {
    std::ostringstream out;
    TRevadIZOWriter writer(out);
    writer.AddObjectText(1, 0, "null");
    TPDFStructure s;
    TPDFDictionary* trailer = s.NewDictionary();
    writer.AddXRefStream(*trailer, offset);
    EXPECT_NE(out.str().find("/W [ 1 " + std::to_string(width) + " 2 ]"), std::string::npos)
        << offset;
  }
}

}  // namespace
