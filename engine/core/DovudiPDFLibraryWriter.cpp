// Writing a document: a full save with one classic cross-reference table, or
// an incremental update of the changed objects.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "core/DovudiPDFLibraryCrypt.h"
#include "core/DovudiPDFLibraryDocument.h"
#include "core/DovudiPDFLibraryPageTree.h"
#include "core/DovudiPDFLibraryStreamWriter.h"
#include "platform/AtomicFile.h"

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

bool EndsLine(int byte) { return byte == '\n' || byte == '\r'; }

// The text of one object as a save writes it: encrypted unless it is the encryption
// dictionary, ending with a line end.
void RecordText(TPDFCryptState* crypt, int32_t encryptNum, TPDFIndObj& record, std::string& text) {
  text.clear();
  if (crypt && record.FObjNum != encryptNum) {
    crypt->OutputEncrypted(record, text);
  } else {
    record.OutputTo(text);
  }
  if (!text.empty() && !EndsLine(text.back())) text += '\n';
}

}  // namespace

bool TPDFDocument::PageCountImplausible() {
  TPDFDictionary* pages = FPageTree ? FPageTree->FPagesDict : nullptr;
  TPDFObject* count = pages ? pages->FindValueByKeyName("Count", true) : nullptr;
  if (!count || !count->IsNumeric()) return pages != nullptr;
  double value = static_cast<TPDFNumeric*>(count)->FValue;
  if (value < 0 || value > double(FIndObjList.size())) return true;
  // A kid the file has no object for (a truncated file) leaves the count too high.
  TPDFObject* kids = pages->FindValueByKeyName("Kids", true);
  if (!kids || !kids->IsArray()) return false;
  for (TPDFObject* kid : static_cast<TPDFArray*>(kids)->Items)
    if (kid && kid->IsIndRef() && !FindObj(static_cast<TPDFIndRef*>(kid)->ObjNum)) return true;
  return false;
}

bool TPDFDocument::SaveToStream(std::ostream& out, bool appendMode, int64_t baseOffset) {
  try {
    if (FOnBeforeSave) FOnBeforeSave(*this);
    int32_t selectedPage = FPageTree ? FPageTree->Page() : 0;
    // Page counts left over from a damaged (say, truncated) file are set to the pages
    // really found, so that readers do not look for pages that are gone. The walk parses
    // every page object, so it runs only where counts can be wrong: a file rebuilt by
    // scanning, a tree claiming more pages than the file has objects, or kids missing.
    if (FPageTree && (FRepaired || PageCountImplausible())) FPageTree->RepairCounts();
    XRefTable.clear();
    if (appendMode) {
      WriteUpdate(out, baseOffset);
      if (FPageTree && selectedPage > 0) FPageTree->SetPage(selectedPage);
      // What was read from a file that changed meanwhile is not the file's content.
      return !SourceChanged();
    }
    int64_t written = 0;
    auto emit = [&](const std::string& text) {
      out.write(text.data(), std::streamsize(text.size()));
      if (!out) throw std::runtime_error("write failed");
      written += int64_t(text.size());
    };

    std::string header = "%PDF-" + FVersion + "\n%\xE2\xE3\xCF\xD3\n";
    if (!FHeaderComments.empty()) {
      header += FHeaderComments;
      if (header.back() != '\n') header += '\n';
    }
    emit(header);

    int32_t highest = HighestObjectNumber();
    std::unordered_set<int32_t> objectStreams;
    // Objects still to write from each object stream: a stream opened only for this save
    // is let go once its last object is written, as its decoded data is the largest
    // thing a save would otherwise hold to the end. Counted up front, so no stream is
    // decoded twice, however its objects are ordered.
    std::unordered_map<int32_t, size_t> toWrite;
    for (const auto& record : FIndObjList) {
      if (!record->FCompact) continue;
      objectStreams.insert(record->FObjStrNum);
      if (record->FObjNum > 0 && FindObj(record->FObjNum) == record.get())
        ++toWrite[record->FObjStrNum];
    }
    std::unordered_set<int32_t> streamsParsedBefore;
    for (int32_t n : objectStreams)
      if (TPDFIndObj* holder = FindObj(n); holder && holder->FDecoded)
        streamsParsedBefore.insert(n);
    auto releaseStream = [&](int32_t n) {
      if (streamsParsedBefore.count(n)) return;
      if (TPDFIndObj* holder = FindObj(n)) holder->DropParsed();
    };
    // The objects written, by number; kept sparse so that a number the file merely
    // names costs one entry, not a table up to it.
    struct Slot {
      int32_t Number = 0;
      int64_t Offset = 0;
      int64_t Generation = 0;
    };
    std::vector<Slot> table;
    table.reserve(FIndObjList.size() + 1);
    int32_t encryptNum = FCrypt ? FCrypt->EncryptDictObjNum() : 0;

    std::string text;
    for (const auto& holder : FIndObjList) {
      TPDFIndObj* record = holder.get();
      // A record hidden by a newer one of the same number is not part of the document;
      // number 0 heads the free list and names no object.
      if (record->FObjNum <= 0 || FindObj(record->FObjNum) != record) continue;
      bool wasParsed = record->FDecoded;
      // An object stream's objects are written one by one.
      if (objectStreams.count(record->FObjNum) && IsObjectStream(record->Obj())) {
        if (toWrite[record->FObjNum] == 0) releaseStream(record->FObjNum);
        continue;
      }
      RecordText(FCrypt.get(), encryptNum, *record, text);
      table.push_back(Slot{record->FObjNum, baseOffset + written, std::max(record->FGenNum, 0)});
      emit(text);
      // Objects parsed only for writing are let go again: memory stays the
      // document plus the largest object.
      if (!wasParsed) record->DropParsed();
      if (record->FCompact && --toWrite[record->FObjStrNum] == 0) releaseStream(record->FObjStrNum);
    }

    int64_t xrefPos = baseOffset + written;
    std::sort(table.begin(), table.end(),
              [](const Slot& a, const Slot& b) { return a.Number < b.Number; });
    std::string xref = "xref\n";
    // A complete file lists every number up to the highest in one subsection, gaps
    // as free entries, unless the gaps dwarf the objects; then one subsection per run
    // of written numbers, the first starting at entry 0.
    const bool oneSection = int64_t(highest) < int64_t(table.size()) * 2 + 4096;
    if (oneSection) {
      xref += "0 " + std::to_string(int64_t(highest) + 1) + "\n";
      xref.reserve(xref.size() + (size_t(highest) + 1) * 20);
      AppendXRefEntry(xref, 0, 65535, 'f');
      size_t next = 0;
      for (int32_t n = 1; n <= highest; ++n) {
        if (next < table.size() && table[next].Number == n) {
          AppendXRefEntry(xref, table[next].Offset, table[next].Generation, 'n');
          ++next;
        } else {
          AppendXRefEntry(xref, 0, 0, 'f');
        }
      }
    } else {
      table.insert(table.begin(), Slot{0, 0, 65535});
      size_t n = 0;
      while (n < table.size()) {
        size_t end = n + 1;
        while (end < table.size() && table[end].Number == table[end - 1].Number + 1) ++end;
        xref += std::to_string(table[n].Number) + " " + std::to_string(end - n) + "\n";
        for (size_t k = n; k < end; ++k) {
          if (table[k].Number == 0)
            AppendXRefEntry(xref, 0, 65535, 'f');
          else
            AppendXRefEntry(xref, table[k].Offset, table[k].Generation, 'n');
        }
        n = end;
      }
      table.erase(table.begin());
    }
    emit(xref);

    if (!FTrailer) {
      FTrailer = FStructure->NewDictionary();
      FTrailer->Hold();
    }
    FTrailer->DeleteEntryByKeyName("XRefStm");
    FTrailer->DeleteEntryByKeyName("Prev");
    // "Size" is exactly one past the table, which ends at the highest number (objects
    // removed since loading, such as an encryption dictionary, leave none behind).
    FTrailer->Add("Size", FStructure->NewNumeric(double(highest) + 1));
    std::string trailer = "trailer\n";
    FTrailer->OutputTo(trailer);
    trailer += "startxref\n" + std::to_string(xrefPos) + "\n%%EOF\n";
    emit(trailer);
    out.flush();

    XRefTable.clear();
    for (const Slot& slot : table) {
      TPDFXRefEntry entry;
      entry.ObjNum = slot.Number;
      entry.GenNum = int32_t(slot.Generation);
      entry.Offset = slot.Offset;
      XRefTable.push_back(entry);
    }
    SourceFileSize = baseOffset + written;
    // An update appended to the file just written follows this table.
    FXRefPos = xrefPos;
    FXRefIsStream = false;
    FHeaderOffset = 0;
    if (FPageTree && selectedPage > 0) FPageTree->SetPage(selectedPage);
    FSavedWhole = true;
    return !SourceChanged();
  } catch (const std::exception&) {
    return false;
  }
}

int64_t TPDFDocument::WriteUpdate(std::ostream& out, int64_t baseOffset) {
  // Without the previous section the update could not be chained to the file.
  if (FXRefPos < 0) throw std::runtime_error("no cross-reference section to follow");
  if (!FTrailer) throw std::runtime_error("no trailer");
  std::unordered_set<int32_t> objectStreams;
  for (const auto& record : FIndObjList)
    if (record->FCompact) objectStreams.insert(record->FObjStrNum);
  const int32_t encryptNum = FCrypt ? FCrypt->EncryptDictObjNum() : 0;
  TRevadIZOWriter writer(out);
  std::string text;
  for (const auto& holder : FIndObjList) {
    TPDFIndObj* record = holder.get();
    if (record->FObjNum <= 0 || FindObj(record->FObjNum) != record || !record->HasChanged())
      continue;
    if (objectStreams.count(record->FObjNum) && IsObjectStream(record->Obj())) continue;
    RecordText(FCrypt.get(), encryptNum, *record, text);
    writer.AddRecordText(record->FObjNum, std::max(record->FGenNum, 0), text);
  }

  // The section takes the form of the one it follows. Its keys go into the trailer only
  // for the write: the document keeps a trailer without cross-reference keys.
  const int32_t size = std::max(FTrailer->IntValue("Size", 0), HighestObjectNumber() + 1);
  FTrailer->Add("Size", FStructure->NewNumeric(double(size)));
  int64_t xrefPos = -1;
  try {
    if (FXRefIsStream) {
      xrefPos = writer.AddXRefStream(*FTrailer, baseOffset, FXRefPos, size);
    } else {
      xrefPos = writer.AddTrailer(*FTrailer, baseOffset, false, FXRefPos);
    }
  } catch (...) {
    for (const char* key : {"Prev", "Type", "W", "Index", "Length", "Filter"})
      FTrailer->DeleteEntryByKeyName(key);
    throw;
  }
  for (const char* key : {"Prev", "Type", "W", "Index", "Length", "Filter"})
    FTrailer->DeleteEntryByKeyName(key);

  XRefTable.clear();
  for (const TRevadIZOWrittenObject& w : writer.Objects()) {
    TPDFXRefEntry entry;
    entry.ObjNum = w.ObjNum;
    entry.GenNum = w.GenNum;
    entry.Offset = baseOffset + w.Offset;
    XRefTable.push_back(entry);
  }
  SourceFileSize = baseOffset + writer.Position();
  // FXRefPos stays: every update made from this document follows the same section, so
  // the update alone and source-plus-update (AppendToString) agree.
  return xrefPos;
}

TPDFSaveResult TPDFDocument::SaveToFile(const std::string& fileName) {
  TAtomicFile file(fileName);
  switch (file.Open()) {
    case afOpened:
      break;
    case afNotReplaceable:
      return srNotReplaceable;
    case afCannotCreate:
      return srNotWritten;
  }
  if (!SaveToStream(file.Stream(), false, 0))
    return SourceChanged() ? srSourceChanged : srNotWritten;
  return file.Commit() ? srSaved : srNotWritten;
}

TPDFSaveResult TPDFDocument::SaveUpdateToFile(const std::string& fileName,
                                              const std::string& keep) {
  // An update points back to the newest section of the bytes loaded; after a whole save
  // the document's sections are those of the file saved, not of these bytes.
  const std::string_view loaded = FSourceBuffer.View();
  if (FXRefPos < 0 || FSavedWhole || loaded.empty()) return srNoUpdate;
  TAtomicFile file(fileName);
  switch (file.Open(keep)) {
    case afOpened:
      break;
    case afNotReplaceable:
      return srNotReplaceable;
    case afCannotCreate:
      return srNotWritten;
  }
  if (!FSourceBuffer.CopyTo(file.Stream(), loaded.size()))
    return SourceChanged() ? srSourceChanged : srNotWritten;
  // Offsets count from the header, as the file's own do; the update starts on a line of
  // its own, whatever ends the file.
  int64_t base = int64_t(loaded.size()) - FHeaderOffset;
  if (!EndsLine(static_cast<unsigned char>(loaded.back()))) {
    file.Stream().put('\n');
    ++base;
  }
  if (!SaveToStream(file.Stream(), true, base))
    return SourceChanged() ? srSourceChanged : srNotWritten;
  return file.Commit() ? srSaved : srNotWritten;
}

std::string TPDFDocument::SaveToString() {
  std::ostringstream out(std::ios::binary);
  if (!SaveToStream(out, false, 0)) return {};
  return std::move(out).str();
}

bool TPDFDocument::AppendToFile(const std::string& fileName) {
  if (FXRefPos < 0) return false;
  std::fstream file(fileName, std::ios::binary | std::ios::in | std::ios::out);
  if (!file) return false;
  file.seekg(0, std::ios::end);
  const int64_t end = file.tellg();
  if (end <= 0) return false;
  file.seekg(end - 1);
  const int last = file.get();
  if (!file) return false;
  file.seekp(0, std::ios::end);
  // Offsets count from the header, as the file's own do.
  int64_t base = end - FHeaderOffset;
  bool ok = base >= 0;
  // The update starts on a line of its own, whatever ends the file (a "%%EOF" without
  // a line feed would otherwise run into the first object's number).
  if (ok && !EndsLine(last)) {
    file.put('\n');
    ++base;
    ok = bool(file);
  }
  ok = ok && SaveToStream(file, true, base);
  file.close();
  if (ok && !file.fail()) return true;
  // An update cut short would leave a file that no longer ends in a trailer.
  std::error_code ignored;
  std::filesystem::resize_file(fileName, uintmax_t(end), ignored);
  return false;
}

std::string TPDFDocument::AppendToString(int appendMode, const std::string& inputString) {
  std::ostringstream out(std::ios::binary);
  std::string_view before = appendMode == 2 ? std::string_view(inputString) : FSource;
  if (appendMode != 1) out.write(before.data(), std::streamsize(before.size()));
  int64_t base = int64_t(before.size());
  if (!before.empty() && !EndsLine(static_cast<unsigned char>(before.back()))) {
    out.put('\n');
    ++base;
  }
  if (!SaveToStream(out, true, base)) return {};
  return std::move(out).str();
}

}  // namespace tessaly
