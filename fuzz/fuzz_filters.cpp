// libFuzzer target for the stream filters. The first byte picks the filter and
// its parameters; the rest is the stream data, decoded under a 16 MiB limit.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/DovudiPDFLibraryFilters.h"

namespace {

constexpr uint64_t kLimit = uint64_t(16) << 20;

// Bits 3 to 5 pick the predictor and bits 6 and 7 the layout. Bit 5 also sets EarlyChange, so
// predictors 12 to 15 go with 1 and the others with 0. Selector 0x6A, for instance, means LZW (low
// bits 2), predictor 13 (index 5), layout 1 and EarlyChange 1.
tessaly::TPDFLZWParms ParmsFor(uint8_t selector) {
  static const int kPredictors[8] = {1, 2, 10, 11, 12, 13, 14, 15};
  struct TLayout {
    int Colors, Bits, Columns;
  };
  // The rows come to 32, 60, 13 and 96 bits, so the second and third layouts end inside a byte.
  static const TLayout kLayouts[4] = {{1, 8, 4}, {3, 4, 5}, {1, 1, 13}, {2, 16, 3}};
  tessaly::TPDFLZWParms parms;
  parms.Predictor = kPredictors[(selector >> 3) & 7];
  const TLayout& layout = kLayouts[selector >> 6];
  parms.Colors = layout.Colors;
  parms.BitsPerComponent = layout.Bits;
  parms.Columns = layout.Columns;
  parms.EarlyChange = (selector >> 5) & 1;
  return parms;
}

void Check(const std::string& out) {
  if (out.size() > kLimit) std::abort();  // the limit must hold for every filter
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without a first byte there is no selector, and size - 1 would wrap round to a huge length.
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const tessaly::TPDFLZWParms parms = ParmsFor(selector);
  bool truncated = false;
  switch (selector & 7) {
    case 0:
      Check(tessaly::FlateDecompress(input, kLimit, &truncated));
      break;
    case 1:
      Check(tessaly::UndoFlatePredictor(input, parms, kLimit, &truncated));
      break;
    case 2:
      Check(tessaly::LZWDecode(input, parms, kLimit, &truncated));
      break;
    case 3:
      Check(tessaly::RunLengthDecode(input, kLimit, &truncated));
      break;
    case 4:
      Check(tessaly::ASCII85Decode(input, kLimit, &truncated));
      break;
    case 5:
      Check(tessaly::ASCIIHexDecode(input));
      break;
    case 6: {
      // Short and full filter names are mixed, and the two steps that take parameters share one
      // set.
      const std::vector<tessaly::TPDFFilterStep> steps = {{"A85", false, {}},
                                                          {"FlateDecode", true, parms},
                                                          {"RL", false, {}},
                                                          {"LZW", true, parms}};
      Check(tessaly::ApplyFilterChain(std::string(input), steps, kLimit, &truncated));
      break;
    }
    default: {
      // Compression must round-trip exactly.
      const std::string packed = tessaly::FlateCompress(input);
      // Output is capped at kLimit, so a longer input is compared by its first 16 MiB; substr
      // returns a shorter one whole.
      if (tessaly::FlateDecompress(packed, kLimit, &truncated) != input.substr(0, kLimit)) {
        std::abort();
      }
      break;
    }
  }
  return 0;
}
