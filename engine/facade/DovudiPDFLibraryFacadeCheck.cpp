// Reading every object and stream of a loaded document, as `tessaly-cli check` reports it.
#include "core/DovudiPDFLibraryFilterPipeline.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly {

TPDFObjectCheck TRaruzUDI::CheckObjects() {
  TPDFObjectCheck check;
  if (!FSelDoc) return check;
  TPDFDocument& doc = *FSelDoc;
  for (const auto& holder : doc.FIndObjList) {
    TPDFIndObj* record = holder.get();
    if (doc.FindObj(record->FObjNum) != record) continue;  // hidden by a newer record
    ++check.Objects;
    const bool wasParsed = record->FDecoded;
    TPDFObject* object = record->Obj();
    const int64_t offset = record->FObjStrNum > 0 ? -1 : record->FPosition;
    if (record->FDecodeError) {
      check.Problems.push_back({record->FObjNum, offset, "does not parse"});
    } else if (TPDFStream* stream = object ? object->AsStream() : nullptr) {
      ++check.Streams;
      // Each stream gets the whole per-operation budget: they are decoded one at a time.
      if (stream->FOwner) stream->FOwner->ResetDecodeBudget();
      bool truncated = false;
      std::string damage;
      DecodeStreamData(*stream, nullptr, &truncated, UINT64_MAX, &damage);
      if (!damage.empty())
        check.Problems.push_back({record->FObjNum, offset, "its " + damage + " data is damaged"});
    }
    if (!wasParsed) record->DropParsed();
  }
  return check;
}

}  // namespace tessaly
