#include "signing/DovudiPDFLibraryDss.h"

#include <array>
#include <vector>

#include "core/DovudiPDFLibraryFilters.h"
#include "platform/Sha1Digest.h"

namespace tessaly {

namespace {

// Fields looked at while searching the newest signature, and the levels of Kids.
constexpr size_t kMaxFields = 100000;
constexpr int kMaxDepth = 64;

std::string UpperHex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The dictionary under `key` of `owner` (whose object is `ownerNum`), direct or through a
// reference, made when absent; `changed` is the object to register as changed.
TPDFDictionary* SubDictionary(TRevadIZODocument& doc, TPDFDictionary& owner, int32_t ownerNum,
                              std::string_view key, int32_t& changed) {
  TPDFObject* value = owner.FindValueByKeyName(key, false);
  if (value && value->IsIndRef()) {
    TPDFObject* target = doc.Read(value->AsIndRef()->ObjNum);
    if (target && target->IsDictionary()) {
      changed = value->AsIndRef()->ObjNum;
      return target->AsDictionary();
    }
  } else if (value && value->IsDictionary()) {
    changed = ownerNum;
    return value->AsDictionary();
  }
  TPDFDictionary* made = doc.Store().NewDictionary();
  owner.Add(key, made);
  changed = ownerNum;
  return made;
}

// The same for an array.
TPDFArray* SubArray(TRevadIZODocument& doc, TPDFDictionary& owner, int32_t ownerNum,
                    std::string_view key, int32_t& changed) {
  TPDFObject* value = owner.FindValueByKeyName(key, false);
  if (value && value->IsIndRef()) {
    TPDFObject* target = doc.Read(value->AsIndRef()->ObjNum);
    if (target && target->IsArray()) {
      changed = value->AsIndRef()->ObjNum;
      return target->AsArray();
    }
  } else if (value && value->IsArray()) {
    changed = ownerNum;
    return value->AsArray();
  }
  TPDFArray* made = doc.Store().NewArray();
  owner.Add(key, made);
  changed = ownerNum;
  return made;
}

}  // namespace

void AddToSecurityStore(TRevadIZODocument& doc, const TValidationMaterial& material,
                        std::string_view contents) {
  TPDFStructure& s = doc.Store();
  // The store as an object of its own, so later updates change it alone.
  TPDFDictionary* dss = nullptr;
  int32_t dssNum = 0;
  TPDFObject* existing = doc.FRootDict->FindValueByKeyName("DSS", false);
  if (existing && existing->IsIndRef()) {
    TPDFObject* target = doc.Read(existing->AsIndRef()->ObjNum);
    if (target && target->IsDictionary()) {
      dss = target->AsDictionary();
      dssNum = existing->AsIndRef()->ObjNum;
    }
  }
  if (!dss) {
    dss = existing && existing->IsDictionary() ? s.Decode(existing->Output())->AsDictionary()
                                               : nullptr;
    if (!dss) dss = s.NewDictionary();
    dssNum = doc.Add(dss)->ObjNum;
    doc.FRootDict->Add("DSS", s.NewIndirectRef(dssNum, 0));
    doc.Change(doc.FRootRef->ObjNum);
  }
  doc.Change(dssNum);

  int32_t vriOwner = 0;
  TPDFDictionary* vri = SubDictionary(doc, *dss, dssNum, "VRI", vriOwner);
  doc.Change(vriOwner);
  TSha1Digest keyDigest;
  keyDigest.Update(contents);
  TPDFDictionary* entry = s.NewDictionary();
  vri->Add(UpperHex(keyDigest.Final()), entry);

  struct Kind {
    const char* StoreKey;
    const char* EntryKey;
    const std::vector<std::string>* Items;
  };
  for (const Kind& kind :
       {Kind{"Certs", "Cert", &material.Certificates}, Kind{"CRLs", "CRL", &material.Crls},
        Kind{"OCSPs", "OCSP", &material.OcspResponses}}) {
    if (kind.Items->empty()) continue;
    int32_t arrayOwner = 0;
    TPDFArray* all = SubArray(doc, *dss, dssNum, kind.StoreKey, arrayOwner);
    doc.Change(arrayOwner);
    TPDFArray* mine = s.NewArray();
    for (const std::string& der : *kind.Items) {
      const int32_t num = doc.Add(s.NewStream(der, true))->ObjNum;
      all->Add(s.NewIndirectRef(num, 0));
      mine->Add(s.NewIndirectRef(num, 0));
    }
    entry->Add(kind.EntryKey, mine);
  }
}

std::string NewestSignatureContents(TRevadIZODocument& doc, TPDFByteSource& source) {
  if (!doc.FAcroFormDict) return {};
  TPDFObject* fields = doc.FAcroFormDict->FindValueByKeyName("Fields");
  if (!fields || !fields->IsArray()) return {};
  std::array<int64_t, 4> best{0, 0, 0, -1};
  struct Pending {
    TPDFObject* Field;
    int Depth;
  };
  std::vector<Pending> pending;
  for (size_t i = 0; i < fields->AsArray()->Count(); ++i)
    pending.push_back({fields->AsArray()->Item(i), 0});
  size_t seen = 0;
  while (!pending.empty() && ++seen <= kMaxFields) {
    const Pending next = pending.back();
    pending.pop_back();
    TPDFObject* resolved = next.Field ? next.Field->Resolve() : nullptr;
    TPDFDictionary* field = resolved ? resolved->AsDictionary() : nullptr;
    if (!field) continue;
    TPDFObject* kids = field->FindValueByKeyName("Kids");
    if (kids && kids->IsArray() && next.Depth < kMaxDepth)
      for (size_t i = 0; i < kids->AsArray()->Count(); ++i)
        pending.push_back({kids->AsArray()->Item(i), next.Depth + 1});
    TPDFObject* value = field->FindValueByKeyName("V");
    TPDFDictionary* signature = value ? value->AsDictionary() : nullptr;
    TPDFObject* ranges = signature ? signature->FindValueByKeyName("ByteRange") : nullptr;
    TPDFArray* r = ranges ? ranges->AsArray() : nullptr;
    if (!r || r->Count() != 4 || !r->AllItemsNumeric()) continue;
    std::array<int64_t, 4> numbers{};
    for (size_t i = 0; i < 4; ++i) numbers[i] = int64_t(r->Item(i)->AsNumeric()->AsDouble());
    if (numbers[2] + numbers[3] > best[2] + best[3]) best = numbers;
  }
  // The value between the angle brackets that the ranges leave out.
  const int64_t start = best[1] + 1, end = best[2] - 1;
  if (best[3] < 0 || start < 1 || end <= start || end > source.Size()) return {};
  const std::string_view hex = source.Read(start, size_t(end - start));
  if (hex.size() != size_t(end - start)) return {};
  // Only hexadecimal digits are written there; anything else is no signature value.
  if (hex.find_first_not_of("0123456789ABCDEFabcdef") != std::string_view::npos) return {};
  return ASCIIHexDecode(hex);
}

std::string AppendSecurityStoreUpdate(TPDFByteSource& signedFile, const std::u16string& password,
                                      const TPDFLimits& limits, const TValidationMaterial& material,
                                      std::string_view contents, std::ostream& out) {
  TRevadIZOReader reader(signedFile, limits);
  if (reader.FErrorCode != ecNone || reader.Repaired())
    return "the signed file cannot be read back";
  TRevadIZOInfo info(reader, password);
  if (info.Encrypted() == peUnknownEncryption)
    return "the signed file's encryption is not supported";
  if (info.Encrypted() == peEncrypted) {
    if (!info.CheckPassword(password)) return "the signed file does not open with the password";
    info.SetPassword(password);
  }
  TRevadIZODocument doc(reader, info, limits);
  if (!doc.FindRoot()) return "the signed file has no catalog";
  AddToSecurityStore(doc, material, contents);
  const int64_t size = signedFile.Size();
  const std::string_view last = size > 0 ? signedFile.Read(size - 1, 1) : std::string_view();
  const std::string separator = !last.empty() && last[0] != '\n' && last[0] != '\r' ? "\n" : "";
  const std::string update = doc.Write(size + int64_t(separator.size()));
  out << separator;
  out.write(update.data(), std::streamsize(update.size()));
  out.flush();
  return out ? std::string() : "the validation data cannot be written";
}

}  // namespace tessaly
