// Document information: the information dictionary, the facade's key table and the
// document's side of the XMP packet.
#include "metadata/DovudiPDFLibraryInfo.h"

#include <array>
#include <functional>
#include <memory>
#include <utility>

#include "core/DovudiPDFLibraryDocument.h"
#include "core/DovudiPDFLibraryFilterPipeline.h"
#include "core/DovudiPDFLibraryText.h"

namespace tessaly {

namespace {

// Keys that custom access refuses and that GetInfoKeys leaves out; matched as substrings,
// so parts of a key ("Auth") count too.
constexpr std::string_view kTextKeys = "/Author/Title/Subject/Keywords/Creator/Producer/";
constexpr std::string_view kStandardKeys =
    "/Author/Title/Subject/Keywords/Creator/Producer/CreationDate/ModDate";
constexpr std::string_view kDCSubjectKey = "dc:subject";

bool ListedIn(std::string_view list, std::string_view key) {
  std::string probe = "/";
  probe += key;
  return list.find(probe) != std::string_view::npos;
}

// Entry key of the facade indexes 1 to 8.
constexpr std::array<std::string_view, 9> kEntryOfIndex = {
    "", "Author", "Title", "Subject", "Keywords", "Creator", "Producer", "CreationDate", "ModDate"};

constexpr std::array<std::u16string_view, 8> kVersions = {u"1.0", u"1.1", u"1.2", u"1.3",
                                                          u"1.4", u"1.5", u"1.6", u"1.7"};

// The document carries an encryption dictionary (a document opened with a password and not
// decrypted, or encrypted in memory).
bool CarriesEncryption(const TPDFDocument& doc) {
  return doc.FTrailer && doc.FTrailer->Has("Encrypt");
}

bool IsNameObject(TPDFObject* value, std::string_view name) {
  return value && value->IsName() && static_cast<TPDFName*>(value)->FValue == name;
}

// A metadata stream decoded under the metadata bound. Packets are small, so one that
// decodes to more is refused whole (empty) rather than read in part; a compressed bomb
// in the packet then costs no more than the bound.
std::string DecodeMetadataStream(TPDFDocument& doc, const TPDFStream& stream) {
  const uint64_t limit = stream.FOwner->Limits.MaxDecodedMetadataSize;
  bool cut = false;
  std::string data = DecodeStreamData(stream, nullptr, &cut, limit);
  if (!cut && data.size() <= limit) return data;
  doc.Warn("metadata stream larger than " + std::to_string(limit) + " bytes not read");
  return {};
}

// The bytes of an entry of info: a string's bytes, a stream's decoded data, else nothing.
std::string EntryBytes(TPDFDocument& doc, TPDFDictionary& info, std::string_view key) {
  TPDFObject* value = info.FindValueByKeyName(key, true);
  if (!value) return {};
  if (value->IsString()) return static_cast<TPDFString*>(value)->FValue;
  if (value->IsStream()) return DecodeMetadataStream(doc, *static_cast<TPDFStream*>(value));
  return {};
}

}  // namespace

TPDFDocumentInfo::TPDFDocumentInfo(TPDFDocument& doc) : FDoc(doc) {}

TPDFDocumentInfo::~TPDFDocumentInfo() = default;

TPDFDictionary* TPDFDocumentInfo::Dict() { return FDoc.InfoDict(true); }

// ------------------------------------------------------------------ keyed access

std::u16string TPDFDocumentInfo::GetInformation(int32_t key, int32_t& errorCode) {
  errorCode = 0;
  if (key == ixVersion) {
    std::u16string out;
    out.reserve(FDoc.FVersion.size());
    for (unsigned char c : FDoc.FVersion) out.push_back(c > 126 ? u'\uFFFD' : char16_t(c));
    return out;
  }
  if (key < ixAuthor || key > ixModDate) return {};
  std::u16string value = GetInfo(kEntryOfIndex[size_t(key)]);
  if (key == ixCreationDate || key == ixModDate) {
    std::u16string completed;
    if (!CompletePDFDate(value, completed)) {
      errorCode = kInfoErrorBadDate;
      return {};
    }
    return completed;
  }
  return value;
}

int32_t TPDFDocumentInfo::SetInformation(int32_t key, std::u16string_view value,
                                         int32_t& errorCode) {
  errorCode = 0;
  if (key < ixVersion || key > ixDCSubject) {
    errorCode = kInfoErrorUnknownKey;
    return 0;
  }
  if (key == ixDCSubject) {
    SetInfo(kDCSubjectKey, value, smString);
    return 1;
  }
  if (key == ixVersion) {
    for (std::u16string_view version : kVersions) {
      if (value == version) {
        FDoc.FVersion = WideToAnsi(value);
        break;
      }
    }
  } else {
    if (key == ixModDate) FDoc.FUserModDate = true;
    SetInfo(kEntryOfIndex[size_t(key)], value, smString);
  }
  // A value that is stored but reads back differently (a partial date, a refused version,
  // text that had to be repaired) counts as not set.
  return GetInformation(key, errorCode) == value ? 1 : 0;
}

std::u16string TPDFDocumentInfo::GetCustomInformation(std::u16string_view key) {
  const std::string name = WideToAnsi(key);
  if (ListedIn(kTextKeys, name)) return {};
  return GetInfo(name);
}

int32_t TPDFDocumentInfo::SetCustomInformation(std::u16string_view key, std::u16string_view value) {
  const std::string name = WideToAnsi(key);
  if (ListedIn(kTextKeys, name)) return 0;
  SetInfo(name, value, smString);
  return 1;
}

int32_t TPDFDocumentInfo::RemoveCustomInformation(std::u16string_view key) {
  RemoveInfo(WideToAnsi(key));
  return 1;
}

// ------------------------------------------------------------------ entries

std::u16string TPDFDocumentInfo::GetInfo(std::string_view key) {
  return DecodeTextString(GetRawInfo(key));
}

std::string TPDFDocumentInfo::GetRawInfo(std::string_view key) {
  return EntryBytes(FDoc, *Dict(), key);
}

void TPDFDocumentInfo::SetInfo(std::string_view key, std::u16string_view value,
                               TPDFStorageMode mode) {
  EnsurePacket();
  if (key != kDCSubjectKey) SetRawInfo(key, EncodeTextString(value), mode);
  FMetadata.ForwardInfo(*this, key, value);
}

void TPDFDocumentInfo::SetRawInfo(std::string_view key, std::string value,
                                  TPDFStorageMode /*mode*/) {
  TPDFDictionary* info = Dict();
  TPDFObject* old = info->FindValueByKeyName(key, true);
  if (old && old->IsString()) {
    // The string keeps its identity and its form (hexadecimal stays hexadecimal).
    static_cast<TPDFString*>(old)->SetTo(std::move(value));
    return;
  }
  if (old && old->IsStream()) static_cast<TPDFStream*>(old)->SetStream(std::string());
  info->Add(key, FDoc.FStructure->NewString(std::move(value), smLiteral));
}

void TPDFDocumentInfo::RemoveInfo(std::string_view key) {
  if (CarriesEncryption(FDoc)) return;
  TPDFDictionary* info = Dict();
  TPDFObject* old = info->FindValueByKeyName(key, true);
  if (old && old->IsStream()) static_cast<TPDFStream*>(old)->SetStream(std::string());
  info->DeleteEntryByKeyName(key);
}

std::string TPDFDocumentInfo::GetInfoKeys() {
  std::string out;
  for (const TPDFDictionary::Entry& entry : Dict()->Entries) {
    const std::string& name = entry.Key->FValue;
    if (ListedIn(kStandardKeys, name)) continue;
    if (!out.empty()) out += ',';
    out += '"';
    out += name;
    out += '"';
  }
  return out;
}

// ------------------------------------------------------------------ saving

void TPDFDocumentInfo::StampModDate() {
  if (FDoc.FUserModDate) return;
  SetInfo("ModDate", CurrentPDFDate(), smString);
}

void TPDFDocumentInfo::SetBlankDocumentInfo(std::u16string_view banner) {
  const std::u16string now = CurrentPDFDate();
  SetInfo("Producer", banner, smString);
  SetInfo("Creator", banner, smString);
  SetInfo("CreationDate", now, smString);
  SetInfo("ModDate", now, smString);
}

void TPDFDocumentInfo::BeforeSave() {
  if (!FMetadata.HasPacket() || FKeepStoredStream) return;
  FMetadata.SyncBeforeSave(*this);
}

// ------------------------------------------------------------------ XMP

void TPDFDocumentInfo::EnsurePacket() {
  if (FMetadata.HasPacket()) return;
  FKeepStoredStream = false;
  if (const TPDFStream* stream = StoredMetadataStream()) {
    // Data that no filter undoes would read as "no packet" and be replaced by a fresh one.
    FKeepStoredStream = !stream->FStream.empty() && DecodeMetadataStream(FDoc, *stream).empty();
  }
  const bool fresh = !FKeepStoredStream && GetMetadata().empty();
  TDovudiPDFLibraryXMP& packet = FMetadata.Packet(*this);
  // A new packet starts from what the information dictionary holds already, so that the
  // two agree from the first save on, not only on the entries set afterwards. Looking
  // does not make a dictionary.
  TPDFDictionary* info = FDoc.InfoDict(false);
  if (!fresh || !info) return;
  for (size_t index = ixAuthor; index <= ixModDate; ++index) {
    const std::string_view key = kEntryOfIndex[index];
    packet.SetInfoProperty(key, DecodeTextString(EntryBytes(FDoc, *info, key)));
  }
}

void TPDFDocumentInfo::SetMetadata(std::string_view newXMP) {
  FMetadata.SetMetadata(*this, newXMP);
  // The caller's text replaced whatever was stored.
  FKeepStoredStream = false;
}

int32_t TPDFDocumentInfo::SetXMPInformation(std::u16string_view key, std::u16string_view value,
                                            std::u16string_view delimiter) {
  EnsurePacket();
  return FMetadata.SetXMPInformation(*this, key, value, delimiter);
}

std::u16string TPDFDocumentInfo::GetXMPInformation(std::u16string_view key,
                                                   std::u16string_view delimiter) {
  EnsurePacket();
  return FMetadata.GetXMPInformation(*this, key, delimiter);
}

TPDFStream* TPDFDocumentInfo::StoredMetadataStream() {
  if (!FDoc.FTrailer) return nullptr;
  TPDFObject* rootValue = FDoc.FTrailer->FindValueByKeyName("Root", true);
  TPDFDictionary* root = rootValue ? rootValue->AsDictionary() : nullptr;
  TPDFObject* value = root ? root->FindValueByKeyName("Metadata", true) : nullptr;
  return value && value->IsStream() ? static_cast<TPDFStream*>(value) : nullptr;
}

std::string TPDFDocumentInfo::GetMetadata() {
  const TPDFStream* stream = StoredMetadataStream();
  if (!stream) return {};
  TPDFDictionary* dict = stream->Dictionary();
  if (!dict || dict->DictType() != "Metadata") return {};
  TPDFObject* subtype = dict->FindValueByKeyName("Subtype", true);
  if (!subtype) subtype = dict->FindValueByKeyName("SubType", true);
  if (!IsNameObject(subtype, "XML")) return {};
  return DecodeMetadataStream(FDoc, *stream);
}

bool TPDFDocumentInfo::StoreMetadataStream(std::string_view xmp) {
  // An encrypted document gets its packet too: the writer encrypts the stream with the rest
  // (or leaves it plain when the encryption dictionary keeps metadata in clear, which the
  // /Type /Metadata set here tells it).
  TPDFDictionary* root = FDoc.RootDict();
  if (!root) return false;
  TPDFStructure& arena = *FDoc.FStructure;
  TPDFObject* value = root->FindValueByKeyName("Metadata", true);
  TPDFStream* stream = value && value->IsStream() ? static_cast<TPDFStream*>(value) : nullptr;
  if (!stream) {
    stream = arena.NewStream();
    root->Add("Metadata", FDoc.NewObjRef(stream));
  }
  TPDFDictionary* dict = stream->Dictionary();
  dict->Add("Type", arena.NewCommonName("Metadata"));
  dict->Add("Subtype", arena.NewCommonName("XML"));
  // Plain data: parameters of a filter that is gone would only confuse readers.
  dict->DeleteEntryByKeyName("DecodeParms");
  stream->SetTo(xmp, false);
  return true;
}

// ------------------------------------------------------------------

namespace {

// The save hook that DocumentInfo installs, after any hook that was there before. A named type
// so that a document is hooked once even when its information object is made again.
struct TInfoSaveHook {
  std::function<void(TPDFDocument&)> Previous;
  void operator()(TPDFDocument& saved) const {
    if (Previous) Previous(saved);
    if (auto* info = dynamic_cast<TPDFDocumentInfo*>(saved.FInfo.get())) info->BeforeSave();
  }
};

}  // namespace

TPDFDocumentInfo& DocumentInfo(TPDFDocument& doc) {
  auto* info = dynamic_cast<TPDFDocumentInfo*>(doc.FInfo.get());
  if (!info) {
    auto made = std::make_unique<TPDFDocumentInfo>(doc);
    info = made.get();
    doc.FInfo = std::move(made);
    if (!doc.FOnBeforeSave.target<TInfoSaveHook>())
      doc.FOnBeforeSave = TInfoSaveHook{std::move(doc.FOnBeforeSave)};
  }
  return *info;
}

}  // namespace tessaly
