#include "security/DovudiPDFLibraryEncrypt.h"

#include <utility>

namespace tessaly {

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

void TPDFSecurity::DecryptRecord(TPDFIndObj& record) {
  // Recoded text and objects from object streams are plain already.
  if (record.FRecoded || record.FCompact) return;
  TPDFObject* obj = record.RawObj();
  if (!obj) return;
  DecryptObject(*obj, record.FObjNum, record.FGenNum);
  // Once the file's own dictionary no longer governs the output, the crypt filters
  // it defined mean nothing: the data in memory is plain.
  if (!OutputKeepsCryptFilters()) DropCryptFilters(*obj);
}

void TPDFSecurity::DropCryptFiltersInMemory() {
  for (const auto& record : FDoc.FIndObjList) {
    if (record->FCompact || !(record->FDecoded || record->FRecoded)) continue;
    if (TPDFObject* obj = record->Obj()) DropCryptFilters(*obj);
  }
}

void TPDFSecurity::OutputEncrypted(TPDFIndObj& record, std::string& out) {
  TPDFObject* obj = record.Obj();
  // The object in memory stays plain: the restore puts its values back once written.
  TPDFCryptRestore restore;
  if (obj) EncryptObject(*obj, record.FObjNum, record.FGenNum, &restore);
  record.OutputTo(out);
}

// ============================================================== dictionary

void TPDFSecurity::ReadEncryptionDictionary() {
  TPDFDictionary* trailer = FDoc.FTrailer;
  TPDFObject* entry = trailer ? trailer->FindValueByKeyName("Encrypt", false) : nullptr;
  int32_t objNum = entry && entry->IsIndRef() ? static_cast<TPDFIndRef*>(entry)->ObjNum : 0;
  TPDFObject* value = entry ? entry->Resolve() : nullptr;
  TPDFDictionary* dict = value ? value->AsDictionary() : nullptr;
  // A dictionary named but unreadable still marks the document as encrypted.
  if (entry && !dict)
    ReadUnreadableDictionary();
  else
    ReadDictionary(dict, objNum);
}

TPDFEncrypted TPDFSecurity::Encrypted() {
  EnsureExtracted();
  return EncryptedState();
}

int32_t TPDFSecurity::EncryptionStrength() {
  EnsureExtracted();
  return FEncryption.Length;
}

int32_t TPDFSecurity::EncryptionAlgorithm() {
  EnsureExtracted();
  return FEncryption.V == 0 ? 0 : int32_t(FEncryption.Algorithm) + 1;
}

int32_t TPDFSecurity::EncryptionRevision() {
  EnsureExtracted();
  return FEncryption.V == 0 ? 0 : FEncryption.R;
}

bool TPDFSecurity::EncryptionAcroX() {
  EnsureExtracted();
  return FEncryption.V == 5 && FEncryption.R == 6;
}

std::string TPDFSecurity::UnsupportedMethod() {
  EnsureExtracted();
  return TPDFSecurityHandler::UnsupportedMethod();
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

bool TPDFSecurity::CheckUserPassword(std::u16string_view password) {
  EnsureExtracted();
  SetFileID(FileID());
  return TPDFSecurityHandler::CheckUserPassword(password);
}

bool TPDFSecurity::CheckOwnerPassword(std::u16string_view password) {
  EnsureExtracted();
  SetFileID(FileID());
  return TPDFSecurityHandler::CheckOwnerPassword(password);
}

TPDFLoadResult TPDFSecurity::CheckPasswords(std::u16string_view password) {
  FEncryption.Extracted = false;
  EnsureExtracted();
  SetFileID(FileID());
  TPDFLoadResult result = TPDFSecurityHandler::CheckPasswords(password);
  if (result == lrError) {
    FDoc.FUnsupportedEncryption = TPDFSecurityHandler::UnsupportedMethod();
    FDoc.Warn("encryption not supported: " + FDoc.FUnsupportedEncryption);
  }
  return result;
}

// ============================================================== whole document

bool TPDFSecurity::Encrypt(std::string_view owner, std::string_view user, uint8_t extraPerm,
                           uint8_t perm, TPDFEncryptionStrength strength) {
  // The keys depend on the identifier, and a file without one would be
  // decrypted for good the next time it is opened.
  FDoc.GetID();
  SetFileID(FileID());
  TPDFDictionary* dict =
      SetupEncryption(owner, user, perm, extraPerm, strength, false, *FDoc.FStructure);
  if (!dict) return false;
  FDoc.FTrailer->DeleteEntryByKeyName("Encrypt");
  TPDFIndRef* ref = FDoc.FStructure->NewObjRef(dict);
  if (!ref) return false;
  FDoc.FTrailer->Add("Encrypt", ref);
  FEncryption.Extracted = false;
  FEncryption.DictionaryObjNum = ref->ObjNum;
  FOutput.DictObjNum = ref->ObjNum;
  DropCryptFiltersInMemory();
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
  DropCryptFiltersInMemory();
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
