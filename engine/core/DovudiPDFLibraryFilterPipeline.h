// Undoing a stream's filters as its dictionary lists them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/DovudiPDFLibraryFilters.h"
#include "core/DovudiPDFLibraryStructure.h"

namespace tessaly {

// The filter steps of a stream dictionary: "Filter" (a name or an array of
// names, references followed) with "DecodeParms", or "DP" when that is absent.
// Crypt filters are left out: the security handler decrypts stream data as it
// reads the object. `lookup` resolves references instead of the arena's own
// lookup when given.
std::vector<TPDFFilterStep> StreamFilterSteps(const TPDFDictionary& dict,
                                              const TIndObjLookupEvent* lookup);

// The stream's data with every known filter undone (unknown filters pass the
// bytes on). Every step's output is bounded by the smallest of the arena's
// MaxDecodedStreamSize, `maxSize` and what is left of the arena's decode budget
// for the operation; the answer is then spent from that budget. `truncated`
// tells whether a bound was hit. Data without filters is answered as stored and
// spends nothing. `damage` names the filter whose data did not decode cleanly
// (ApplyFilterChain); empty when none.
std::string DecodeStreamData(const TPDFStream& stream, const TIndObjLookupEvent* lookup,
                             bool* truncated = nullptr, uint64_t maxSize = UINT64_MAX,
                             std::string* damage = nullptr);

}  // namespace tessaly
