// Damaged inputs as users meet them: encrypted files with bytes before their header or
// cross-reference data that must be rebuilt, object streams that writers got slightly
// wrong, and inputs whose pages cannot be found. qpdf makes the encrypted fixtures and
// judges the outputs; pdftotext reads back the text of every page.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CliFixtures.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using tessaly_test::ReadFile;
using tessaly_test::RunCli;
using tessaly_test::RunCommand;
using tessaly_test::ShellQuote;
using tessaly_test::WriteFile;

std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

bool HaveOracles() { return tessaly_test::HaveTool("qpdf") && tessaly_test::HaveTool("pdftotext"); }

// The text pdftotext reads from every page, pages joined by spaces.
std::string TextOf(const fs::path& file) {
  auto run = RunCommand("pdftotext " + Q(file) + " - 2>/dev/null");
  std::string text;
  for (char c : run.Output) text += (c == '\n' || c == '\f') ? ' ' : c;
  return text;
}

// Three pages whose text pdftotext can read.
std::string ThreePages() {
  cli_fixtures::HandPdf hand;
  hand.PageEntries =
      "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";
  return hand.Build();
}

bool HasAllPages(const std::string& text) {
  return text.find("Page 1") != std::string::npos && text.find("Page 2") != std::string::npos &&
         text.find("Page 3") != std::string::npos;
}

// How a file is damaged: what comes before its header and whether its startxref still
// leads to its cross-reference data.
enum class Damage { JunkBefore, JunkAndLostXref };

std::string Damaged(const std::string& pdf, Damage damage) {
  // Longer than the header search window, so the header is found by the search of the whole file.
  std::string out(1500, 'J');
  out += "\n";
  if (damage == Damage::JunkBefore) return out + pdf;
  size_t start = pdf.rfind("startxref");
  return out + pdf.substr(0, start) + "startxref\n999999\n%%EOF\n";
}

struct EncryptedKind {
  const char* Name;
  const char* QpdfArgs;  // after --encrypt "" owner
  const char* Shown;     // the result line's encryption
};
const EncryptedKind kEncryptedKinds[] = {
    {"rc4", "40 --", "RC4 40-bit (R2)"},
    {"aes128", "128 --use-aes=y --", "AES-128 (R4)"},
    {"aes256", "256 --", "AES-256 (R6)"},
};
const char* const kLayouts[] = {"", "--linearize", "--object-streams=generate"};

TEST(CliDamagedInputs, EncryptedFilesWithJunkBeforeTheHeaderStayEncryptedAndReadable) {
  if (!HaveOracles()) GTEST_SKIP() << "qpdf or pdftotext is not installed";
  const fs::path dir = tessaly_test::TempDir();
  WriteFile(dir / "plain.pdf", ThreePages());
  int made = 0;
  for (const EncryptedKind& kind : kEncryptedKinds) {
    for (const char* layout : kLayouts) {
      const std::string base =
          std::string(kind.Name) + (layout[0] ? std::string(layout).substr(2, 3) : "");
      const fs::path encrypted = dir / (base + ".pdf");
      auto made1 =
          RunCommand("qpdf --allow-weak-crypto " + std::string(layout) + " --encrypt '' owner " +
                     kind.QpdfArgs + " " + Q(dir / "plain.pdf") + " " + Q(encrypted));
      ASSERT_TRUE(made1.ExitCode == 0 || made1.ExitCode == 3) << made1.Output;
      for (Damage damage : {Damage::JunkBefore, Damage::JunkAndLostXref}) {
        SCOPED_TRACE(base + (damage == Damage::JunkBefore ? " junk" : " junk, lost xref"));
        const fs::path in = dir / (base + (damage == Damage::JunkBefore ? "-j" : "-x") + ".pdf");
        WriteFile(in, Damaged(ReadFile(encrypted), damage));
        ++made;
        // Loaded whole: the encryption stays, with the content decrypted and encrypted again.
        const fs::path rewritten = dir / (base + "-rewrite.pdf");
        auto run = RunCli("rewrite " + Q(in) + " -o " + Q(rewritten));
        ASSERT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_NE(run.Output.find(std::string("3 pages, ") + kind.Shown), std::string::npos)
            << run.Output;
        EXPECT_EQ(RunCommand("qpdf --check " + Q(rewritten)).ExitCode, 0);
        EXPECT_TRUE(HasAllPages(TextOf(rewritten))) << TextOf(rewritten);
        // Streamed: decrypted, and encrypted anew, object by object.
        const fs::path plain = dir / (base + "-plain.pdf");
        run = RunCli("unprotect " + Q(in) + " -o " + Q(plain));
        ASSERT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_NE(run.Output.find("3 pages, not encrypted"), std::string::npos) << run.Output;
        EXPECT_EQ(RunCommand("qpdf --check " + Q(plain)).ExitCode, 0);
        EXPECT_TRUE(HasAllPages(TextOf(plain))) << TextOf(plain);
        const fs::path again = dir / (base + "-again.pdf");
        run = RunCli("protect " + Q(in) + " --owner o2 -o " + Q(again));
        ASSERT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_NE(run.Output.find("3 pages, AES-256"), std::string::npos) << run.Output;
        EXPECT_TRUE(HasAllPages(TextOf(again))) << TextOf(again);
      }
    }
  }
  EXPECT_EQ(made, 18);
}

TEST(CliDamagedInputs, EncryptionThatCannotBeReadWritesNothing) {
  if (!HaveOracles()) GTEST_SKIP() << "qpdf or pdftotext is not installed";
  const fs::path dir = tessaly_test::TempDir();
  WriteFile(dir / "plain.pdf", ThreePages());
  ASSERT_EQ(
      RunCommand("qpdf --encrypt '' owner 256 -- " + Q(dir / "plain.pdf") + " " + Q(dir / "e.pdf"))
          .ExitCode,
      0);
  // The encryption dictionary's object header is broken: the keys cannot be known.
  std::string pdf = ReadFile(dir / "e.pdf");
  const size_t ref = pdf.find("/Encrypt ");
  ASSERT_NE(ref, std::string::npos);
  const std::string number = pdf.substr(ref + 9, pdf.find(' ', ref + 9) - ref - 9);
  const size_t header = pdf.find("\n" + number + " 0 obj");
  ASSERT_NE(header, std::string::npos);
  pdf.replace(header + 1, number.size(), std::string(number.size(), 'X'));
  for (Damage damage : {Damage::JunkBefore, Damage::JunkAndLostXref}) {
    const fs::path in = dir / "broken.pdf";
    WriteFile(in, Damaged(pdf, damage));
    for (const std::string command : {"rewrite", "unprotect", "render", "protect", "transform"}) {
      SCOPED_TRACE(command);
      const fs::path out = dir / (command == "render" ? "out.png" : "out.pdf");
      std::string extra = command == "protect" ? " --owner o2" : "";
      auto run = RunCli(command + " " + Q(in) + extra + " -o " + Q(out));
      EXPECT_EQ(run.ExitCode, 1) << run.Output;
      EXPECT_NE(run.Output.find("encrypt"), std::string::npos) << run.Output;
      EXPECT_FALSE(fs::exists(out));
    }
  }
}

// One page in an object stream, located by a cross-reference stream written by hand
// (uncompressed, widths 1 4 2): `index` is the entry's index of the page inside the
// stream and `streamType` the object stream's /Type entry.
std::string ObjectStreamFile(int index, const std::string& streamType) {
  const std::string content = "BT /F1 24 Tf 72 700 Td (Page 1) Tj ET";
  // Objects 1 (catalog), 2 (page tree), 3 (page) kept in object stream 5.
  const std::string kept[] = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>"};
  std::string index_, body;
  for (int i = 0; i < 3; ++i) {
    index_ += std::to_string(i + 1) + " " + std::to_string(body.size()) + " ";
    body += kept[i] + "\n";
  }
  const std::string data = index_ + body;
  std::string out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
  const size_t at4 = out.size();
  out += "4 0 obj\n<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
         "\nendstream\nendobj\n";
  const size_t at5 = out.size();
  out += "5 0 obj\n<< " + streamType + " /N 3 /First " + std::to_string(index_.size()) +
         " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream\nendobj\n";
  const size_t at6 = out.size();
  auto entry = [](int type, uint32_t field2, int field3) {
    std::string e(1, char(type));
    for (int shift = 24; shift >= 0; shift -= 8) e += char((field2 >> shift) & 0xFF);
    e += char((field3 >> 8) & 0xFF);
    e += char(field3 & 0xFF);
    return e;
  };
  std::string xref = entry(0, 0, 65535);
  // The wrong index is given to the page only; the catalog and the tree stay right.
  xref += entry(2, 5, 0) + entry(2, 5, 1) + entry(2, 5, index);
  xref += entry(1, uint32_t(at4), 0) + entry(1, uint32_t(at5), 0) + entry(1, uint32_t(at6), 0);
  out += "6 0 obj\n<< /Type /XRef /Size 7 /W [1 4 2] /Root 1 0 R /Length " +
         std::to_string(xref.size()) + " >>\nstream\n" + xref + "\nendstream\nendobj\nstartxref\n" +
         std::to_string(at6) + "\n%%EOF\n";
  return out;
}

TEST(CliDamagedInputs, ObjectStreamsWithWrongIndexesOrTypesAreReadAsTheyAre) {
  if (!HaveOracles()) GTEST_SKIP() << "qpdf or pdftotext is not installed";
  const fs::path dir = tessaly_test::TempDir();
  struct Case {
    const char* Name;
    int Index;
    const char* Type;
  } cases[] = {{"right", 2, "/Type /ObjStm"},
               {"wrong-index", 0, "/Type /ObjStm"},
               {"index-past-end", 7, "/Type /ObjStm"},
               {"wrong-type", 2, "/Type /XObject"},
               {"no-type", 2, ""},
               {"both", 1, "/Type /Metadata"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path in = dir / (std::string(c.Name) + ".pdf");
    WriteFile(in, ObjectStreamFile(c.Index, c.Type));
    // qpdf reads the file as it is; so must the engine, without rebuilding anything.
    ASSERT_EQ(RunCommand("qpdf --check " + Q(in)).ExitCode == 2, false);
    auto check = RunCli("check " + Q(in));
    ASSERT_EQ(check.ExitCode, 0) << check.Output;
    EXPECT_NE(check.Output.find("pages: 1\n"), std::string::npos) << check.Output;
    EXPECT_NE(check.Output.find("cross-reference repaired: no"), std::string::npos) << check.Output;
    for (const std::string command : {"rewrite", "protect", "transform"}) {
      const fs::path out = dir / (std::string(c.Name) + "-" + command + ".pdf");
      auto run = RunCli(command + " " + Q(in) + (command == "protect" ? " --owner o2" : "") +
                        " -o " + Q(out));
      ASSERT_EQ(run.ExitCode, 0) << command << ": " << run.Output;
      EXPECT_NE(TextOf(out).find("Page 1"), std::string::npos) << command;
    }
  }
}

TEST(CliDamagedInputs, TablesWithCommentsOrWrongOffsetsLoseNoPage) {
  if (!HaveOracles()) GTEST_SKIP() << "qpdf or pdftotext is not installed";
  const fs::path dir = tessaly_test::TempDir();
  const std::string sound = ThreePages();
  const size_t table = sound.find("xref\n0 ");
  ASSERT_NE(table, std::string::npos);
  // The entry lines of objects 3 to 5 (the pages) and where each line starts.
  auto entryLine = [&](int objNum) {
    return table + 5 + sound.substr(table + 5).find('\n') + 1 + 20 * size_t(objNum);
  };
  struct Case {
    const char* Name;
    std::string File;
    bool Repaired;
    int CheckExit;  // 3 where the reader had to find an object another way than the table says
  };
  std::vector<Case> cases;
  // A comment line of 2 MB between two entries, and a short one before a subsection.
  std::string longComment = sound;
  longComment.insert(entryLine(4), "%" + std::string(2 << 20, 'c') + "\n");
  cases.push_back({"a very long comment in the table", longComment, false, 0});
  std::string shortComment = sound;
  shortComment.insert(table + 5, "% made by hand\n");
  cases.push_back({"a comment before the subsection", shortComment, false, 0});
  // Page 2's entry points into page 1's object: its object is found by scanning.
  std::string wrongOffset = sound;
  wrongOffset.replace(entryLine(4), 10, wrongOffset.substr(entryLine(3), 10).substr(0, 9) + "9");
  cases.push_back({"an entry pointing into another object", wrongOffset, false, 3});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path in = dir / "in.pdf";
    WriteFile(in, c.File);
    // No page is lost; check says 3 where it had to repair (an object found by scanning).
    auto run = RunCli("check " + Q(in));
    ASSERT_EQ(run.ExitCode, c.CheckExit) << run.Output;
    EXPECT_NE(run.Output.find("pages: 3\n"), std::string::npos) << run.Output;
    EXPECT_NE(
        run.Output.find(std::string("cross-reference repaired: ") + (c.Repaired ? "yes" : "no")),
        std::string::npos)
        << run.Output;
    for (const std::string command : {"rewrite", "protect", "transform"}) {
      const fs::path out = dir / (command + ".pdf");
      run = RunCli(command + " " + Q(in) + (command == "protect" ? " --owner o2" : "") + " -o " +
                   Q(out));
      ASSERT_EQ(run.ExitCode, 0) << command << ": " << run.Output;
      EXPECT_TRUE(HasAllPages(TextOf(out))) << command << ": " << TextOf(out);
    }
  }
}

// A file whose objects are `bodies` (object 1 the catalog), with a classic table.
std::string FileOf(const std::vector<std::string>& bodies) {
  return tessaly_test::BuildPdf(bodies);
}

const std::string kSquare = "<< /Length 25 >>\nstream\n0 0 1 rg 10 10 50 50 re f\nendstream";

// A tiny PNG of one colour, written by hand (no image library needed).
void WritePng(const fs::path& file) {
  auto run = RunCommand(
      "python3 -c " +
      ShellQuote("import zlib,struct,sys\n"
                 "c=lambda t,d: "
                 "struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d)&0xffffffff)\n"
                 "raw=b''.join(b'\\0'+b'\\xff\\0\\0'*8 for _ in range(8))\n"
                 "open(sys.argv[1],'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+c(b'IHDR',struct.pack('>"
                 "IIBBBBB',8,8,8,2,0,0,0))"
                 "+c(b'IDAT',zlib.compress(raw))+c(b'IEND',b''))") +
      " " + Q(file));
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
}

TEST(CliDamagedInputs, EveryPageReferenceIsAPage) {
  if (!HaveOracles()) GTEST_SKIP() << "qpdf or pdftotext is not installed";
  const fs::path dir = tessaly_test::TempDir();
  const std::string page = "<< /Type /Page /MediaBox [0 0 200 200] /Contents 4 0 R >>";
  struct Case {
    const char* Name;
    std::vector<std::string> Bodies;
    int Pages;  // as qpdf and MuPDF count them
  };
  std::string kids;
  for (int i = 0; i < 40000; ++i) kids += "3 0 R ";
  // A chain of 14 nodes, each listing the next twice: 2^14 paths to one page.
  std::vector<std::string> dag = {"<< /Type /Catalog /Pages 2 0 R >>"};
  for (int level = 0; level < 14; ++level) {
    const std::string next = std::to_string(level + 3) + " 0 R ";
    dag.push_back("<< /Type /Pages /Kids [" + next + next + "] /Count " +
                  std::to_string(1 << (14 - level)) + " >>");
  }
  dag.push_back(
      "<< /Type /Page /MediaBox [0 0 200 200] /Contents 17 0 R >>");  // after 14 nodes and the page
  dag.push_back(kSquare);
  Case cases[] = {
      {"one page listed 40,000 times",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [" + kids + "] /Count 40000 >>",
        page, kSquare},
       40000},
      {"a node listed twice at each of 14 levels", dag, 1 << 14},
  };
  WritePng(dir / "red.png");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path in = dir / "in.pdf";
    WriteFile(in, FileOf(c.Bodies));
    const std::string pages = std::to_string(c.Pages);
    auto run = RunCli("check " + Q(in));
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find("pages: " + pages), std::string::npos) << run.Output.substr(0, 300);
    for (const std::string command : {"rewrite", "protect", "watermark"}) {
      const fs::path out = dir / (command + ".pdf");
      const std::string extra = command == "protect"     ? " --owner o2"
                                : command == "watermark" ? " --image " + Q(dir / "red.png")
                                                         : "";
      run = RunCli(command + " " + Q(in) + extra + " -o " + Q(out));
      ASSERT_EQ(run.ExitCode, 0) << command << ": " << run.Output;
      EXPECT_NE(run.Output.find(": " + pages + " pages"), std::string::npos)
          << command << ": " << run.Output;
      EXPECT_EQ(RunCommand("qpdf --show-npages --password=o2 " + Q(out)).Output, pages + "\n")
          << command;
    }
    // Stamped once per page: every page is an object of its own, and the file grows
    // with the pages, not with their square.
    auto shown = RunCommand("qpdf --show-pages " + Q(dir / "watermark.pdf"), 120);
    std::set<std::string> pageObjects;
    std::istringstream lines(shown.Output);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("page ", 0) == 0) pageObjects.insert(line.substr(line.find(':') + 1));
    const size_t pageLines = pageObjects.size();
    EXPECT_EQ(pageLines, size_t(c.Pages));
    EXPECT_LT(fs::file_size(dir / "watermark.pdf"), uintmax_t(c.Pages) * 3000 + 100000);
  }
}

TEST(CliDamagedInputs, APageTreeNodeInItsOwnKidsIsCut) {
  const fs::path dir = tessaly_test::TempDir();
  const fs::path in = dir / "in.pdf";
  WriteFile(in, FileOf({"<< /Type /Catalog /Pages 2 0 R >>",
                        "<< /Type /Pages /Kids [2 0 R 3 0 R 2 0 R] /Count 3 >>",
                        "<< /Type /Page /MediaBox [0 0 200 200] /Contents 4 0 R >>", kSquare}));
  auto run = RunCli("check " + Q(in));
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_NE(run.Output.find("pages: 1 (the page tree's /Count claims 3)"), std::string::npos)
      << run.Output;
}

TEST(CliDamagedInputs, AFlateBombInAPageIsCutWhenDrawn) {
  if (!HaveOracles()) GTEST_SKIP() << "qpdf or pdftotext is not installed";
  const fs::path dir = tessaly_test::TempDir();
  // 2 GiB of zeros through two Flate layers: a few kilobytes in the file.
  auto run = RunCommand("python3 -c " +
                        ShellQuote("import zlib,sys\n"
                                   "c=zlib.compressobj(9); z=bytes(1<<24)\n"
                                   "inner=b''.join(c.compress(z) for _ in range(128))+c.flush()\n"
                                   "sys.stdout.buffer.write(zlib.compress(inner,9))") +
                        " > " + Q(dir / "bomb.bin"));
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  const std::string bomb = ReadFile(dir / "bomb.bin");
  ASSERT_LT(bomb.size(), 100000u);
  const fs::path in = dir / "bomb.pdf";
  WriteFile(
      in, FileOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents [4 0 R 5 0 R] >>",
                  kSquare,
                  "<< /Filter [/FlateDecode /FlateDecode] /Length " + std::to_string(bomb.size()) +
                      " >>\nstream\n" + bomb + "\nendstream"}));
  // The page is drawn as far as its content goes within the bound, and said to be cut.
  run = RunCli("render " + Q(in) + " -o " + Q(dir / "page.png"));
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  EXPECT_NE(run.Output.find("page 1"), std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("MiB"), std::string::npos) << run.Output;
  EXPECT_TRUE(fs::exists(dir / "page.png"));
}

TEST(CliDamagedInputs, NoPagesFoundIsNoSuccess) {
  const fs::path dir = tessaly_test::TempDir();
  // The catalog leads to a page tree whose kids are all lost: no page can be found.
  const fs::path in = dir / "in.pdf";
  WriteFile(in, FileOf({"<< /Type /Catalog /Pages 2 0 R >>",
                        "<< /Type /Pages /Kids [7 0 R 8 0 R] /Count 2 >>"}));
  for (const std::string command : {"rewrite", "protect", "transform"}) {
    SCOPED_TRACE(command);
    const fs::path out = dir / (command + ".pdf");
    auto run = RunCli(command + " " + Q(in) + (command == "protect" ? " --owner o2" : "") + " -o " +
                      Q(out));
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
