// The standard security handler of one file, whichever way the file is read: it
// reads the encryption dictionary, checks passwords, derives the keys, makes new
// keys and a new dictionary for encrypting, and encrypts or decrypts the strings and
// streams of one object. The loaded document (TPDFSecurity) and the streaming copy
// (TRevadIZOInfo) both hold one.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/DovudiPDFLibraryDocument.h"
#include "core/DovudiPDFLibraryStructure.h"
#include "security/DovudiPDFLibraryEncryptKeys.h"

namespace tessaly {

enum TPDFEncrypted { peDecrypted = 0, peEncrypted = 1, peUnknownEncryption = 2 };

// What one crypt filter does to data: nothing, RC4, AES-128 or AES-256.
enum TPDFCryptMethod { cmIdentity = 0, cmV2 = 1, cmAESV2 = 2, cmAESV3 = 3 };

// Which crypt filter applies to which data. Dictionaries of V 1 and 2 use RC4 for
// everything; V 4 and 5 name filters for strings (StrF), streams (StmF) and
// embedded files (EFF), and a stream may name one of its own through a Crypt
// filter in its filter list.
struct TPDFCryptFilters {
  TPDFCryptMethod Strings = cmV2;
  TPDFCryptMethod Streams = cmV2;
  TPDFCryptMethod EmbeddedFiles = cmV2;
  std::map<std::string, TPDFCryptMethod> Named;  // the dictionary's "CF" entries
};

// The parameters read from the encryption dictionary.
struct TPDFEncryption {
  bool DictionaryPresent = false;
  bool Extracted = false;
  int32_t Length = 0;  // key length in bits
  int32_t R = 0;
  int32_t V = 0;  // 0 when the dictionary was rejected
  std::string O, U, OE, UE, Perms;
  uint32_t P = 0;
  TPDFEncryptionAlgorithm Algorithm = eaRC4;  // the one the file key is made for
  int32_t DictionaryObjNum = 0;
  bool EncryptMetadata = true;
  TPDFCryptFilters Filters;
  // Only embedded files are encrypted and their filter asks for the password when
  // one is opened (AuthEvent EFOpen): the document opens without the password.
  bool EmbeddedFilesOnly = false;
  // Why the dictionary was rejected, naming the method as the file writes it; empty
  // when it was accepted or there is none.
  std::string Unsupported;
};

// How objects are encrypted or decrypted with one set of keys.
struct TPDFObjectCipher {
  bool Active = false;
  TPDFEncryptionAlgorithm Algorithm = eaRC4;
  std::string FileKey;     // RC4/AES-128 file key, or the 32-byte AES-256 key; empty: no key known
  int32_t DictObjNum = 0;  // the encryption dictionary's object, never encrypted
  bool EncryptMetadata = true;
  TPDFCryptFilters Filters;
  // The cipher of the file's own encryption dictionary: the Crypt filters streams
  // name apply. Any other cipher has no such names, and they are dropped from
  // what it writes.
  bool FileDictionary = false;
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
  // resolve through its arena. Accepted with the Standard filter: V 1/2 with R 2/3
  // (RC4, 40 to 128 bits), V 4 R 4 with crypt filters of method V2 or AESV2, V 5
  // R 5/6 with AESV3, any filter also Identity, and O and U (and for V 5 OE and UE)
  // long enough to check a password against. Anything else leaves V at 0 and says
  // why in Unsupported. Never throws on bad input.
  void ReadDictionary(TPDFDictionary* dict, int32_t dictObjNum);
  // The trailer names an encryption dictionary that is not one (a dangling
  // reference, an array): the file counts as encrypted in a way no password opens.
  void ReadUnreadableDictionary();
  // Empty when there is no encryption or the handler can open it; otherwise a short
  // description naming what the file asks for, e.g. "/Adobe.PubSec" or
  // "/Standard V 4 crypt method /None". No password opens such a file.
  std::string UnsupportedMethod() const {
    return FEncryption.DictionaryPresent ? FEncryption.Unsupported : std::string();
  }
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
  // PasswordBytesOrNone). Answers none for es48Bit; throws std::runtime_error when the
  // random source fails (AES-256).
  TPDFDictionary* SetupEncryption(std::string_view owner, std::string_view user, uint8_t perm,
                                  uint8_t extraPerm, TPDFEncryptionStrength strength,
                                  bool lowPermissionBits, TPDFStructure& arena);

  // Decrypts every string and stream in `obj` with the source cipher.
  void DecryptObject(TPDFObject& obj, int32_t objNum, int32_t genNum) const;
  // Encrypts every string and stream in `obj` with the output cipher. With `restore`,
  // the plain values are kept there and put back when it is destroyed.
  void EncryptObject(TPDFObject& obj, int32_t objNum, int32_t genNum,
                     TPDFCryptRestore* restore = nullptr) const;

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
  // The checks of one password in each spelling it may have been written with.
  bool CheckUserBytes(const std::string& bytes);
  bool CheckOwnerBytes(const std::string& bytes);
};

class TPDFCryptRestore {
 public:
  TPDFCryptRestore() = default;
  ~TPDFCryptRestore();
  TPDFCryptRestore(const TPDFCryptRestore&) = delete;
  TPDFCryptRestore& operator=(const TPDFCryptRestore&) = delete;

 private:
  friend void CryptObjectTree(TPDFObject*, const TPDFObjectCipher&, int32_t, int32_t, bool,
                              TPDFCryptRestore*);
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

// Encrypts (or decrypts) every string and stream in the tree of object
// `objNum`/`genNum` with the crypt filter that applies to each: StrF for strings;
// for a stream, its own Crypt filter (file dictionary only), EFF for embedded
// files, StmF for the rest. Cross-reference streams and metadata streams the
// cipher leaves in clear stay as they are, as does data under Identity or with no key.
void CryptObjectTree(TPDFObject* root, const TPDFObjectCipher& cipher, int32_t objNum,
                     int32_t genNum, bool encrypt, TPDFCryptRestore* restore);

// Removes the Crypt filters from a stream's filter list, with their decode
// parameters ("Filter" and "DecodeParms" go when nothing else is left). For data
// that leaves the encryption dictionary they were written for. Answers whether
// anything changed; other objects are left alone.
bool DropCryptFilters(TPDFObject& obj);

}  // namespace tessaly
