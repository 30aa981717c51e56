#include "security/DovudiPDFLibrarySecurityHandler.h"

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

}  // namespace

TPDFCryptRestore::~TPDFCryptRestore() {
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

// Sets a stream's "Length" to its data size without marking the object changed.
void SetLengthQuietly(TPDFStream* stream, TPDFCryptRestore* restore) {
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
void CryptObjectTree(TPDFObject* root, const TPDFObjectCipher& cipher, const std::string& key, bool encrypt,
                     TPDFCryptRestore* restore) {
  bool aes = cipher.Algorithm != eaRC4;
  // Over the data's own buffer; the plain value is copied only when it is to be put back.
  auto crypt = [&](std::string& data) {
    if (!aes) return RC4CryptInPlace(key, data);
    return encrypt ? AESEncryptWithIVInPlace(key, data) : AESDecryptWithIVInPlace(key, data);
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
        if (restore) restore->Strings.emplace_back(string, string->FValue);
        crypt(string->FValue);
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
        const size_t plainSize = stream->FStream.size();
        if (restore) restore->Streams.emplace_back(stream, stream->FStream);
        crypt(stream->FStream);
        if (stream->FStream.size() != plainSize) SetLengthQuietly(stream, restore);
        break;
      }
      default:
        break;
    }
  }
}

// ============================================================== handler

TPDFSecurityHandler::TPDFSecurityHandler() = default;
TPDFSecurityHandler::~TPDFSecurityHandler() = default;

std::string TPDFSecurityHandler::CipherObjectKey(const TPDFObjectCipher& cipher, int32_t objNum, int32_t genNum) {
  if (objNum == cipher.DictObjNum && objNum != 0) return {};
  if (cipher.Algorithm == eaAES256) return cipher.FileKey;
  if (cipher.FileKey.empty()) return {};
  return ObjectKey(cipher.FileKey, objNum, genNum, cipher.Algorithm == eaAES128);
}

void TPDFSecurityHandler::DecryptObject(TPDFObject& obj, int32_t objNum, int32_t genNum) const {
  if (!FSource.Active) return;
  std::string key = CipherObjectKey(FSource, objNum, genNum);
  if (!key.empty()) CryptObjectTree(&obj, FSource, key, false, nullptr);
}

void TPDFSecurityHandler::EncryptObject(TPDFObject& obj, int32_t objNum, int32_t genNum,
                                        TPDFCryptRestore* restore) const {
  if (!FOutput.Active) return;
  std::string key = CipherObjectKey(FOutput, objNum, genNum);
  if (!key.empty()) CryptObjectTree(&obj, FOutput, key, true, restore);
}

// ---------------------------------------------------------------- dictionary

void TPDFSecurityHandler::ReadDictionary(TPDFDictionary* dict, int32_t dictObjNum) {
  FEncryption = TPDFEncryption();
  FEncryption.Extracted = true;
  FEncryption.DictionaryPresent = dict != nullptr;
  FEncryption.DictionaryObjNum = dictObjNum;
  if (!dict) {
    DecodePermKey(0);  // a file in clear has no P: the rules for a P below 65536 apply
    return;
  }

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
  // Writers that leave Length out of a revision 3 dictionary used 128-bit keys.
  int32_t length = dict->Has("Length") ? dict->IntValue("Length", 40) : (r >= 3 ? 128 : 40);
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
    if (flag && flag->IsBoolean()) FEncryption.EncryptMetadata = static_cast<TPDFBoolean*>(flag)->FValue;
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
        FEncryption.Length = 256;
        FEncryption.Algorithm = eaAES256;
      }
    }
  }
  DecodePermKey(p);
}

void TPDFSecurityHandler::DecodePermKey(uint32_t p) {
  PermKey = int32_t(p);
  MalformedPermKey = p < 65536;
  tessaly::DecodePermKey(p, FPermissions, FExtraPermissions);
}

TPDFEncrypted TPDFSecurityHandler::EncryptedState() const {
  if (!FEncryption.DictionaryPresent) return peDecrypted;
  return FEncryption.V != 0 ? peEncrypted : peUnknownEncryption;
}

// ---------------------------------------------------------------- passwords

bool TPDFSecurityHandler::PrepareCheck() {
  if (FEncryption.V == 0) return false;
  FEncryptionStrength = StrengthOf(FEncryption.Algorithm, FEncryption.Length, FEncryption.R);
  return true;
}

bool TPDFSecurityHandler::CheckAES256(const std::string& bytes, bool owner) {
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

bool TPDFSecurityHandler::CheckUserPassword(std::u16string_view password) {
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
  EncryptionKey = ComputeFileKey(FUserPassword, OwnerKey, p, FFileID, e.EncryptMetadata, n, iterated);
  UserKey = ComputeUserValue(EncryptionKey, FFileID, iterated);
  return UserValueMatches(UserKey, e.U, n, iterated);
}

bool TPDFSecurityHandler::CheckOwnerPassword(std::u16string_view password) {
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
  EncryptionKey = ComputeFileKey(FUserPassword, OwnerKey, p, FFileID, e.EncryptMetadata, n, iterated);
  UserKey = ComputeUserValue(EncryptionKey, FFileID, iterated);
  return UserValueMatches(UserKey, e.U, n, iterated);
}

TPDFObjectCipher TPDFSecurityHandler::CipherFromRecord() const {
  TPDFObjectCipher cipher;
  cipher.Active = true;
  cipher.Algorithm = FEncryption.Algorithm;
  cipher.FileKey = FEncryption.Algorithm == eaAES256 ? EncryptionKey : IndObjEncKey;
  cipher.DictObjNum = FEncryption.DictionaryObjNum;
  cipher.EncryptMetadata = FEncryption.EncryptMetadata;
  return cipher;
}

TPDFLoadResult TPDFSecurityHandler::CheckPasswords(std::u16string_view password) {
  if (!FEncryption.DictionaryPresent) return lrOkay;
  if (FEncryption.V == 0) return lrError;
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

// ---------------------------------------------------------------- new keys

TPDFDictionary* TPDFSecurityHandler::SetupEncryption(std::string_view owner, std::string_view user, uint8_t perm,
                                                     uint8_t extraPerm, TPDFEncryptionStrength strength,
                                                     bool lowPermissionBits, TPDFStructure& arena) {
  if (strength == es48Bit) return nullptr;
  if (strength == esVariable) strength = es128Bit;  // written as a 128-bit dictionary, so keyed as one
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
  const bool aes256 = strength == esAES256Bit || strength == esAES256BitAcroX;
  PermKey = tessaly::ComputePermKey(FPermissions, FExtraPermissions, strength);
  if (lowPermissionBits && !aes256) PermKey &= 0xFFFF;
  MalformedPermKey = uint32_t(PermKey) < 65536;

  const TPDFEncryptionAlgorithm algorithm = aes256 ? eaAES256 : strength == esAES128Bit ? eaAES128 : eaRC4;
  if (aes256) {
    TAES256Keys keys = ComputeAES256Keys(strength == esAES256BitAcroX ? 6 : 5, owner, user, uint32_t(PermKey));
    OwnerKey = keys.O;
    UserKey = keys.U;
    OwnerEncKey = keys.OE;
    UserEncKey = keys.UE;
    PermsKey = keys.Perms;
    EncryptionKey = keys.FileKey;
  } else {
    TRC4Keys keys = ComputeRC4Keys(owner, user, uint32_t(PermKey), FFileID, KeyLengthOf(strength, 128),
                                   strength != esStd);
    OwnerKey = keys.O;
    UserKey = keys.U;
    EncryptionKey = keys.FileKey;
  }
  IndObjEncKey = EncryptionKey;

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

  FOutput = TPDFObjectCipher();
  FOutput.Active = true;
  FOutput.Algorithm = algorithm;
  FOutput.FileKey = EncryptionKey;
  FOutput.EncryptMetadata = true;
  return dict;
}

}  // namespace tessaly
