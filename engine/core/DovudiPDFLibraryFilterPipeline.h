// Undoing a stream's filters as its dictionary lists them.
#pragma once

#include <string>
#include <vector>

#include "core/DovudiPDFLibraryFilters.h"
#include "core/DovudiPDFLibraryStructure.h"

namespace tessaly {

// The filter steps of a stream dictionary: "Filter" (a name or an array of
// names, references followed) with "DecodeParms", or "DP" when that is absent.
// `lookup` resolves references instead of the arena's own lookup when given.
std::vector<TPDFFilterStep> StreamFilterSteps(const TPDFDictionary& dict, const TIndObjLookupEvent* lookup);

// The stream's data with every known filter undone (unknown filters pass the
// bytes on). Output is bounded by the arena's MaxDecodedStreamSize; `truncated`
// tells whether the bound was hit.
std::string DecodeStreamData(const TPDFStream& stream, const TIndObjLookupEvent* lookup,
                             bool* truncated = nullptr);

}  // namespace tessaly
