/*
 * Encrypts and decrypts with AES in CBC mode and with RC4. SetKey expands a key into two
 * schedules, one per direction, and settles whether the portable tables or the processor's AES
 * instructions will use them; the block and CBC methods then follow that choice. The CBC routines
 * take the chaining value from iv and leave the last ciphertext block there, which is how a later
 * call continues the stream. The string functions build a short-lived TAESContext or TRC4 per
 * call, and the WithIV pair adds a random IV and padding. Key schedules and RC4 state are
 * overwritten when their objects go away.
 */
#include "security/DovudiPDFLibraryAES.h"

#include <array>
#include <atomic>
#include <cstring>

#include "core/DovudiPDFLibraryByteOrder.h"
#include "platform/SecureRandom.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define TESSALY_X86 1
#endif

namespace tessaly {

namespace {

// Clears key material; the volatile pointer keeps the stores from being optimised away.
void Wipe(void* p, size_t n) {
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n--) *v++ = 0;
}

// n must be 1 to 31: with 0 the left shift would be by 32 bits, which is undefined, so MakeTables
// tests k before it rotates.
constexpr uint32_t Ror32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// ---------------------------------------------------------------------------------------
// Tables of the portable code, computed at compile time from the field arithmetic so no
// hand-typed constant can be wrong.

constexpr uint8_t XTime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

// Shift-and-add product in the AES field: a is doubled once per bit of b and added by XOR where
// that bit is set. GMul(0x63, 3) is 0x63 ^ XTime(0x63) = 0x63 ^ 0xc6 = 0xa5.
constexpr uint8_t GMul(uint8_t a, uint8_t b) {
  uint8_t p = 0;
  while (b) {
    if (b & 1) p ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return p;
}

// The uint8_t cast drops the bits that integer promotion keeps above bit 7.
constexpr uint8_t Rol8(uint8_t x, int n) { return uint8_t((x << n) | (x >> (8 - n))); }

// S and Si are the S-box and its inverse. An entry of Te or Td joins the substitution of one byte
// with its share of the column mixing, so a round needs four lookups and XORs per word; the four
// tables of a set hold the same words rotated by 0, 8, 16 and 24 bits.
struct TAESTables {
  uint8_t S[256];
  uint8_t Si[256];
  uint32_t Te[4][256];
  uint32_t Td[4][256];
};

constexpr TAESTables MakeTables() {
  TAESTables t{};
  // Walk the multiplicative group with generator 3: p runs over 3^k and q over 3^-k, so q
  // is the inverse of p; the S-box is the affine map of the inverse.
  uint8_t p = 1, q = 1;
  // After the first pass p is 3 and q is 0xf6, whose product in the field is 1, and S[3] becomes
  // 0x7b. The test comes after the body, so the pass that brings p back to 1 still fills S[1].
  do {
    p = uint8_t(p ^ (p << 1) ^ ((p & 0x80) ? 0x1b : 0));
    q = uint8_t(q ^ (q << 1));
    q = uint8_t(q ^ (q << 2));
    q = uint8_t(q ^ (q << 4));
    if (q & 0x80) q ^= 0x09;
    const uint8_t affine = uint8_t(q ^ Rol8(q, 1) ^ Rol8(q, 2) ^ Rol8(q, 3) ^ Rol8(q, 4));
    t.S[p] = uint8_t(affine ^ 0x63);
  } while (p != 1);
  // Zero has no inverse and p never reaches it, so its entry is set by hand: the affine map of 0
  // leaves just the constant.
  t.S[0] = 0x63;
  // The S-box is a permutation of the 256 byte values, so this inversion fills the whole of Si.
  for (int i = 0; i < 256; ++i) t.Si[t.S[i]] = uint8_t(i);
  for (int i = 0; i < 256; ++i) {
    const uint8_t s = t.S[i], si = t.Si[i];
    // The byte's contributions to the four rows of a column, top row in the high byte. For i = 0,
    // s is 0x63 and the word is 0xc66363a5; Te[1][0] is then 0xa5c66363.
    const uint32_t te =
        uint32_t(GMul(s, 2)) << 24 | uint32_t(s) << 16 | uint32_t(s) << 8 | uint32_t(GMul(s, 3));
    const uint32_t td = uint32_t(GMul(si, 14)) << 24 | uint32_t(GMul(si, 9)) << 16 |
                        uint32_t(GMul(si, 13)) << 8 | uint32_t(GMul(si, 11));
    for (int k = 0; k < 4; ++k) {
      t.Te[k][i] = k ? Ror32(te, 8 * k) : te;
      t.Td[k][i] = k ? Ror32(td, 8 * k) : td;
    }
  }
  return t;
}

constexpr TAESTables kT = MakeTables();
// Checks spot values while compiling, so a mistake in the table arithmetic stops the build instead
// of producing wrong ciphertext.
static_assert(kT.S[0x00] == 0x63 && kT.S[0x53] == 0xed && kT.S[0xff] == 0x16);
static_assert(kT.Si[0x63] == 0x00);

inline uint32_t SubWord(uint32_t w) {
  return uint32_t(kT.S[w >> 24]) << 24 | uint32_t(kT.S[(w >> 16) & 0xff]) << 16 |
         uint32_t(kT.S[(w >> 8) & 0xff]) << 8 | uint32_t(kT.S[w & 0xff]);
}

// InvMixColumns of one word, by undoing the S-box that the Td tables include.
inline uint32_t InvMixColumn(uint32_t w) {
  return kT.Td[0][kT.S[w >> 24]] ^ kT.Td[1][kT.S[(w >> 16) & 0xff]] ^
         kT.Td[2][kT.S[(w >> 8) & 0xff]] ^ kT.Td[3][kT.S[w & 0xff]];
}

// Takes rounds - 1 table rounds and a last one without column mixing. The whole block is loaded
// before the first store, so in may equal out. rk must hold 4 * (rounds + 1) words, as FEncWords
// does after SetKey.
void PortableEncrypt(const uint32_t* rk, int rounds, const uint8_t in[16], uint8_t out[16]) {
  uint32_t s0 = LoadBE32(in) ^ rk[0], s1 = LoadBE32(in + 4) ^ rk[1];
  uint32_t s2 = LoadBE32(in + 8) ^ rk[2], s3 = LoadBE32(in + 12) ^ rk[3];
  const auto& T = kT.Te;
  for (int r = 1; r < rounds; ++r) {
    rk += 4;
    // Taking the four bytes from s0, s1, s2 and s3 in turn is the ShiftRows step, folded into the
    // choice of index. The results go to t0 to t3 because the old state words are still needed by
    // the other columns.
    const uint32_t t0 =
        T[0][s0 >> 24] ^ T[1][(s1 >> 16) & 0xff] ^ T[2][(s2 >> 8) & 0xff] ^ T[3][s3 & 0xff] ^ rk[0];
    const uint32_t t1 =
        T[0][s1 >> 24] ^ T[1][(s2 >> 16) & 0xff] ^ T[2][(s3 >> 8) & 0xff] ^ T[3][s0 & 0xff] ^ rk[1];
    const uint32_t t2 =
        T[0][s2 >> 24] ^ T[1][(s3 >> 16) & 0xff] ^ T[2][(s0 >> 8) & 0xff] ^ T[3][s1 & 0xff] ^ rk[2];
    const uint32_t t3 =
        T[0][s3 >> 24] ^ T[1][(s0 >> 16) & 0xff] ^ T[2][(s1 >> 8) & 0xff] ^ T[3][s2 & 0xff] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  const auto& S = kT.S;
  // The last round substitutes and shifts but does not mix columns, so it reads the plain S-box
  // instead of Te.
  auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
    return (uint32_t(S[a >> 24]) << 24 | uint32_t(S[(b >> 16) & 0xff]) << 16 |
            uint32_t(S[(c >> 8) & 0xff]) << 8 | uint32_t(S[d & 0xff])) ^
           k;
  };
  StoreBE32(out, last(s0, s1, s2, s3, rk[0]));
  StoreBE32(out + 4, last(s1, s2, s3, s0, rk[1]));
  StoreBE32(out + 8, last(s2, s3, s0, s1, rk[2]));
  StoreBE32(out + 12, last(s3, s0, s1, s2, rk[3]));
}

// Has the same shape as PortableEncrypt, but the bytes come from s0, s3, s2, s1, which undoes
// ShiftRows. It needs the schedule in FDecWords: with the encryption keys merely reversed, the Td
// rounds would mix in the wrong values, since they apply the inverse column mixing before the
// round key.
void PortableDecrypt(const uint32_t* rk, int rounds, const uint8_t in[16], uint8_t out[16]) {
  uint32_t s0 = LoadBE32(in) ^ rk[0], s1 = LoadBE32(in + 4) ^ rk[1];
  uint32_t s2 = LoadBE32(in + 8) ^ rk[2], s3 = LoadBE32(in + 12) ^ rk[3];
  const auto& T = kT.Td;
  for (int r = 1; r < rounds; ++r) {
    rk += 4;
    const uint32_t t0 =
        T[0][s0 >> 24] ^ T[1][(s3 >> 16) & 0xff] ^ T[2][(s2 >> 8) & 0xff] ^ T[3][s1 & 0xff] ^ rk[0];
    const uint32_t t1 =
        T[0][s1 >> 24] ^ T[1][(s0 >> 16) & 0xff] ^ T[2][(s3 >> 8) & 0xff] ^ T[3][s2 & 0xff] ^ rk[1];
    const uint32_t t2 =
        T[0][s2 >> 24] ^ T[1][(s1 >> 16) & 0xff] ^ T[2][(s0 >> 8) & 0xff] ^ T[3][s3 & 0xff] ^ rk[2];
    const uint32_t t3 =
        T[0][s3 >> 24] ^ T[1][(s2 >> 16) & 0xff] ^ T[2][(s1 >> 8) & 0xff] ^ T[3][s0 & 0xff] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  const auto& S = kT.Si;
  auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
    return (uint32_t(S[a >> 24]) << 24 | uint32_t(S[(b >> 16) & 0xff]) << 16 |
            uint32_t(S[(c >> 8) & 0xff]) << 8 | uint32_t(S[d & 0xff])) ^
           k;
  };
  StoreBE32(out, last(s0, s3, s2, s1, rk[0]));
  StoreBE32(out + 4, last(s1, s0, s3, s2, rk[1]));
  StoreBE32(out + 8, last(s2, s1, s0, s3, rk[2]));
  StoreBE32(out + 12, last(s3, s2, s1, s0, rk[3]));
}

inline void Xor16(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
  for (int i = 0; i < 16; ++i) dst[i] = uint8_t(a[i] ^ b[i]);
}

// chain holds the previous ciphertext block, is XORed with the plaintext and encrypted in place.
// With zero blocks iv is written back unchanged.
void PortableEncryptCBC(const uint32_t* rk, int rounds, uint8_t iv[16], const uint8_t* in,
                        uint8_t* out, size_t blocks) {
  uint8_t chain[16];
  std::memcpy(chain, iv, 16);
  for (; blocks > 0; --blocks, in += 16, out += 16) {
    Xor16(chain, chain, in);
    PortableEncrypt(rk, rounds, chain, chain);
    std::memcpy(out, chain, 16);
  }
  std::memcpy(iv, chain, 16);
}

void PortableDecryptCBC(const uint32_t* rk, int rounds, uint8_t iv[16], const uint8_t* in,
                        uint8_t* out, size_t blocks) {
  uint8_t chain[16], cipher[16], plain[16];
  std::memcpy(chain, iv, 16);
  for (; blocks > 0; --blocks, in += 16, out += 16) {
    std::memcpy(cipher, in, 16);  // in may equal out
    PortableDecrypt(rk, rounds, cipher, plain);
    // The plaintext comes out of the cipher still XORed with the previous ciphertext block, or
    // with the IV for the first one.
    Xor16(out, plain, chain);
    std::memcpy(chain, cipher, 16);
  }
  std::memcpy(iv, chain, 16);
  // Of the three local buffers this is the one that held decrypted data; the others held the IV or
  // ciphertext.
  Wipe(plain, sizeof plain);
}

// ---------------------------------------------------------------------------------------
// AES instructions. Only these functions are compiled for the aes/sse4.1 target, so the
// rest of the build runs on any x86-64 processor.

#ifdef TESSALY_X86
bool CpuHasAES() {
  // CPUID leaf 1 reports AES in bit 25 of ECX and SSE4.1 in bit 19. Both are required because the
  // functions below are compiled for both.
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  return (c & (1u << 25)) && (c & (1u << 19));
}

// Builds the hardware decryption schedule: round keys in reverse, the inner ones passed through
// aesimc, as aesdec expects. With 10 rounds dec key 0 is enc key 10, dec key 1 is aesimc of enc
// key 9, and dec key 10 is enc key 0. The loads and stores are the aligned kind, so both arrays
// must start on a 16-byte boundary.
__attribute__((target("aes,sse4.1"))) void HardwareInverseKeys(const uint8_t* enc, uint8_t* dec,
                                                               int rounds) {
  auto key = [&](const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); };
  _mm_store_si128(reinterpret_cast<__m128i*>(dec), key(enc + 16 * rounds));
  for (int r = 1; r < rounds; ++r) {
    _mm_store_si128(reinterpret_cast<__m128i*>(dec + 16 * r),
                    _mm_aesimc_si128(key(enc + 16 * (rounds - r))));
  }
  _mm_store_si128(reinterpret_cast<__m128i*>(dec + 16 * rounds), key(enc));
}

// The array reference ties the number of keys to R at compile time. bytes must be 16-byte aligned,
// which the context's alignas members provide.
template <int R>
__attribute__((target("aes,sse4.1"))) inline void LoadKeys(const uint8_t* bytes,
                                                           __m128i (&k)[R + 1]) {
  for (int r = 0; r <= R; ++r) k[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes) + r);
}

template <int R>
__attribute__((target("aes,sse4.1"))) void HardwareEncryptCBC(const uint8_t* keys, uint8_t iv[16],
                                                              const uint8_t* in, uint8_t* out,
                                                              size_t blocks) {
  __m128i k[R + 1];
  LoadKeys<R>(keys, k);
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
  // The first block is loaded ahead of the loop and blocks is decremented before it is tested, so
  // zero has to leave here: it would read past the input and wrap the counter.
  if (blocks == 0) return;
  const auto* src = reinterpret_cast<const __m128i*>(in);
  auto* dst = reinterpret_cast<__m128i*>(out);
  __m128i x = _mm_xor_si128(_mm_xor_si128(_mm_loadu_si128(src), k[0]), chain);
  for (;; ++src, ++dst) {
#pragma GCC unroll 14
    for (int r = 1; r < R; ++r) x = _mm_aesenc_si128(x, k[r]);
    if (--blocks == 0) {
      chain = _mm_aesenclast_si128(x, k[R]);
      _mm_storeu_si128(dst, chain);
      break;
    }
    // The next block's plaintext and first round key ride in the last round key, so
    // the serial chain from block to block is the AES rounds alone; the ciphertext is
    // recovered off that chain.
    const __m128i next = _mm_xor_si128(_mm_loadu_si128(src + 1), k[0]);
    // aesenclast ends with an XOR of its key operand, so x becomes ciphertext ^ next, which is the
    // following block already chained and whitened. XORing next once more gives the ciphertext to
    // store. next was loaded before this store, so in may equal out.
    x = _mm_aesenclast_si128(x, _mm_xor_si128(k[R], next));
    _mm_storeu_si128(dst, _mm_xor_si128(x, next));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(iv), chain);
}

// CBC decryption has no chain through the cipher, so eight blocks go through the rounds
// together and the instruction latency overlaps.
template <int R>
__attribute__((target("aes,sse4.1"))) void HardwareDecryptCBC(const uint8_t* keys, uint8_t iv[16],
                                                              const uint8_t* in, uint8_t* out,
                                                              size_t blocks) {
  constexpr int kLanes = 8;
  __m128i k[R + 1];
  LoadKeys<R>(keys, k);
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
  const auto* src = reinterpret_cast<const __m128i*>(in);
  auto* dst = reinterpret_cast<__m128i*>(out);
  // Nineteen blocks make two groups of eight here and leave three for the single-block loop below.
  for (; blocks >= kLanes; blocks -= kLanes, src += kLanes, dst += kLanes) {
    __m128i c[kLanes], x[kLanes];
#pragma GCC unroll 8
    for (int i = 0; i < kLanes; ++i) {
      c[i] = _mm_loadu_si128(src + i);  // all loads before any store: in may equal out
      x[i] = _mm_xor_si128(c[i], k[0]);
    }
#pragma GCC unroll 14
    for (int r = 1; r < R; ++r) {
#pragma GCC unroll 8
      for (int i = 0; i < kLanes; ++i) x[i] = _mm_aesdec_si128(x[i], k[r]);
    }
#pragma GCC unroll 8
    for (int i = 0; i < kLanes; ++i) x[i] = _mm_aesdeclast_si128(x[i], k[R]);
    // Lane 0 chains to the last ciphertext of the previous group; the other lanes chain to their
    // left neighbour in c. The saved copies are needed because with in == out the first store
    // already overwrites ciphertext.
    _mm_storeu_si128(dst, _mm_xor_si128(x[0], chain));
#pragma GCC unroll 8
    for (int i = 1; i < kLanes; ++i) _mm_storeu_si128(dst + i, _mm_xor_si128(x[i], c[i - 1]));
    chain = c[kLanes - 1];
  }
  for (; blocks > 0; --blocks, ++src, ++dst) {
    const __m128i c = _mm_loadu_si128(src);
    __m128i x = _mm_xor_si128(c, k[0]);
#pragma GCC unroll 14
    for (int r = 1; r < R; ++r) x = _mm_aesdec_si128(x, k[r]);
    x = _mm_aesdeclast_si128(x, k[R]);
    _mm_storeu_si128(dst, _mm_xor_si128(x, chain));
    chain = c;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(iv), chain);
}

using THardwareCBC = void (*)(const uint8_t*, uint8_t*, const uint8_t*, uint8_t*, size_t);

// The caller passes FRounds of a keyed context, which SetKey sets to 10, 12 or 14, so the final
// branch stands for 14.
THardwareCBC HardwareEncryptFor(int rounds) {
  return rounds == 10   ? HardwareEncryptCBC<10>
         : rounds == 12 ? HardwareEncryptCBC<12>
                        : HardwareEncryptCBC<14>;
}
THardwareCBC HardwareDecryptFor(int rounds) {
  return rounds == 10   ? HardwareDecryptCBC<10>
         : rounds == 12 ? HardwareDecryptCBC<12>
                        : HardwareDecryptCBC<14>;
}
#endif

// Probed once during static initialisation, so SetKey reads a plain flag instead of running CPUID
// for each key.
const bool gAESHardware =
#ifdef TESSALY_X86
    CpuHasAES();
#else
    false;
#endif
// Read when a key is set, not when data is processed: a context that already has its schedules
// keeps the path it was built for.
std::atomic<bool> gAESForcePortable{false};

}  // namespace

bool AESHardwareAvailable() { return gAESHardware; }

void AESSetForcePortable(bool force) { gAESForcePortable.store(force); }

// ---------------------------------------------------------------------------------------
// TAESContext

bool TAESContext::SetKey(std::string_view key, TAESImplementation implementation) {
  // Clearing first means that each failing return below leaves the context without a key, even if
  // it held one before.
  Clear();
  if (key.size() != 16 && key.size() != 24 && key.size() != 32) return false;
  bool hardware = false;
  switch (implementation) {
    case aiAuto:
      // Relaxed order is enough, since the flag stands alone and publishes no other data.
      hardware = gAESHardware && !gAESForcePortable.load(std::memory_order_relaxed);
      break;
    case aiPortable:
      break;
    case aiHardware:
      if (!gAESHardware) return false;
      hardware = true;
      break;
  }

  // Key expansion (FIPS 197, 5.2).
  const int nk = int(key.size() / 4);
  // Key lengths of 16, 24 and 32 bytes give nk 4, 6 and 8, hence 10, 12 and 14 rounds and 44, 52
  // and 60 words; the last is the full size of the schedule arrays.
  const int rounds = nk + 6;
  const int words = 4 * (rounds + 1);
  const auto* k = reinterpret_cast<const uint8_t*>(key.data());
  uint32_t* w = FEncWords;
  for (int i = 0; i < nk; ++i) w[i] = LoadBE32(k + 4 * i);
  uint32_t rcon = 0x01;
  for (int i = nk; i < words; ++i) {
    uint32_t temp = w[i - 1];
    if (i % nk == 0) {
      // Rotates the word left by one byte, substitutes its bytes and XORs the round constant into
      // the top byte, which is the first byte of a big-endian word.
      temp = SubWord((temp << 8) | (temp >> 24)) ^ (rcon << 24);
      // Doubling in the field gives 1, 2, 4 up to 0x80 and then 0x1b and 0x36; a 16-byte key uses
      // these ten values, at i = 4, 8 up to 40.
      rcon = XTime(uint8_t(rcon));
    } else if (nk > 6 && i % nk == 4) {
      // Reached with 32-byte keys alone (nk = 8), halfway through each group of eight words.
      temp = SubWord(temp);
    }
    w[i] = w[i - nk] ^ temp;
  }

  // Equivalent inverse cipher: round keys in reverse order, the inner ones through
  // InvMixColumns.
  for (int r = 0; r <= rounds; ++r) {
    for (int c = 0; c < 4; ++c) {
      uint32_t v = w[4 * (rounds - r) + c];
      // The first and last keys are applied outside the table rounds, where no column mixing
      // follows or precedes them, so they stay as they are.
      FDecWords[4 * r + c] = (r == 0 || r == rounds) ? v : InvMixColumn(v);
    }
  }

  if (hardware) {
#ifdef TESSALY_X86
    // The instructions take round keys as bytes in memory order, so the words are written out
    // big-endian first. HardwareInverseKeys then derives the decryption keys from these bytes, so
    // the order of the two lines matters.
    for (int i = 0; i < words; ++i) StoreBE32(FEncBytes + 4 * i, w[i]);
    HardwareInverseKeys(FEncBytes, FDecBytes, rounds);
#endif
  }
  // A nonzero FRounds is what marks the context as keyed, so it is set after both schedules are
  // complete.
  FRounds = rounds;
  FHardware = hardware;
  return true;
}

void TAESContext::Clear() {
  Wipe(FEncWords, sizeof FEncWords);
  Wipe(FDecWords, sizeof FDecWords);
  Wipe(FEncBytes, sizeof FEncBytes);
  Wipe(FDecBytes, sizeof FDecBytes);
  // With zero rounds the block methods do nothing and the CBC methods answer false.
  FRounds = 0;
  FHardware = false;
}

void TAESContext::EncryptBlock(const void* in, void* out) const {
  if (!FRounds) return;
  if (FHardware) {
    // EncryptCBC overwrites its IV argument with the ciphertext, hence a fresh zero block for each
    // call.
    uint8_t zero[16] = {};  // one CBC block under a zero IV is the bare cipher
    EncryptCBC(zero, in, out, 16);
    return;
  }
  PortableEncrypt(FEncWords, FRounds, static_cast<const uint8_t*>(in), static_cast<uint8_t*>(out));
}

void TAESContext::DecryptBlock(const void* in, void* out) const {
  if (!FRounds) return;
  if (FHardware) {
    // The XOR with a zero IV leaves the decrypted block as it is.
    uint8_t zero[16] = {};
    DecryptCBC(zero, in, out, 16);
    return;
  }
  PortableDecrypt(FDecWords, FRounds, static_cast<const uint8_t*>(in), static_cast<uint8_t*>(out));
}

bool TAESContext::EncryptCBC(uint8_t iv[16], const void* in, void* out, size_t len) const {
  // Both conditions are tested before iv or out is written. A length of 0 passes and leaves iv
  // unchanged.
  if (!FRounds || len % 16 != 0) return false;
  const auto* src = static_cast<const uint8_t*>(in);
  auto* dst = static_cast<uint8_t*>(out);
#ifdef TESSALY_X86
  if (FHardware) {
    HardwareEncryptFor(FRounds)(FEncBytes, iv, src, dst, len / 16);
    return true;
  }
#endif
  PortableEncryptCBC(FEncWords, FRounds, iv, src, dst, len / 16);
  return true;
}

bool TAESContext::DecryptCBC(uint8_t iv[16], const void* in, void* out, size_t len) const {
  if (!FRounds || len % 16 != 0) return false;
  const auto* src = static_cast<const uint8_t*>(in);
  auto* dst = static_cast<uint8_t*>(out);
#ifdef TESSALY_X86
  if (FHardware) {
    HardwareDecryptFor(FRounds)(FDecBytes, iv, src, dst, len / 16);
    return true;
  }
#endif
  PortableDecryptCBC(FDecWords, FRounds, iv, src, dst, len / 16);
  return true;
}

// ---------------------------------------------------------------------------------------
// Byte-string functions

std::string AESEncryptCBC(std::string_view key, std::string_view iv, std::string_view data) {
  // An empty answer stands for bad arguments and also for empty data, so a caller that must tell
  // them apart has to check its arguments.
  if (iv.size() != 16 || data.size() % 16 != 0) return {};
  TAESContext ctx;
  if (!ctx.SetKey(key)) return {};
  // The cipher advances its chaining value in place, so it works on a copy and the caller's IV
  // stays untouched.
  uint8_t chain[16];
  std::memcpy(chain, iv.data(), 16);
  std::string out(data.size(), '\0');
  ctx.EncryptCBC(chain, data.data(), out.data(), data.size());
  return out;
}

std::string AESDecryptCBC(std::string_view key, std::string_view iv, std::string_view data) {
  if (iv.size() != 16 || data.size() % 16 != 0) return {};
  TAESContext ctx;
  if (!ctx.SetKey(key)) return {};
  uint8_t chain[16];
  std::memcpy(chain, iv.data(), 16);
  std::string out(data.size(), '\0');
  ctx.DecryptCBC(chain, data.data(), out.data(), data.size());
  return out;
}

std::string AESEncryptWithIV(std::string_view key, std::string_view data) {
  std::string out;
  // The IV takes 16 bytes and the padding at most 16, so the in-place form can work within this
  // one allocation.
  out.reserve(data.size() + 32);
  out.assign(data);
  AESEncryptWithIVInPlace(key, out);
  return out;
}

std::string AESDecryptWithIV(std::string_view key, std::string_view data) {
  std::string out(data);
  AESDecryptWithIVInPlace(key, out);
  return out;
}

void AESEncryptWithIVInPlace(std::string_view key, std::string& data) {
  TAESContext ctx;
  if (!ctx.SetKey(key)) {
    data.clear();
    return;
  }
  const size_t size = data.size();
  // Lies between 1 and 16, so there is a padding byte to read back even for whole blocks: size 37
  // gives 11 and size 32 gives 16.
  const size_t pad = 16 - size % 16;
  uint8_t iv[16];
  // Drawn before data is changed, so if the random source throws, the caller still has its
  // plaintext intact.
  SecureRandomBytes(iv, 16);
  data.reserve(16 + size + pad);
  data.append(pad, char(pad));
  uint8_t chain[16];
  std::memcpy(chain, iv, 16);
  ctx.EncryptCBC(chain, data.data(), data.data(), data.size());
  // Within the reserved room this moves the bytes rather than copying them elsewhere.
  data.insert(0, reinterpret_cast<const char*>(iv), 16);
}

void AESDecryptWithIVInPlace(std::string_view key, std::string& data) {
  TAESContext ctx;
  // The shortest accepted input is 32 bytes, an IV and one block. The length tests come first, so
  // a key schedule is built just for input that can be decrypted.
  if (data.size() <= 16 || (data.size() - 16) % 16 != 0 || !ctx.SetKey(key)) {
    data.clear();
    return;
  }
  uint8_t chain[16];
  std::memcpy(chain, data.data(), 16);
  // The plain text lands 16 bytes before its cipher text, over the IV: no second buffer.
  const size_t size = data.size() - 16;
  // Here out starts 16 bytes before in, the overlap that DecryptCBC allows. Each store lands on
  // the IV or on ciphertext that has already been read.
  ctx.DecryptCBC(chain, data.data() + 16, data.data(), size);
  data.resize(size);
  const uint8_t pad = uint8_t(data.back());
  bool padded = pad >= 1 && pad <= 16;
  // Compares the trailing pad bytes with the last one: for size 16 and pad 3 it looks at indexes
  // 13 to 15. With an impossible pad value the loop does not run.
  for (size_t i = size - (padded ? pad : 0); padded && i < size; ++i)
    padded = uint8_t(data[i]) == pad;
  if (!padded) {
    data.clear();
    return;
  }
  // A pad of 16 on a single block leaves an empty string, the same answer as a failure.
  data.resize(size - pad);
}

// ---------------------------------------------------------------------------------------
// RC4

TRC4::~TRC4() {
  Wipe(FState, sizeof FState);
  FI = FJ = 0;
}

bool TRC4::SetKey(std::string_view key) {
  // Dropped before the key is examined, so an empty key leaves the object unkeyed, whatever it
  // held before.
  FHasKey = false;
  FI = FJ = 0;
  if (key.empty()) return false;
  for (int i = 0; i < 256; ++i) FState[i] = uint8_t(i);
  uint8_t j = 0;
  size_t k = 0;
  for (int i = 0; i < 256; ++i) {
    // j wraps modulo 256 through the cast. With the one-byte key 0x01, i = 0 gives j = 1 and swaps
    // entries 0 and 1; then i = 1 gives j = 1 + 0 + 1 = 2 and swaps entries 1 and 2.
    j = uint8_t(j + FState[i] + uint8_t(key[k]));
    if (++k == key.size()) k = 0;
    std::swap(FState[i], FState[j]);
  }
  FHasKey = true;
  return true;
}

void TRC4::Crypt(const void* in, void* out, size_t len) {
  if (!FHasKey) return;
  const auto* src = static_cast<const uint8_t*>(in);
  auto* dst = static_cast<uint8_t*>(out);
  // The indexes are worked on as local copies and stored back after the loop, so the next call
  // goes on at the following keystream byte.
  uint8_t i = FI, j = FJ;
  uint8_t* s = FState;
  for (size_t n = 0; n < len; ++n) {
    i = uint8_t(i + 1);
    const uint8_t si = s[i];
    j = uint8_t(j + si);
    const uint8_t sj = s[j];
    s[i] = sj;
    s[j] = si;
    // src[n] is read before dst[n] is written, so the buffers may be the same. The cast wraps the
    // sum of the two swapped entries into the 256-byte table.
    dst[n] = uint8_t(src[n] ^ s[uint8_t(si + sj)]);
  }
  FI = i;
  FJ = j;
}

std::string RC4Crypt(std::string_view key, std::string_view data) {
  std::string out(data);
  RC4CryptInPlace(key, out);
  return out;
}

void RC4CryptInPlace(std::string_view key, std::string& data) {
  TRC4 rc4;
  if (!rc4.SetKey(key)) {
    data.clear();
    return;
  }
  rc4.Crypt(data.data(), data.data(), data.size());
}

}  // namespace tessaly
