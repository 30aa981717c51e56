// Atomic outputs and file names: the temporary file is short-named, registered for removal
// on an interrupt, and never made for a special target; file names convert between bytes
// and the facade's UTF-16 without loss.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"
#include "platform/AtomicFile.h"
#include "platform/AtomicFileRegistry.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using tessaly_test::ReadFile;
using tessaly_test::TempDir;
using tessaly_test::WriteFile;

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  return names;
}

TEST(FileNames, EveryByteStringConvertsBackExactly) {
  const std::string names[] = {
      "plain.pdf",
      "caf\xc3\xa9.pdf",             // UTF-8
      "caf\xe9.pdf",                 // Latin-1
      "\xff\xfe\x80\xbf.pdf",        // stray bytes only
      "\xef\xbb\xbfmarked.pdf",      // a byte-order mark is part of the name
      "\xed\xa0\x80surrogate.pdf",   // an encoded surrogate, not UTF-8
      "\xf0\x9f\x93\x84 emoji.pdf",  // a character beyond the BMP
      "\xf0\x9f\x93 cut.pdf",        // the same cut short
      "mixed \xc3\xa9\xe9\xc3.pdf",  // valid, invalid, and a lead byte at the end
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::u16string wide = FileNameToWide(name);
    EXPECT_EQ(WideToFileName(wide), name);
    // Valid UTF-8 reads as the text it is, as any other converter gives it.
    if (RepairUTF8(name) == name && name.rfind("\xef\xbb\xbf", 0) != 0) {
      EXPECT_EQ(wide, UTF8ToWide(name));
    }
  }
  // Each byte that is not UTF-8 is one unit of its own, none of them U+FFFD.
  EXPECT_EQ(FileNameToWide("a\xe9z"), (std::u16string{u'a', char16_t(0xDCE9), u'z'}));
  // Lone surrogates that stand for no byte name no byte either.
  EXPECT_EQ(WideToFileName(std::u16string{u'a', char16_t(0xD800), u'b'}),
            "a\xef\xbf\xbd"
            "b");
}

TEST(FileNames, TheFacadeReadsAndWritesNamesThatAreNotUtf8) {
  const fs::path dir = TempDir() / "bytes";
  fs::create_directories(dir);
  const std::string in = (dir / "caf\xe9.pdf").string(), out = (dir / "o\xe9.pdf").string();
  WriteFile(in,
            tessaly_test::BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>"}));
  TDovudiPDFLibrary1112 pdf;
  ASSERT_EQ(pdf.LoadFromFile(FileNameToWide(in), u""), 1);
  ASSERT_EQ(pdf.SaveToFile(FileNameToWide(out)), 1);
  EXPECT_TRUE(fs::is_regular_file(out));
  EXPECT_EQ(Entries(dir).size(), 2u);
}

TEST(AtomicFile, TheTemporaryNameStaysShortAndIsRegisteredUntilCommit) {
  const fs::path dir = TempDir() / "short";
  fs::create_directories(dir);
  const std::string longest = std::string(251, 'x') + ".pdf";
  TAtomicFile file((dir / longest).string());
  ASSERT_EQ(file.Open(), afOpened);
  EXPECT_FALSE(file.WritesDirectly());
  file.Stream() << "content";
  const std::vector<std::string> during = Entries(dir);
  ASSERT_EQ(during.size(), 1u);
  EXPECT_LE(during[0].size(), 1 + TAtomicFile::kTemporaryNameBytes + 1 + 12 + 5);
  EXPECT_EQ(during[0].substr(during[0].size() - 5), ".part");
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(Entries(dir), std::vector<std::string>{longest});
  EXPECT_EQ(ReadFile(dir / longest), "content");
}

TEST(AtomicFile, AnInterruptRemovesTheTemporaryFilesOfWritesInProgress) {
  const fs::path dir = TempDir() / "interrupted";
  fs::create_directories(dir);
  WriteFile(dir / "kept.pdf", "old");
  {
    TAtomicFile first((dir / "kept.pdf").string());
    TAtomicFile second((dir / "new.pdf").string());
    ASSERT_EQ(first.Open(), afOpened);
    ASSERT_EQ(second.Open(), afOpened);
    EXPECT_EQ(Entries(dir).size(), 3u);
    // What the command line's signal handler calls.
    RemoveRegisteredTemporaryFiles();
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"kept.pdf"});
    EXPECT_FALSE(first.Commit());
  }
  EXPECT_EQ(ReadFile(dir / "kept.pdf"), "old");
  // Slots emptied by the handler stay taken; later writes get their own.
  TAtomicFile later((dir / "later.pdf").string());
  ASSERT_EQ(later.Open(), afOpened);
  later.Stream() << "x";
  EXPECT_TRUE(later.Commit());
}

TEST(AtomicFile, SpecialTargetsAreOpenedNotReplaced) {
  const fs::path dir = TempDir() / "special";
  fs::create_directories(dir);
  {
    TAtomicFile null("/dev/null");
    ASSERT_EQ(null.Open(), afOpened);
    EXPECT_TRUE(null.WritesDirectly());
    null.Stream() << "gone";
    EXPECT_TRUE(null.Commit());
  }
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // A descriptor path writes to that very descriptor: here a file opened for appending.
  WriteFile(dir / "log.txt", "first\n");
  FILE* log = std::fopen((dir / "log.txt").c_str(), "a");
  ASSERT_NE(log, nullptr);
  {
    TAtomicFile descriptor("/dev/fd/" + std::to_string(::fileno(log)));
    ASSERT_EQ(descriptor.Open(), afOpened);
    EXPECT_TRUE(descriptor.WritesDirectly());
    descriptor.Stream() << "second\n";
    EXPECT_TRUE(descriptor.Commit());
  }
  std::fclose(log);
  EXPECT_EQ(ReadFile(dir / "log.txt"), "first\nsecond\n");
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"log.txt"});
  // A folder is still no target.
  TAtomicFile folder(dir.string());
  EXPECT_EQ(folder.Open(), afNotReplaceable);
}

}  // namespace
}  // namespace tessaly
