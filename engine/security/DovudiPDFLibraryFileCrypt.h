// The security state of a file read by the streaming reader, for the direct
// encryption and decryption of a file into another file. It reads the file's
// encryption dictionary and checks passwords with the same security handler as a
// loaded document, and hooks the reader so that object streams are decrypted whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/DovudiPDFLibraryStreamReader.h"
#include "core/DovudiPDFLibraryStructure.h"
#include "security/DovudiPDFLibrarySecurityHandler.h"

namespace tessaly {

class TRevadIZOInfo {
 public:
  // Reads the input's encryption dictionary and file identifier, tries
  // `initialPassword`, and hooks the reader's events (object streams decrypt with
  // this state; a new "ID" reloads the identifier). The reader must outlive this object.
  TRevadIZOInfo(TRevadIZOReader& reader, std::u16string_view initialPassword);
  ~TRevadIZOInfo();
  TRevadIZOInfo(const TRevadIZOInfo&) = delete;
  TRevadIZOInfo& operator=(const TRevadIZOInfo&) = delete;

  TPDFEncrypted Encrypted() const { return FHandler.EncryptedState(); }
  // User check, then owner check; changes no key in use.
  bool CheckPassword(std::u16string_view password);
  // Accepts a password that passes either check: objects then decrypt with its keys.
  bool SetPassword(std::u16string_view password);
  // New keys, the trailer's "Encrypt" pointing at `newObjNum` and "Size" one larger;
  // answers the new encryption dictionary (in the reader's store). A P below 65536 in
  // the input keeps only its low 16 bits for RC4 and AES-128. Throws
  // std::runtime_error when the random source fails (AES-256).
  TPDFDictionary* Encrypt(std::string_view ownerPassword, std::string_view userPassword,
                          TPDFEncryptionStrength strength, uint8_t perm, uint8_t extraPerm,
                          int32_t newObjNum);
  // Encrypts an object of the input under the new keys of Encrypt. Crypt filters
  // the input's streams name are dropped first: the new dictionary defines none.
  void CryptObject(TPDFObject& obj, int32_t objNum, int32_t genNum) const {
    DropCryptFilters(obj);
    FHandler.EncryptObject(obj, objNum, genNum);
  }
  // Decrypts an object of the input for a copy in clear, whose streams then name no
  // crypt filter (the dictionary that defined them is not written).
  void DecryptObject(TPDFObject& obj, int32_t objNum, int32_t genNum) const {
    FHandler.DecryptObject(obj, objNum, genNum);
    DropCryptFilters(obj);
  }
  // For a copy that keeps the input's encryption under new object numbers: the input's
  // encryption dictionary is written as `newObjNum`, the one object RekeyObject leaves in
  // clear. Call after SetPassword.
  void KeepEncryptionAs(int32_t newObjNum) { FHandler.FOutput.DictObjNum = newObjNum; }
  // Moves an object of the input to `newObjNum`, generation 0, under the input's own
  // file key and crypt filters: decrypted with its old number and generation (unless it
  // came from an object stream, which was decrypted whole), then encrypted again, since
  // RC4 and AES-128 keys depend on the numbers. Nothing happens for an input in clear.
  void RekeyObject(TPDFObject& obj, int32_t objNum, int32_t genNum, bool fromObjectStream,
                   int32_t newObjNum) const {
    if (!fromObjectStream) FHandler.DecryptObject(obj, objNum, genNum);
    FHandler.EncryptObject(obj, newObjNum, 0);
  }
  // The handler; its UnsupportedMethod() tells why an input cannot be opened.
  const TPDFSecurityHandler& Handler() const { return FHandler; }

 private:
  std::string ReadFileID();

  TRevadIZOReader& FReader;
  TPDFSecurityHandler FHandler;
};

}  // namespace tessaly
