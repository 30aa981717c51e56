// The digest of the two signed ranges of a file, judged by sha1sum over the same ranges
// cut out with head and tail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/DovudiPDFLibraryByteSource.h"
#include "signing/DovudiPDFLibraryRangeDigest.h"

namespace {

namespace fs = std::filesystem;
using tessaly::RangeDigest;
using tessaly::TPDFByteSource;
using tessaly_test::ShellQuote;

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// A file source that remembers the largest piece asked of it.
class TCountingSource final : public TPDFByteSource {
 public:
  explicit TCountingSource(TPDFByteSource& inner) : FInner(inner) {}
  int64_t Size() const override { return FInner.Size(); }
  std::string_view Read(int64_t pos, size_t len) override {
    FLargestRead = std::max(FLargestRead, len);
    return FInner.Read(pos, len);
  }
  size_t FLargestRead = 0;

 private:
  TPDFByteSource& FInner;
};

struct RangeFile {
  fs::path Path;
  std::string Bytes;
};
const RangeFile& TestFile() {
  static const RangeFile file = [] {
    RangeFile f;
    f.Path = tessaly_test::TempDir() / "ranges.bin";
    f.Bytes.resize(3 * 1024 * 1024 + 123);
    uint32_t state = 2463534242u;  // xorshift: varied bytes without a fixture file
    for (char& c : f.Bytes) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      c = char(state);
    }
    tessaly_test::WriteFile(f.Path, f.Bytes);
    return f;
  }();
  return file;
}

std::string Sha1sumOfRanges(const fs::path& path, int64_t l1, int64_t o2, int64_t l2) {
  const std::string file = ShellQuote(path.string());
  const tessaly_test::CommandResult run = tessaly_test::RunCommand(
      "{ head -c " + std::to_string(l1) + " " + file + "; tail -c +" + std::to_string(o2 + 1) +
      " " + file + " | head -c " + std::to_string(l2) + "; } | sha1sum");
  return run.ExitCode == 0 ? run.Output.substr(0, 40) : "sha1sum failed: " + run.Output;
}

TEST(RangeDigest, EqualsSha1sumOfTheTwoRanges) {
  if (!tessaly_test::HaveTool("sha1sum")) GTEST_SKIP() << "sha1sum not installed";
  const RangeFile& f = TestFile();
  const int64_t size = int64_t(f.Bytes.size());
  struct Case {
    int64_t FirstLength, SecondOffset, SecondLength;
  };
  const std::vector<Case> cases = {
      {1234567, 2000001, 765432},    // neither a multiple of the piece size
      {8000, 16000, 8000},           // exactly one piece each
      {7999, 8001, 16001},           // one byte either side of a piece
      {size / 2, size / 2 + 10, 0},  // an empty second range
      {0, 17, 100000},               // an empty first range
      {size - 1, size - 1, 1},       // the whole file, ranges touching
      {100, 50, 1000},               // ranges overlapping
      {size, size, 0},               // everything, second range at the very end
  };
  tessaly::TPDFFileSource file(f.Path.string());
  TCountingSource counted(file);
  tessaly::TPDFMemorySource memory(f.Bytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.FirstLength) + " / " + std::to_string(c.SecondOffset) + " + " +
                 std::to_string(c.SecondLength));
    const std::string expected =
        Sha1sumOfRanges(f.Path, c.FirstLength, c.SecondOffset, c.SecondLength);
    const std::string digest = RangeDigest(counted, c.FirstLength, c.SecondOffset, c.SecondLength);
    EXPECT_EQ(digest.size(), 20u);
    EXPECT_EQ(Hex(digest), expected);
    EXPECT_EQ(RangeDigest(memory, c.FirstLength, c.SecondOffset, c.SecondLength), digest);
  }
  // The file was read in pieces of at most 8,000 bytes, whatever the ranges.
  EXPECT_GT(counted.FLargestRead, 0u);
  EXPECT_LE(counted.FLargestRead, 8000u);
}

TEST(RangeDigest, RangesOutsideTheSourceGiveNothing) {
  const RangeFile& f = TestFile();
  const int64_t size = int64_t(f.Bytes.size());
  const int64_t huge = std::numeric_limits<int64_t>::max();
  struct Case {
    int64_t FirstLength, SecondOffset, SecondLength;
  };
  const std::vector<Case> cases = {
      {size + 1, 0, 0}, {10, size - 5, 6}, {10, size + 1, 0}, {-1, 0, 0},   {10, -3, 2},
      {10, 20, -1},     {10, huge, 2},     {10, 2, huge},     {huge, 0, 0},
  };
  tessaly::TPDFFileSource file(f.Path.string());
  tessaly::TPDFMemorySource memory(f.Bytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.FirstLength) + " / " + std::to_string(c.SecondOffset) + " + " +
                 std::to_string(c.SecondLength));
    EXPECT_EQ(RangeDigest(file, c.FirstLength, c.SecondOffset, c.SecondLength), "");
    EXPECT_EQ(RangeDigest(memory, c.FirstLength, c.SecondOffset, c.SecondLength), "");
  }
  // The same source still digests a range that fits.
  EXPECT_EQ(RangeDigest(file, 10, size - 5, 5).size(), 20u);
}

}  // namespace
