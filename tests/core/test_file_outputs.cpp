// Files the engine writes: a save or file job replaces its target only when the new file
// is complete (full disk, read-only folder, failed jobs), versions are never lowered,
// re-encryption happens in one pass, and files that cannot be read load with a code.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using tessaly_test::AsUnprivilegedUser;
using tessaly_test::HaveTool;
using tessaly_test::ReadFile;
using tessaly_test::RunCommand;
using tessaly_test::SharedFolder;
using tessaly_test::ShellQuote;
using tessaly_test::TempDir;
using tessaly_test::WriteFile;

std::u16string Wide(const fs::path& path) { return UTF8ToWide(path.string()); }

// A one-page PDF with `version` in its header, a catalog holding `catalogExtra`, and an
// image stream of `imageBytes` random bytes (so files can be made larger than a limit).
std::string OnePagePdf(const std::string& version, const std::string& catalogExtra,
                       size_t imageBytes) {
  // The constant seed makes two calls with the same arguments return the same bytes. A test below
  // relies on this when it rebuilds the input to check that the file was not changed.
  std::mt19937 random(7);
  std::string image(imageBytes, '\0');
  for (char& c : image) c = char(random());
  // An object's number is its position here plus one: catalog 1, page tree 2, page 3, content 4,
  // image 5, information 6. The references inside the bodies, the trailer and the tests that name
  // objects depend on this order.
  const std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>",
      "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R"
      " /Resources << /XObject << /Im0 5 0 R >> >> >>",
      "<< /Length 22 >>\nstream\nq 100 0 0 100 0 0 cm /Im0 Do Q\nendstream",
      "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
      "/BitsPerComponent 8"
      " /Length " +
          std::to_string(image.size()) + " >>\nstream\n" + image + "\nendstream",
      "<< /Title (Kept) /ModDate (D:20200101000000Z) >>",
  };
  std::string out = "%PDF-" + version + "\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < bodies.size(); ++i) {
    // The offset has to be taken before the object is appended. With a header such as
    // "%PDF-1.7\n", which is 9 bytes long, object 1 starts at 9.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
  char line[32];
  for (size_t offset : offsets) {
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) +
         " /Root 1 0 R /Info 6 0 R /ID [<00112233445566778899aabbccddeeff> "
         "<00112233445566778899aabbccddeeff>] >>\n"
         "startxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// Switches on all eight permission flags and returns the encoded number that the encryption calls
// take as their last argument.
int32_t AllowAll(TDovudiPDFLibrary1112& pdf) {
  return pdf.EncodePermissions(1, 1, 1, 1, 1, 1, 1, 1);
}

// Returns the text between "%PDF-" and the first line end, so "%PDF-1.7\n" gives "1.7". A file
// that starts differently, or is empty, gives an empty string, which matches no expected version.
std::string HeaderVersion(const fs::path& file) {
  const std::string head = ReadFile(file).substr(0, 16);
  if (head.rfind("%PDF-", 0) != 0) return {};
  return head.substr(5, head.find_first_of("\r\n") - 5);
}

// Files in `folder` other than the ones named: leftovers of a failed write.
std::vector<std::string> OtherFiles(const fs::path& folder,
                                    const std::vector<std::string>& expected) {
  // Names in `expected` that are missing from the folder are not reported, only additional ones.
  // The order is that of the directory, which does not matter to the callers because they compare
  // with an empty list.
  std::vector<std::string> others;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) others.push_back(name);
  }
  return others;
}

// Runs `job` with writes limited to `bytes` per file, as on a nearly full disk; the limit
// signal is ignored so the write itself fails, as it would with ENOSPC.
int WithFileSizeLimit(rlim_t bytes, const std::function<int()>& job) {
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  // By default SIGXFSZ ends the process. Ignored, it lets the write return an error that the
  // engine can handle.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = old;
  // Only the soft limit is lowered. The hard limit stays, so the old value can be put back without
  // special rights. The limit holds for the whole process until then.
  limited.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &limited);
  const int result = job();
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  return result;
}

// Placed at the target before a job. It is no PDF, so a partial or finished output cannot be
// mistaken for it.
const std::string kOldBytes = "the file that was here before\n";

// ------------------------------------------------------------------ full disk

TEST(FileOutputs, FullDiskLeavesTheTargetAsItWas) {
  const fs::path dir = TempDir();
  const fs::path input = dir / "in.pdf", target = dir / "out.pdf";
  // The image alone is 200000 bytes, well above the 65536 allowed below, so none of the jobs can
  // finish its output.
  WriteFile(input, OnePagePdf("1.7", "", 200000));
  const std::vector<std::string> kept = {"in.pdf", "out.pdf", "enc.pdf"};
  TDovudiPDFLibrary1112 maker;
  // The encrypted input for the last two jobs has to be written here, while writes are still
  // unlimited.
  ASSERT_EQ(maker.EncryptFile(Wide(input), Wide(dir / "enc.pdf"), u"O", u"U", 4, AllowAll(maker)),
            1);

  const struct {
    const char* Job;
    // Each job receives the facade as an argument, so the loop can give it a new one and no error
    // code or document carries over from the job before.
    std::function<int32_t(TDovudiPDFLibrary1112&)> Run;
  } jobs[] = {
      {"SaveToFile",
       [&](TDovudiPDFLibrary1112& pdf) {
         // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
         // function that returns one. Loading works under the limit, as the limit applies to
         // writing only.
         EXPECT_EQ(pdf.LoadFromFile(Wide(input), u""), 1);
         return pdf.SaveToFile(Wide(target));
       }},
      {"EncryptFile",
       [&](TDovudiPDFLibrary1112& pdf) {
         return pdf.EncryptFile(Wide(input), Wide(target), u"O", u"U", 4, AllowAll(pdf));
       }},
      {"DecryptFile",
       [&](TDovudiPDFLibrary1112& pdf) {
         return pdf.DecryptFile(Wide(dir / "enc.pdf"), Wide(target), u"U");
       }},
      {"ReEncryptFile",
       [&](TDovudiPDFLibrary1112& pdf) {
         return pdf.ReEncryptFile(Wide(dir / "enc.pdf"), Wide(target), u"U", u"O2", u"U2", 2,
                                  AllowAll(pdf));
       }},
  };
  for (const auto& job : jobs) {
    WriteFile(target, kOldBytes);
    TDovudiPDFLibrary1112 pdf;
    int32_t answer = 0;
    // The helper's int result is not needed, so the job's own answer leaves through the captured
    // variable. The checks run after the limit has been lifted.
    WithFileSizeLimit(64 * 1024, [&] {
      answer = job.Run(pdf);
      return 0;
    });
    EXPECT_EQ(answer, 0) << job.Job;
    EXPECT_EQ(pdf.LastErrorCode(), 403) << job.Job;
    EXPECT_EQ(ReadFile(target), kOldBytes) << job.Job;
    EXPECT_EQ(OtherFiles(dir, kept), std::vector<std::string>()) << job.Job;
    // The other jobs work from file to file and leave no loaded document to look at. The date read
    // back is the one OnePagePdf wrote, shown with an offset added, so the failed save did not
    // leave a new stamp in memory.
    if (std::string(job.Job) == "SaveToFile") {
      // Nothing was saved, so the document was not modified then either.
      EXPECT_EQ(pdf.GetInformation(8), u"D:20200101000000Z00'00'") << job.Job;
    }
  }
}

// ------------------------------------------------------------------ permissions

TEST(FileOutputs, ReadOnlyFolderLeavesTheTargetAsItWas) {
  SharedFolder shared;
  const fs::path input = shared.Path / "in.pdf", folder = shared.Path / "locked",
                 target = folder / "out.pdf";
  WriteFile(input, OnePagePdf("1.7", "", 100));
  // The other user must be able to read the input; otherwise the job would stop at loading and not
  // reach the locked folder.
  chmod(input.c_str(), 0644);
  fs::create_directory(folder);
  WriteFile(target, kOldBytes);
  chmod(target.c_str(), 0666);  // the file could be written, its folder cannot
  chmod(folder.c_str(), 0555);

  // Permission bits do not stop root, so the job runs as an ordinary user. It reports through its
  // return value: 10 is a failed load, 11 the save, 12 the encryption, and 0 means that both were
  // refused with 403.
  const int status = AsUnprivilegedUser([&] {
    TDovudiPDFLibrary1112 pdf;
    if (pdf.LoadFromFile(Wide(input), u"") != 1) return 10;
    if (pdf.SaveToFile(Wide(target)) != 0 || pdf.LastErrorCode() != 403) return 11;
    if (pdf.EncryptFile(Wide(input), Wide(target), u"O", u"U", 4, AllowAll(pdf)) != 0 ||
        pdf.LastErrorCode() != 403)
      return 12;
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(target), kOldBytes);
  EXPECT_EQ(OtherFiles(folder, {"out.pdf"}), std::vector<std::string>());
}

TEST(FileOutputs, TargetsThatCannotBeReplacedAnswer402) {
  const fs::path dir = TempDir();
  const fs::path input = dir / "in.pdf", readOnly = dir / "ro.pdf", folder = dir / "folder.pdf";
  WriteFile(input, OnePagePdf("1.7", "", 100));
  WriteFile(readOnly, kOldBytes);
  chmod(readOnly.c_str(), 0444);
  fs::create_directory(folder);
  TDovudiPDFLibrary1112 pdf;
  ASSERT_EQ(pdf.LoadFromFile(Wide(input), u""), 1);
  // Three targets are refused for different reasons: a file without write permission, a folder,
  // and the job's own input. All answer 402, unlike the 403 for an output that cannot be created
  // or completed.
  for (const fs::path& target : {readOnly, folder, input}) {
    // A loaded document holds its whole source, so saving over it is a plain save.
    if (target != input) {
      EXPECT_EQ(pdf.SaveToFile(Wide(target)), 0) << target;
      EXPECT_EQ(pdf.LastErrorCode(), 402) << target;
    }
    EXPECT_EQ(pdf.EncryptFile(Wide(input), Wide(target), u"O", u"U", 4, AllowAll(pdf)), 0)
        << target;
    EXPECT_EQ(pdf.LastErrorCode(), 402) << target;
  }
  EXPECT_EQ(ReadFile(readOnly), kOldBytes);
  // Compares with a newly built copy, which works because OnePagePdf returns the same bytes for
  // the same arguments.
  EXPECT_EQ(ReadFile(input), OnePagePdf("1.7", "", 100));
  EXPECT_EQ(OtherFiles(dir, {"in.pdf", "ro.pdf", "folder.pdf"}), std::vector<std::string>());
}

TEST(FileOutputs, ReplacedFileKeepsItsPermissionsAndLinks) {
  const fs::path dir = TempDir();
  const fs::path input = dir / "in.pdf", real = dir / "real.pdf", link = dir / "link.pdf";
  WriteFile(input, OnePagePdf("1.7", "", 100));
  WriteFile(real, kOldBytes);
  chmod(real.c_str(), 0640);
  // The link is relative, so it resolves inside its own folder. Saving through it must reach
  // real.pdf; putting the new file in place of the link itself would leave real.pdf with its old
  // bytes.
  fs::create_symlink("real.pdf", link);
  TDovudiPDFLibrary1112 pdf;
  ASSERT_EQ(pdf.LoadFromFile(Wide(input), u""), 1);
  ASSERT_EQ(pdf.SaveToFile(Wide(link)), 1);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFile(real).substr(0, 5), "%PDF-");
  struct stat st {};
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  // The mask keeps only the permission bits, since st_mode also holds the file type. As the target
  // is replaced by a new file, its old mode has to be carried over.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(FileOutputs, FailedJobsLeaveAnExistingOutputAsItWas) {
  const fs::path dir = TempDir();
  const fs::path plain = dir / "plain.pdf", encrypted = dir / "enc.pdf", target = dir / "out.pdf";
  WriteFile(plain, OnePagePdf("1.7", "", 100));
  TDovudiPDFLibrary1112 pdf;
  ASSERT_EQ(pdf.EncryptFile(Wide(plain), Wide(encrypted), u"O", u"U", 4, AllowAll(pdf)), 1);
  WriteFile(dir / "junk.pdf", "not a PDF at all");
  // Each row fails for a different reason and must give its own code: 404 for a wrong password,
  // 405 for an input that is not encrypted, 406 for one that already is, 401 for an unreadable
  // input and 409 for one that is not a PDF.
  const struct {
    const char* Case;
    std::function<int32_t()> Run;
    int32_t Code;
  } cases[] = {
      {"wrong password", [&] { return pdf.DecryptFile(Wide(encrypted), Wide(target), u"nope"); },
       404},
      {"not encrypted", [&] { return pdf.DecryptFile(Wide(plain), Wide(target), u"U"); }, 405},
      {"already encrypted",
       [&] { return pdf.EncryptFile(Wide(encrypted), Wide(target), u"O", u"U", 4, AllowAll(pdf)); },
       406},
      {"re-encrypt, wrong password",
       [&] {
         return pdf.ReEncryptFile(Wide(encrypted), Wide(target), u"x", u"O", u"U", 4,
                                  AllowAll(pdf));
       },
       404},
      {"re-encrypt, not encrypted",
       [&] {
         return pdf.ReEncryptFile(Wide(plain), Wide(target), u"x", u"O", u"U", 4, AllowAll(pdf));
       },
       405},
      {"missing input", [&] { return pdf.DecryptFile(Wide(dir / "none.pdf"), Wide(target), u"U"); },
       401},
      {"input is a folder", [&] { return pdf.DecryptFile(Wide(dir), Wide(target), u"U"); }, 401},
      {"not a PDF", [&] { return pdf.DecryptFile(Wide(dir / "junk.pdf"), Wide(target), u"U"); },
       409},
  };
  for (const auto& c : cases) {
    // Restored before every case, so a target damaged by one case cannot hide or cause a failure
    // in the next.
    WriteFile(target, kOldBytes);
    EXPECT_EQ(c.Run(), 0) << c.Case;
    EXPECT_EQ(pdf.LastErrorCode(), c.Code) << c.Case;
    EXPECT_EQ(ReadFile(target), kOldBytes) << c.Case;
  }
  EXPECT_EQ(OtherFiles(dir, {"plain.pdf", "enc.pdf", "out.pdf", "junk.pdf"}),
            std::vector<std::string>());
}

// A file job asked to stop between objects answers its "stopped" code, keeps an existing
// target as it was and leaves no temporary file; one not asked finishes as before.
TEST(FileOutputs, JobsStopWhenTheCallerAsks) {
  const fs::path dir = TempDir();
  const fs::path plain = dir / "plain.pdf", encrypted = dir / "enc.pdf", target = dir / "out.pdf";
  WriteFile(plain, OnePagePdf("1.7", "", 100));
  TDovudiPDFLibrary1112 pdf;
  ASSERT_EQ(pdf.EncryptFile(Wide(plain), Wide(encrypted), u"O", u"U", 4, AllowAll(pdf)), 1);
  // The jobs answer 1 on success; `Stopped` is the result (TransformFile) or the error code.
  const struct {
    const char* Case;
    std::function<int32_t()> Run;
    // Tells where the stop code appears. TransformFile returns 7 directly; the other jobs return 0
    // and leave 411 for LastErrorCode.
    bool CodeInResult;
    int32_t Stopped;
  } cases[] = {
      {"encrypt",
       [&] { return pdf.EncryptFile(Wide(plain), Wide(target), u"O", u"U", 4, AllowAll(pdf)); },
       false, 411},
      {"re-encrypt",
       [&] {
         return pdf.ReEncryptFile(Wide(encrypted), Wide(target), u"U", u"O", u"U", 2,
                                  AllowAll(pdf));
       },
       false, 411},
      {"decrypt", [&] { return pdf.DecryptFile(Wide(encrypted), Wide(target), u"U"); }, false, 411},
      {"transform, table", [&] { return pdf.TransformFile(Wide(plain), u"", Wide(target), 1, 0); },
       true, 7},
      {"transform, stream",
       [&] { return pdf.TransformFile(Wide(encrypted), u"U", Wide(target), 2, 0); }, true, 7},
  };
  for (const auto& c : cases) {
    // The stopped run comes first and the full run follows on the same facade, which also shows
    // that a stop does not carry over into the next job.
    for (const bool stop : {true, false}) {
      WriteFile(target, kOldBytes);
      // The callbacks hold references to these counters, so they are installed anew in each round;
      // the ones from an earlier round would refer to variables that no longer exist.
      int reports = 0;
      int asked = 0;
      pdf.FOnProgress = [&](int64_t, int64_t) { ++reports; };
      // Asked to stop at the third report: after some objects, before the last.
      pdf.FOnCancelRequested = [&] { return stop && ++asked == 3; };
      const int32_t result = c.Run();
      // Read straight after the job, before another call on the facade can clear it.
      const int32_t code = pdf.LastErrorCode();
      if (stop) {
        EXPECT_EQ(c.CodeInResult ? result : code, c.Stopped) << c.Case;
        if (!c.CodeInResult) {
          EXPECT_EQ(result, 0) << c.Case;
        }
        // The job reports progress and then asks whether to stop. The third question is answered
        // yes, so exactly three reports must have been made and none may follow.
        EXPECT_EQ(reports, 3) << c.Case << ": reported after the stop";
        EXPECT_EQ(ReadFile(target), kOldBytes) << c.Case;
      } else {
        EXPECT_EQ(result, 1) << c.Case << ": " << code;
        // More than three reports in a full run prove that stopping at the third really cut the
        // job short.
        EXPECT_GT(reports, 3) << c.Case;
        EXPECT_NE(ReadFile(target), kOldBytes) << c.Case;
      }
      EXPECT_EQ(OtherFiles(dir, {"plain.pdf", "enc.pdf", "out.pdf"}), std::vector<std::string>())
          << c.Case;
    }
  }
}

TEST(FileOutputs, FilesThatCannotBeReadLoadWithACode) {
  SharedFolder shared;
  const fs::path secret = shared.Path / "secret.pdf";
  WriteFile(secret, OnePagePdf("1.7", "", 100));
  // Only the owner may read the file, so the load has to run as another user to fail. The job's
  // result tells which load went wrong: 20 for the file, 21 for the folder.
  chmod(secret.c_str(), 0600);
  const int status = AsUnprivilegedUser([&] {
    TDovudiPDFLibrary1112 pdf;
    if (pdf.LoadFromFile(Wide(secret), u"") != 0 || pdf.LastErrorCode() != 401) return 20;
    if (pdf.LoadFromFile(Wide(shared.Path), u"") != 0 || pdf.LastErrorCode() != 401) return 21;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(FileOutputs, PasswordsTheStrengthCannotHoldAreRefused) {
  const fs::path dir = TempDir();
  const fs::path input = dir / "in.pdf", target = dir / "out.pdf";
  WriteFile(input, OnePagePdf("1.7", "", 100));
  for (int strength = 0; strength <= 4; ++strength) {
    for (const std::u16string& password :
         {std::u16string(u"\u043f\u0430\u0440\u043e\u043b\u044c"), std::u16string(u"caf\u00e9")}) {
      // Strengths 0 to 2 can hold the accented Latin word but not the Cyrillic one; 3 and 4 take
      // both. So strength 2 with the Cyrillic password must answer 0 with code 105 and write no
      // file, while strength 3 succeeds.
      const bool held = strength >= 3 || password == u"caf\u00e9";
      TDovudiPDFLibrary1112 pdf;
      std::error_code ignored;
      // Clears the output of the round before, so that the existence check speaks for this round
      // alone. The error code argument keeps a failed removal from throwing.
      fs::remove(target, ignored);
      EXPECT_EQ(
          pdf.EncryptFile(Wide(input), Wide(target), u"owner", password, strength, AllowAll(pdf)),
          held ? 1 : 0);
      EXPECT_EQ(pdf.LastErrorCode(), held ? 0 : 105) << strength;
      EXPECT_EQ(fs::exists(target), held) << strength;
    }
  }
}

TEST(FileOutputs, UnsupportedEncryptionIsNamedNeverAskedFor) {
  const fs::path dir = TempDir();
  std::string pdf = OnePagePdf("1.7", "", 100);
  // The trailer names a public-key handler: no password can open it.
  const size_t trailer = pdf.rfind("/Root 1 0 R");
  // The entry goes into the trailer, behind every object and the cross-reference table, so the
  // recorded offsets and startxref stay correct. Searching from the end finds the trailer without
  // looking through the random image bytes.
  pdf.insert(trailer, "/Encrypt << /Filter /Adobe.PubSec /SubFilter /adbe.pkcs7.s5 /V 4 /R 4 >> ");
  const fs::path input = dir / "pubsec.pdf", target = dir / "out.pdf";
  WriteFile(input, pdf);
  TDovudiPDFLibrary1112 facade;
  const struct {
    const char* Job;
    std::function<int32_t()> Run;
  } jobs[] = {
      {"load", [&] { return facade.LoadFromFile(Wide(input), u"any"); }},
      {"decrypt", [&] { return facade.DecryptFile(Wide(input), Wide(target), u"any"); }},
      {"encrypt",
       [&] {
         return facade.EncryptFile(Wide(input), Wide(target), u"O", u"U", 4, AllowAll(facade));
       }},
      {"re-encrypt",
       [&] {
         return facade.ReEncryptFile(Wide(input), Wide(target), u"any", u"O", u"U", 4,
                                     AllowAll(facade));
       }},
  };
  for (const auto& job : jobs) {
    // All four jobs must fail with 401 and not with the wrong-password code 404, which would lead
    // a caller to ask for another password. Encrypting also answers 401 here, not the 406 of an
    // input that is already encrypted.
    EXPECT_EQ(job.Run(), 0) << job.Job;
    EXPECT_EQ(facade.UnsupportedEncryption(), "/Adobe.PubSec") << job.Job;
    EXPECT_EQ(facade.LastErrorCode(), 401) << job.Job;
  }
  // A later call that fails for another reason names no method.
  EXPECT_EQ(facade.LoadFromFile(Wide(dir / "absent.pdf"), u""), 0);
  // The name belongs to the latest call only: after a missing file it must be empty again, or
  // callers would blame the encryption for an unrelated failure.
  EXPECT_EQ(facade.UnsupportedEncryption(), "");
  EXPECT_FALSE(fs::exists(target));
}

TEST(FileOutputs, EmptyAES256OwnerPasswordOpensNothingInEitherPath) {
  const fs::path dir = TempDir();
  const fs::path input = dir / "in.pdf", encrypted = dir / "enc.pdf", target = dir / "out.pdf";
  WriteFile(input, OnePagePdf("1.7", "", 100));
  TDovudiPDFLibrary1112 pdf;
  // An empty owner password is accepted when encrypting. The danger is that an empty password
  // given later would match it and open the file with no password at all.
  ASSERT_EQ(pdf.EncryptFile(Wide(input), Wide(encrypted), u"", u"U", 4, AllowAll(pdf)), 1);
  EXPECT_EQ(pdf.LoadFromFile(Wide(encrypted), u""), 0);
  EXPECT_EQ(pdf.LastErrorCode(), 404);
  // The file job has to refuse the empty password just as loading does. The last call then opens
  // the same file with the user password, which shows that the refusals were not caused by a
  // damaged file.
  EXPECT_EQ(pdf.DecryptFile(Wide(encrypted), Wide(target), u""), 0);
  EXPECT_EQ(pdf.LastErrorCode(), 404);
  EXPECT_EQ(pdf.DecryptFile(Wide(encrypted), Wide(target), u"U"), 1);
}

TEST(FileOutputs, DecryptedDocumentIsSavedWithAMatchingSize) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const fs::path dir = TempDir();
  const fs::path input = dir / "in.pdf", encrypted = dir / "enc.pdf", target = dir / "out.pdf";
  WriteFile(input, OnePagePdf("1.7", "", 100));
  TDovudiPDFLibrary1112 pdf;
  ASSERT_EQ(pdf.EncryptFile(Wide(input), Wide(encrypted), u"O", u"U", 4, AllowAll(pdf)), 1);
  ASSERT_EQ(pdf.LoadFromFile(Wide(encrypted), u"U"), 1);
  // Works on the loaded document in memory, so the save that follows writes it without encryption.
  ASSERT_EQ(pdf.Decrypt(), 1);
  ASSERT_EQ(pdf.SaveToFile(Wide(target)), 1);
  // The encryption dictionary was the highest object: the table and Size end below it.
  const auto check = RunCommand("qpdf --check " + ShellQuote(target.string()));
  EXPECT_EQ(check.ExitCode, 0) << check.Output;
}

// ------------------------------------------------------------------ versions

TEST(FileOutputs, VersionsAreNeverLowered) {
  const fs::path dir = TempDir();
  const std::string extensions =
      "/Extensions << /ADBE << /BaseVersion /1.7 /ExtensionLevel 8 >> >>";
  const struct {
    const char* Header;
    const char* CatalogVersion;  // empty: none
    // The highest of three versions wins: the header, the catalog's /Version and the lowest one
    // the strength needs, which is 1.4 for strengths 0 and 1, 1.6 for 2, and 1.7 for 3 and 4. A
    // 1.5 header with catalog 1.6 therefore stays at 1.6 for strength 0 and rises to 1.7 for
    // strength 3.
    const char* Expected[5];     // per strength
  } inputs[] = {
      {"1.7", "", {"1.7", "1.7", "1.7", "1.7", "1.7"}},
      {"1.3", "", {"1.4", "1.4", "1.6", "1.7", "1.7"}},
      {"1.4", "/2.0", {"2.0", "2.0", "2.0", "2.0", "2.0"}},
      {"1.5", "/1.6", {"1.6", "1.6", "1.6", "1.7", "1.7"}},
  };
  for (const auto& in : inputs) {
    // The first character tells whether a catalog version is given; an empty text leaves /Version
    // out altogether.
    const std::string catalog =
        extensions + (*in.CatalogVersion ? std::string(" /Version ") + in.CatalogVersion : "");
    const fs::path input = dir / "in.pdf";
    WriteFile(input, OnePagePdf(in.Header, catalog, 100));
    for (int strength = 0; strength <= 4; ++strength) {
      TDovudiPDFLibrary1112 pdf;
      const fs::path encrypted = dir / "enc.pdf", decrypted = dir / "dec.pdf";
      ASSERT_EQ(pdf.EncryptFile(Wide(input), Wide(encrypted), u"O", u"U", strength, AllowAll(pdf)),
                1);
      EXPECT_EQ(HeaderVersion(encrypted), in.Expected[strength])
          << in.Header << " strength " << strength;
      ASSERT_EQ(pdf.DecryptFile(Wide(encrypted), Wide(decrypted), u"U"), 1);
      // Decrypting keeps the raised version and does not return to the first one: a 1.3 file
      // encrypted with strength 4 is still 1.7 afterwards.
      EXPECT_EQ(HeaderVersion(decrypted), in.Expected[strength])
          << in.Header << " strength " << strength;
      // The catalog's extension level travels unchanged.
      EXPECT_NE(ReadFile(decrypted).find("/ExtensionLevel 8"), std::string::npos);
    }
  }
}

// ------------------------------------------------------------------ re-encryption

TEST(FileOutputs, ReEncryptionDecryptsAndEncryptsInOnePass) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const fs::path dir = TempDir();
  const fs::path plain = dir / "plain.pdf";
  WriteFile(plain, OnePagePdf("1.7", "", 3000));
  for (int from = 0; from <= 4; ++from) {
    // Every source strength is paired with a weaker and a stronger target, which covers going
    // down, going up and staying the same. Targets 1 and 4 are easy to tell apart, as qpdf reports
    // them as R = 3 and R = 6.
    for (int to : {1, 4}) {
      TDovudiPDFLibrary1112 pdf;
      const fs::path encrypted = dir / "enc.pdf", again = dir / "again.pdf";
      ASSERT_EQ(pdf.EncryptFile(Wide(plain), Wide(encrypted), u"O1", u"U1", from, AllowAll(pdf)),
                1);
      // The old owner password opens the input here, whereas the other tests in this file use the
      // user password. O2 and U2 then take the place of both old passwords.
      ASSERT_EQ(
          pdf.ReEncryptFile(Wide(encrypted), Wide(again), u"O1", u"O2", u"U2", to, AllowAll(pdf)),
          1)
          << from << " to " << to << ": " << pdf.LastErrorCode();
      // Only the new passwords open it, and the content is the original one.
      const auto show = [&](const std::string& password, int object) {
        // The password goes into the command without quoting, so it has to be a plain word. The
        // path is quoted because the folder name is not under the test's control.
        return RunCommand("qpdf --password=" + password +
                          " --show-object=" + std::to_string(object) + " --raw-stream-data " +
                          ShellQuote(again.string()));
      };
      EXPECT_EQ(show("U2", 4).Output, "q 100 0 0 100 0 0 cm /Im0 Do Q") << from << " to " << to;
      EXPECT_EQ(show("O2", 5).ExitCode, 0);
      // The old user password must be refused; if it still worked, the output would have kept the
      // earlier encryption keys.
      EXPECT_NE(show("U1", 4).ExitCode, 0);
      EXPECT_EQ(RunCommand("qpdf --check --password=U2 " + ShellQuote(again.string())).ExitCode, 0);
      const std::string encryption =
          RunCommand("qpdf --show-encryption --password=O2 " + ShellQuote(again.string())).Output;
      EXPECT_NE(encryption.find(to == 4 ? "R = 6" : "R = 3"), std::string::npos) << encryption;
    }
  }
}

}  // namespace
}  // namespace tessaly
