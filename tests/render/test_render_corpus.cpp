// The corpus stage's rendering oracle: page 1 of every corpus file drawn by us, pdftoppm
// and mutool, compared by bench/render_compare.py. Two counts may only go down: the files
// where the peers agree with each other and ours differs from both, and those where ours
// leaves out ink both peers draw; their ceilings are in tests/cli/corpus_floors.txt.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using tessaly_test::RunCommand;
using tessaly_test::ShellQuote;

TEST(RenderCorpus, OursDiffersFromAgreeingPeersNoMoreThanBefore) {
  if (tessaly_test::CorpusDir().empty()) GTEST_SKIP() << "corpus not present";
  if (!tessaly_test::HaveTool("pdftoppm") || !tessaly_test::HaveTool("mutool"))
    GTEST_SKIP() << "pdftoppm or mutool not installed";
  const fs::path source = TESSALY_SOURCE_DIR;
  const fs::path out = fs::path(TESSALY_CLI_PATH).parent_path() / "render-compare";
  const std::string command =
      "/usr/bin/python3 " + ShellQuote((source / "bench" / "render_compare.py").string()) +
      " --jobs 4 --corpus " + ShellQuote(tessaly_test::CorpusDir().string()) + " --cli " +
      ShellQuote(TESSALY_CLI_PATH) + " --out " + ShellQuote(out.string()) + " --ceilings " +
      ShellQuote((source / "tests" / "cli" / "corpus_floors.txt").string()) + " 2>/dev/null";
  const auto result = RunCommand(command, 1500);
  // The summary, for the corpus stage to show ("N of M" lines).
  std::printf("%s", result.Output.c_str());
  std::fflush(stdout);
  EXPECT_EQ(result.ExitCode, 0) << "side-by-side pictures of the files that differ: "
                                << (out / "side-by-side");
}

}  // namespace
