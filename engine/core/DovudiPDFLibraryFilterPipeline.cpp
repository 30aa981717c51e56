/*
 * Turns a stream's dictionary into an ordered list of filter steps and runs the stream's bytes
 * through them. References met on the way are resolved by the caller's lookup when one is given,
 * otherwise through the arena that owns the reference. The step list is built first, with
 * parameters paired by position, and only then handed to the decoder. Decoding draws on a budget
 * held in the arena, so streams of one arena share it.
 */
#include "core/DovudiPDFLibraryFilterPipeline.h"

#include <algorithm>

namespace tessaly {

namespace {

// Follows a chain of references for at most 32 hops. A chain that still ends in a reference, such
// as a loop, gives null, so callers never receive a reference and treat it like a missing value.
TPDFObject* Follow(TPDFObject* obj, const TIndObjLookupEvent* lookup) {
  for (int hop = 0; obj && obj->IsIndRef() && hop < 32; ++hop) {
    auto* ref = static_cast<TPDFIndRef*>(obj);
    obj = lookup && *lookup ? (*lookup)(ref->ObjNum, ref->GenNum)
                            : obj->FOwner->Lookup(ref->ObjNum, ref->GenNum);
  }
  return obj && obj->IsIndRef() ? nullptr : obj;
}

// A missing or non-numeric entry takes the fallback given here, so a dictionary with only Columns
// 5 keeps Predictor 1 and 8 bits.
void ReadParms(TPDFDictionary* parms, const TIndObjLookupEvent* lookup, TPDFFilterStep& step) {
  if (!parms) return;
  step.HasParms = true;
  auto number = [&](std::string_view key, int fallback) {
    TPDFObject* value = Follow(parms->FindValueByKeyName(key, false), lookup);
    return value && value->IsNumeric() ? static_cast<TPDFNumeric*>(value)->AsInteger() : fallback;
  };
  step.Parms.Predictor = number("Predictor", 1);
  step.Parms.Colors = number("Colors", 1);
  step.Parms.BitsPerComponent = number("BitsPerComponent", 8);
  step.Parms.Columns = number("Columns", 1);
  step.Parms.EarlyChange = number("EarlyChange", 1);
}

}  // namespace

std::vector<TPDFFilterStep> StreamFilterSteps(const TPDFDictionary& dict,
                                              const TIndObjLookupEvent* lookup) {
  std::vector<TPDFFilterStep> steps;
  TPDFObject* filter = Follow(dict.FindValueByKeyName("Filter", false), lookup);
  if (!filter) return steps;
  // A filter that is neither a name nor an array leaves the list empty, and DecodeStreamData then
  // returns the bytes as stored.
  if (filter->IsName()) {
    steps.push_back({static_cast<TPDFName*>(filter)->FValue, false, {}});
  } else if (TPDFArray* names = filter->AsArray()) {
    for (TPDFObject* item : names->Items) {
      TPDFObject* name = Follow(item, lookup);
      // A non-name item is kept as an unknown step so parameters stay aligned.
      steps.push_back(
          {name && name->IsName() ? static_cast<TPDFName*>(name)->FValue : std::string(),
           false,
           {}});
    }
  }
  TPDFObject* parms = Follow(dict.FindValueByKeyName("DecodeParms", false), lookup);
  if (!parms) parms = Follow(dict.FindValueByKeyName("DP", false), lookup);
  if (parms && !steps.empty()) {
    if (TPDFDictionary* single = parms->AsDictionary()) {
      ReadParms(single, lookup, steps[0]);
    } else if (TPDFArray* list = parms->AsArray()) {
      // Pairing relies on Crypt steps still being in the list: for [Crypt FlateDecode] with [null,
      // dictionary], index 1 reaches FlateDecode. Surplus entries on either side are ignored.
      for (size_t i = 0; i < list->Count() && i < steps.size(); ++i) {
        TPDFObject* item = Follow(list->Item(i), lookup);
        if (item && item->IsDictionary())
          ReadParms(static_cast<TPDFDictionary*>(item), lookup, steps[i]);
      }
    }
  }
  // The security layer has decrypted the data already, so a Crypt step has nothing
  // left to do; without it, users of the list see the filters that encode the data.
  std::erase_if(steps, [](const TPDFFilterStep& step) { return step.Name == "Crypt"; });
  return steps;
}

std::string DecodeStreamData(const TPDFStream& stream, const TIndObjLookupEvent* lookup,
                             bool* truncated, uint64_t maxSize, std::string* damage) {
  if (truncated) *truncated = false;
  if (damage) damage->clear();
  if (!stream.FDictionary) return stream.FStream;
  std::vector<TPDFFilterStep> steps = StreamFilterSteps(*stream.FDictionary, lookup);
  if (steps.empty()) return stream.FStream;
  TPDFStructure& arena = *stream.FOwner;
  const TPDFLimits& limits = arena.Limits;
  if (steps.size() > size_t(limits.MaxFiltersPerStream))
    steps.resize(size_t(limits.MaxFiltersPerStream));
  // The tightest of three bounds wins: with limits of 100 and 80 and a remaining budget of 50, the
  // limit is 50.
  const uint64_t limit = std::min({limits.MaxDecodedStreamSize, maxSize, arena.DecodeBudgetLeft()});
  TPDFDecodeHints hints;
  // The decoded length the stream states, a hint only: the output is sized from it.
  TPDFObject* declared = Follow(stream.FDictionary->FindValueByKeyName("DL", false), lookup);
  if (declared && declared->IsNumeric())
    hints.ExpectedSize =
        uint64_t(std::max<int64_t>(0, static_cast<TPDFNumeric*>(declared)->AsInt64()));
  if (arena.FDecodeInterrupt) hints.Interrupt = &arena.FDecodeInterrupt;
  std::string data = ApplyFilterChain(stream.FStream, steps, limit, truncated, hints, damage);
  // Charges the size of the final output; the early returns above charge nothing.
  arena.SpendDecodeBudget(data.size());
  return data;
}

}  // namespace tessaly
