// Writing a document: a full save with one classic cross-reference table, or
// an incremental update of the changed objects.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include "core/DovudiPDFLibraryCrypt.h"
#include "core/DovudiPDFLibraryDocument.h"
#include "core/DovudiPDFLibraryPageTree.h"

namespace tessaly {

namespace {

void AppendXRefEntry(std::string& out, int64_t offset, int64_t generation, char type) {
  char entry[32];
  std::snprintf(entry, sizeof entry, "%010lld %05lld %c \n", static_cast<long long>(offset),
                static_cast<long long>(generation), type);
  out.append(entry, 20);
}

// Only a real object stream may be left out of a save: a cross-reference entry can name
// any object (the catalog, say) as the holder of compressed objects.
bool IsObjectStream(TPDFObject* obj) {
  TPDFStream* stream = obj ? obj->AsStream() : nullptr;
  return stream && stream->FDictionary && stream->FDictionary->DictType() == "ObjStm";
}

}  // namespace

bool TPDFDocument::SaveToStream(std::ostream& out, bool appendMode, int64_t baseOffset) {
  try {
    if (FOnBeforeSave) FOnBeforeSave(*this);
    int32_t selectedPage = FPageTree ? FPageTree->Page() : 0;
    // Page counts left over from a damaged (say, truncated) file are set to the pages
    // really found, so that readers do not look for pages that are gone.
    if (FPageTree) FPageTree->RepairCounts();
    XRefTable.clear();
    int64_t written = 0;
    auto emit = [&](const std::string& text) {
      out.write(text.data(), std::streamsize(text.size()));
      if (!out) throw std::runtime_error("write failed");
      written += int64_t(text.size());
    };

    if (!appendMode) {
      std::string header = "%PDF-" + FVersion + "\n%\xE2\xE3\xCF\xD3\n";
      if (!FHeaderComments.empty()) {
        header += FHeaderComments;
        if (header.back() != '\n') header += '\n';
      }
      emit(header);
    }

    int32_t highest = HighestObjectNumber();
    std::unordered_set<int32_t> objectStreams;
    for (const auto& record : FIndObjList)
      if (record->FCompact) objectStreams.insert(record->FObjStrNum);
    struct Slot {
      int64_t Offset = 0;
      int64_t Generation = 0;
      bool Written = false;
    };
    std::vector<Slot> table(size_t(highest) + 1);
    int32_t encryptNum = FCrypt ? FCrypt->EncryptDictObjNum() : 0;

    std::string text;
    for (const auto& holder : FIndObjList) {
      TPDFIndObj* record = holder.get();
      // A record hidden by a newer one of the same number is not part of the document.
      if (FindObj(record->FObjNum) != record) continue;
      bool wasParsed = record->FDecoded;
      if (appendMode && !record->HasChanged()) continue;
      // An object stream's objects are written one by one.
      if (objectStreams.count(record->FObjNum) && IsObjectStream(record->Obj())) continue;
      text.clear();
      if (FCrypt && record->FObjNum != encryptNum) {
        FCrypt->OutputEncrypted(*record, text);
      } else {
        record->OutputTo(text);
      }
      if (!text.empty() && text.back() != '\n' && text.back() != '\r') text += '\n';
      Slot& slot = table[size_t(record->FObjNum)];
      slot.Offset = baseOffset + written;
      slot.Generation = std::max(record->FGenNum, 0);
      slot.Written = true;
      emit(text);
      // Objects parsed only for writing are let go again: memory stays the
      // document plus the largest object.
      if (!wasParsed && !appendMode) record->DropParsed();
    }

    int64_t xrefPos = baseOffset + written;
    std::string xref = "xref\n";
    if (!appendMode) {
      xref += "0 " + std::to_string(table.size()) + "\n";
      xref.reserve(xref.size() + table.size() * 20);
      AppendXRefEntry(xref, 0, 65535, 'f');
      for (size_t n = 1; n < table.size(); ++n)
        AppendXRefEntry(xref, table[n].Written ? table[n].Offset : 0, table[n].Written ? table[n].Generation : 0,
                        table[n].Written ? 'n' : 'f');
    } else {
      // One subsection per run of written numbers; the first run starts at entry 0.
      table[0].Written = true;
      size_t n = 0;
      while (n < table.size()) {
        if (!table[n].Written) {
          ++n;
          continue;
        }
        size_t end = n;
        while (end < table.size() && table[end].Written) ++end;
        xref += std::to_string(n) + " " + std::to_string(end - n) + "\n";
        for (size_t k = n; k < end; ++k) {
          if (k == 0) AppendXRefEntry(xref, 0, 65535, 'f');
          else AppendXRefEntry(xref, table[k].Offset, table[k].Generation, 'n');
        }
        n = end;
      }
    }
    emit(xref);

    if (!FTrailer) {
      FTrailer = FStructure->NewDictionary();
      FTrailer->Hold();
    }
    FTrailer->DeleteEntryByKeyName("XRefStm");
    FTrailer->DeleteEntryByKeyName("Prev");
    // A "Size" below the highest number would hide objects from every reader.
    if (FTrailer->IntValue("Size", 0) < highest + 1) FTrailer->Add("Size", FStructure->NewNumeric(double(highest) + 1));
    std::string trailer = "trailer\n";
    if (appendMode) {
      FTrailer->Add("Prev", FStructure->NewNumeric(double(FXRefPos)));
      FTrailer->OutputTo(trailer);
      FTrailer->DeleteEntryByKeyName("Prev");
    } else {
      FTrailer->OutputTo(trailer);
    }
    trailer += "startxref\n" + std::to_string(xrefPos) + "\n%%EOF\n";
    emit(trailer);
    out.flush();

    XRefTable.clear();
    for (size_t n = 1; n < table.size(); ++n) {
      if (!table[n].Written) continue;
      TPDFXRefEntry entry;
      entry.ObjNum = int32_t(n);
      entry.GenNum = int32_t(table[n].Generation);
      entry.Offset = table[n].Offset;
      XRefTable.push_back(entry);
    }
    SourceFileSize = baseOffset + written;
    if (FPageTree && selectedPage > 0) FPageTree->SetPage(selectedPage);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TPDFDocument::SaveToFile(const std::string& fileName) {
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  bool ok = SaveToStream(out, false, 0);
  out.close();
  return ok && !out.fail();
}

std::string TPDFDocument::SaveToString() {
  std::ostringstream out(std::ios::binary);
  if (!SaveToStream(out, false, 0)) return {};
  return std::move(out).str();
}

bool TPDFDocument::AppendToFile(const std::string& fileName) {
  std::fstream file(fileName, std::ios::binary | std::ios::in | std::ios::out);
  if (!file) return false;
  file.seekp(0, std::ios::end);
  int64_t end = file.tellp();
  if (end < 0) return false;
  return SaveToStream(file, true, end);
}

std::string TPDFDocument::AppendToString(int appendMode, const std::string& inputString) {
  std::ostringstream out(std::ios::binary);
  int64_t base = 0;
  if (appendMode == 0) {
    out.write(FSource.data(), std::streamsize(FSource.size()));
    base = int64_t(FSource.size());
  } else if (appendMode == 1) {
    base = int64_t(FSource.size());
  } else {
    out.write(inputString.data(), std::streamsize(inputString.size()));
    base = int64_t(inputString.size());
  }
  if (!SaveToStream(out, true, base)) return {};
  return std::move(out).str();
}

}  // namespace tessaly
