// A source file that changes while a job reads it (truncated or rewritten by another
// program) fails the job with its own code and leaves no output, for the streaming file
// jobs and for jobs on a loaded document, whose file is mapped rather than copied: the
// pages cut off under the map read as zeros instead of ending the process. Pipes are
// read into memory and work as before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"

#if defined(__SANITIZE_ADDRESS__)
#define TESSALY_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSALY_TEST_UNDER_ASAN 1
#endif
#endif
#ifndef TESSALY_TEST_UNDER_ASAN
#define TESSALY_TEST_UNDER_ASAN 0
#endif

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using tessaly_test::BuildPdf;
using tessaly_test::ReadFile;
using tessaly_test::TempDir;
using tessaly_test::WriteFile;

std::u16string Wide(const fs::path& path) { return UTF8ToWide(path.string()); }

// `pages` pages, each drawing an image of 64 KiB of noise: the file is about pages x 64 KiB,
// so cutting it in half removes pages a job has not yet read.
std::string ManyPagesPdf(int pages) {
  std::mt19937 random(11);
  std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (int i = 0; i < pages; ++i) {
    std::string image(64 * 1024, '\0');
    for (char& c : image) c = char(random());
    const int imageNum = int(bodies.size()) + 1;
    bodies.push_back(
        "<< /Type /XObject /Subtype /Image /Width 256 /Height 256 /ColorSpace /DeviceGray"
        " /BitsPerComponent 8 /Length " +
        std::to_string(image.size()) + " >>\nstream\n" + image + "\nendstream");
    bodies.push_back("<< /Length 30 >>\nstream\nq 100 0 0 100 0 0 cm /Im0 Do Q\nendstream");
    bodies.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " +
                     std::to_string(imageNum + 1) + " 0 R /Resources << /XObject << /Im0 " +
                     std::to_string(imageNum) + " 0 R >> >> >>");
    kids += std::to_string(imageNum + 2) + " 0 R ";
  }
  bodies[1] = "<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>";
  return BuildPdf(bodies);
}

constexpr int kPages = 60;

// Cuts the file to a third of its size (once).
struct Truncation {
  fs::path File;
  bool Done = false;
  void operator()() {
    if (Done) return;
    Done = true;
    fs::resize_file(File, fs::file_size(File) / 3);
  }
};

// One job on `source` writing `target`; `halfway` truncates the source while the job runs.
// Answers the facade's result and sets `code` to the error it reports.
using Job = std::function<int32_t(TDovudiPDFLibrary1112&, const fs::path& source,
                                  const fs::path& target, Truncation& halfway, int32_t& code)>;

struct JobCase {
  const char* Name;
  bool EncryptedSource;  // the job reads an encrypted copy (password "u")
  Job Run;
  int32_t FailureCode;  // the answer and code of a job whose source changed
};

// Streaming jobs report progress as they copy: the source is cut when they are half-way.
void TruncateHalfway(TDovudiPDFLibrary1112& pdf, Truncation& halfway) {
  pdf.FOnProgress = [&halfway](int64_t done, int64_t total) {
    if (done * 2 >= total) halfway();
  };
}

const std::vector<JobCase>& JobCases() {
  static const std::vector<JobCase> cases = {
      {"protect", false,
       [](TDovudiPDFLibrary1112& pdf, const fs::path& in, const fs::path& out, Truncation& halfway,
          int32_t& code) {
         TruncateHalfway(pdf, halfway);
         const int32_t result = pdf.EncryptFile(Wide(in), Wide(out), u"o", u"u", 4,
                                                pdf.EncodePermissions(1, 1, 1, 1, 1, 1, 1, 1));
         code = pdf.LastErrorCode();
         return result;
       },
       410},
      {"unprotect", true,
       [](TDovudiPDFLibrary1112& pdf, const fs::path& in, const fs::path& out, Truncation& halfway,
          int32_t& code) {
         TruncateHalfway(pdf, halfway);
         const int32_t result = pdf.DecryptFile(Wide(in), Wide(out), u"u");
         code = pdf.LastErrorCode();
         return result;
       },
       410},
      {"transform", false,
       [](TDovudiPDFLibrary1112& pdf, const fs::path& in, const fs::path& out, Truncation& halfway,
          int32_t& code) {
         TruncateHalfway(pdf, halfway);
         // Transforming reports its failures through its result alone.
         const int32_t result = pdf.TransformFile(Wide(in), u"", Wide(out), 2, 0);
         EXPECT_EQ(pdf.LastErrorCode(), 0);
         code = result == 1 ? 0 : result;
         return result == 1 ? 1 : 0;
       },
       6},
      // A loaded document reads its objects from the mapped file while it saves them.
      {"whole save", false,
       [](TDovudiPDFLibrary1112& pdf, const fs::path& in, const fs::path& out, Truncation& halfway,
          int32_t& code) {
         if (pdf.LoadFromFile(Wide(in), u"") != 1) return -1;
         halfway();
         const int32_t result = pdf.SaveToFile(Wide(out));
         code = pdf.LastErrorCode();
         return result;
       },
       410},
      {"update save", false,
       [](TDovudiPDFLibrary1112& pdf, const fs::path& in, const fs::path& out, Truncation& halfway,
          int32_t& code) {
         if (pdf.LoadFromFile(Wide(in), u"") != 1 || pdf.SetInformation(2, u"Changed") != 1)
           return -1;
         halfway();
         const int32_t result = pdf.SaveUpdateToFile(Wide(out), Wide(in));
         code = pdf.LastErrorCode();
         return result;
       },
       410},
  };
  return cases;
}

// Writes the test's source: plain, or protected with user password "u".
fs::path MakeSource(const fs::path& dir, bool encrypted) {
  const fs::path plain = dir / "plain.pdf";
  WriteFile(plain, ManyPagesPdf(kPages));
  if (!encrypted) return plain;
  const fs::path locked = dir / "locked.pdf";
  TDovudiPDFLibrary1112 pdf;
  EXPECT_EQ(pdf.EncryptFile(Wide(plain), Wide(locked), u"o", u"u", 4,
                            pdf.EncodePermissions(1, 1, 1, 1, 1, 1, 1, 1)),
            1);
  return locked;
}

TEST(SourceChanges, EveryJobWorksOnAnUnchangedSource) {
  for (const JobCase& c : JobCases()) {
    SCOPED_TRACE(c.Name);
    const fs::path dir = TempDir();
    const fs::path source = MakeSource(dir, c.EncryptedSource);
    Truncation never{source, true};
    TDovudiPDFLibrary1112 pdf;
    int32_t code = -1;
    EXPECT_EQ(c.Run(pdf, source, dir / "out.pdf", never, code), 1);
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(fs::exists(dir / "out.pdf"));
    TDovudiPDFLibrary1112 check;
    ASSERT_EQ(check.LoadFromFile(Wide(dir / "out.pdf"), u"u"), 1);
    EXPECT_EQ(check.PageCount(), kPages);
  }
}

TEST(SourceChanges, ASourceTruncatedDuringAJobFailsItAndWritesNothing) {
  for (const JobCase& c : JobCases()) {
    SCOPED_TRACE(c.Name);
    const fs::path dir = TempDir();
    const fs::path source = MakeSource(dir, c.EncryptedSource);
    const fs::path target = dir / "out.pdf";
    WriteFile(target, "the file that was there");
    Truncation halfway{source};
    TDovudiPDFLibrary1112 pdf;
    int32_t code = -1;
    EXPECT_EQ(c.Run(pdf, source, target, halfway, code), 0);
    EXPECT_TRUE(halfway.Done);
    EXPECT_EQ(code, c.FailureCode);
    EXPECT_EQ(ReadFile(target), "the file that was there");
    // Nothing but the source and the old target is left in the folder.
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(dir))
      entries += entry.path().filename() != "plain.pdf";
    EXPECT_EQ(entries, c.EncryptedSource ? 2 : 1);
  }
}

// Every object of a loaded document is read after its file was cut: the pages gone read as
// zeros (no bus error ends the process), and the document knows its source changed.
TEST(SourceChanges, ReadingPastATruncatedMappedFileDoesNotCrash) {
  const fs::path dir = TempDir();
  const fs::path source = dir / "plain.pdf";
  WriteFile(source, ManyPagesPdf(kPages));
  TDovudiPDFLibrary1112 pdf;
  ASSERT_EQ(pdf.LoadFromFile(Wide(source), u""), 1);
  TPDFDocument& doc = *pdf.SelectedDocumentObject();
  EXPECT_FALSE(doc.SourceChanged());
  fs::resize_file(source, 0);
  for (const auto& record : doc.FIndObjList) (void)record->Obj();
  EXPECT_TRUE(doc.SourceChanged());
  EXPECT_EQ(pdf.SaveToString(), "");
}

// A file rewritten in place at the same size is found through its modification time.
TEST(SourceChanges, ASourceRewrittenInPlaceIsFound) {
  const fs::path dir = TempDir();
  const fs::path source = dir / "plain.pdf";
  const std::string text = ManyPagesPdf(4);
  WriteFile(source, text);
  // An old time, so that the rewrite below is sure to give another one.
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), old, 0), 0);
  TDovudiPDFLibrary1112 pdf;
  ASSERT_EQ(pdf.LoadFromFile(Wide(source), u""), 1);
  std::string changed = text;
  changed[text.size() / 2] ^= 1;
  WriteFile(source, changed);
  EXPECT_EQ(pdf.SaveToFile(Wide(dir / "out.pdf")), 0);
  EXPECT_EQ(pdf.LastErrorCode(), 410);
  EXPECT_FALSE(fs::exists(dir / "out.pdf"));
}

// A pipe cannot be mapped: it is read into memory, and an update copies those bytes.
TEST(SourceChanges, APipeIsReadIntoMemory) {
  const fs::path dir = TempDir();
  const fs::path fifo = dir / "in.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string text = ManyPagesPdf(3);
  std::thread writer([&] { WriteFile(fifo, text); });
  TDovudiPDFLibrary1112 pdf;
  const int32_t loaded = pdf.LoadFromFile(Wide(fifo), u"");
  writer.join();
  ASSERT_EQ(loaded, 1);
  EXPECT_EQ(pdf.PageCount(), 3);
  ASSERT_EQ(pdf.SetInformation(2, u"Piped"), 1);
  ASSERT_EQ(pdf.SaveUpdateToFile(Wide(dir / "out.pdf")), 1);
  const std::string out = ReadFile(dir / "out.pdf");
  EXPECT_EQ(out.substr(0, text.size()), text);
  TDovudiPDFLibrary1112 check;
  ASSERT_EQ(check.LoadFromFile(Wide(dir / "out.pdf"), u""), 1);
  EXPECT_EQ(WideToUTF8(check.GetInformation(2)), "Piped");
}

// The update save writes the loaded bytes unchanged, then the update, which readers take.
TEST(SourceChanges, AnUpdateSaveFollowsTheSourceBytes) {
  const fs::path dir = TempDir();
  const fs::path source = dir / "plain.pdf";
  const std::string text = ManyPagesPdf(5);
  WriteFile(source, text);
  TDovudiPDFLibrary1112 pdf;
  ASSERT_EQ(pdf.LoadFromFile(Wide(source), u""), 1);
  ASSERT_EQ(pdf.SetInformation(2, u"Updated"), 1);
  // The source itself is refused as the target.
  EXPECT_EQ(pdf.SaveUpdateToFile(Wide(source), Wide(source)), 0);
  EXPECT_EQ(pdf.LastErrorCode(), 402);
  EXPECT_EQ(ReadFile(source), text);
  ASSERT_EQ(pdf.SaveUpdateToFile(Wide(dir / "out.pdf"), Wide(source)), 1);
  const std::string out = ReadFile(dir / "out.pdf");
  ASSERT_GT(out.size(), text.size());
  EXPECT_EQ(out.substr(0, text.size()), text);
  EXPECT_NE(out.find("/Prev ", text.size()), std::string::npos);
  if (tessaly_test::HaveTool("qpdf")) {
    EXPECT_EQ(tessaly_test::RunCommand("qpdf --check " +
                                       tessaly_test::ShellQuote((dir / "out.pdf").string()))
                  .ExitCode,
              0);
  }
  TDovudiPDFLibrary1112 check;
  ASSERT_EQ(check.LoadFromFile(Wide(dir / "out.pdf"), u""), 1);
  EXPECT_EQ(WideToUTF8(check.GetInformation(2)), "Updated");
  EXPECT_EQ(check.PageCount(), 5);
}

// The guard answers only faults in the documents' own mappings: any other bus error still
// ends the process, as it would without the guard.
TEST(SourceChanges, OtherBusErrorsStillEndTheProcess) {
  const fs::path dir = TempDir();
  const fs::path source = dir / "plain.pdf";
  WriteFile(source, ManyPagesPdf(2));
  const fs::path other = dir / "other.bin";
  WriteFile(other, std::string(1 << 16, 'x'));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TDovudiPDFLibrary1112 pdf;  // a mapped document: the guard is in place
    if (pdf.LoadFromFile(Wide(source), u"") != 1) ::_exit(3);
    const int fd = ::open(other.c_str(), O_RDONLY);
    auto* bytes =
        static_cast<volatile const char*>(::mmap(nullptr, 1 << 16, PROT_READ, MAP_PRIVATE, fd, 0));
    if (bytes == MAP_FAILED || ::ftruncate(::open(other.c_str(), O_WRONLY), 0) != 0) ::_exit(4);
    const char byte = bytes[1 << 15];  // past the new end: a bus error
    ::_exit(byte == 0 ? 5 : 6);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
#if TESSALY_TEST_UNDER_ASAN
  // The sanitizer's handler was there first: the guard passes the fault on to it, and it
  // reports the fault and ends the process with its exit code.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
#else
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGBUS);
#endif
}

}  // namespace
}  // namespace tessaly
