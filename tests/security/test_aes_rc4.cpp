// AES against FIPS 197 appendix C and SP 800-38A F.2 (both the AES-instruction code and
// the portable code), the IV-prefixed PKCS#7 form, and RC4 against published keystreams.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "security/DovudiPDFLibraryAES.h"
#include "security/DovudiPDFLibraryDigest.h"

namespace tessaly {
namespace {

// Decodes two digits at a time. The bound `i + 1 < hex.size()` leaves out an unpaired last digit,
// so "001" gives one zero byte, and `std::stoi` throws when a pair does not start with a hex
// digit.
std::string FromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}
// The expected values below are lowercase hex of the raw bytes at full length: a 16-byte block
// must give 32 digits and the 64-byte CBC message 128.
std::string Hex(std::string_view bytes) { return MD5Hex(bytes); }

// Keeps the low byte of one generator draw per output byte. The generator is passed by reference
// and moves on, so with a fixed seed the data depends on the order of the calls; adding or moving
// a call changes every later buffer.
std::string RandomBytes(std::mt19937_64& rng, size_t n) {
  std::string s(n, '\0');
  for (auto& c : s) c = char(rng());
  return s;
}

// Every vector runs once on the AES instructions and once on the portable code, both
// through TAESContext and through the byte-string functions.
class AESVectors : public ::testing::TestWithParam<TAESImplementation> {
 protected:
  void SetUp() override {
    // Skipping returns from SetUp and the test body does not run, but GoogleTest still calls
    // TearDown.
    if (GetParam() == aiHardware && !AESHardwareAvailable())
      GTEST_SKIP() << "processor has no AES instructions";
    // AESEncryptCBC and the other byte-string functions take no implementation argument, so this
    // switch is how the test parameter reaches them. Contexts in the test bodies are given
    // GetParam() directly.
    AESSetForcePortable(GetParam() == aiPortable);
  }
  // The switch is not tied to the fixture object, so it has to be put back here or later tests
  // could run with the portable code still forced.
  void TearDown() override { AESSetForcePortable(false); }
};

TEST_P(AESVectors, Fips197AppendixC) {
  const std::string plain = FromHex("00112233445566778899aabbccddeeff");
  const struct {
    const char* Key;
    const char* Cipher;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  // The keys are 16, 24 and 32 bytes long, so one plaintext block covers AES-128, AES-192 and
  // AES-256.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Key);
    TAESContext ctx;
    ASSERT_TRUE(ctx.SetKey(FromHex(c.Key), GetParam()));
    EXPECT_EQ(ctx.UsesHardware(), GetParam() == aiHardware);
    // One CBC block under a zero IV is the bare cipher.
    uint8_t iv[16] = {};
    std::string block = plain;
    ASSERT_TRUE(ctx.EncryptCBC(iv, block.data(), block.data(), 16));
    EXPECT_EQ(Hex(block), c.Cipher);
    // EncryptCBC has left the ciphertext block in `iv`. Without this reset, decryption would XOR
    // the plaintext with that block instead of with zeros.
    std::memset(iv, 0, 16);
    ASSERT_TRUE(ctx.DecryptCBC(iv, block.data(), block.data(), 16));
    EXPECT_EQ(block, plain);

    std::string out(16, '\0');
    ctx.EncryptBlock(plain.data(), out.data());
    EXPECT_EQ(Hex(out), c.Cipher);
    // Source and destination are the same buffer, so DecryptBlock must work in place.
    ctx.DecryptBlock(out.data(), out.data());
    EXPECT_EQ(out, plain);
  }
}

TEST_P(AESVectors, Sp800_38A_CBC) {
  const std::string iv = FromHex("000102030405060708090a0b0c0d0e0f");
  const std::string plain = FromHex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const struct {
    const char* Key;
    const char* Cipher;
  } cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c",
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
       "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
       "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
       "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
       "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Key);
    const std::string key = FromHex(c.Key);
    EXPECT_EQ(Hex(AESEncryptCBC(key, iv, plain)), c.Cipher);
    EXPECT_EQ(AESDecryptCBC(key, iv, FromHex(c.Cipher)), plain);

    // In place and split over two calls: the IV carries the chain from one to the next.
    TAESContext ctx(key, GetParam());
    std::string buf = plain;
    uint8_t chain[16];
    std::memcpy(chain, iv.data(), 16);
    ASSERT_TRUE(ctx.EncryptCBC(chain, buf.data(), buf.data(), 16));
    ASSERT_TRUE(ctx.EncryptCBC(chain, buf.data() + 16, buf.data() + 16, 48));
    EXPECT_EQ(Hex(buf), c.Cipher);
    // After encryption the chain value is the last ciphertext block. The 64-byte ciphertext is 128
    // hex digits and its last block takes 32 of them, hence the offset 96.
    EXPECT_EQ(Hex(std::string_view(reinterpret_cast<char*>(chain), 16)),
              std::string(c.Cipher).substr(96));
    // Decryption starts again from the original IV, since `chain` now holds the last ciphertext
    // block.
    std::memcpy(chain, iv.data(), 16);
    ASSERT_TRUE(ctx.DecryptCBC(chain, buf.data(), buf.data(), 32));
    // The first block here needs ciphertext block two, which the previous call has already
    // overwritten with plaintext. It can only come from `chain`, so DecryptCBC must save the last
    // ciphertext block before writing over it.
    ASSERT_TRUE(ctx.DecryptCBC(chain, buf.data() + 32, buf.data() + 32, 32));
    EXPECT_EQ(buf, plain);
  }
}

TEST_P(AESVectors, IVFormRoundTripsEveryLength) {
  const std::string key =
      FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  std::string data;
  for (size_t n = 0; n <= 300; ++n) {
    const std::string enc = AESEncryptWithIV(key, data);
    // 16 bytes of IV plus the data padded up to the next whole block, with a full extra block when
    // the data already fits. For n = 15 that is 16 + 16 = 32, for n = 16 it is 16 + 32 = 48, and
    // for n = 300 it is 16 + 19 * 16 = 320.
    EXPECT_EQ(enc.size(), 16 + (n / 16 + 1) * 16) << n;
    EXPECT_EQ(AESDecryptWithIV(key, enc), data) << n;
    // The padding is visible under the plain CBC decryption.
    const std::string raw = AESDecryptCBC(key, enc.substr(0, 16), enc.substr(16));
    // Runs from 1 to 16 and is also the value of each padding byte: n = 16 leaves 32 - 16 = 16
    // bytes of 0x10, n = 300 leaves 304 - 300 = 4 bytes of 0x04.
    const size_t pad = raw.size() - n;
    EXPECT_EQ(raw, data + std::string(pad, char(pad))) << n;
    // Grows the data only after the checks, so its length equals `n` at the top of each pass.
    data.push_back(char('a' + n % 26));
  }
}

INSTANTIATE_TEST_SUITE_P(Implementations, AESVectors, ::testing::Values(aiHardware, aiPortable),
                         [](const auto& info) {
                           // The returned text becomes the end of the test name, so it must differ
                           // for each parameter value and hold only characters GoogleTest accepts
                           // there.
                           return info.param == aiHardware ? "Hardware" : "Portable";
                         });

TEST(AES, BadArgumentsGiveEmpty) {
  const std::string iv(16, '\0'), block(32, 'x');
  // Lengths around the valid 16, 24 and 32. The IV and data are well formed, so the key length
  // alone must cause the empty result.
  for (size_t keyLen : {0u, 1u, 15u, 17u, 20u, 31u, 33u, 64u}) {
    const std::string key(keyLen, 'k');
    EXPECT_EQ(AESEncryptCBC(key, iv, block), "") << keyLen;
    EXPECT_EQ(AESDecryptCBC(key, iv, block), "") << keyLen;
    EXPECT_EQ(AESEncryptWithIV(key, block), "") << keyLen;
    EXPECT_EQ(AESDecryptWithIV(key, iv + block), "") << keyLen;
    // A constructor has no return value, so HasKey is how a caller learns that the key was
    // refused.
    EXPECT_FALSE(TAESContext(key).HasKey());
  }
  const std::string key(16, 'k');
  // CBC without padding takes whole 16-byte blocks only; these lengths sit on either side of one
  // and two blocks.
  for (size_t len : {1u, 15u, 17u, 31u}) {
    EXPECT_EQ(AESEncryptCBC(key, iv, std::string(len, 'x')), "") << len;
    EXPECT_EQ(AESDecryptCBC(key, iv, std::string(len, 'x')), "") << len;
  }
  EXPECT_EQ(AESEncryptCBC(key, iv.substr(0, 15), block), "");
  EXPECT_EQ(AESDecryptCBC(key, iv + "x", block), "");

  TAESContext ctx(key);
  uint8_t chain[16] = {};
  char buf[32] = {};
  EXPECT_FALSE(ctx.EncryptCBC(chain, buf, buf, 17));
  EXPECT_FALSE(ctx.DecryptCBC(chain, buf, buf, 31));
  ctx.Clear();
  EXPECT_FALSE(ctx.HasKey());
  // One whole block is a valid length, so this refusal comes from the cleared key.
  EXPECT_FALSE(ctx.EncryptCBC(chain, buf, buf, 16));
  // Asking for the hardware explicitly must fail on a processor without it, not fall back to the
  // portable code.
  EXPECT_EQ(TAESContext().SetKey(key, aiHardware), AESHardwareAvailable());
}

TEST(AES, EncryptWithIVSizesAndFreshIV) {
  const std::string key(16, '\x42');
  EXPECT_EQ(AESEncryptWithIV(key, std::string(16, 'z')).size(), 48u);
  EXPECT_EQ(AESEncryptWithIV(key, "").size(), 32u);
  const std::string a = AESEncryptWithIV(key, "same data"), b = AESEncryptWithIV(key, "same data");
  // CBC gives the same output for the same key, IV and plaintext, so the two results can differ
  // only through a new IV on each call.
  EXPECT_NE(a.substr(0, 16), b.substr(0, 16));
  EXPECT_NE(a, b);
  EXPECT_EQ(AESDecryptWithIV(key, a), "same data");
  EXPECT_EQ(AESDecryptWithIV(key, b), "same data");
}

TEST(AES, DecryptWithIVRejectsBadPaddingAndShortData) {
  const std::string key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  const std::string iv = FromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  // AESEncryptCBC adds no padding of its own, so the tail bytes chosen in each case reach the
  // padding check unchanged.
  auto wrap = [&](const std::string& plain) { return iv + AESEncryptCBC(key, iv, plain); };
  const std::string body(12, 'p');
  // The last byte gives the padding length and must be 1 to 16, and that many final bytes must all
  // equal it. A tail of 03 02 03 03 claims three bytes, but one of them is 02. A tail of 01 01 01
  // 01 loses one byte and keeps 15. A full block of 0x10 decrypts to nothing, which looks the same
  // as a refusal; the last check in this test tells the two apart.
  const struct {
    std::string Plain;  // one block
    std::string Expected;
  } cases[] = {
      {body + std::string("\x00\x00\x00\x00", 4), ""},     // last byte 0
      {body + "\x04\x04\x04\x11", ""},                     // last byte 17
      {body + "\x04\x04\x04\xff", ""},                     // last byte 255
      {body + "\x01\x02\x03\x04", ""},                     // padding bytes disagree
      {body + "\x03\x02\x03\x03", ""},                     // padding bytes disagree
      {body + "\x04\x04\x04\x04", body},                   // four bytes of padding
      {body + "\x01\x01\x01\x01", body + "\x01\x01\x01"},  // one byte of padding
      {std::string(16, '\x10'), ""},                       // a whole block of padding
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.Plain.size(), 16u);
    EXPECT_EQ(AESDecryptWithIV(key, wrap(c.Plain)), c.Expected) << Hex(c.Plain);
  }
  // 16 bytes or less, or a body that is not whole blocks.
  EXPECT_EQ(AESDecryptWithIV(key, ""), "");
  // An IV with no ciphertext behind it. Even empty data has one padding block, so the shortest
  // valid input is 32 bytes.
  EXPECT_EQ(AESDecryptWithIV(key, iv), "");
  EXPECT_EQ(AESDecryptWithIV(key, wrap(body + "\x04\x04\x04\x04") + "x"), "");
  EXPECT_EQ(AESDecryptWithIV(key, wrap(body + "\x04\x04\x04\x04").substr(0, 31)), "");
  // A whole block of padding after a block of data.
  EXPECT_EQ(AESDecryptWithIV(key, wrap(std::string(16, 'q') + std::string(16, '\x10'))),
            std::string(16, 'q'));
}

// Large random buffers: the eight-block decryption path and its tail must agree with the
// portable code for every key size and every tail length.
TEST(AES, HardwareAndPortableAgreeOnLargeData) {
  if (!AESHardwareAvailable()) GTEST_SKIP() << "processor has no AES instructions";
  std::mt19937_64 rng(20240601);
  // 65536 + 7 blocks: 8192 groups of eight and a tail of seven.
  const std::string data = RandomBytes(rng, (1 << 20) + 16 * 7);
  for (size_t keyLen : {16u, 24u, 32u}) {
    const std::string key = RandomBytes(rng, keyLen);
    TAESContext hw(key, aiHardware), sw(key, aiPortable);
    ASSERT_TRUE(hw.UsesHardware());
    ASSERT_FALSE(sw.UsesHardware());
    // In blocks these are 1, 8, 9, 15 and the whole buffer: a tail alone, one exact group of
    // eight, a group plus one, a group plus seven, and many groups plus seven.
    for (size_t len : {size_t(16), size_t(16 * 8), size_t(16 * 9), size_t(16 * 15), data.size()}) {
      SCOPED_TRACE(testing::Message() << "key " << keyLen << " len " << len);
      const std::string iv = RandomBytes(rng, 16);
      std::string a(data.substr(0, len)), b(a);
      uint8_t ivA[16], ivB[16];
      std::memcpy(ivA, iv.data(), 16);
      std::memcpy(ivB, iv.data(), 16);
      // Each CBC block needs the ciphertext of the one before it, so encryption runs serially;
      // only decryption can work on eight blocks together.
      ASSERT_TRUE(hw.EncryptCBC(ivA, a.data(), a.data(), len));
      ASSERT_TRUE(sw.EncryptCBC(ivB, b.data(), b.data(), len));
      // ASSERT_TRUE on the comparison keeps a failure short, where ASSERT_EQ would print buffers
      // of up to a megabyte.
      ASSERT_TRUE(a == b);
      EXPECT_EQ(std::memcmp(ivA, ivB, 16), 0);
      std::memcpy(ivA, iv.data(), 16);
      std::memcpy(ivB, iv.data(), 16);
      std::string plainA(len, '\0');
      // The hardware side writes to a separate buffer while the portable side decrypts in place,
      // so both ways of calling are compared.
      ASSERT_TRUE(hw.DecryptCBC(ivA, a.data(), plainA.data(), len));
      ASSERT_TRUE(sw.DecryptCBC(ivB, b.data(), b.data(), len));
      ASSERT_TRUE(plainA == data.substr(0, len));
      ASSERT_TRUE(b == plainA);
      EXPECT_EQ(std::memcmp(ivA, ivB, 16), 0);
    }
  }
}

TEST(RC4, PublishedVectors) {
  const struct {
    std::string Key, Plain;
    const char* Cipher;
  } cases[] = {
      {"Key", "Plaintext", "bbf316e8d940af0ad3"},
      {"Wiki", "pedia", "1021bf0420"},
      {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
      // RFC 6229 keystreams at offsets 0 and 16 (encryption of zero bytes).
      {FromHex("0102030405"), std::string(32, '\0'),
       "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919"},
      {FromHex("0102030405060708090a0b0c0d0e0f10"), std::string(32, '\0'),
       "9ac7cc9a609d1ef7b2932899cde41b975248c4959014126a6e8a84f11d1a9e1c"},
  };
  for (const auto& c : cases) {
    const std::string cipher = RC4Crypt(c.Key, c.Plain);
    EXPECT_EQ(Hex(cipher), c.Cipher);
    EXPECT_EQ(RC4Crypt(c.Key, cipher), c.Plain);  // the same call decrypts
  }
}

TEST(RC4, StreamingStateMatchesOneShotAndEmptyKeyIsRefused) {
  std::mt19937_64 rng(7);
  const std::string key = RandomBytes(rng, 16), data = RandomBytes(rng, 10000);
  const std::string whole = RC4Crypt(key, data);
  TRC4 rc4;
  ASSERT_TRUE(rc4.SetKey(key));
  std::string pieces(data.size(), '\0');
  // `pos` advances by the step just used before the next one is computed. The pieces run 1, 4, 13,
  // 40, 121, 364, 96 and so on, never above 997, so the calls start at irregular keystream
  // positions.
  for (size_t pos = 0, step = 1; pos < data.size(); pos += step, step = step * 3 % 997 + 1) {
    // Cuts the last piece to what is left of the data.
    const size_t n = std::min(step, data.size() - pos);
    rc4.Crypt(data.data() + pos, pieces.data() + pos, n);
  }
  EXPECT_EQ(pieces, whole);
  // A key longer than the state: only its first 256 bytes take part.
  const std::string longKey = RandomBytes(rng, 300);
  // Key setup makes 256 rounds and takes one key byte per round, so bytes from index 256 on are
  // never read.
  EXPECT_EQ(RC4Crypt(longKey, data), RC4Crypt(longKey.substr(0, 256), data));

  EXPECT_EQ(RC4Crypt("", "data"), "");
  EXPECT_FALSE(rc4.SetKey(""));
  // `rc4` held a working key until the refused call, so a failed SetKey must also drop the earlier
  // key.
  EXPECT_FALSE(rc4.HasKey());
}

}  // namespace
}  // namespace tessaly
