/*
 * Computes MD5, SHA-256, SHA-384 and SHA-512 digests, in pieces or in one call. The algorithms
 * share one pattern: initialising loads the start values, updating collects a partial block in a
 * buffer and hands whole blocks to a transform, and finishing pads the message, appends its length
 * in bits, writes the digest and wipes the state. A hash must therefore be initialised again
 * before it is reused. SHA-256 blocks go to the processor's SHA instructions when present and not
 * switched off; the other algorithms have one portable transform each. The helpers at the ends of
 * the sections wrap the sequence for strings, streams and files.
 */
#include "security/DovudiPDFLibraryDigest.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <istream>
#include <limits>
#include <memory>

#include "core/DovudiPDFLibraryByteOrder.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define TESSALY_X86 1
#endif

namespace tessaly {

namespace {

// The three rotations need n between 1 and the word size minus 1; a count of 0 would shift by the
// full width, which is undefined. The callers pass constants within that range.
inline uint32_t Rol32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t Ror32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint64_t Ror64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Clears memory that held key-derived state; the volatile pointer keeps the compiler from
// dropping the stores as dead.
void Wipe(void* p, size_t n) {
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n--) *v++ = 0;
}

// ---------------------------------------------------------------------------------------
// MD5

#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// A bitwise choice written without a separate NOT: where z has a 1 bit the result is x's bit,
// elsewhere y's. MD5_F does the same with x choosing between y and z.
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Changes just its first argument. The calls below rotate the order of the variable names from
// step to step, which replaces moving the four values around.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
  (a) += f((b), (c), (d)) + (x) + (t);   \
  (a) = Rol32((a), (s)) + (b)

// Folds whole 64-byte blocks into state. A count of zero leaves state as it was. The working
// variables carry over from one block to the next, so state is written once at the end.
void MD5Transform(uint32_t state[4], const uint8_t* block, size_t blocks) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; blocks > 0; --blocks, block += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLE32(block + 4 * i);
    // The values before the block are added back after its 64 steps, so they have to be kept here.
    const uint32_t sa = a, sb = b, sc = c, sd = d;

    // The first sixteen steps take the message words in order, with shifts of 7, 12, 17 and 22
    // repeating.
    MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

    // Step i of this group, counted from 0, takes word (5i + 1) mod 16: 1, 6, 11, 0 and so on.
    MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

    // Here the word index is (3i + 5) mod 16: 5, 8, 11, 14 and so on.
    MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

    // The last group takes word 7i mod 16: 0, 7, 14, 5 and so on.
    MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

    a += sa;
    b += sb;
    c += sc;
    d += sd;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I
#undef MD5_STEP

// ---------------------------------------------------------------------------------------
// SHA-256

constexpr uint32_t kSHA256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t kSHA256Initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// One round with the working variables renamed instead of shifted; w is the schedule
// word for round i (already computed).
#define SHA256_ROUND(a, b, c, d, e, f, g, h, k, w)                                               \
  {                                                                                              \
    uint32_t t1 = (h) + (Ror32((e), 6) ^ Ror32((e), 11) ^ Ror32((e), 25)) +                      \
                  ((g) ^ ((e) & ((f) ^ (g)))) + (k) + (w);                                       \
    uint32_t t2 =                                                                                \
        (Ror32((a), 2) ^ Ror32((a), 13) ^ Ror32((a), 22)) + (((a) & (b)) | ((c) & ((a) | (b)))); \
    (d) += t1;                                                                                   \
    (h) = t1 + t2;                                                                               \
  }

// The names move one place to the right per round, so after eight rounds each variable is back in
// its own position and the macro can be repeated. i must be a multiple of 8, and a to h and W must
// be in scope.
#define SHA256_EIGHT(i)                                           \
  SHA256_ROUND(a, b, c, d, e, f, g, h, kSHA256K[i + 0], W[i + 0]) \
  SHA256_ROUND(h, a, b, c, d, e, f, g, kSHA256K[i + 1], W[i + 1]) \
  SHA256_ROUND(g, h, a, b, c, d, e, f, kSHA256K[i + 2], W[i + 2]) \
  SHA256_ROUND(f, g, h, a, b, c, d, e, kSHA256K[i + 3], W[i + 3]) \
  SHA256_ROUND(e, f, g, h, a, b, c, d, kSHA256K[i + 4], W[i + 4]) \
  SHA256_ROUND(d, e, f, g, h, a, b, c, kSHA256K[i + 5], W[i + 5]) \
  SHA256_ROUND(c, d, e, f, g, h, a, b, kSHA256K[i + 6], W[i + 6]) \
  SHA256_ROUND(b, c, d, e, f, g, h, a, kSHA256K[i + 7], W[i + 7])

// Portable counterpart of SHA256TransformHardware: it takes the same state layout and must give
// the same words, since SHA256Transform may pick either one.
void SHA256TransformPortable(uint32_t state[8], const uint8_t* block, size_t blocks) {
  for (; blocks > 0; --blocks, block += 64) {
    uint32_t W[64];
    for (int i = 0; i < 16; ++i) W[i] = LoadBE32(block + 4 * i);
    // Extends the 16 message words to 64, each from four earlier ones: W[16] is W[0] + s0 of W[1]
    // + W[9] + s1 of W[14]. The sums wrap modulo 2^32.
    for (int i = 16; i < 64; ++i) {
      uint32_t s0 = Ror32(W[i - 15], 7) ^ Ror32(W[i - 15], 18) ^ (W[i - 15] >> 3);
      uint32_t s1 = Ror32(W[i - 2], 17) ^ Ror32(W[i - 2], 19) ^ (W[i - 2] >> 10);
      W[i] = W[i - 16] + s0 + W[i - 7] + s1;
    }
    // Reloaded for each block, because the sums below have just changed state.
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    SHA256_EIGHT(0)
    SHA256_EIGHT(8)
    SHA256_EIGHT(16)
    SHA256_EIGHT(24)
    SHA256_EIGHT(32)
    SHA256_EIGHT(40)
    SHA256_EIGHT(48)
    SHA256_EIGHT(56)
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#undef SHA256_EIGHT
#undef SHA256_ROUND

#ifdef TESSALY_X86
bool CpuHasSHA() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  // SSSE3 and SSE4.1 are read out before the next CPUID call, which overwrites a to d.
  const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  // Leaf 7 reports the SHA extensions in bit 29 of EBX.
  return ssse3 && sse41 && (b & (1u << 29));
}

// SHA-256 on the SHA extensions. The state lives as ABEF/CDGH pairs, the order the
// sha256rnds2 instruction expects; each step below runs four rounds.
__attribute__((target("sha,sse4.1,ssse3"))) void SHA256TransformHardware(uint32_t state[8],
                                                                         const uint8_t* block,
                                                                         size_t blocks) {
  // Shuffle mask that reverses the bytes inside each 32-bit lane, as the message words are
  // big-endian.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  // Regroups the state for the instructions. Listed from the lowest lane, a b c d becomes b a d c
  // and e f g h becomes h g f e; the two lines that follow combine them into f e b a (state0) and
  // h g d c (state1).
  tmp = _mm_shuffle_epi32(tmp, 0xB1);
  state1 = _mm_shuffle_epi32(state1, 0x1B);
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);

  for (; blocks > 0; --blocks, block += 64) {
    // Kept so that the state from before the block can be added after its 64 rounds.
    const __m128i save0 = state0, save1 = state1;
    __m128i w[4];
    for (int i = 0; i < 4; ++i) {
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)),
                              byteSwap);
    }
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
      __m128i cur;
      // The first four groups are the message itself; from the fifth on, a new group is computed
      // and replaces the oldest one in the ring.
      if (i < 4) {
        cur = w[i];
      } else {
        // W[t..t+3] from the four previous groups, kept in a ring of four registers.
        cur = _mm_sha256msg1_epu32(w[i & 3], w[(i + 1) & 3]);
        // The shift by 4 bytes across two neighbouring groups picks W[t-7] to W[t-4], the term
        // that sha256msg1 leaves out.
        cur = _mm_add_epi32(cur, _mm_alignr_epi8(w[(i + 3) & 3], w[(i + 2) & 3], 4));
        // Adds the part that depends on the word two places back. For the upper two lanes those
        // words belong to this same group, which is why it comes last and takes the partial sums
        // as input.
        cur = _mm_sha256msg2_epu32(cur, w[(i + 3) & 3]);
        w[i & 3] = cur;
      }
      __m128i msg =
          _mm_add_epi32(cur, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSHA256K + 4 * i)));
      // Does two rounds with the two low words of msg and returns the new ABEF half. The old ABEF
      // half becomes CDGH without a move, so the registers swap roles here and swap back in the
      // second call.
      state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
      // Moves the upper two schedule words down for the next two rounds.
      msg = _mm_shuffle_epi32(msg, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
    }
    state0 = _mm_add_epi32(state0, save0);
    state1 = _mm_add_epi32(state1, save1);
  }

  // Undoes the regrouping done before the loop, so state leaves as a to h in plain order, the form
  // the portable code uses as well.
  tmp = _mm_shuffle_epi32(state0, 0x1B);
  state1 = _mm_shuffle_epi32(state1, 0xB1);
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);
  state1 = _mm_alignr_epi8(state1, tmp, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}
#endif

// Probed once during static initialisation, so the dispatch below costs a flag test rather than a
// CPUID call.
const bool gSHA256Hardware =
#ifdef TESSALY_X86
    CpuHasSHA();
#else
    false;
#endif
std::atomic<bool> gSHA256ForcePortable{false};

// The choice is made on each call, so SHA256SetForcePortable can take effect in the middle of a
// message. That works because both transforms keep nothing outside state.
void SHA256Transform(uint32_t state[8], const uint8_t* block, size_t blocks) {
#ifdef TESSALY_X86
  if (gSHA256Hardware && !gSHA256ForcePortable.load(std::memory_order_relaxed)) {
    SHA256TransformHardware(state, block, blocks);
    return;
  }
#endif
  SHA256TransformPortable(state, block, blocks);
}

// ---------------------------------------------------------------------------------------
// SHA-512

constexpr uint64_t kSHA512K[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

// SHA-384 is the SHA-512 computation with these start values and a shorter digest, so both share
// one transform and one base class.
constexpr uint64_t kSHA384Initial[8] = {
    0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL, 0x152fecd8f70e5939ULL,
    0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL, 0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};
constexpr uint64_t kSHA512Initial[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

// Same structure as the SHA-256 round, with 64-bit words and other rotation counts.
#define SHA512_ROUND(a, b, c, d, e, f, g, h, k, w)                                                \
  {                                                                                               \
    uint64_t t1 = (h) + (Ror64((e), 14) ^ Ror64((e), 18) ^ Ror64((e), 41)) +                      \
                  ((g) ^ ((e) & ((f) ^ (g)))) + (k) + (w);                                        \
    uint64_t t2 =                                                                                 \
        (Ror64((a), 28) ^ Ror64((a), 34) ^ Ror64((a), 39)) + (((a) & (b)) | ((c) & ((a) | (b)))); \
    (d) += t1;                                                                                    \
    (h) = t1 + t2;                                                                                \
  }

// Works like SHA256TransformPortable but on 128-byte blocks, 64-bit words and 80 rounds, with sums
// modulo 2^64.
void SHA512Transform(uint64_t state[8], const uint8_t* block, size_t blocks) {
  for (; blocks > 0; --blocks, block += 128) {
    uint64_t W[80];
    for (int i = 0; i < 16; ++i) W[i] = LoadBE64(block + 8 * i);
    for (int i = 16; i < 80; ++i) {
      uint64_t s0 = Ror64(W[i - 15], 1) ^ Ror64(W[i - 15], 8) ^ (W[i - 15] >> 7);
      uint64_t s1 = Ror64(W[i - 2], 19) ^ Ror64(W[i - 2], 61) ^ (W[i - 2] >> 6);
      W[i] = W[i - 16] + s0 + W[i - 7] + s1;
    }
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    // Eight rounds per pass bring the renamed variables back to their own names, which is what
    // lets a loop repeat them.
    for (int i = 0; i < 80; i += 8) {
      SHA512_ROUND(a, b, c, d, e, f, g, h, kSHA512K[i + 0], W[i + 0])
      SHA512_ROUND(h, a, b, c, d, e, f, g, kSHA512K[i + 1], W[i + 1])
      SHA512_ROUND(g, h, a, b, c, d, e, f, kSHA512K[i + 2], W[i + 2])
      SHA512_ROUND(f, g, h, a, b, c, d, e, kSHA512K[i + 3], W[i + 3])
      SHA512_ROUND(e, f, g, h, a, b, c, d, kSHA512K[i + 4], W[i + 4])
      SHA512_ROUND(d, e, f, g, h, a, b, c, kSHA512K[i + 5], W[i + 5])
      SHA512_ROUND(c, d, e, f, g, h, a, b, kSHA512K[i + 6], W[i + 6])
      SHA512_ROUND(b, c, d, e, f, g, h, a, kSHA512K[i + 7], W[i + 7])
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#undef SHA512_ROUND

}  // namespace

// ---------------------------------------------------------------------------------------
// MD5

void MD5Init(TMD5Context& ctx) {
  ctx.State[0] = 0x67452301;
  ctx.State[1] = 0xefcdab89;
  ctx.State[2] = 0x98badcfe;
  ctx.State[3] = 0x10325476;
  // Count is the message length in bytes; its low six bits also tell how much of Buffer is filled,
  // so no separate index is kept.
  ctx.Count = 0;
  std::memset(ctx.Buffer, 0, sizeof ctx.Buffer);
}

void MD5Update(TMD5Context& ctx, const void* data, size_t len) {
  // Leaves before data is used, so no pointer arithmetic or memcpy happens for an empty piece.
  if (len == 0) return;
  const auto* in = static_cast<const uint8_t*>(data);
  // Taken before Count grows: with 70 bytes hashed so far, 6 are waiting in Buffer.
  size_t have = size_t(ctx.Count & 63);
  ctx.Count += len;
  if (have) {
    // Tops the buffer up to one block at most. With 60 bytes waiting and 200 arriving, 4 complete
    // the block, the next 192 are hashed straight from the input and the last 4 stay in Buffer.
    size_t take = std::min(len, 64 - have);
    std::memcpy(ctx.Buffer + have, in, take);
    in += take;
    len -= take;
    // The block is still incomplete, which also means that the whole input has been taken.
    if (have + take < 64) return;
    MD5Transform(ctx.State, ctx.Buffer, 1);
  }
  if (len >= 64) {
    // Whole blocks are read from the caller's memory without passing through Buffer.
    MD5Transform(ctx.State, in, len / 64);
    in += len & ~size_t(63);
    len &= 63;
  }
  if (len) std::memcpy(ctx.Buffer, in, len);
}

void MD5Final(TMD5Context& ctx, uint8_t digest[16]) {
  // Must be taken before padding; the length wraps modulo 2^64 bits.
  const uint64_t bits = ctx.Count * 8;
  size_t have = size_t(ctx.Count & 63);
  // There is room for this byte, since MD5Update hashes a full buffer at once and leaves at most
  // 63 bytes.
  ctx.Buffer[have++] = 0x80;
  // The last 8 bytes of the block are for the length. A tail of 55 bytes plus the marker makes 56
  // and still fits; a tail of 56 makes 57 and needs a second block.
  if (have > 56) {
    std::memset(ctx.Buffer + have, 0, 64 - have);
    MD5Transform(ctx.State, ctx.Buffer, 1);
    have = 0;
  }
  std::memset(ctx.Buffer + have, 0, 56 - have);
  // MD5 stores the length low word first and little-endian, the reverse of the SHA functions
  // below.
  StoreLE32(ctx.Buffer + 56, uint32_t(bits));
  StoreLE32(ctx.Buffer + 60, uint32_t(bits >> 32));
  MD5Transform(ctx.State, ctx.Buffer, 1);
  for (int i = 0; i < 4; ++i) StoreLE32(digest + 4 * i, ctx.State[i]);
  // Also zeroes the start values, so the context needs MD5Init before another message.
  Wipe(&ctx, sizeof ctx);
}

std::string MD5Of(std::string_view data) {
  TMD5Context ctx;
  MD5Init(ctx);
  MD5Update(ctx, data.data(), data.size());
  std::string digest(16, '\0');
  MD5Final(ctx, reinterpret_cast<uint8_t*>(digest.data()));
  return digest;
}

std::string MD5Hex(std::string_view digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest.size() * 2);
  // Reading the characters as unsigned keeps c >> 4 between 0 and 15; a negative char would index
  // outside kDigits. The byte 0xa3 gives "a3".
  for (unsigned char c : digest) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

std::string MD5OfStream(std::istream& in) {
  // Resets leftover error flags, because seekg fails on a stream whose failbit is set, as it is
  // after reading to the end. The digest thus covers the stream from its start, wherever it stood.
  in.clear();
  in.seekg(0, std::ios::beg);
  if (!in) return {};
  TMD5Context ctx;
  MD5Init(ctx);
  std::unique_ptr<char[]> chunk(new char[65536]);
  while (in) {
    in.read(chunk.get(), 65536);
    // The final short read sets the fail and end flags but still delivers bytes, so gcount is used
    // before the loop tests the stream. 150000 bytes arrive as 65536, 65536 and 18928.
    MD5Update(ctx, chunk.get(), size_t(in.gcount()));
  }
  // failbit is normal at the end of the data, so just badbit, a real read error, counts as
  // failure.
  if (in.bad()) return {};
  std::string digest(16, '\0');
  MD5Final(ctx, reinterpret_cast<uint8_t*>(digest.data()));
  return digest;
}

std::string MD5OfFile(const std::string& filePath) {
  // Binary mode keeps platforms that translate line ends from changing the bytes. An unopened file
  // gives an empty string, while an empty file gives a 16-byte digest.
  std::ifstream in(filePath, std::ios::binary);
  if (!in) return {};
  return MD5OfStream(in);
}

// ---------------------------------------------------------------------------------------
// SHA-256

void TDCP_sha256::Init() {
  // Drops whatever an earlier, unfinished message left in the buffer and the length.
  Burn();
  std::memcpy(CurrentHash, kSHA256Initial, sizeof CurrentHash);
  fInitialized = true;
}

void TDCP_sha256::Burn() {
  Wipe(CurrentHash, sizeof CurrentHash);
  Wipe(HashBuffer, sizeof HashBuffer);
  LenHi = LenLo = 0;
  Index = 0;
  // Marks the object as unusable until the next Init, because the start values have been wiped
  // too.
  fInitialized = false;
}

void TDCP_sha256::Update(const void* buffer, size_t size) {
  CheckInitialized();
  if (size == 0) return;
  // The bit count is kept as two 32-bit halves and joined here so that the carry passes between
  // them: LenLo 0xfffffff8 plus one byte gives LenHi 1 and LenLo 0.
  const uint64_t bits = (uint64_t(LenHi) << 32 | LenLo) + uint64_t(size) * 8;
  LenHi = uint32_t(bits >> 32);
  LenLo = uint32_t(bits);
  const auto* in = static_cast<const uint8_t*>(buffer);
  // Index is the number of bytes waiting in HashBuffer. It stays below 64 between calls, because a
  // full buffer is hashed as soon as it fills.
  if (Index) {
    size_t take = std::min<size_t>(size, 64 - Index);
    std::memcpy(HashBuffer + Index, in, take);
    Index += uint32_t(take);
    in += take;
    size -= take;
    // Still short of a block, so the input is used up.
    if (Index < 64) return;
    SHA256Transform(CurrentHash, HashBuffer, 1);
    Index = 0;
  }
  if (size >= 64) {
    SHA256Transform(CurrentHash, in, size / 64);
    in += size & ~size_t(63);
    size &= 63;
  }
  if (size) {
    std::memcpy(HashBuffer, in, size);
    // Index was 0 at this point, so the tail starts at the front of the buffer.
    Index = uint32_t(size);
  }
}

void TDCP_sha256::Final(void* digest) {
  CheckInitialized();
  HashBuffer[Index++] = 0x80;
  // Same rule as in MD5Final: up to 55 tail bytes leave room for the marker and the 8-byte length,
  // and from 56 on an additional block is hashed.
  if (Index > 56) {
    std::memset(HashBuffer + Index, 0, 64 - Index);
    SHA256Transform(CurrentHash, HashBuffer, 1);
    Index = 0;
  }
  std::memset(HashBuffer + Index, 0, 56 - Index);
  // The bit length goes in big-endian, high half first.
  StoreBE32(HashBuffer + 56, LenHi);
  StoreBE32(HashBuffer + 60, LenLo);
  SHA256Transform(CurrentHash, HashBuffer, 1);
  auto* out = static_cast<uint8_t*>(digest);
  for (int i = 0; i < 8; ++i) StoreBE32(out + 4 * i, CurrentHash[i]);
  // The digest has been written out by now, so the state can be wiped; another message needs Init.
  Burn();
}

bool SHA256HardwareAvailable() { return gSHA256Hardware; }

void SHA256SetForcePortable(bool force) { gSHA256ForcePortable.store(force); }

// ---------------------------------------------------------------------------------------
// SHA-384 / SHA-512

void TDCP_sha512base::Start(const uint64_t (&initial)[8]) {
  // Shared by both variants, whose Init methods differ just in the start values they pass.
  Burn();
  std::memcpy(CurrentHash, initial, sizeof CurrentHash);
  fInitialized = true;
}

void TDCP_sha384::Init() { Start(kSHA384Initial); }
void TDCP_sha512::Init() { Start(kSHA512Initial); }

void TDCP_sha512base::Burn() {
  Wipe(CurrentHash, sizeof CurrentHash);
  Wipe(HashBuffer, sizeof HashBuffer);
  LenHi = LenLo = 0;
  Index = 0;
  fInitialized = false;
}

void TDCP_sha512base::Update(const void* buffer, size_t size) {
  CheckInitialized();
  if (size == 0) return;
  // 128-bit bit count: size * 8 may exceed 64 bits only in its top three bits.
  const uint64_t addLo = uint64_t(size) << 3;
  // The three bits that the shift by 3 pushes out of the low half.
  const uint64_t addHi = uint64_t(size) >> 61;
  LenLo += addLo;
  // An unsigned sum smaller than what was added has wrapped: 2^64 - 8 plus 16 leaves 8, which is
  // below 16, so 1 is carried into LenHi.
  LenHi += addHi + (LenLo < addLo ? 1 : 0);
  const auto* in = static_cast<const uint8_t*>(buffer);
  if (Index) {
    // From here on the buffering follows TDCP_sha256::Update, with blocks of 128 bytes.
    size_t take = std::min<size_t>(size, 128 - Index);
    std::memcpy(HashBuffer + Index, in, take);
    Index += uint32_t(take);
    in += take;
    size -= take;
    if (Index < 128) return;
    SHA512Transform(CurrentHash, HashBuffer, 1);
    Index = 0;
  }
  if (size >= 128) {
    SHA512Transform(CurrentHash, in, size / 128);
    in += size & ~size_t(127);
    size &= 127;
  }
  if (size) {
    std::memcpy(HashBuffer, in, size);
    Index = uint32_t(size);
  }
}

void TDCP_sha512base::Final(void* digest) {
  CheckInitialized();
  HashBuffer[Index++] = 0x80;
  // The length field is 16 bytes here, so the limit is 112: a tail of 111 bytes fits with its
  // marker, and a tail of 112 needs another block.
  if (Index > 112) {
    std::memset(HashBuffer + Index, 0, 128 - Index);
    SHA512Transform(CurrentHash, HashBuffer, 1);
    Index = 0;
  }
  std::memset(HashBuffer + Index, 0, 112 - Index);
  StoreBE64(HashBuffer + 112, LenHi);
  StoreBE64(HashBuffer + 120, LenLo);
  SHA512Transform(CurrentHash, HashBuffer, 1);
  // The complete 64-byte state is laid out first and just the leading DigestSize() bytes are
  // copied, so digest needs room for that many. The local copy is wiped because it can hold state
  // words that a shortened digest does not reveal.
  uint8_t full[64];
  for (int i = 0; i < 8; ++i) StoreBE64(full + 8 * i, CurrentHash[i]);
  std::memcpy(digest, full, DigestSize());
  Wipe(full, sizeof full);
  Burn();
}

namespace {
// Runs the full sequence through the base class, so one helper serves the three SHA string
// functions. The string is sized from DigestSize() beforehand because Final writes straight into
// its buffer. Empty data still gives a full-length digest.
std::string DigestOf(TDCP_hash& hash, std::string_view data) {
  hash.Init();
  hash.Update(data.data(), data.size());
  std::string digest(hash.DigestSize(), '\0');
  hash.Final(digest.data());
  return digest;
}
}  // namespace

std::string SHA256Of(std::string_view data) {
  TDCP_sha256 hash;
  return DigestOf(hash, data);
}

std::string SHA384Of(std::string_view data) {
  TDCP_sha384 hash;
  return DigestOf(hash, data);
}

std::string SHA512Of(std::string_view data) {
  TDCP_sha512 hash;
  return DigestOf(hash, data);
}

}  // namespace tessaly
