#include "security/DovudiPDFLibraryFileCrypt.h"

namespace tessaly {

TRevadIZOInfo::TRevadIZOInfo(TRevadIZOReader& reader, std::u16string_view initialPassword)
    : FReader(reader) {
  TPDFIndRef* ref = FReader.FindDictRef("Encrypt");
  TPDFDictionary* dict = FReader.FindDict("Encrypt");
  // A dictionary named but unreadable still marks the file as encrypted.
  if (!dict && FReader.FTrailerDict && FReader.FTrailerDict->Has("Encrypt"))
    FHandler.ReadUnreadableDictionary();
  else
    FHandler.ReadDictionary(dict, ref ? ref->ObjNum : 0);
  FHandler.SetFileID(ReadFileID());
  if (FHandler.EncryptedState() == peEncrypted) SetPassword(initialPassword);
  FReader.FOnIDChange = [this] { FHandler.SetFileID(ReadFileID()); };
  FReader.FOnObjStreamDecrypt = [this](TPDFStream& stream, int32_t objNum, int32_t genNum) {
    FHandler.DecryptObject(stream, objNum, genNum);
  };
  if (FHandler.EncryptedState() == peDecrypted) FReader.RecoverCompressedObjects();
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

bool TRevadIZOInfo::CheckPassword(std::u16string_view password) {
  // Checks on a copy of the dictionary's state, so that the keys in use stay.
  TPDFSecurityHandler probe;
  probe.FEncryption = FHandler.FEncryption;
  probe.DecodePermKey(FHandler.FEncryption.P);
  probe.SetFileID(FHandler.FFileID);
  if (probe.CheckUserPassword(password)) return true;
  // As when opening a document, an empty password never counts as an AES-256 owner's.
  const bool aes256 = FHandler.FEncryption.Algorithm == eaAES256;
  return (!aes256 || !password.empty()) && probe.CheckOwnerPassword(password);
}

bool TRevadIZOInfo::SetPassword(std::u16string_view password) {
  if (FHandler.CheckPasswords(password) != lrOkay) return false;
  // The keys are known: a rebuilt file's object streams can be read now.
  if (FReader.FOnObjStreamDecrypt) FReader.RecoverCompressedObjects();
  return true;
}

TPDFDictionary* TRevadIZOInfo::Encrypt(std::string_view ownerPassword,
                                       std::string_view userPassword,
                                       TPDFEncryptionStrength strength, uint8_t perm,
                                       uint8_t extraPerm, int32_t newObjNum) {
  TPDFStructure& s = *FReader.FStructure;
  // The input's P decides: below 65536 (always so for an unencrypted input) the new P
  // keeps only its low 16 bits, in the key and in the dictionary alike.
  const bool lowBits = FHandler.MalformedPermKey;
  TPDFDictionary* dict =
      FHandler.SetupEncryption(ownerPassword, userPassword, perm, extraPerm, strength, lowBits, s);
  if (!dict) return nullptr;
  FHandler.FOutput.DictObjNum = newObjNum;
  TPDFDictionary* trailer = FReader.FTrailerDict;
  trailer->Add("Encrypt", s.NewIndirectRef(newObjNum, 0));
  TPDFObject* size = trailer->FindValueByKeyName("Size", false);
  int64_t sizeValue =
      size && size->IsNumeric() ? static_cast<TPDFNumeric*>(size)->AsInt64() : newObjNum;
  trailer->Add("Size", s.NewNumeric(double(sizeValue + 1)));
  return dict;
}

}  // namespace tessaly
