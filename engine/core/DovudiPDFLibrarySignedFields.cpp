#include "core/DovudiPDFLibrarySignedFields.h"

#include <exception>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/DovudiPDFLibraryDocument.h"

namespace tessaly {

namespace {

struct FieldNode {
  TPDFObject* Object;         // the field as found in /Fields or /Kids (maybe a reference)
  std::string InheritedType;  // /FT of the nearest parent that names one
};

// The name a field gives for `key` ("" when absent or not a name).
std::string NameOf(TPDFDictionary& field, std::string_view key) {
  TPDFObject* value = field.FindValueByKeyName(key, true);
  TPDFName* name = value ? value->AsName() : nullptr;
  return name ? name->FValue : std::string();
}

bool IsSignedValue(TPDFDictionary& field) {
  TPDFObject* value = field.FindValueByKeyName("V", true);
  TPDFDictionary* signature = value ? value->AsDictionary() : nullptr;
  return signature && signature->Has("ByteRange");
}

}  // namespace

bool HasSignedField(TPDFDocument& doc) {
  try {
    TPDFDictionary* root = doc.RootDict();
    TPDFObject* form = root ? root->FindValueByKeyName("AcroForm", true) : nullptr;
    TPDFDictionary* formDict = form ? form->AsDictionary() : nullptr;
    TPDFObject* fields = formDict ? formDict->FindValueByKeyName("Fields", true) : nullptr;
    TPDFArray* top = fields ? fields->AsArray() : nullptr;
    if (!top) return false;

    // The pending list never holds more nodes than the walk may visit.
    const size_t limit = size_t(doc.FLimits.MaxFormFieldNodes);
    std::vector<FieldNode> pending;
    for (TPDFObject* item : top->Items) {
      if (pending.size() >= limit) break;
      pending.push_back({item, std::string()});
    }
    std::unordered_set<TPDFObject*> seen;
    size_t visited = 0;
    while (!pending.empty() && visited < limit) {
      FieldNode node = std::move(pending.back());
      pending.pop_back();
      TPDFObject* resolved = node.Object ? node.Object->Resolve() : nullptr;
      TPDFDictionary* field = resolved ? resolved->AsDictionary() : nullptr;
      if (!field || !seen.insert(field).second) continue;
      ++visited;
      std::string type = NameOf(*field, "FT");
      if (type.empty()) type = node.InheritedType;
      if (type == "Sig" && IsSignedValue(*field)) return true;
      TPDFObject* kids = field->FindValueByKeyName("Kids", true);
      TPDFArray* kidList = kids ? kids->AsArray() : nullptr;
      if (!kidList) continue;
      for (TPDFObject* kid : kidList->Items) {
        if (pending.size() >= limit) break;
        pending.push_back({kid, type});
      }
    }
  } catch (const std::exception&) {
  }
  return false;
}

}  // namespace tessaly
