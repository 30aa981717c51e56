// Load time of generated files with 1,000, 10,000 and 100,000 objects: opening
// costs one pass over the cross-reference data, so time grows linearly; a
// second figure touches every object as well.
#include <benchmark/benchmark.h>

#include <string>

#include "core/DovudiPDFLibraryDocument.h"

namespace {

// Builds a one-page PDF in memory, its cross-reference table matching the real byte offsets. The
// references 2 0 R to 4 0 R depend on the order of the first four add calls, and those four are
// written even when fewer objects are asked for.
std::string GeneratedFile(int objects) {
  std::string text = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  auto add = [&](const std::string& body) {
    // Recorded before the text grows, so the new size of offsets is the object's number: the first
    // call stores 9, the header's length, and writes "1 0 obj".
    offsets.push_back(text.size());
    text += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  add("<< /Type /Catalog /Pages 2 0 R >>");
  add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
  add("<< /Length 9 >>\nstream\n0 0 m S Q\nendstream");
  // For 1000 objects this adds 996 annotations that no page refers to.
  while (int(offsets.size()) < objects)
    add("<< /Type /Annot /Rect [10 20 30 40] /N " + std::to_string(offsets.size()) +
        " /T (item) >>");
  size_t xref = text.size();
  text += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  char entry[32];
  for (size_t off : offsets) {
    // Each entry must be exactly 20 bytes, hence the space before the newline.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", off);
    text += entry;
  }
  text += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
          " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return text;
}

// The file is generated outside the loop; destroying the document falls inside the timing.
void BM_Load(benchmark::State& state) {
  std::string file = GeneratedFile(int(state.range(0)));
  for (auto _ : state) {
    tessaly::TPDFDocument doc;
    benchmark::DoNotOptimize(doc.LoadFromString(file, u""));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * int64_t(file.size()));
}

void BM_LoadAndTouchEveryObject(benchmark::State& state) {
  std::string file = GeneratedFile(int(state.range(0)));
  for (auto _ : state) {
    tessaly::TPDFDocument doc;
    doc.LoadFromString(file, u"");
    // The walk over the records is what this adds to BM_Load's figure.
    for (auto& record : doc.FIndObjList) benchmark::DoNotOptimize(record->Obj());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * int64_t(file.size()));
}

BENCHMARK(BM_Load)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAndTouchEveryObject)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(300000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
