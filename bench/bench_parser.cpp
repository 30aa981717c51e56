// Throughput of the object parser and the text writer over a body of typical
// PDF objects (page and font dictionaries, number and reference arrays,
// strings, names, nesting) at three sizes. The figures in MB/s should stay flat
// from one size to the next: both passes are linear in the text.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/DovudiPDFLibraryStructure.h"

namespace {

using namespace tessaly;

// One object of a rotating set of shapes, separated by line feeds.
void AppendObject(std::string& out, std::mt19937& rng, int index) {
  // Answers 0 up to limit - 1, so number(5000) is at most four digits long and object sizes vary
  // only a little.
  auto number = [&](int limit) { return std::to_string(int(rng() % uint32_t(limit))); };
  switch (index % 6) {
    case 0:
      out += "<< /Type /Page /Parent " + number(5000) +
             " 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " + number(5000) +
             " 0 R /F2 " + number(5000) + " 0 R >> /ProcSet [/PDF /Text /ImageB] >> /Contents " +
             number(5000) + " 0 R /Rotate 0 >>";
      break;
    case 1:
      out += "[";
      for (int i = 0; i < 40; ++i) out += " " + number(5000) + " 0 R";
      out += "]";
      break;
    case 2:
      out += "[";
      // The fraction is a plain integer without leading zeros, so it has one to four digits, as in
      // "12.7" or "830.4051". The closing numbers add a negative, one with no digit before the
      // point and an integer.
      for (int i = 0; i < 40; ++i) out += " " + number(1000) + "." + number(10000);
      out += " -0.25 .5 12]";
      break;
    case 3:
      // Covers the string forms: escaped parentheses, a hexadecimal string with a byte order mark,
      // and the \n, \t and octal \101 escapes. The doubled backslashes put single ones into the
      // PDF text.
      out += "<< /Title (Annual report \\(draft\\) " + number(100000) +
             ") /Author <FEFF00410042> /Keywords (a\\nb\\t\\101) /CreationDate "
             "(D:20240101120000+01'00') >>";
      break;
    case 4:
      // "#20" in the font name makes the parser decode an escaped space inside a name.
      out +=
          "<< /Type /Font /Subtype /TrueType /BaseFont /Arial#20Bold /FirstChar 32 /LastChar 255 "
          "/Widths [";
      for (int i = 0; i < 30; ++i) out += " " + number(1000);
      out += "] /FontDescriptor " + number(5000) +
             " 0 R /Encoding << /Type /Encoding /Differences [32 /space /a /b /c] >> >>";
      break;
    default:
      out += "<< /A << /B << /C [ [1 2] [3 4] << /D (deep) /E true /F null >> ] >> >> /Kids [" +
             number(5000) + " 0 R] /Count " + number(50) + " >>";
  }
  out += '\n';
}

std::string MakeBody(size_t targetBytes) {
  // A fixed seed keeps the text the same from run to run, so figures can be compared.
  std::mt19937 rng(20240601);
  std::string text;
  // The loop stops after the object that reaches the target, so the text can run over by part of
  // one object; the extra 1024 bytes hold that without a reallocation.
  text.reserve(targetBytes + 1024);
  for (int i = 0; text.size() < targetBytes; ++i) AppendObject(text, rng, i);
  return text;
}

// Builds the text for a size once and shares it between the benchmarks. Adding a new size can move
// the stored strings, so a returned reference holds only until the next call with a size not seen
// yet; each benchmark calls this once, before its loop.
const std::string& Body(int64_t kilobytes) {
  static std::vector<std::pair<int64_t, std::string>> cache;
  for (const auto& entry : cache)
    if (entry.first == kilobytes) return entry.second;
  cache.emplace_back(kilobytes, MakeBody(size_t(kilobytes) * 1024));
  return cache.back().second;
}

// Parses every object of the text in order; answers the objects.
std::vector<TPDFObject*> ParseAll(TPDFStructure& arena, const std::string& text) {
  std::vector<TPDFObject*> objects;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t consumed = 0;
    TPDFObject* obj = arena.DecodeWithLength(text, consumed, pos);
    // Without progress the position would stay put and the loop would never end, so parsing stops
    // here even if text remains.
    if (consumed == 0) break;
    objects.push_back(obj);
    pos += consumed;
  }
  return objects;
}

void BM_Parse(benchmark::State& state) {
  const std::string& text = Body(state.range(0));
  size_t count = 0;
  for (auto _ : state) {
    // The arena is built and destroyed within the pass, so both are timed and no objects pile up
    // between passes. It has to live as long as the parsed pointers are used.
    TPDFStructure arena;
    count = ParseAll(arena, text).size();
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["objects"] = double(count);
}

void BM_Print(benchmark::State& state) {
  const std::string& text = Body(state.range(0));
  TPDFStructure arena;
  // Parsed once before the loop, so only the writing is timed.
  std::vector<TPDFObject*> objects = ParseAll(arena, text);
  size_t printed = 0;
  for (auto _ : state) {
    std::string out;
    // Room for twice the source text keeps most buffer growth out of the figure.
    out.reserve(text.size() * 2);
    for (TPDFObject* obj : objects) {
      obj->OutputTo(out);
      out += '\n';
    }
    printed = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  // Counts the bytes written, not those parsed, since the writer's spacing and escapes can differ
  // from the source text.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(printed));
}

void BM_ParseAndPrint(benchmark::State& state) {
  const std::string& text = Body(state.range(0));
  for (auto _ : state) {
    TPDFStructure arena;
    std::string out;
    for (TPDFObject* obj : ParseAll(arena, text)) obj->OutputTo(out);
    benchmark::DoNotOptimize(out.data());
  }
  // Counts the source text once although each pass both reads and writes it, so this rate is lower
  // than that of either step alone.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// 100 KB, 1 MB and 10 MB of object text.
BENCHMARK(BM_Parse)->Arg(100)->Arg(1024)->Arg(10240)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Print)->Arg(100)->Arg(1024)->Arg(10240)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndPrint)->Arg(100)->Arg(1024)->Arg(10240)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
