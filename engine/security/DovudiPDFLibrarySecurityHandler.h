// The standard security handler of one file, whichever way the file is read: it
// reads the encryption dictionary, checks passwords, derives the keys, makes new
// keys and a new dictionary for encrypting, and encrypts or decrypts the strings and
// streams of one object. The loaded document (TPDFSecurity) and the streaming copy
// (TRevadIZOInfo) both hold one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/DovudiPDFLibraryDocument.h"
#include "core/DovudiPDFLibraryStructure.h"
#include "security/DovudiPDFLibraryEncryptKeys.h"

namespace tessaly {

enum TPDFEncrypted { peDecrypted = 0, peEncrypted = 1, peUnknownEncryption = 2 };

// The parameters read from the encryption dictionary.
struct TPDFEncryption {
  bool DictionaryPresent = false;
  bool Extracted = false;
  int32_t Length = 0;  // key length in bits
  int32_t R = 0;
  int32_t V = 0;  // 0 when the dictionary was rejected
  std::string O, U, OE, UE, Perms;
  uint32_t P = 0;
  TPDFEncryptionAlgorithm Algorithm = eaRC4;
  int32_t DictionaryObjNum = 0;
  bool EncryptMetadata = true;
};

// How objects are encrypted or decrypted with one set of keys.
struct TPDFObjectCipher {
  bool Active = false;
  TPDFEncryptionAlgorithm Algorithm = eaRC4;
  std::string FileKey;     // RC4/AES-128 file key, or the 32-byte AES-256 key
  int32_t DictObjNum = 0;  // the encryption dictionary's object, never encrypted
  bool EncryptMetadata = true;
};

// What an object looked like before it was encrypted on its way to the writer.
class TPDFCryptRestore;

class TPDFSecurityHandler {
 public:
  TPDFSecurityHandler();
  virtual ~TPDFSecurityHandler();
  TPDFSecurityHandler(const TPDFSecurityHandler&) = delete;
  TPDFSecurityHandler& operator=(const TPDFSecurityHandler&) = delete;

  // Reads the encryption dictionary `dict` (none: no encryption), whose references
  // resolve through its arena. Accepted: V1/2 with R2/3, V4 R4 with V2 or AESV2, V5
  // R5/R6 with AESV3, each with the Standard filter and StdCF for strings and streams;
  // anything else leaves V at 0. Never throws on bad input.
  void ReadDictionary(TPDFDictionary* dict, int32_t dictObjNum);
  // The first element of the trailer's "ID", which RC4 and AES-128 keys depend on.
  void SetFileID(std::string id) { FFileID = std::move(id); }
  // Sets PermKey, MalformedPermKey and the permission sets from P.
  void DecodePermKey(uint32_t p);
  TPDFEncrypted EncryptedState() const;

  // Password checks; each leaves the derived key in EncryptionKey.
  bool CheckUserPassword(std::u16string_view password);
  bool CheckOwnerPassword(std::u16string_view password);
  // The empty password, then `password`, as user and as owner password. lrOkay sets
  // the source and output ciphers; lrWrongPassword when neither passes; lrError for a
  // dictionary the handler does not accept.
  TPDFLoadResult CheckPasswords(std::u16string_view password);

  // New keys and a new encryption dictionary (made in `arena`) for `strength`, and
  // the output cipher (its DictObjNum left for the caller). `lowPermissionBits` keeps
  // only P's low 16 bits for RC4 and AES-128. Passwords are byte strings (see
  // PasswordBytes). Answers none for es48Bit; throws std::runtime_error when the
  // random source fails (AES-256).
  TPDFDictionary* SetupEncryption(std::string_view owner, std::string_view user, uint8_t perm, uint8_t extraPerm,
                                  TPDFEncryptionStrength strength, bool lowPermissionBits, TPDFStructure& arena);

  // The key of one object under a cipher; empty for the encryption dictionary itself.
  static std::string CipherObjectKey(const TPDFObjectCipher& cipher, int32_t objNum, int32_t genNum);
  // Decrypts every string and stream in `obj` with the source cipher.
  void DecryptObject(TPDFObject& obj, int32_t objNum, int32_t genNum) const;
  // Encrypts every string and stream in `obj` with the output cipher. With `restore`,
  // the plain values are kept there and put back when it is destroyed.
  void EncryptObject(TPDFObject& obj, int32_t objNum, int32_t genNum, TPDFCryptRestore* restore = nullptr) const;

  // ---- state
  TPDFEncryption FEncryption;
  TPDFEncryptionStrength FEncryptionStrength = esStd;
  uint8_t FPermissions = 0;
  uint8_t FExtraPermissions = 0;
  std::u16string FPassword;
  bool FIsUserPassword = false;
  bool FIsOwnerPassword = false;
  bool FUserPasswordBlank = false;
  bool FOwnerPasswordBlank = false;
  std::string IndObjEncKey;
  std::string EncryptionKey;
  int32_t PermKey = 0;
  bool MalformedPermKey = false;
  std::string FOwnerPassword, FUserPassword;
  std::string OwnerKey, UserKey, OwnerEncKey, UserEncKey, PermsKey;
  std::string FFileID;
  TPDFObjectCipher FSource;  // undoes the encryption of the file read
  TPDFObjectCipher FOutput;  // encrypts what is written

 protected:
  // Sets FEncryptionStrength from the dictionary; false when no password can pass.
  bool PrepareCheck();
  // Revisions 5 and 6: checks `bytes` as user or owner password and takes the file key.
  bool CheckAES256(const std::string& bytes, bool owner);
  TPDFObjectCipher CipherFromRecord() const;
};

class TPDFCryptRestore {
 public:
  TPDFCryptRestore() = default;
  ~TPDFCryptRestore();
  TPDFCryptRestore(const TPDFCryptRestore&) = delete;
  TPDFCryptRestore& operator=(const TPDFCryptRestore&) = delete;

 private:
  friend void CryptObjectTree(TPDFObject*, const TPDFObjectCipher&, const std::string&, bool, TPDFCryptRestore*);
  friend void SetLengthQuietly(TPDFStream*, TPDFCryptRestore*);
  struct Length {
    TPDFDictionary* Dict;
    TPDFNumeric* Numeric;  // direct number changed in place, or the temporary one
    double OldNumber;
    TPDFObject* OldValue;  // the value swapped out, none when the number was changed in place
    bool Added;            // the dictionary had no "Length"
  };
  std::vector<std::pair<TPDFString*, std::string>> Strings;
  std::vector<std::pair<TPDFStream*, std::string>> Streams;
  std::vector<Length> Lengths;
};

// Encrypts (or decrypts) every string and stream in one object's tree with `key`.
// Cross-reference streams, metadata streams the cipher leaves in clear, and the data
// of streams whose first filter is the Identity crypt filter stay as they are.
void CryptObjectTree(TPDFObject* root, const TPDFObjectCipher& cipher, const std::string& key, bool encrypt,
                     TPDFCryptRestore* restore);

}  // namespace tessaly
