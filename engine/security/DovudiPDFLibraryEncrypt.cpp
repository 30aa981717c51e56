#include "security/DovudiPDFLibraryEncrypt.h"

#include <unordered_set>
#include <utility>
#include <vector>

#include "security/DovudiPDFLibraryAES.h"

namespace tessaly {

namespace {

// Streams whose data stays as it is: cross-reference streams always, metadata
// streams when the dictionary says metadata is not encrypted.
bool StreamLeftAlone(TPDFStream* stream, const TPDFObjectCipher& cipher) {
  std::string type = stream->FDictionary ? stream->FDictionary->DictType() : std::string();
  return type == "XRef" || (!cipher.EncryptMetadata && type == "Metadata");
}

// A stream whose first filter is the Identity crypt filter carries plain data
// even in an encrypted file (its dictionary's strings are still encrypted).
bool HasIdentityCryptFilter(TPDFStream* stream) {
  TPDFDictionary* dict = stream->FDictionary;
  if (!dict) return false;
  TPDFObject* filter = dict->FindValueByKeyName("Filter", true);
  TPDFObject* parms = dict->FindValueByKeyName("DecodeParms", true);
  if (filter && filter->IsArray()) {
    filter = static_cast<TPDFArray*>(filter)->Item(0);
    if (filter) filter = filter->Resolve();
    if (parms && parms->IsArray()) {
      parms = static_cast<TPDFArray*>(parms)->Item(0);
      if (parms) parms = parms->Resolve();
    }
  }
  if (!filter || !filter->IsName() || static_cast<TPDFName*>(filter)->FValue != "Crypt")
    return false;
  TPDFDictionary* parmsDict = parms ? parms->AsDictionary() : nullptr;
  TPDFObject* name = parmsDict ? parmsDict->FindValueByKeyName("Name", true) : nullptr;
  return !name || !name->IsName() || static_cast<TPDFName*>(name)->FValue == "Identity";
}

// Undo for one object's temporary encryption while it is written.
struct TOutputRestore {
  std::vector<std::pair<TPDFString*, std::string>> Strings;
  std::vector<std::pair<TPDFStream*, std::string>> Streams;
  struct Length {
    TPDFDictionary* Dict;
    TPDFNumeric* Numeric;  // direct number changed in place, or the temporary one
    double OldNumber;
    TPDFObject* OldValue;  // the value swapped out, none when the number was changed in place
    bool Added;            // the dictionary had no "Length"
  };
  std::vector<Length> Lengths;

  ~TOutputRestore() {
    for (auto it = Lengths.rbegin(); it != Lengths.rend(); ++it) {
      if (!it->OldValue && !it->Added) {
        it->Numeric->FValue = it->OldNumber;
        continue;
      }
      if (it->Added) {
        it->Dict->DeleteEntryByKeyName("Length");
      } else {
        int index = it->Dict->FindIndexByKeyName("Length");
        if (index >= 0) it->Dict->Entries[size_t(index)].Value = it->OldValue;
        it->Numeric->Release();
      }
      it->Numeric->FOwner->RemoveObject(it->Numeric);
    }
    for (auto& [stream, data] : Streams) stream->FStream.swap(data);
    for (auto& [string, value] : Strings) string->FValue.swap(value);
  }
};

// Sets a stream's "Length" to its data size without marking the object changed.
void SetLengthQuietly(TPDFStream* stream, TOutputRestore* restore) {
  TPDFDictionary* dict = stream->FDictionary;
  double size = double(stream->FStream.size());
  int index = dict->FindIndexByKeyName("Length");
  TPDFObject* value = index >= 0 ? dict->Entries[size_t(index)].Value : nullptr;
  if (value && value->IsNumeric()) {
    auto* numeric = static_cast<TPDFNumeric*>(value);
    if (restore) restore->Lengths.push_back({dict, numeric, numeric->FValue, nullptr, false});
    numeric->FValue = size;
    return;
  }
  TPDFNumeric* numeric = stream->FOwner->NewNumeric(size);
  if (index < 0) {
    dict->Add("Length", numeric);
    if (restore) restore->Lengths.push_back({dict, numeric, 0, nullptr, true});
    return;
  }
  numeric->Hold();
  dict->Entries[size_t(index)].Value = numeric;
  if (restore) {
    restore->Lengths.push_back({dict, numeric, 0, value, false});
  } else if (value) {
    value->Release();
    value->FOwner->RemoveObject(value);
  }
}

// Encrypts (or decrypts) every string and stream in one object's tree. With
// `restore`, the plain values are kept there to be put back.
void CryptTree(TPDFObject* root, const TPDFObjectCipher& cipher, const std::string& key,
               bool encrypt, TOutputRestore* restore) {
  bool aes = cipher.Algorithm != eaRC4;
  auto crypt = [&](const std::string& data) {
    if (!aes) return RC4Crypt(key, data);
    return encrypt ? AESEncryptWithIV(key, data) : AESDecryptWithIV(key, data);
  };
  std::vector<TPDFObject*> stack{root};
  std::unordered_set<TPDFObject*> seen;
  while (!stack.empty()) {
    TPDFObject* obj = stack.back();
    stack.pop_back();
    if (!obj || !seen.insert(obj).second) continue;
    switch (obj->SpyType) {
      case 's': {
        auto* string = static_cast<TPDFString*>(obj);
        std::string result = crypt(string->FValue);
        string->FValue.swap(result);
        if (restore) restore->Strings.emplace_back(string, std::move(result));
        break;
      }
      case 'A':
        for (TPDFObject* item : static_cast<TPDFArray*>(obj)->Items) stack.push_back(item);
        break;
      case 'D':
        for (const auto& entry : static_cast<TPDFDictionary*>(obj)->Entries)
          stack.push_back(entry.Value);
        break;
      case 'S': {
        auto* stream = static_cast<TPDFStream*>(obj);
        if (!stream->FDictionary || StreamLeftAlone(stream, cipher)) break;
        stack.push_back(stream->FDictionary);
        if (HasIdentityCryptFilter(stream)) break;
        std::string result = crypt(stream->FStream);
        stream->FStream.swap(result);
        if (restore) restore->Streams.emplace_back(stream, std::move(result));
        if (stream->FStream.size() !=
            (restore ? restore->Streams.back().second.size() : result.size()))
          SetLengthQuietly(stream, restore);
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace

// ============================================================== state

TPDFSecurity* TPDFSecurity::Of(TPDFDocument& doc) {
  return dynamic_cast<TPDFSecurity*>(doc.FCrypt.get());
}

TPDFSecurity& TPDFSecurity::Attach(TPDFDocument& doc) {
  if (TPDFSecurity* existing = Of(doc)) return *existing;
  auto security = std::make_unique<TPDFSecurity>(doc);
  TPDFSecurity& result = *security;
  doc.FCrypt = std::move(security);
  return result;
}

std::string TPDFSecurity::CipherObjectKey(const TPDFObjectCipher& cipher, int32_t objNum,
                                          int32_t genNum) {
  if (objNum == cipher.DictObjNum && objNum != 0) return {};
  if (cipher.Algorithm == eaAES256) return cipher.FileKey;
  if (cipher.FileKey.empty()) return {};
  return ObjectKey(cipher.FileKey, objNum, genNum, cipher.Algorithm == eaAES128);
}

void TPDFSecurity::DecryptRecord(TPDFIndObj& record) {
  // Recoded text and objects from object streams are plain already.
  if (!FSource.Active || record.FRecoded || record.FCompact) return;
  TPDFObject* obj = record.RawObj();
  if (!obj) return;
  std::string key = CipherObjectKey(FSource, record.FObjNum, record.FGenNum);
  if (key.empty()) return;
  CryptTree(obj, FSource, key, false, nullptr);
}

void TPDFSecurity::OutputEncrypted(TPDFIndObj& record, std::string& out) {
  TPDFObject* obj = record.Obj();
  std::string key = FOutput.Active && obj ? CipherObjectKey(FOutput, record.FObjNum, record.FGenNum)
                                          : std::string();
  if (key.empty()) {
    record.OutputTo(out);
    return;
  }
  TOutputRestore restore;
  CryptTree(obj, FOutput, key, true, &restore);
  record.OutputTo(out);
}

// ============================================================== dictionary

void TPDFSecurity::ReadEncryptionDictionary() {
  FEncryption = TPDFEncryption();
  FEncryption.Extracted = true;
  TPDFDictionary* trailer = FDoc.FTrailer;
  TPDFObject* entry = trailer ? trailer->FindValueByKeyName("Encrypt", false) : nullptr;
  FEncryption.DictionaryPresent = entry != nullptr;
  if (!entry) return;
  if (entry->IsIndRef()) FEncryption.DictionaryObjNum = static_cast<TPDFIndRef*>(entry)->ObjNum;
  TPDFObject* value = entry->Resolve();
  TPDFDictionary* dict = value ? value->AsDictionary() : nullptr;
  if (!dict) return;

  auto stringOf = [&](std::string_view key) -> std::string {
    TPDFObject* v = dict->FindValueByKeyName(key, true);
    return v && v->IsString() ? static_cast<TPDFString*>(v)->FValue : std::string();
  };
  auto nameOf = [](TPDFDictionary* d, std::string_view key) -> std::string {
    TPDFObject* v = d ? d->FindValueByKeyName(key, true) : nullptr;
    return v && v->IsName() ? static_cast<TPDFName*>(v)->FValue : std::string();
  };
  std::string filter = nameOf(dict, "Filter");
  int32_t v = dict->IntValue("V", 0);
  int32_t r = dict->IntValue("R", 0);
  int32_t length = dict->IntValue("Length", 40);
  uint32_t p = 0;
  if (TPDFObject* pValue = dict->FindValueByKeyName("P", true); pValue && pValue->IsNumeric()) {
    auto* number = static_cast<TPDFNumeric*>(pValue);
    p = number->FValue >= 0 ? uint32_t(uint64_t(number->AsInt64())) : uint32_t(number->AsInteger());
  }
  // The standard crypt filter of V4 and V5 dictionaries; none unless strings and
  // streams both use "StdCF".
  auto stdCF = [&]() -> TPDFDictionary* {
    if (nameOf(dict, "StrF") != "StdCF" || nameOf(dict, "StmF") != "StdCF") return nullptr;
    TPDFObject* cf = dict->FindValueByKeyName("CF", true);
    TPDFDictionary* cfDict = cf ? cf->AsDictionary() : nullptr;
    TPDFObject* filterDict = cfDict ? cfDict->FindValueByKeyName("StdCF", true) : nullptr;
    return filterDict ? filterDict->AsDictionary() : nullptr;
  };
  auto readMetadataFlag = [&]() {
    TPDFObject* flag = dict->FindValueByKeyName("EncryptMetadata", true);
    if (flag && flag->IsBoolean())
      FEncryption.EncryptMetadata = static_cast<TPDFBoolean*>(flag)->FValue;
  };
  auto take = [&]() {
    FEncryption.R = r;
    FEncryption.V = v;
    FEncryption.O = stringOf("O");
    FEncryption.U = stringOf("U");
    FEncryption.P = p;
  };

  if (filter == "Standard") {
    if ((v == 1 || v == 2) && (r == 2 || r == 3)) {
      take();
      FEncryption.Length = (v == 2 || r == 3) ? length : 40;
      FEncryption.Algorithm = eaRC4;
    } else if (v == 4 && r == 4) {
      readMetadataFlag();
      TPDFDictionary* cf = stdCF();
      std::string method = nameOf(cf, "CFM");
      if (cf && method == "AESV2") {
        take();
        FEncryption.Length = cf->IntValue("Length", 16) * 8;
        FEncryption.Algorithm = eaAES128;
      } else if (cf && method == "V2") {
        take();
        // Without its own length the crypt filter takes the dictionary's: a 40-bit
        // default would refuse the 128-bit files that leave it out.
        FEncryption.Length = cf->Has("Length") ? cf->IntValue("Length", 5) * 8 : length;
        FEncryption.Algorithm = eaRC4;
      }
    } else if (v == 5 && (r == 5 || r == 6)) {
      readMetadataFlag();
      TPDFDictionary* cf = stdCF();
      if (cf && nameOf(cf, "CFM") == "AESV3") {
        take();
        FEncryption.OE = stringOf("OE");
        FEncryption.UE = stringOf("UE");
        FEncryption.Perms = stringOf("Perms");
        FEncryption.Length = cf->IntValue("Length", 16) * 8;
        FEncryption.Algorithm = eaAES256;
      }
    }
  }
  DecodePermKey(p);
}

void TPDFSecurity::DecodePermKey(uint32_t p) {
  PermKey = int32_t(p);
  MalformedPermKey = p < 65536;
  tessaly::DecodePermKey(p, FPermissions, FExtraPermissions);
}

TPDFEncrypted TPDFSecurity::Encrypted() {
  EnsureExtracted();
  if (!FEncryption.DictionaryPresent) return peDecrypted;
  return FEncryption.V != 0 ? peEncrypted : peUnknownEncryption;
}

int32_t TPDFSecurity::EncryptionStrength() {
  EnsureExtracted();
  return FEncryption.Length;
}

int32_t TPDFSecurity::EncryptionAlgorithm() {
  EnsureExtracted();
  return FEncryption.V == 0 ? 0 : int32_t(FEncryption.Algorithm) + 1;
}

bool TPDFSecurity::EncryptionAcroX() {
  EnsureExtracted();
  return FEncryption.V == 5 && FEncryption.R == 6;
}

bool TPDFSecurity::CanDecrypt() {
  return Encrypted() == peEncrypted && (FIsUserPassword || FIsOwnerPassword);
}
bool TPDFSecurity::HasUserPassword() { return Encrypted() == peEncrypted && !FUserPasswordBlank; }
bool TPDFSecurity::HasOwnerPassword() { return Encrypted() == peEncrypted && !FOwnerPasswordBlank; }

// ============================================================== passwords

std::string TPDFSecurity::FileID() {
  TPDFDictionary* trailer = FDoc.FTrailer;
  TPDFObject* id = trailer ? trailer->FindValueByKeyName("ID", true) : nullptr;
  if (!id) return {};
  TPDFArray* array = id->IsArray() ? static_cast<TPDFArray*>(id) : FDoc.GetID();
  TPDFObject* first = array->Item(0);
  if (first) first = first->Resolve();
  return first && first->IsString() ? static_cast<TPDFString*>(first)->FValue : std::string();
}

bool TPDFSecurity::PrepareCheck() {
  EnsureExtracted();
  if (FEncryption.V == 0) return false;
  FEncryptionStrength = StrengthOf(FEncryption.Algorithm, FEncryption.Length, FEncryption.R);
  return true;
}

bool TPDFSecurity::CheckAES256(const std::string& bytes, bool owner) {
  const TPDFEncryption& e = FEncryption;
  std::string key;
  if (!CheckAES256Password(e.R, bytes, owner, e.O, e.U, e.OE, e.UE, key)) return false;
  EncryptionKey = key;
  // The encrypted permissions are authoritative when they disagree with P.
  uint32_t p = 0;
  if (DecodePermsValue(key, e.Perms, p) && p != e.P) {
    FEncryption.P = p;
    DecodePermKey(p);
  }
  return true;
}

bool TPDFSecurity::CheckUserPassword(std::u16string_view password) {
  EnsureExtracted();
  if (!FEncryption.DictionaryPresent) return password.empty();
  if (!PrepareCheck()) return false;
  const TPDFEncryption& e = FEncryption;
  std::string bytes = PasswordBytes(password, e.Algorithm == eaAES256);
  if (e.Algorithm == eaAES256) return CheckAES256(bytes, false);
  FUserPassword = bytes;
  FOwnerPassword.clear();
  OwnerKey = e.O;
  int32_t n = KeyLengthOf(FEncryptionStrength, e.Length);
  bool iterated = FEncryptionStrength != esStd || e.R > 2;
  uint32_t p = uint32_t(PermKey);
  if (MalformedPermKey) p &= 0xFFFF;
  EncryptionKey =
      ComputeFileKey(FUserPassword, OwnerKey, p, FileID(), e.EncryptMetadata, n, iterated);
  UserKey = ComputeUserValue(EncryptionKey, FileID(), iterated);
  return UserValueMatches(UserKey, e.U, n, iterated);
}

bool TPDFSecurity::CheckOwnerPassword(std::u16string_view password) {
  EnsureExtracted();
  if (!FEncryption.DictionaryPresent) return password.empty();
  if (!PrepareCheck()) return false;
  const TPDFEncryption& e = FEncryption;
  std::string bytes = PasswordBytes(password, e.Algorithm == eaAES256);
  if (e.Algorithm == eaAES256) return CheckAES256(bytes, true);
  int32_t n = KeyLengthOf(FEncryptionStrength, e.Length);
  bool iterated = FEncryptionStrength != esStd || e.R > 2;
  std::string recovered = RecoverUserPassword(bytes, e.O, n, iterated);
  if (recovered.empty()) return false;
  FOwnerPassword = bytes;
  FUserPassword = recovered;
  OwnerKey = e.O;
  uint32_t p = uint32_t(PermKey);
  if (MalformedPermKey) p &= 0xFFFF;
  std::string id = FileID();
  EncryptionKey = ComputeFileKey(FUserPassword, OwnerKey, p, id, e.EncryptMetadata, n, iterated);
  UserKey = ComputeUserValue(EncryptionKey, id, iterated);
  return UserValueMatches(UserKey, e.U, n, iterated);
}

TPDFObjectCipher TPDFSecurity::CipherFromRecord() const {
  TPDFObjectCipher cipher;
  cipher.Active = true;
  cipher.Algorithm = FEncryption.Algorithm;
  cipher.FileKey = FEncryption.Algorithm == eaAES256 ? EncryptionKey : IndObjEncKey;
  cipher.DictObjNum = FEncryption.DictionaryObjNum;
  cipher.EncryptMetadata = FEncryption.EncryptMetadata;
  return cipher;
}

TPDFLoadResult TPDFSecurity::CheckPasswords(std::u16string_view password) {
  FEncryption.Extracted = false;
  EnsureExtracted();
  if (!FEncryption.DictionaryPresent) return lrOkay;
  if (FEncryption.V == 0) {
    FDoc.Warn("encryption dictionary not supported by the standard security handler");
    return lrError;
  }
  FUserPasswordBlank = CheckUserPassword(u"");
  FIsUserPassword = FIsOwnerPassword = false;
  FPassword.clear();
  IndObjEncKey.clear();
  std::string acceptedKey;
  if (CheckUserPassword(password)) {
    FIsUserPassword = true;
    FPassword = password;
    IndObjEncKey = acceptedKey = EncryptionKey;
  }
  bool aes256 = FEncryption.Algorithm == eaAES256;
  if ((!aes256 || !password.empty()) && CheckOwnerPassword(password)) {
    FIsOwnerPassword = true;
    FPassword = password;
    IndObjEncKey = acceptedKey = EncryptionKey;
  }
  FOwnerPasswordBlank = FIsUserPassword && FIsOwnerPassword;
  if (!FIsUserPassword && !FIsOwnerPassword) {
    FPassword.clear();
    IndObjEncKey.clear();
    return lrWrongPassword;
  }
  EncryptionKey = acceptedKey;
  FSource = CipherFromRecord();
  FOutput = FSource;
  return lrOkay;
}

// ============================================================== whole document

bool TPDFSecurity::Encrypt(std::string_view owner, std::string_view user, uint8_t extraPerm,
                           uint8_t perm, TPDFEncryptionStrength strength) {
  if (strength == es48Bit) return false;
  if (strength == esVariable)
    strength = es128Bit;  // written as a 128-bit dictionary, so keyed as one
  FOwnerPassword = owner;
  FUserPassword = user;
  FPermissions = perm & 15;
  FExtraPermissions = extraPerm & 15;
  FEncryptionStrength = strength;
  FIsOwnerPassword = true;
  FIsUserPassword = false;
  FUserPasswordBlank = user.empty();
  FOwnerPasswordBlank = owner == user;
  OwnerKey.clear();
  UserKey.clear();
  OwnerEncKey.clear();
  UserEncKey.clear();
  PermsKey.clear();
  PermKey = tessaly::ComputePermKey(FPermissions, FExtraPermissions, strength);
  MalformedPermKey = uint32_t(PermKey) < 65536;

  // The keys depend on the identifier, and a file without one would be
  // decrypted for good the next time it is opened.
  FDoc.GetID();
  std::string id = FileID();
  bool aes256 = strength == esAES256Bit || strength == esAES256BitAcroX;
  TPDFEncryptionAlgorithm algorithm = aes256                    ? eaAES256
                                      : strength == esAES128Bit ? eaAES128
                                                                : eaRC4;
  if (aes256) {
    TAES256Keys keys =
        ComputeAES256Keys(strength == esAES256BitAcroX ? 6 : 5, owner, user, uint32_t(PermKey));
    OwnerKey = keys.O;
    UserKey = keys.U;
    OwnerEncKey = keys.OE;
    UserEncKey = keys.UE;
    PermsKey = keys.Perms;
    EncryptionKey = keys.FileKey;
  } else {
    TRC4Keys keys = ComputeRC4Keys(owner, user, uint32_t(PermKey), id, KeyLengthOf(strength, 128),
                                   strength != esStd);
    OwnerKey = keys.O;
    UserKey = keys.U;
    EncryptionKey = keys.FileKey;
  }
  IndObjEncKey = EncryptionKey;

  TPDFStructure& arena = *FDoc.FStructure;
  TPDFDictionary* dict = arena.NewDictionary();
  auto number = [&](double value) { return arena.NewNumeric(value); };
  auto name = [&](std::string_view value) { return arena.NewName(std::string(value)); };
  dict->Add("Filter", name("Standard"));
  switch (strength) {
    case esStd:
      dict->Add("V", number(1));
      dict->Add("R", number(2));
      break;
    case esAES128Bit:
    case esAES256Bit:
    case esAES256BitAcroX: {
      bool aes128 = strength == esAES128Bit;
      dict->Add("V", number(aes128 ? 4 : 5));
      dict->Add("R", number(aes128 ? 4 : strength == esAES256Bit ? 5 : 6));
      dict->Add("Length", number(aes128 ? 128 : 256));
      dict->Add("StrF", name("StdCF"));
      dict->Add("StmF", name("StdCF"));
      TPDFDictionary* stdCF = arena.NewDictionary();
      stdCF->Add("AuthEvent", name("DocOpen"));
      stdCF->Add("Length", number(aes128 ? 16 : 32));
      stdCF->Add("CFM", name(aes128 ? "AESV2" : "AESV3"));
      TPDFDictionary* cf = arena.NewDictionary();
      cf->Add("StdCF", stdCF);
      dict->Add("CF", cf);
      break;
    }
    default:
      dict->Add("V", number(2));
      dict->Add("R", number(3));
      dict->Add("Length", number(128));
      break;
  }
  dict->Add("O", arena.NewString(OwnerKey, smHex));
  dict->Add("U", arena.NewString(UserKey, smHex));
  if (aes256) {
    dict->Add("OE", arena.NewString(OwnerEncKey, smHex));
    dict->Add("UE", arena.NewString(UserEncKey, smHex));
    dict->Add("Perms", arena.NewString(PermsKey, smHex));
  }
  dict->Add("P", number(double(PermKey)));

  FDoc.FTrailer->DeleteEntryByKeyName("Encrypt");
  TPDFIndRef* ref = arena.NewObjRef(dict);
  if (!ref) return false;
  FDoc.FTrailer->Add("Encrypt", ref);
  FEncryption.Extracted = false;
  FEncryption.DictionaryObjNum = ref->ObjNum;

  FOutput.Active = true;
  FOutput.Algorithm = algorithm;
  FOutput.FileKey = EncryptionKey;
  FOutput.DictObjNum = ref->ObjNum;
  FOutput.EncryptMetadata = true;
  return true;
}

bool TPDFSecurity::Decrypt() {
  if (!CanDecrypt()) return false;
  TPDFObject* entry = FDoc.FTrailer->FindValueByKeyName("Encrypt", false);
  int32_t dictNum = entry && entry->IsIndRef() ? static_cast<TPDFIndRef*>(entry)->ObjNum : 0;
  FDoc.FTrailer->DeleteEntryByKeyName("Encrypt");
  if (dictNum > 0) FDoc.DeleteObject(dictNum);
  // Objects still parse from the encrypted source through the source cipher;
  // only the output goes plain.
  FOutput.Active = false;
  FEncryption.Extracted = false;
  return true;
}

// ============================================================== loading

TPDFLoadResult EngageSecurityHandler(TPDFDocument& doc, std::u16string_view password) {
  auto security = std::make_unique<TPDFSecurity>(doc);
  TPDFLoadResult result = security->CheckPasswords(password);
  if (result != lrOkay) return result;
  TPDFSecurity& state = *security;
  doc.FCrypt = std::move(security);
  // Anything parsed while the keys were unknown was left encrypted: decrypt it on next use.
  for (const auto& record : doc.FIndObjList) {
    if (record->FDecoded && record->FDecrypted && !record->FCompact && !record->FRecoded &&
        record->FObjNum != state.FSource.DictObjNum)
      record->FDecrypted = false;
  }
  TPDFObject* id = doc.FTrailer ? doc.FTrailer->FindValueByKeyName("ID", true) : nullptr;
  if (!id) {
    // Without an identifier the document cannot be written again with the same
    // keys: it is taken as decrypted and gets an identifier of its own.
    state.Decrypt();
    doc.GetID();
  }
  return lrOkay;
}

}  // namespace tessaly
