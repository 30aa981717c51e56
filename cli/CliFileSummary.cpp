#include "CliFileSummary.h"

#include <unordered_set>
#include <utility>
#include <vector>

#include "core/DovudiPDFLibraryByteSource.h"
#include "core/DovudiPDFLibraryLimits.h"
#include "core/DovudiPDFLibraryStreamReader.h"
#include "security/DovudiPDFLibrarySecurityHandler.h"

namespace tessaly::cli {

namespace {

// Counts the pages under the catalog's /Pages. Nodes are kept by object number only (the
// scratch arena is emptied after each), so memory stays one node plus the numbers met.
int64_t CountPages(TRevadIZOReader& reader) {
  TPDFDictionary* catalog = reader.FindDict("Root");
  TPDFObject* pagesValue = catalog ? catalog->FindValueByKeyName("Pages", false) : nullptr;
  TPDFIndRef* pagesRef = pagesValue ? pagesValue->AsIndRef() : nullptr;
  if (!pagesRef) return 0;

  const int maxDepth = TPDFLimits().MaxPageTreeDepth;
  TPDFStructure scratch;
  scratch.FOnIndObjLookup = [&reader](int32_t objNum, int32_t) { return reader.GetObject(objNum, nullptr); };
  std::unordered_set<int32_t> seen = {pagesRef->ObjNum};
  std::vector<std::pair<int32_t, int>> pending = {{pagesRef->ObjNum, 0}};  // node, depth
  int64_t pages = 0;
  while (!pending.empty()) {
    const auto [objNum, depth] = pending.back();
    pending.pop_back();
    TPDFObject* object = reader.GetObject(objNum, &scratch);
    TPDFDictionary* node = object ? object->AsDictionary() : nullptr;
    if (node) {
      TPDFObject* kidsValue = node->FindValueByKeyName("Kids", true);
      TPDFArray* kids = kidsValue ? kidsValue->AsArray() : nullptr;
      if (!kids) {
        ++pages;  // a leaf: a page
      } else if (depth < maxDepth) {
        // Pushed in reverse, so pages are met in document order (it does not change the count).
        for (size_t i = kids->Count(); i-- > 0;) {
          TPDFObject* kid = kids->Item(i);
          if (TPDFIndRef* ref = kid ? kid->AsIndRef() : nullptr) {
            if (seen.insert(ref->ObjNum).second) pending.emplace_back(ref->ObjNum, depth + 1);
          } else if (TPDFDictionary* direct = kid ? kid->AsDictionary() : nullptr) {
            if (!direct->Has("Kids")) ++pages;  // a page written in place
          }
        }
      }
    }
    scratch.Clear();
  }
  return pages;
}

std::string DescribeEncryption(TRevadIZOReader& reader) {
  TPDFDictionary* dict = reader.FindDict("Encrypt");
  if (!dict) return "not encrypted";
  TPDFSecurityHandler handler;
  handler.ReadDictionary(dict, 0);
  const TPDFEncryption& e = handler.FEncryption;
  if (e.V == 0) return "encrypted";  // in a form the engine does not read
  std::string algorithm;
  switch (e.Algorithm) {
    case eaAES256: algorithm = "AES-256"; break;
    case eaAES128: algorithm = "AES-128"; break;
    default: algorithm = "RC4 " + std::to_string(e.Length) + "-bit"; break;
  }
  return algorithm + " (R" + std::to_string(e.R) + ")";
}

}  // namespace

FileSummary SummarizeFile(TPDFByteSource& source) {
  TRevadIZOReader reader(source);
  FileSummary summary;
  summary.Pages = CountPages(reader);
  summary.Encryption = DescribeEncryption(reader);
  return summary;
}

}  // namespace tessaly::cli
