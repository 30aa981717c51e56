// The standard security handler of a document held in memory: reads the
// encryption dictionary, checks passwords at load, decrypts each object when it
// is first read, encrypts objects on their way to the writer, and encrypts or
// decrypts a whole document on request.
//
// A document's security state (TPDFSecurity) is its FCrypt. It keeps two object
// ciphers apart: the source cipher undoes the encryption of the file the document
// was loaded from (objects are parsed lazily, possibly again after being let go,
// so it stays as long as the source bytes do), and the output cipher encrypts what
// the writer writes. Loading an encrypted file engages both with the same keys;
// Decrypt switches the output cipher off; Encrypt switches it on with new keys.
// Objects in memory are always plain.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/DovudiPDFLibraryCrypt.h"
#include "core/DovudiPDFLibraryDocument.h"
#include "security/DovudiPDFLibraryEncryptKeys.h"
#include "security/DovudiPDFLibrarySecurityHandler.h"

namespace tessaly {

class TPDFSecurity final : public TPDFCryptState, public TPDFSecurityHandler {
 public:
  explicit TPDFSecurity(TPDFDocument& doc) : FDoc(doc) {}

  // The security state of a document, or none when it has never had one.
  static TPDFSecurity* Of(TPDFDocument& doc);
  // The document's state, attached (with both ciphers off) when it has none.
  static TPDFSecurity& Attach(TPDFDocument& doc);

  // ---- TPDFCryptState
  void DecryptRecord(TPDFIndObj& record) override;
  void OutputEncrypted(TPDFIndObj& record, std::string& out) override;
  int32_t EncryptDictObjNum() const override { return FOutput.Active ? FOutput.DictObjNum : 0; }

  // ---- the encryption dictionary
  // Rereads FEncryption from the trailer's "Encrypt" entry (see ReadDictionary).
  void ReadEncryptionDictionary();

  TPDFEncrypted Encrypted();
  int32_t EncryptionStrength();   // key length in bits as read
  int32_t EncryptionAlgorithm();  // 0 none, 1 RC4, 2 AES-128, 3 AES-256
  bool EncryptionAcroX();         // V 5 with R 6
  int32_t EncryptionRevision();   // the handler's /R as read (0 when not encrypted)
  // Why no password can open the document: empty when it is not encrypted or the
  // handler supports its encryption (see TPDFSecurityHandler::UnsupportedMethod).
  std::string UnsupportedMethod();
  bool CanDecrypt();
  bool HasUserPassword();
  bool HasOwnerPassword();

  // ---- passwords (leave the derived key in EncryptionKey)
  bool CheckUserPassword(std::u16string_view password);
  bool CheckOwnerPassword(std::u16string_view password);
  // The load-time check: empty password, then the given one. lrOkay engages the
  // source and output ciphers (or, without a file identifier, decrypts the whole
  // document); lrWrongPassword when neither check passes; lrError for a
  // dictionary the handler does not accept.
  TPDFLoadResult CheckPasswords(std::u16string_view password);

  // ---- whole document
  // Encrypts a document that carries no encryption: new keys, a new encryption
  // dictionary object referenced from the trailer. Passwords are byte strings
  // (Windows-1252 or UTF-8 as the strength needs). False for es48Bit.
  bool Encrypt(std::string_view owner, std::string_view user, uint8_t extraPerm, uint8_t perm,
               TPDFEncryptionStrength strength);
  // Removes the encryption of a document opened with a password (or encrypted in
  // memory): the trailer loses "Encrypt", the dictionary object leaves the
  // document. False when there is nothing to decrypt or no password was accepted.
  bool Decrypt();

 private:
  void EnsureExtracted() {
    if (!FEncryption.Extracted) ReadEncryptionDictionary();
  }
  std::string FileID();
  bool OutputKeepsCryptFilters() const { return FOutput.Active && FOutput.FileDictionary; }
  // Drops the Crypt filters of every stream parsed so far (see DecryptRecord).
  void DropCryptFiltersInMemory();

  TPDFDocument& FDoc;
};

// Engages the handler for a loaded document (the loader's seam); see CheckPasswords.
TPDFLoadResult EngageSecurityHandler(TPDFDocument& doc, std::u16string_view password);

}  // namespace tessaly
