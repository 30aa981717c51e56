// Where the command line's results go: special targets (devices, FIFOs, descriptors) are
// written straight into and never replaced, names of any length and any bytes reach the
// file system as given, interrupts leave no temporary file and keep an existing target,
// and password files are read within bounds. Results are judged by qpdf.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "SignOracle.h"
#include "TestSupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using signing_test::QpdfCheck;
using tessaly_test::BuildPdf;
using tessaly_test::HaveTool;
using tessaly_test::ReadFile;
using tessaly_test::RunCli;
using tessaly_test::RunCommand;
using tessaly_test::ShellQuote;
using tessaly_test::TempDir;
using tessaly_test::WriteFile;

std::string Q(const fs::path& p) { return ShellQuote(p.string()); }
const std::string kCli = TESSALY_CLI_PATH;

std::string ThreePages() {
  return BuildPdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
  });
}

// qpdf's page count, -1 when it cannot open the file.
int QpdfPages(const fs::path& file, const std::string& password = "") {
  const std::string pw = password.empty() ? "" : " --password=" + ShellQuote(password);
  const auto run = RunCommand("qpdf --show-npages" + pw + " " + Q(file));
  return run.ExitCode == 0 ? std::atoi(run.Output.c_str()) : -1;
}

// The hidden temporary files left in `dir`.
std::vector<std::string> Leftovers(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 5 && name[0] == '.' && name.substr(name.size() - 5) == ".part")
      found.push_back(name);
  }
  return found;
}

// A one-page PDF carrying `bytes` random bytes in an image stream, so that writing it
// takes a while.
std::string LargePdf(size_t bytes) {
  std::mt19937_64 random(11);
  std::string data(bytes, '\0');
  for (size_t i = 0; i + 8 <= data.size(); i += 8) {
    const uint64_t v = random();
    std::memcpy(&data[i], &v, 8);
  }
  return BuildPdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Im0 4 0 R "
      ">> >> >>",
      "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
      "/BitsPerComponent 8 /Length " +
          std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream",
  });
}

TEST(CliOutputs, SpecialTargetsAreWrittenStraightIntoAndKeptAsTheyAre) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf missing";
  const fs::path dir = TempDir() / "special";
  fs::create_directories(dir);
  WriteFile(dir / "in.pdf", ThreePages());
  const std::string in = Q(dir / "in.pdf");
  // Commands that write through each of the engine's writers.
  const std::vector<std::string> commands = {"rewrite " + in, "protect " + in + " --owner o",
                                             "info " + in + " --title T --incremental",
                                             "transform " + in};
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const std::string password = command.find("--owner") != std::string::npos ? "o" : "";
    // A FIFO with a reader: the reader gets the whole file and the FIFO stays a FIFO.
    const fs::path fifo = dir / "pipe";
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto viaFifo =
        RunCommand("cat " + Q(fifo) + " > " + Q(dir / "from-fifo.pdf") + " & " + kCli + " " +
                   command + " -o " + Q(fifo) + "; status=$?; wait; exit $status");
    EXPECT_EQ(viaFifo.ExitCode, 0) << viaFifo.Output;
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(QpdfCheck(dir / "from-fifo.pdf", password), 0);
    EXPECT_EQ(QpdfPages(dir / "from-fifo.pdf", password), 3);
    // A descriptor path: a pipe the shell set up as descriptor 3.
    const auto viaDescriptor =
        RunCommand("{ " + kCli + " " + command + " -o /dev/fd/3 3>&1 >/dev/null; } | cat > " +
                   Q(dir / "from-fd.pdf"));
    EXPECT_EQ(viaDescriptor.ExitCode, 0) << viaDescriptor.Output;
    EXPECT_EQ(QpdfCheck(dir / "from-fd.pdf", password), 0);
    EXPECT_EQ(QpdfPages(dir / "from-fd.pdf", password), 3);
    // The null device takes the file and stays the device.
    const auto toNull = RunCommand(kCli + " " + command + " -o /dev/null");
    EXPECT_EQ(toNull.ExitCode, 0) << toNull.Output;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_TRUE(Leftovers(dir).empty());
    EXPECT_TRUE(Leftovers("/dev").empty());
  }
  // A folder stays refused.
  fs::create_directories(dir / "folder");
  const auto toFolder = RunCli("rewrite " + in + " -o " + Q(dir / "folder"));
  EXPECT_EQ(toFolder.ExitCode, 1) << toFolder.Output;
  EXPECT_NE(toFolder.Output.find("folder"), std::string::npos) << toFolder.Output;
  // A FIFO nobody reads from fails with its cause, after a bounded wait.
  const fs::path lonely = dir / "lonely";
  ASSERT_EQ(::mkfifo(lonely.c_str(), 0600), 0);
  const auto unread = RunCli("rewrite " + in + " -o " + Q(lonely));
  EXPECT_EQ(unread.ExitCode, 1) << unread.Output;
  EXPECT_NE(unread.Output.find("no program reads from the pipe"), std::string::npos)
      << unread.Output;
  EXPECT_TRUE(fs::is_fifo(lonely));
}

TEST(CliOutputs, AFakeCharacterDeviceStaysADevice) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs a superuser";
  const fs::path dir = TempDir() / "device";
  fs::create_directories(dir);
  WriteFile(dir / "in.pdf", ThreePages());
  // A second name for the null device (major 1, minor 3), made only for this test.
  const fs::path device = dir / "fake-null";
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "mknod is not allowed here";
  for (const std::string& command : {std::string("rewrite"), std::string("protect")}) {
    SCOPED_TRACE(command);
    const std::string extra = command == "protect" ? " --owner o" : "";
    const auto run = RunCli(command + " " + Q(dir / "in.pdf") + " -o " + Q(device) + extra);
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    struct stat status {};
    ASSERT_EQ(::stat(device.c_str(), &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode)) << "the device was replaced";
    EXPECT_EQ(status.st_rdev, makedev(1, 3));
    EXPECT_TRUE(Leftovers(dir).empty());
  }
}

TEST(CliOutputs, NamesOfAnyLengthAndAnyBytesReachTheFileSystem) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf missing";
  const fs::path dir = TempDir() / "names";
  fs::create_directories(dir);
  WriteFile(dir / "in.pdf", ThreePages());
  // The longest name a folder takes, and names that are not UTF-8 (Latin-1 bytes).
  const std::string longest = std::string(251, 'n') + ".pdf";
  ASSERT_EQ(longest.size(), 255u);
  const std::string latin1In = "caf\xe9.pdf", latin1Out = "o\xe9\xff.pdf";
  WriteFile(dir / latin1In, ThreePages());
  struct Case {
    std::string Input, Output, Command;
  };
  const Case cases[] = {
      {"in.pdf", longest, "rewrite"},
      {"in.pdf", longest, "protect --owner o"},
      {latin1In, latin1Out, "rewrite"},
      {latin1In, latin1Out, "protect --owner o"},
      {latin1In, latin1Out, "info --title T --incremental"},
      {latin1In, latin1Out, "transform"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Command + " -> " + std::to_string(c.Output.size()) + " bytes");
    fs::remove(dir / c.Output);
    const std::string command = c.Command.substr(0, c.Command.find(' '));
    const std::string options =
        c.Command.find(' ') == std::string::npos ? "" : c.Command.substr(c.Command.find(' '));
    const auto run =
        RunCli(command + " " + Q(dir / c.Input) + " -o " + Q(dir / c.Output) + options);
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    // Byte for byte: no replacement character made a different file.
    EXPECT_TRUE(fs::exists(dir / c.Output));
    EXPECT_EQ(QpdfPages(dir / c.Output, c.Command.find("--owner") != std::string::npos ? "o" : ""),
              3);
    for (const auto& entry : fs::directory_iterator(dir))
      EXPECT_EQ(entry.path().filename().string().find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_TRUE(Leftovers(dir).empty());
  }
  // Read back under the same bytes.
  const auto check = RunCli("check " + Q(dir / latin1Out));
  EXPECT_EQ(check.ExitCode, 0) << check.Output;
  EXPECT_NE(check.Output.find("pages: 3"), std::string::npos) << check.Output;
}

// Starts tessaly-cli with `args` (no shell), its output to /dev/null; answers its pid.
pid_t StartCli(const std::vector<std::string>& args) {
  std::vector<std::string> all = {kCli};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

TEST(CliOutputs, AnInterruptLeavesNoTemporaryFileAndKeepsTheTarget) {
  const fs::path dir = TempDir() / "interrupt";
  fs::create_directories(dir);
  WriteFile(dir / "large.pdf", LargePdf(size_t(64) << 20));
  ASSERT_EQ(
      RunCli("protect " + Q(dir / "large.pdf") + " -o " + Q(dir / "locked.pdf") + " --owner o")
          .ExitCode,
      0);
  const std::string kept = "an earlier result that must stay\n";
  struct Case {
    std::vector<std::string> Args;
    int Signal;
  };
  const std::string in = (dir / "large.pdf").string(), locked = (dir / "locked.pdf").string();
  const std::string out = (dir / "out.pdf").string();
  const Case cases[] = {
      {{"protect", in, "-o", out, "--owner", "o"}, SIGINT},
      {{"protect", in, "-o", out, "--owner", "o"}, SIGTERM},
      {{"unprotect", locked, "-o", out, "--password", "o"}, SIGINT},
      {{"unprotect", locked, "-o", out, "--password", "o"}, SIGTERM},
  };
  int interrupted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args[0] + " with signal " + std::to_string(c.Signal));
    WriteFile(out, kept);
    const pid_t pid = StartCli(c.Args);
    ASSERT_GT(pid, 0);
    // The signal comes once the temporary file exists, so it lands while the job writes.
    bool seen = false;
    for (int i = 0; i < 200000 && !seen; ++i) {
      seen = !Leftovers(dir).empty();
      if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(100));
      int status = 0;
      if (!seen && ::waitpid(pid, &status, WNOHANG) == pid) break;  // finished first
    }
    if (!seen) continue;  // the job was faster than the look; nothing to judge this time
    ::kill(pid, c.Signal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ++interrupted;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal instead of exiting";
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.Signal);
    EXPECT_TRUE(Leftovers(dir).empty()) << "a temporary file stayed behind";
    EXPECT_EQ(ReadFile(out), kept) << "the existing target was changed";
  }
  EXPECT_GT(interrupted, 0) << "no job was caught while writing";
}

TEST(CliOutputs, PasswordFilesSayWhatTheyGaveAndNeverWaitForEver) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf missing";
  const fs::path dir = TempDir() / "passwords";
  fs::create_directories(dir);
  WriteFile(dir / "in.pdf", ThreePages());
  WriteFile(dir / "owner.txt", "owner\n");
  const std::string base = "protect " + Q(dir / "in.pdf") + " -o " + Q(dir / "out.pdf") +
                           " --owner-file " + Q(dir / "owner.txt");
  // An empty user password file, or one holding only a line end, means no open password.
  for (const std::string& content : {std::string(), std::string("\n"), std::string("\r\n")}) {
    WriteFile(dir / "user.txt", content);
    const auto run = RunCli(base + " --user-file " + Q(dir / "user.txt"));
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find("no open password"), std::string::npos) << run.Output;
    EXPECT_EQ(QpdfPages(dir / "out.pdf"), 3) << "opens without a password";
  }
  WriteFile(dir / "user.txt", "user\n");
  const auto withUser = RunCli(base + " --user-file " + Q(dir / "user.txt"));
  EXPECT_EQ(withUser.ExitCode, 0) << withUser.Output;
  EXPECT_EQ(withUser.Output.find("no open password"), std::string::npos) << withUser.Output;
  EXPECT_EQ(QpdfPages(dir / "out.pdf"), -1) << "opens without a password";
  EXPECT_EQ(QpdfPages(dir / "out.pdf", "user"), 3);
  // A FIFO with a writer gives its first line.
  const fs::path fifo = dir / "secret";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto fromFifo = RunCommand("printf 'user\\n' > " + Q(fifo) + " & " + kCli + " " + base +
                                   " --user-file " + Q(fifo) + "; status=$?; wait; exit $status");
  EXPECT_EQ(fromFifo.ExitCode, 0) << fromFifo.Output;
  EXPECT_EQ(QpdfPages(dir / "out.pdf", "user"), 3);
  // A FIFO nobody writes to fails after the bound instead of blocking (the test's own
  // limit is far above it).
  fs::remove(dir / "out.pdf");
  const auto unwritten = RunCommand(kCli + " " + base + " --user-file " + Q(fifo), 120);
  EXPECT_EQ(unwritten.ExitCode, 1) << unwritten.Output;
  EXPECT_NE(unwritten.Output.find("no program wrote a password"), std::string::npos)
      << unwritten.Output;
  EXPECT_FALSE(fs::exists(dir / "out.pdf"));
}

}  // namespace
