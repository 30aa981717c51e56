// Digests against published test vectors: RFC 1321 for MD5, FIPS 180-4 examples for
// SHA-256/384/512, and known SHA-1 values for the two-range file hash.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "security/DovudiPDFLibraryDigest.h"

namespace tessaly {
namespace {

// Despite its name, MD5Hex has to take any length here: the SHA tests pass it digests of 32, 48
// and 64 bytes and expect 64, 96 and 128 digits back.
std::string Hex(std::string_view bytes) { return MD5Hex(bytes); }

// 448 bits are 56 bytes. With the 0x80 byte and the 8-byte length that makes 65, one more than a
// 64-byte block, so SHA-256 has to pad into a second block.
const std::string kMsg448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 896 bits are 112 bytes, the same edge for the 128-byte blocks of SHA-384 and SHA-512: 112 + 1 +
// 16 is 129.
const std::string kMsg896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnop"
    "qrsmnopqrstnopqrstu";
// One million is 15625 blocks of 64 bytes exactly, so MD5 and SHA-256 pad a whole extra block,
// while SHA-512 still has 64 bytes pending.
const std::string kMillionA(1000000, 'a');

struct DigestCase {
  std::string Message;
  // Compared as text, so it must be in the lowercase that MD5Hex writes.
  std::string Expected;
};

TEST(MD5, Rfc1321TestSuite) {
  const std::vector<DigestCase> cases = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    std::string digest = MD5Of(c.Message);
    // MD5Of returns the raw 16 bytes, not hex digits.
    ASSERT_EQ(digest.size(), 16u);
    EXPECT_EQ(MD5Hex(digest), c.Expected) << '"' << c.Message << '"';
  }
}

TEST(MD5, HexIsLowercaseHighNibbleFirst) {
  // The explicit length 5 is needed because the literal begins with a NUL and would otherwise give
  // an empty string. 0x0f must keep its leading zero, and bytes from 0x80 up must not be
  // sign-extended.
  EXPECT_EQ(MD5Hex(std::string("\x00\x0f\xf0\xab\xff", 5)), "000ff0abff");
}

TEST(MD5, PiecewiseUpdatesMatchOneShot) {
  // Split points straddle the 64-byte block and the 56-byte padding boundary.
  std::string data;
  // 37 is odd, so the bytes repeat only after 256. Neighbouring 64-byte blocks therefore differ,
  // and a skipped or doubled block changes the digest.
  for (int i = 0; i < 1000; ++i) data.push_back(char(i * 37 + 11));
  const std::string whole = MD5Of(data);
  // Step 129 passes two whole blocks and a byte in one call; its last piece is the remaining 97
  // bytes of 1000.
  for (size_t step : {1u, 7u, 55u, 56u, 63u, 64u, 65u, 129u}) {
    TMD5Context ctx;
    MD5Init(ctx);
    for (size_t pos = 0; pos < data.size(); pos += step)
      MD5Update(ctx, data.data() + pos, std::min(step, data.size() - pos));
    uint8_t digest[16];
    MD5Final(ctx, digest);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(digest), 16), whole) << "step " << step;
  }
}

TEST(MD5, StreamAndFileDigestTheWholeContent) {
  std::istringstream in(kMillionA);
  in.seekg(12345);  // the digest covers the whole content, not the rest after the position
  EXPECT_EQ(MD5Hex(MD5OfStream(in)), "7707d6ae4e027c70eea2a935c2296f21");

  auto path = tessaly_test::TempDir() / "md5.bin";
  tessaly_test::WriteFile(path, "message digest");
  EXPECT_EQ(MD5Hex(MD5OfFile(path.string())), "f96b697d7cb7938d525a2f31aaf161d0");
  // A file that cannot be opened gives an empty string, distinct from the 16-byte digest of empty
  // content.
  EXPECT_EQ(MD5OfFile((tessaly_test::TempDir() / "missing.bin").string()), "");
}

// SHA-256 runs on SHA instructions when present; every case runs on both paths.
class SHA2Vectors : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The parameter is true for the portable path. Skipping here also skips the test body, so the
    // hardware case never passes by silently running portable code.
    if (!GetParam() && !SHA256HardwareAvailable()) GTEST_SKIP() << "no SHA instructions";
    SHA256SetForcePortable(GetParam());
  }
  // The switch belongs to no hash object and outlasts the test, so it is reset here; otherwise
  // later tests would stay on the portable path.
  void TearDown() override { SHA256SetForcePortable(false); }
};

TEST_P(SHA2Vectors, Fips180Examples) {
  struct Case {
    // A pointer spares copying the million-byte message; the strings pointed to must outlive the
    // table.
    const std::string* Message;
    const char* SHA256;
    const char* SHA384;
    const char* SHA512;
  };
  const std::string abc = "abc", empty;
  const Case cases[] = {
      {&abc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca1"
       "34c825a7",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23"
       "a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {&empty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f1"
       "4898b95b",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2"
       "877eec2f63b931bd47417a81a538327af927da3e"},
      {&kMsg448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
       "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1f"
       "e3c8452b",
       "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea"
       "57789ca031ad85c7a71dd70354ec631238ca3445"},
      {&kMsg896, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
       "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa"
       "91746039",
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99de"
       "c4b5433ac7d329eeb6dd26545e96e55b874be909"},
      {&kMillionA, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
       "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd8"
       "7f3d8985",
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432c"
       "e577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message->substr(0, 20));
    EXPECT_EQ(Hex(SHA256Of(*c.Message)), c.SHA256);
    EXPECT_EQ(Hex(SHA384Of(*c.Message)), c.SHA384);
    EXPECT_EQ(Hex(SHA512Of(*c.Message)), c.SHA512);
  }
}

TEST_P(SHA2Vectors, PiecewiseUpdatesMatchOneShot) {
  std::string data;
  // 3000 bytes leave 56 over for both block sizes, so SHA-256 always needs an extra padding block
  // at the end, whatever the step.
  for (int i = 0; i < 3000; ++i) data.push_back(char(i * 131 + 7));
  TDCP_sha256 sha256;
  TDCP_sha384 sha384;
  TDCP_sha512 sha512;
  TDCP_hash* hashes[] = {&sha256, &sha384, &sha512};
  const std::string expected[] = {SHA256Of(data), SHA384Of(data), SHA512Of(data)};
  for (size_t step : {1u, 55u, 64u, 111u, 112u, 127u, 128u, 129u, 1000u}) {
    for (int h = 0; h < 3; ++h) {
      // Final ends the initialized state, so each step size needs a new Init on the reused object.
      hashes[h]->Init();
      for (size_t pos = 0; pos < data.size(); pos += step)
        hashes[h]->Update(data.data() + pos, std::min(step, data.size() - pos));
      std::string digest(hashes[h]->DigestSize(), '\0');
      hashes[h]->Final(digest.data());
      EXPECT_EQ(digest, expected[h]) << "hash " << h << " step " << step;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, SHA2Vectors, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Portable" : "Hardware"; });

// Walks one object through its states: Init opens it, and Final or Burn closes it. The closing
// check passes a null buffer, which works only because Final tests the state before it writes.
TEST(DCPHash, UseOutsideInitRaises) {
  TDCP_sha256 sha256;
  TDCP_sha512 sha512;
  for (TDCP_hash* hash : std::initializer_list<TDCP_hash*>{&sha256, &sha512}) {
    // Sized for SHA-512, the larger of the two; SHA-256 fills only the first 32 bytes.
    uint8_t digest[64];
    EXPECT_FALSE(hash->fInitialized);
    EXPECT_THROW(hash->Update("x", 1), EDCP_hash);
    EXPECT_THROW(hash->Final(digest), EDCP_hash);

    hash->Init();
    EXPECT_TRUE(hash->fInitialized);
    hash->Update("abc", 3);
    hash->Final(digest);
    EXPECT_FALSE(hash->fInitialized);
    // EXPECT_THROW checks only the type, so the message text needs a handler of its own.
    try {
      hash->Final(digest);
      ADD_FAILURE() << "second Final did not raise";
    } catch (const EDCP_hash& e) {
      EXPECT_STREQ(e.what(), "Hash not initialized");
    }
    EXPECT_THROW(hash->Update("x", 1), EDCP_hash);

    hash->Init();
    hash->Burn();
    EXPECT_THROW(hash->Final(digest), EDCP_hash);
  }
  // EDCP_hash is a runtime_error, so generic handlers catch it.
  EXPECT_THROW(sha256.Final(nullptr), std::runtime_error);
}

}  // namespace
}  // namespace tessaly
