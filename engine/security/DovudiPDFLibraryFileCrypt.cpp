#include "security/DovudiPDFLibraryFileCrypt.h"

#include <algorithm>
#include <stdexcept>

#include "core/DovudiPDFLibraryFilterPipeline.h"
#include "core/DovudiPDFLibraryText.h"
#include "security/DovudiPDFLibraryAES.h"
#include "security/DovudiPDFLibraryDigest.h"
#include "platform/SecureRandom.h"

namespace tessaly {

namespace {

int64_t NumberOf(TPDFObject* obj, int64_t fallback) {
  return obj && obj->IsNumeric() ? static_cast<TPDFNumeric*>(obj)->AsInt64() : fallback;
}

TPDFEncryptionStrength ToHandlerStrength(TRevadIZOEncryptionStrength s) {
  switch (s) {
    case ssStd: return esStd;
    case ss128Bit: return es128Bit;
    case ssAES128Bit: return esAES128Bit;
    case ssAES256Bit: return esAES256Bit;
    case ssVariable: return esVariable;
    case ssAES256BitAcroX: return esAES256BitAcroX;
  }
  return es128Bit;
}

}  // namespace

TRevadIZOCrypt::TRevadIZOCrypt(const TRevadIZOEncryption& parm, TRevadIZOEncrypted encrypted, std::string fileID)
    : FEncryption(parm), FEncrypted(encrypted), FFileID(std::move(fileID)) {
  PermKey = parm.P;
  MalformedPermKey = parm.P < 65536u;
  DecodePermKey(parm.P, FPermissions, FExtraPermissions);
}

bool TRevadIZOCrypt::IsAES256() const {
  return FEncryptionStrength == ssAES256Bit || FEncryptionStrength == ssAES256BitAcroX;
}

void TRevadIZOCrypt::DeriveStrength() {
  const TRevadIZOEncryption& e = FEncryption;
  if (e.Algorithm == TRevadIZOAlgorithm::eaAES) {
    if (e.Length == 32) FEncryptionStrength = e.R == 6 ? ssAES256BitAcroX : ssAES256Bit;
    else FEncryptionStrength = ssAES128Bit;
  } else if (e.Length == 40) {
    FEncryptionStrength = ssStd;
  } else if (e.Length > 40 && e.Length < 128) {
    FEncryptionStrength = ssVariable;
  } else {
    FEncryptionStrength = ss128Bit;
  }
}

int32_t TRevadIZOCrypt::KeyLength() const {
  return KeyLengthOf(ToHandlerStrength(FEncryptionStrength), FEncryption.Length);
}

bool TRevadIZOCrypt::Iterated() const { return FEncryptionStrength != ssStd || FEncryption.R > 2; }

bool TRevadIZOCrypt::IsUserPassword(std::u16string_view password) {
  if (!FAccepted) return false;
  DeriveStrength();
  const TRevadIZOEncryption& e = FEncryption;
  if (IsAES256()) {
    std::string pw = PasswordBytes(password, true);
    std::string key;
    if (!CheckAES256Password(e.R, pw, false, e.O, e.U, e.OE, e.UE, key)) return false;
    EncryptionKey = key;
    return true;
  }
  std::string pw = PasswordBytes(password, false);
  uint32_t p = MalformedPermKey ? (PermKey & 0xFFFFu) : PermKey;
  std::string key = ComputeFileKey(pw, e.O, p, FFileID, e.R < 4 || e.EncryptMetadata, KeyLength(), Iterated());
  if (!UserValueMatches(ComputeUserValue(key, FFileID, Iterated()), e.U, KeyLength(), Iterated())) return false;
  EncryptionKey = key;
  return true;
}

bool TRevadIZOCrypt::IsOwnerPassword(std::u16string_view password) {
  if (!FAccepted) return false;
  DeriveStrength();
  const TRevadIZOEncryption& e = FEncryption;
  if (IsAES256()) {
    std::string pw = PasswordBytes(password, true);
    std::string key;
    if (!CheckAES256Password(e.R, pw, true, e.O, e.U, e.OE, e.UE, key)) return false;
    EncryptionKey = key;
    return true;
  }
  std::string pw = PasswordBytes(password, false);
  bool iterated = Iterated() && !(FEncryptionStrength == ssStd && e.R == 2);
  std::string userPadded = RecoverUserPassword(pw, e.O, KeyLength(), iterated);
  if (userPadded.empty()) return false;
  uint32_t p = MalformedPermKey ? (PermKey & 0xFFFFu) : PermKey;
  std::string key = ComputeFileKey(userPadded, e.O, p, FFileID, e.R < 4 || e.EncryptMetadata, KeyLength(), Iterated());
  if (!UserValueMatches(ComputeUserValue(key, FFileID, Iterated()), e.U, KeyLength(), Iterated())) return false;
  EncryptionKey = key;
  return true;
}

bool TRevadIZOCrypt::SetPassword(std::u16string_view password) {
  if (IsUserPassword(password) || IsOwnerPassword(password)) {
    std::u16string marked;
    marked.reserve(password.size() + 1);
    marked.push_back(u'!');
    marked.append(password.data(), password.size());
    FPassword = std::move(marked);
    IndObjEncKey = EncryptionKey;
    return true;
  }
  FPassword.clear();
  IndObjEncKey.clear();
  return false;
}

void TRevadIZOCrypt::SetupEncryption(std::string_view ownerPassword, std::string_view userPassword,
                                     TRevadIZOEncryptionStrength strength, uint8_t perm, uint8_t extraPerm) {
  FOwnerPassword.assign(ownerPassword);
  FUserPassword.assign(userPassword);
  FEncryptionStrength = strength;
  FPermissions = perm & 15;
  FExtraPermissions = extraPerm & 15;
  PermKey = uint32_t(ComputePermKey(FPermissions, FExtraPermissions, ToHandlerStrength(strength)));
  FEncryption = TRevadIZOEncryption();
  FEncryption.P = PermKey;
  if (IsAES256()) {
    int32_t revision = strength == ssAES256BitAcroX ? 6 : 5;
    TAES256Keys keys = ComputeAES256Keys(revision, ownerPassword, userPassword, PermKey);
    FEncryption.Algorithm = TRevadIZOAlgorithm::eaAES;
    FEncryption.R = revision;
    FEncryption.V = 5;
    FEncryption.Length = 32;
    OwnerKey = keys.O;
    UserKey = keys.U;
    OwnerEncKey = keys.OE;
    UserEncKey = keys.UE;
    PermsKey = keys.Perms;
    EncryptionKey = keys.FileKey;
  } else {
    // The input's P decides: below 65536 (always so for an unencrypted input) the new
    // P keeps only its low 16 bits, in the key and in the dictionary alike.
    if (MalformedPermKey) PermKey &= 0xFFFFu;
    FEncryption.P = PermKey;
    FEncryption.Algorithm = strength == ssAES128Bit ? TRevadIZOAlgorithm::eaAES : TRevadIZOAlgorithm::eaRC4;
    FEncryption.R = strength == ssStd ? 2 : strength == ssAES128Bit ? 4 : 3;
    FEncryption.V = strength == ssStd ? 1 : strength == ssAES128Bit ? 4 : 2;
    FEncryption.Length = strength == ssStd ? 40 : 128;
    TRC4Keys keys = ComputeRC4Keys(ownerPassword, userPassword, PermKey, FFileID, KeyLength(), Iterated());
    OwnerKey = keys.O;
    UserKey = keys.U;
    EncryptionKey = keys.FileKey;
  }
  FEncryption.O = OwnerKey;
  FEncryption.U = UserKey;
  FEncryption.OE = OwnerEncKey;
  FEncryption.UE = UserEncKey;
  FEncryption.Perms = PermsKey;
  IndObjEncKey = EncryptionKey;
  FEncrypted = spEncrypted;
  FAccepted = true;
}

std::string TRevadIZOCrypt::ObjectKeyOf(int32_t objNum, int32_t genNum) const {
  if (IsAES256()) return EncryptionKey;
  return ObjectKey(IndObjEncKey, objNum, genNum, FEncryption.Algorithm == TRevadIZOAlgorithm::eaAES);
}

void TRevadIZOCrypt::Walk(TPDFObject& obj, const std::string& key, bool encrypt, int depth) const {
  if (depth > 512) return;
  bool aes = FEncryption.Algorithm == TRevadIZOAlgorithm::eaAES;
  auto crypt = [&](std::string_view data) {
    if (!aes) return RC4Crypt(key, data);
    return encrypt ? AESEncryptWithIV(key, data) : AESDecryptWithIV(key, data);
  };
  switch (obj.SpyType) {
    case 's': {
      TPDFString& s = static_cast<TPDFString&>(obj);
      s.FValue = crypt(s.FValue);
      break;
    }
    case 'A':
      for (TPDFObject* item : static_cast<TPDFArray&>(obj).Items)
        if (item) Walk(*item, key, encrypt, depth + 1);
      break;
    case 'D':
      for (const TPDFDictionary::Entry& e : static_cast<TPDFDictionary&>(obj).Entries)
        if (e.Value) Walk(*e.Value, key, encrypt, depth + 1);
      break;
    case 'S': {
      TPDFStream& stream = static_cast<TPDFStream&>(obj);
      if (!encrypt) {
        std::string type;
        if (TPDFObject* t = stream.Dictionary()->FindValueByKeyName("Type", false); t && t->IsName())
          type = static_cast<TPDFName*>(t)->FValue;
        if (type == "XRef" || (type == "Metadata" && !FEncryption.EncryptMetadata)) break;
      }
      Walk(*stream.Dictionary(), key, encrypt, depth + 1);
      std::string data = crypt(stream.FStream);
      stream.FDictionary->Add("Length", stream.FOwner->NewNumeric(double(data.size())));
      stream.FStream = std::move(data);
      break;
    }
    default:
      break;
  }
}

void TRevadIZOCrypt::CryptObject(TPDFObject& obj, int32_t objNum, int32_t genNum) const {
  std::string key = ObjectKeyOf(objNum, genNum);
  if (!key.empty()) Walk(obj, key, true, 0);
}

void TRevadIZOCrypt::DecryptObject(TPDFObject& obj, int32_t objNum, int32_t genNum) const {
  std::string key = ObjectKeyOf(objNum, genNum);
  if (!key.empty()) Walk(obj, key, false, 0);
}

// ======================================================================= info

TRevadIZOInfo::TRevadIZOInfo(TRevadIZOReader& reader, std::u16string_view initialPassword, bool noBasic)
    : FReader(reader) {
  (void)noBasic;
  TRevadIZOEncryption parm;
  TRevadIZOEncrypted encrypted = spDecrypted;
  bool accepted = false;
  ReadFileEncryption(parm, encrypted, accepted);
  FCrypt = std::make_unique<TRevadIZOCrypt>(parm, encrypted, ReadFileID());
  FCrypt->FAccepted = accepted;
  if (encrypted == spEncrypted) FCrypt->SetPassword(initialPassword);
  FReader.FOnIDChange = [this] { FCrypt->FFileID = ReadFileID(); };
  FReader.FOnObjStreamDecrypt = [this](TPDFStream& stream, int32_t objNum, int32_t genNum) {
    if (FCrypt->FEncrypted == spEncrypted && !FCrypt->IndObjEncKey.empty()) FCrypt->DecryptObject(stream, objNum, genNum);
  };
}

TRevadIZOInfo::~TRevadIZOInfo() {
  FReader.FOnIDChange = nullptr;
  FReader.FOnObjStreamDecrypt = nullptr;
}

std::string TRevadIZOInfo::ReadFileID() {
  if (!FReader.FTrailerDict) return {};
  TPDFObject* id = FReader.FTrailerDict->FindValueByKeyName("ID", false);
  if (id && id->IsIndRef()) id = FReader.GetObject(static_cast<TPDFIndRef*>(id)->ObjNum, nullptr);
  if (!id || !id->IsArray() || static_cast<TPDFArray*>(id)->Count() == 0) return {};
  TPDFObject* first = static_cast<TPDFArray*>(id)->Item(0);
  return first && first->IsString() ? static_cast<TPDFString*>(first)->FValue : std::string();
}

void TRevadIZOInfo::ReadFileEncryption(TRevadIZOEncryption& parm, TRevadIZOEncrypted& encrypted, bool& accepted) {
  accepted = false;
  TPDFDictionary* dict = FReader.FindDict("Encrypt");
  if (!dict) {
    encrypted = spDecrypted;
    return;
  }
  auto resolve = [&](TPDFObject* o) -> TPDFObject* {
    if (o && o->IsIndRef()) return FReader.GetObject(static_cast<TPDFIndRef*>(o)->ObjNum, nullptr);
    return o;
  };
  auto intOf = [&](TPDFDictionary* d, std::string_view key, int32_t fallback) -> int32_t {
    TPDFObject* o = resolve(d->FindValueByKeyName(key, false));
    return o && o->IsNumeric() ? static_cast<TPDFNumeric*>(o)->AsInteger() : fallback;
  };
  auto stringOf = [&](std::string_view key) -> std::string {
    TPDFObject* o = resolve(dict->FindValueByKeyName(key, false));
    return o && o->IsString() ? static_cast<TPDFString*>(o)->FValue : std::string();
  };
  auto nameOf = [&](TPDFDictionary* d, std::string_view key) -> std::string {
    TPDFObject* o = resolve(d->FindValueByKeyName(key, false));
    return o && o->IsName() ? static_cast<TPDFName*>(o)->FValue : std::string();
  };
  int32_t v = intOf(dict, "V", 0);
  int32_t r = intOf(dict, "R", 0);
  encrypted = v != 0 ? spEncrypted : spUnknownEncryption;
  uint32_t p = 0;
  if (TPDFObject* po = resolve(dict->FindValueByKeyName("P", false)); po && po->IsNumeric()) {
    double d = static_cast<TPDFNumeric*>(po)->AsDouble();
    p = d >= 0 ? uint32_t(static_cast<TPDFNumeric*>(po)->AsInt64()) : uint32_t(int32_t(static_cast<TPDFNumeric*>(po)->AsInt64()));
  }
  parm.P = p;
  if (nameOf(dict, "Filter") != "Standard") return;
  auto take = [&] {
    parm.R = r;
    parm.V = v;
    parm.O = stringOf("O");
    parm.U = stringOf("U");
    accepted = true;
  };
  // A missing "Length" counts as 0, which the strength rules read as a 128-bit key
  // (what writers that drop the entry actually used).
  int32_t length = intOf(dict, "Length", 0);
  if ((v == 1 || v == 2) && (r == 2 || r == 3)) {
    take();
    parm.Length = (v == 2 || (v == 1 && r == 3)) ? length : 40;
    parm.Algorithm = TRevadIZOAlgorithm::eaRC4;
    return;
  }
  if (!((v == 4 && r == 4) || (v == 5 && (r == 5 || r == 6)))) return;
  if (nameOf(dict, "StrF") != "StdCF" || nameOf(dict, "StmF") != "StdCF") return;
  TPDFObject* cfObj = resolve(dict->FindValueByKeyName("CF", false));
  TPDFDictionary* cf = cfObj ? cfObj->AsDictionary() : nullptr;
  TPDFObject* stdObj = cf ? resolve(cf->FindValueByKeyName("StdCF", false)) : nullptr;
  TPDFDictionary* stdcf = stdObj ? stdObj->AsDictionary() : nullptr;
  if (!stdcf) return;
  std::string cfm = nameOf(stdcf, "CFM");
  if (v == 4) {
    TPDFObject* em = resolve(dict->FindValueByKeyName("EncryptMetadata", false));
    parm.EncryptMetadata = !(em && em->IsBoolean() && !static_cast<TPDFBoolean*>(em)->FValue);
    if (cfm == "AESV2") {
      take();
      parm.Length = intOf(stdcf, "Length", 128);
      parm.Algorithm = TRevadIZOAlgorithm::eaAES;
    } else if (cfm == "V2") {
      take();
      parm.Length = intOf(stdcf, "Length", 40);
      parm.Algorithm = TRevadIZOAlgorithm::eaRC4;
    }
    return;
  }
  if (cfm != "AESV3") return;
  take();
  parm.OE = stringOf("OE");
  parm.UE = stringOf("UE");
  parm.Perms = stringOf("Perms");
  parm.Length = intOf(stdcf, "Length", 32);
  if (parm.Length == 256) parm.Length = 32;
  parm.Algorithm = TRevadIZOAlgorithm::eaAES;
}

bool TRevadIZOInfo::CheckPassword(std::u16string_view password) {
  return FCrypt->IsUserPassword(password) || FCrypt->IsOwnerPassword(password);
}

bool TRevadIZOInfo::SetPassword(std::u16string_view password) { return FCrypt->SetPassword(password); }

TPDFDictionary* TRevadIZOInfo::Encrypt(std::string_view ownerPassword, std::string_view userPassword,
                                       TRevadIZOEncryptionStrength strength, uint8_t perm, uint8_t extraPerm,
                                       int32_t newObjNum) {
  TRevadIZOCrypt& c = *FCrypt;
  c.SetupEncryption(ownerPassword, userPassword, strength, perm, extraPerm);
  TPDFStructure& s = *FReader.FStructure;
  TPDFDictionary* trailer = FReader.FTrailerDict;
  trailer->Add("Encrypt", s.NewIndirectRef(newObjNum, 0));
  int64_t size = NumberOf(trailer->FindValueByKeyName("Size", false), newObjNum);
  trailer->Add("Size", s.NewNumeric(double(size + 1)));
  TPDFDictionary* d = s.NewDictionary();
  d->Add("Filter", s.NewName("Standard"));
  bool aes256 = c.IsAES256();
  switch (strength) {
    case ssStd:
      d->Add("V", s.NewNumeric(1));
      d->Add("R", s.NewNumeric(2));
      break;
    case ssAES128Bit:
    case ssAES256Bit:
    case ssAES256BitAcroX: {
      d->Add("V", s.NewNumeric(aes256 ? 5 : 4));
      d->Add("R", s.NewNumeric(strength == ssAES128Bit ? 4 : strength == ssAES256Bit ? 5 : 6));
      d->Add("Length", s.NewNumeric(aes256 ? 256 : 128));
      d->Add("StrF", s.NewName("StdCF"));
      d->Add("StmF", s.NewName("StdCF"));
      TPDFDictionary* stdcf = s.NewDictionary();
      stdcf->Add("AuthEvent", s.NewName("DocOpen"));
      stdcf->Add("Length", s.NewNumeric(aes256 ? 32 : 16));
      stdcf->Add("CFM", s.NewName(aes256 ? "AESV3" : "AESV2"));
      TPDFDictionary* cf = s.NewDictionary();
      cf->Add("StdCF", stdcf);
      d->Add("CF", cf);
      break;
    }
    default:
      d->Add("V", s.NewNumeric(2));
      d->Add("R", s.NewNumeric(3));
      d->Add("Length", s.NewNumeric(128));
      break;
  }
  d->Add("O", s.NewString(c.OwnerKey, smHex));
  d->Add("U", s.NewString(c.UserKey, smHex));
  if (aes256) {
    d->Add("OE", s.NewString(c.OwnerEncKey, smHex));
    d->Add("UE", s.NewString(c.UserEncKey, smHex));
    d->Add("Perms", s.NewString(c.PermsKey, smHex));
  }
  d->Add("P", s.NewNumeric(double(int32_t(c.PermKey))));
  return d;
}

}  // namespace tessaly
