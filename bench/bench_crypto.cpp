// Throughput of the engine's own crypto primitives (bytes/second in the report). Compare
// with `openssl speed -evp aes-256-cbc` / `-evp sha256` at the 16384-byte column.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "security/DovudiPDFLibraryAES.h"
#include "security/DovudiPDFLibraryDigest.h"

namespace {

using namespace tessaly;

// The size is also the seed, so benchmarks of the same size work on the same bytes, for example
// the hardware and portable variants at 16384.
std::string Buffer(size_t n) {
  std::mt19937_64 rng(n);
  std::string s(n, '\0');
  for (auto& c : s) c = char(rng());
  return s;
}

// Gives 16384, 1048576 and 16777216 bytes. They are all multiples of the 16-byte AES block, which
// CBC without padding needs.
void SizeArgs(benchmark::internal::Benchmark* b) {
  for (int64_t n : {int64_t(16) << 10, int64_t(1) << 20, int64_t(16) << 20}) b->Arg(n);
}

// Encrypts in place, as a caller streaming object data through one key schedule would.
void AES256CBC(benchmark::State& state, TAESImplementation impl, bool decrypt) {
  TAESContext ctx;
  // 32 key bytes select AES-256. The key is set before the timed loop, so its schedule is not part
  // of the figure. After SkipWithError the function has to return without entering the loop.
  if (!ctx.SetKey(std::string(32, '\x5a'), impl)) {
    state.SkipWithError("AES instructions not available");
    return;
  }
  std::string data = Buffer(size_t(state.range(0)));
  uint8_t iv[16] = {};
  for (auto _ : state) {
    // Each pass works on the output of the one before. Decryption therefore runs over bytes that
    // were never encrypted, which does not matter without padding to check.
    if (decrypt)
      ctx.DecryptCBC(iv, data.data(), data.data(), data.size());
    else
      ctx.EncryptCBC(iv, data.data(), data.data(), data.size());
    benchmark::DoNotOptimize(data.data());
    // Makes the compiler treat the bytes written in place as observed, so no pass can be dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void SHA256(benchmark::State& state, bool portable) {
  if (!portable && !SHA256HardwareAvailable()) {
    state.SkipWithError("SHA instructions not available");
    return;
  }
  // The switch is not tied to the hash object and would outlast this benchmark, so it is set
  // before hashing and cleared again after the loop.
  SHA256SetForcePortable(portable);
  const std::string data = Buffer(size_t(state.range(0)));
  TDCP_sha256 hash;
  uint8_t digest[32];
  for (auto _ : state) {
    hash.Init();
    hash.Update(data.data(), data.size());
    hash.Final(digest);
    benchmark::DoNotOptimize(digest);
  }
  SHA256SetForcePortable(false);
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_SHA512(benchmark::State& state) {
  const std::string data = Buffer(size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(SHA512Of(data));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_MD5(benchmark::State& state) {
  const std::string data = Buffer(size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(MD5Of(data));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_RC4(benchmark::State& state) {
  std::string data = Buffer(size_t(state.range(0)));
  TRC4 rc4;
  // Keyed once, outside the timing: the figure covers the cipher alone, without key setup.
  rc4.SetKey("0123456789abcdef");
  for (auto _ : state) {
    rc4.Crypt(data.data(), data.data(), data.size());
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// The last argument means decrypt for AES256CBC but portable for SHA256.
BENCHMARK_CAPTURE(AES256CBC, EncryptHardware, aiHardware, false)->Apply(SizeArgs);
BENCHMARK_CAPTURE(AES256CBC, DecryptHardware, aiHardware, true)->Apply(SizeArgs);
BENCHMARK_CAPTURE(AES256CBC, EncryptPortable, aiPortable, false)->Apply(SizeArgs);
BENCHMARK_CAPTURE(AES256CBC, DecryptPortable, aiPortable, true)->Apply(SizeArgs);
BENCHMARK_CAPTURE(SHA256, Hardware, false)->Apply(SizeArgs);
BENCHMARK_CAPTURE(SHA256, Portable, true)->Apply(SizeArgs);
BENCHMARK(BM_SHA512)->Apply(SizeArgs);
BENCHMARK(BM_MD5)->Apply(SizeArgs);
BENCHMARK(BM_RC4)->Apply(SizeArgs);

}  // namespace

BENCHMARK_MAIN();
