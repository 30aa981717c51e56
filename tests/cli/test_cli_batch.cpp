// The batch form of tessaly-cli (several inputs, --output-dir, --jobs) as a user runs it:
// a broken file fails alone with the text a single run prints, names that would collide
// and outputs that are inputs are refused before any work, the pool size does not change
// the results, and every option reaches every file. qpdf is the oracle where it can be.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CliFixtures.h"
#include "SigningFixtures.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using tessaly_test::RunCli;
using tessaly_test::RunCommand;
using tessaly_test::ShellQuote;

// Both runners take one command line as text, so a path has to reach the shell as a single quoted
// word. Callers add the spaces between arguments themselves.
std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

// A PDF of `pages` pages written by hand, so the test knows exactly what it holds.
fs::path WritePdf(const fs::path& file, int pages) {
  cli_fixtures::HandPdf pdf;
  pdf.Pages = pages;
  // An already existing folder is no error here, so several inputs can share one parent folder.
  fs::create_directories(file.parent_path());
  tessaly_test::WriteFile(file, pdf.Build());
  return file;
}

// Each path brings its own leading space, so the result follows a command name directly: "protect"
// + Join({a, b}) reads as protect A B. An empty list gives an empty string, and the command then
// has no inputs.
std::string Join(const std::vector<fs::path>& files) {
  std::string out;
  for (const fs::path& f : files) out += " " + Q(f);
  return out;
}

// Counts the direct entries, subfolders included, without descending into them. The iterator
// throws when the folder does not exist, so tests create it before counting.
size_t CountFiles(const fs::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++n;
  return n;
}

// The document qpdf decrypts from `file`, in its QDF form without the first /ID entry
// (which encryption makes at random), so two encryptions of one input compare equal.
std::string Decrypted(const fs::path& file, const std::string& password) {
  // The decrypted copy lands beside `file`, as a.pdf.plain for a.pdf, so counting that folder
  // afterwards would include it.
  const fs::path plain = file.string() + ".plain";
  // The password goes into the command unquoted, so callers must pass one without shell
  // characters. --qdf writes the streams uncompressed, which leaves text that can be compared as a
  // string.
  auto run = RunCommand("qpdf --password=" + password + " --decrypt --static-id --qdf " + Q(file) +
                        " " + Q(plain));
  // An ASSERT cannot be used in a function that returns a value, so a failure is recorded here and
  // the code goes on. Callers check separately that the text is not empty.
  EXPECT_EQ(run.ExitCode, 0) << file << "\n" << run.Output;
  std::string text = tessaly_test::ReadFile(plain);
  const size_t id = text.find("/ID [");
  // Removes the rest of the line and keeps its newline. Without a newline the count is huge and
  // erase stops at the end of the text; without an /ID the text stays as it is.
  if (id != std::string::npos) text.erase(id, text.find('\n', id) - id);
  return text;
}

TEST(CliBatch, BrokenInputsFailAloneWithTheSingleRunsText) {
  if (!tessaly_test::HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const fs::path dir = tessaly_test::TempDir();
  const fs::path a = WritePdf(dir / "in" / "a.pdf", 3);
  const fs::path broken = dir / "in" / "broken.pdf";
  tessaly_test::WriteFile(broken, "this is no PDF at all\n");
  const fs::path b = WritePdf(dir / "in" / "b.pdf", 2);
  const fs::path missing = dir / "in" / "missing.pdf";
  const fs::path out = dir / "out";
  fs::create_directories(out);
  // AES-128 differs from the AES-256 that a run without --strength reports, so an option lost on
  // the way to a file would show in its result line.
  const std::string options = " --owner Own3r --user Us3r --strength aes-128 --allow print";

  // The failures as single runs print them.
  auto single = RunCli("protect " + Q(broken) + " -o " + Q(dir / "single.pdf") + options);
  // The output of this run is the expected text further down, so a run that did not fail leaves
  // nothing to compare with and the test stops.
  ASSERT_EQ(single.ExitCode, 1);
  auto singleMissing = RunCli("protect " + Q(missing) + " -o " + Q(dir / "single.pdf") + options);
  ASSERT_EQ(singleMissing.ExitCode, 1);

  // With three workers the four files may finish in another order than they were named. The
  // expected text is the same for both sizes, which pins the output to the order of the arguments.
  for (const char* jobs : {"1", "3"}) {
    // Emptied for each pool size, since files left by the first round would otherwise pass for
    // results of the second.
    fs::remove_all(out);
    fs::create_directories(out);
    auto run = RunCli("protect" + Join({a, broken, b, missing}) + " --output-dir " + Q(out) +
                      " --jobs " + jobs + options);
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    // One line per file in the order given, then the count of failures.
    EXPECT_EQ(run.Output, a.string() + " -> " + (out / "a.pdf").string() +
                              ": 3 pages, AES-128 (R4)\n" + single.Output + b.string() + " -> " +
                              (out / "b.pdf").string() + ": 2 pages, AES-128 (R4)\n" +
                              singleMissing.Output + "tessaly-cli: protect: 2 of 4 files failed\n")
        << "jobs " << jobs;
    // Two of the four inputs fail, so exactly two entries remain: a failed input leaves neither an
    // empty nor a partial output behind.
    EXPECT_EQ(CountFiles(out), 2u);
    // The page counts are text with a newline because they are compared with qpdf's whole output.
    struct Expected {
      const char* Name;
      const char* Pages;
    } written[] = {{"a.pdf", "3\n"}, {"b.pdf", "2\n"}};
    for (const Expected& e : written) {
      const fs::path file = out / e.Name;
      // Every option reached every file: strength, user password, permissions.
      EXPECT_EQ(RunCommand("qpdf --check --password=Own3r " + Q(file)).ExitCode, 0) << file;
      auto shown = RunCommand("qpdf --show-encryption --password=Us3r " + Q(file));
      EXPECT_NE(shown.Output.find("R = 4"), std::string::npos) << shown.Output;
      EXPECT_NE(shown.Output.find("print low resolution: allowed"), std::string::npos)
          << shown.Output;
      // The other half of --allow print: a permission that was not named must be off, not merely
      // absent from the check.
      EXPECT_NE(shown.Output.find("extract for any purpose: not allowed"), std::string::npos)
          << shown.Output;
      EXPECT_EQ(RunCommand("qpdf --show-npages --password=Us3r " + Q(file)).Output, e.Pages);
    }
  }
}

TEST(CliBatch, PoolSizeDoesNotChangeTheResults) {
  if (!tessaly_test::HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const fs::path dir = tessaly_test::TempDir();
  std::vector<fs::path> inputs;
  // File number i has i pages, so a result written under another input's name would show as a
  // wrong page count.
  for (int i = 1; i <= 7; ++i)
    inputs.push_back(WritePdf(dir / "in" / ("f" + std::to_string(i) + ".pdf"), i));
  std::string lines[2];
  const char* jobs[2] = {"1", "4"};
  for (int k = 0; k < 2; ++k) {
    // Gives out1 and out4. The comparison at the end spells these two names out, so the pool sizes
    // and those names have to change together.
    const fs::path out = dir / ("out" + std::string(jobs[k]));
    fs::create_directories(out);
    auto run = RunCli("protect" + Join(inputs) + " --output-dir " + Q(out) + " --jobs " + jobs[k] +
                      " --owner O");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    // Each pass searches from the start again and ends because the replacement cannot contain the
    // folder's path. A line ending in .../out1/f7.pdf: 7 pages then reads OUT/f7.pdf: 7 pages, the
    // same as from out4.
    lines[k] = run.Output;
    // The lines name their own folder; otherwise they are the same.
    for (size_t at = lines[k].find(out.string()); at != std::string::npos;
         at = lines[k].find(out.string()))
      lines[k].replace(at, out.string().size(), "OUT");
  }
  EXPECT_EQ(lines[0], lines[1]);
  // Two empty outputs would also be equal, so one complete line is checked as well.
  EXPECT_NE(lines[0].find("f7.pdf -> OUT/f7.pdf: 7 pages, AES-256 (R6)\n"), std::string::npos)
      << lines[0];
  for (const fs::path& in : inputs) {
    // Encrypting the same input twice gives different bytes, so the two results are compared after
    // decryption.
    const std::string one = Decrypted(dir / "out1" / in.filename(), "O");
    // If qpdf failed on both files, two empty texts would compare equal; this catches it.
    EXPECT_FALSE(one.empty());
    EXPECT_EQ(one, Decrypted(dir / "out4" / in.filename(), "O")) << in;
  }
}

TEST(CliBatch, RefusedBeforeAnyWork) {
  const fs::path dir = tessaly_test::TempDir();
  const fs::path a = WritePdf(dir / "one" / "same.pdf", 1);
  const fs::path b = WritePdf(dir / "two" / "same.pdf", 2);
  const fs::path c = WritePdf(dir / "one" / "c.pdf", 2);
  // Kept from before the first case, to show after each one that this input was not written over.
  const std::string cBytes = tessaly_test::ReadFile(c);
  fs::create_directories(dir / "out");
  tessaly_test::WriteFile(dir / "plain-file", "x");
  // out/link.pdf is c.pdf under another name.
  const fs::path linked = dir / "linked";
  fs::create_directories(linked);
  // Two names for one file, so comparing paths would not find the clash. The input three/a.pdf
  // would be written as linked/a.pdf, which is the same file as the other input, one/c.pdf.
  fs::create_hard_link(c, linked / "a.pdf");
  const fs::path other = WritePdf(dir / "three" / "a.pdf", 1);
  // The exit codes differ by cause: two inputs with one output name are a usage error, 2, while an
  // unusable output folder or an output that is an input gives 1.
  struct Case {
    std::string Args;
    int Exit;
    std::string Message;
    fs::path Untouched;  // a folder that must stay as it was
  } cases[] = {
      {Join({a, c, b}) + " --output-dir " + Q(dir / "out"), 2,
       "tessaly-cli: \"" + a.string() + "\" and \"" + b.string() + "\" would both be written as " +
           (dir / "out" / "same.pdf").string() + "; nothing written",
       dir / "out"},
      {Join({a, a}) + " --output-dir " + Q(dir / "out"), 2, "would both be written as",
       dir / "out"},
      {Join({c}) + " --output-dir " + Q(dir / "missing"), 1,
       "tessaly-cli: " + (dir / "missing").string() + ": no such folder; create it first\n",
       dir / "out"},
      {Join({c}) + " --output-dir " + Q(dir / "plain-file"), 1,
       "tessaly-cli: " + (dir / "plain-file").string() + ": is not a folder\n", dir / "out"},
      {Join({c, b}) + " --output-dir " + Q(dir / "one"), 1,
       "tessaly-cli: " + c.string() + ": is the input file " + c.string() +
           "; write the results to another folder; nothing written\n",
       dir / "two"},
      {Join({other, c}) + " --output-dir " + Q(linked), 1,
       "tessaly-cli: " + (linked / "a.pdf").string() + ": is the input file " + c.string() +
           "; write the results to another folder; nothing written\n",
       dir / "two"},
  };
  // In the first case the clashing inputs are not neighbours: one/same.pdf and two/same.pdf stand
  // around c.pdf. The second names one file twice, which clashes in the same way. In the fifth
  // only c.pdf would hit itself, yet b.pdf's turn must not come either.
  for (const Case& k : cases) {
    const size_t before = CountFiles(k.Untouched);
    auto run = RunCli("protect" + k.Args + " --owner O");
    EXPECT_EQ(run.ExitCode, k.Exit) << k.Args << "\n" << run.Output;
    EXPECT_NE(run.Output.find(k.Message), std::string::npos) << k.Args << "\n" << run.Output;
    EXPECT_EQ(CountFiles(k.Untouched), before) << k.Args;
    EXPECT_EQ(CountFiles(dir / "out"), 0u) << k.Args;
    // The fixed counts restate the setup: one/ holds same.pdf and c.pdf, linked/ holds the hard
    // link, and out/ is empty. A single file written before the refusal would change one of them.
    EXPECT_EQ(CountFiles(dir / "one"), 2u) << k.Args;
    EXPECT_EQ(CountFiles(linked), 1u) << k.Args;
    // The counts cannot see an overwrite. Writing in place to linked/a.pdf would change these
    // bytes while every folder kept its number of entries.
    EXPECT_EQ(tessaly_test::ReadFile(c), cBytes) << k.Args;
  }
}

TEST(CliBatch, UsageErrors) {
  const fs::path dir = tessaly_test::TempDir();
  const fs::path a = WritePdf(dir / "a.pdf", 1);
  const fs::path b = WritePdf(dir / "b.pdf", 1);
  fs::create_directories(dir / "out");
  // This and `out` start with a space, so rows join them straight onto the command name.
  const std::string two = Join({a, b});
  const std::string out = " --output-dir " + Q(dir / "out");
  // No exit code in the rows: a usage error is 2 in each case.
  struct Case {
    std::string Args;
    std::string Message;
  } cases[] = {
      {"protect" + two + " -o " + Q(dir / "x.pdf") + " --owner O",
       "expected exactly one input file (several go with --output-dir DIR)"},
      {"protect" + two + out + " -o " + Q(dir / "x.pdf") + " --owner O",
       "give either -o OUT (one input) or --output-dir DIR"},
      {"protect" + Join({a}) + " -o " + Q(dir / "x.pdf") + " --jobs 2 --owner O",
       "--jobs goes with --output-dir DIR"},
      {"protect" + two + out + " --jobs 0 --owner O", "--jobs takes a number from 1 to 256"},
      {"protect" + two + out + " --jobs 257 --owner O", "--jobs takes a number from 1 to 256"},
      {"protect" + two + out + " --jobs two --owner O", "--jobs takes a number from 1 to 256"},
      {"protect" + two + out + " --jobs 2 --jobs 3 --owner O",
       "--jobs needs one value (given twice)"},
      {"protect " + Q(a) + " - " + out + " --owner O",
       "standard input (-) cannot be one of several inputs"},
      {"protect" + out + " --owner O", "expected one or more input files"},
      {"protect" + two + out, "missing --owner or --owner-file"},
      {"protect" + two + out + " --owner O --strength 9", "--strength takes 0 to 4"},
      {"info" + two + out + " --json", "--json only goes with reading"},
      {"info" + two + " --title T", "expected exactly one input file"},
      {"watermark" + two + out, "--image IMG is required"},
      {"sign" + two + out, "give the certificate with --pfx FILE"},
      {"transform" + two + out + " --color red", "unknown option --color"},
  };
  // The --jobs rows stand just outside the accepted range, 0 below 1 and 257 above 256, with a
  // word in place of a number as the third. The rows for --image, --pfx and --owner leave out what
  // the command cannot do without.
  for (const Case& c : cases) {
    auto run = RunCli(c.Args);
    EXPECT_EQ(run.ExitCode, 2) << c.Args << "\n" << run.Output;
    EXPECT_NE(run.Output.find("tessaly-cli: " + c.Message), std::string::npos) << c.Args << "\n"
                                                                               << run.Output;
    // An unknown option is told in one line; other usage errors show the usage.
    const bool unknown = c.Message.rfind("unknown option", 0) == 0;
    // Compares two truth values, so it works both ways: --color red must not bring up the usage,
    // and --jobs 0 must.
    EXPECT_EQ(run.Output.find("Usage: tessaly-cli ") != std::string::npos, !unknown) << c.Args;
    EXPECT_EQ(CountFiles(dir / "out"), 0u) << c.Args;
  }
}

TEST(CliBatch, QuietKeepsOnlyFailuresAndOneInputWorks) {
  const fs::path dir = tessaly_test::TempDir();
  const fs::path a = WritePdf(dir / "in" / "a.pdf", 2);
  const fs::path empty = dir / "in" / "empty.pdf";
  tessaly_test::WriteFile(empty, "");
  fs::create_directories(dir / "out");
  auto quiet = RunCli("protect" + Join({a, empty}) + " --output-dir " + Q(dir / "out") +
                      " --owner O --quiet");
  EXPECT_EQ(quiet.ExitCode, 1);
  // The whole output is compared, so a result line for a.pdf would fail the test even though that
  // file was written. The closing count is part of what --quiet keeps.
  EXPECT_EQ(quiet.Output, "tessaly-cli: " + empty.string() +
                              ": is empty\ntessaly-cli: protect: 1 of 2 files failed\n");
  EXPECT_TRUE(fs::exists(dir / "out" / "a.pdf"));
  // Clears the folder, so the next run does not meet a result of the same name.
  fs::remove(dir / "out" / "a.pdf");
  // With --output-dir a single input also gets the batch's result line, "input -> output: ...",
  // and no closing count.
  auto one = RunCli("protect " + Q(a) + " --output-dir " + Q(dir / "out") + " --owner O");
  EXPECT_EQ(one.ExitCode, 0) << one.Output;
  EXPECT_EQ(one.Output,
            a.string() + " -> " + (dir / "out" / "a.pdf").string() + ": 2 pages, AES-256 (R6)\n");
}

TEST(CliBatch, InfoAndWatermarkReachEveryFile) {
  const fs::path dir = tessaly_test::TempDir();
  std::vector<fs::path> inputs = {WritePdf(dir / "in" / "a.pdf", 1),
                                  WritePdf(dir / "in" / "b.pdf", 4)};
  fs::create_directories(dir / "info");
  auto info = RunCli("info" + Join(inputs) + " --output-dir " + Q(dir / "info") +
                     " --title 'Batch title' --author Me");
  ASSERT_EQ(info.ExitCode, 0) << info.Output;
  for (const fs::path& in : inputs) {
    // Reads each result back on its own, so a title that reached only the first file would be
    // noticed.
    auto shown = RunCli("info --json " + Q(dir / "info" / in.filename()));
    EXPECT_EQ(tessaly_test::JsonString(shown.Output, "title"), "Batch title") << shown.Output;
    EXPECT_EQ(tessaly_test::JsonString(shown.Output, "author"), "Me") << shown.Output;
  }

  // A 4 x 4 red PNG.
  const fs::path png = dir / "dot.png";
  // Python's own modules build the image, chunk by chunk with length and checksum, so the test
  // needs no image file. In each row a filter byte of 0 comes before the four red pixels.
  ASSERT_EQ(
      RunCommand("python3 -c " +
                 ShellQuote("import struct, sys, zlib\n"
                            "def chunk(t, d): return struct.pack('>I', len(d)) + t + d + "
                            "struct.pack('>I', zlib.crc32(t + d))\n"
                            "rows = b''.join(b'\\x00' + b'\\xff\\x00\\x00' * 4 for _ in range(4))\n"
                            "open(sys.argv[1], 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + "
                            "chunk(b'IHDR', struct.pack('>IIBBBBB', 4, 4, 8, 2, 0, 0, 0)) + "
                            "chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))\n") +
                 " " + Q(png))
          .ExitCode,
      0);
  fs::create_directories(dir / "stamped");
  auto stamped = RunCli("watermark" + Join(inputs) + " --output-dir " + Q(dir / "stamped") +
                        " --image " + Q(dir / "dot.png") + " --size 20,20 --jobs 2");
  ASSERT_EQ(stamped.ExitCode, 0) << stamped.Output;
  // One input has a single page on purpose of the wording: "1 page" against "4 pages".
  EXPECT_EQ(stamped.Output, inputs[0].string() + " -> " + (dir / "stamped" / "a.pdf").string() +
                                ": 1 page, not encrypted\n" + inputs[1].string() + " -> " +
                                (dir / "stamped" / "b.pdf").string() +
                                ": 4 pages, not encrypted\n");
  for (const fs::path& in : inputs) {
    // Searching the raw bytes works because an image is a stream object, and the PDF format does
    // not let those sit inside compressed object streams.
    const std::string bytes = tessaly_test::ReadFile(dir / "stamped" / in.filename());
    EXPECT_NE(bytes.find("/Subtype /Image"), std::string::npos) << in;
  }
  // A missing image is said once, before any file is touched.
  auto noImage = RunCli("watermark" + Join(inputs) + " --output-dir " + Q(dir / "info") +
                        " --image " + Q(dir / "none.png"));
  EXPECT_EQ(noImage.ExitCode, 1);
  // Exact text for two inputs: a message for each file or a closing "files failed" line would
  // break it.
  EXPECT_EQ(noImage.Output, "tessaly-cli: " + (dir / "none.png").string() + ": no such file\n");
}

TEST(CliBatch, SignsEveryFile) {
  SKIP_WITHOUT_FIXTURES();
  const fs::path dir = tessaly_test::TempDir();
  std::vector<fs::path> inputs = {WritePdf(dir / "in" / "a.pdf", 1),
                                  WritePdf(dir / "in" / "b.pdf", 2),
                                  WritePdf(dir / "in" / "c.pdf", 3)};
  fs::create_directories(dir / "signed");
  const fs::path pfx = signing_test::FixtureDir() / "signer.pfx";
  auto run = RunCli("sign" + Join(inputs) + " --output-dir " + Q(dir / "signed") + " --pfx " +
                    Q(pfx) + " --pfx-password secret --reason Batch --field Approval");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  for (const fs::path& in : inputs) {
    const fs::path out = dir / "signed" / in.filename();
    EXPECT_NE(run.Output.find(in.string() + " -> " + out.string() + ": field \"Approval\"\n"),
              std::string::npos)
        << run.Output;
    // Intact; the fixture's self-signed certificate is trusted only when named.
    auto verified = RunCli("verify --no-system-trust --trust " +
                           Q(signing_test::FixtureDir() / "signer.crt") + " " + Q(out));
    EXPECT_EQ(verified.ExitCode, 0) << verified.Output;
    // The input's bytes come first, unchanged.
    const std::string original = tessaly_test::ReadFile(in);
    // A signature is appended behind the document. An output shorter than its input fails too,
    // since substr then returns less than `original`.
    EXPECT_EQ(tessaly_test::ReadFile(out).substr(0, original.size()), original);
  }
  // A wrong certificate password fails every file, each with the single run's text.
  fs::create_directories(dir / "wrong");
  auto wrong = RunCli("sign" + Join({inputs[0], inputs[1]}) + " --output-dir " + Q(dir / "wrong") +
                      " --pfx " + Q(pfx) + " --pfx-password nope");
  EXPECT_EQ(wrong.ExitCode, 1);
  const std::string line = "tessaly-cli: " + pfx.string() + ": the certificate password is wrong\n";
  // Two inputs give the same line twice, as it names the certificate file and not the input, and
  // then the count.
  EXPECT_EQ(wrong.Output, line + line + "tessaly-cli: sign: 2 of 2 files failed\n");
  EXPECT_EQ(CountFiles(dir / "wrong"), 0u);
}

}  // namespace
