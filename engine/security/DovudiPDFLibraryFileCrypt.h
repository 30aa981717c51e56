// The security state of a file read by the streaming reader: its encryption
// dictionary, password checks and keys (TRevadIZOInfo, TRevadIZOCrypt), used by the
// direct encryption and decryption of a file into another file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/DovudiPDFLibraryStreamReader.h"
#include "core/DovudiPDFLibraryStructure.h"
#include "security/DovudiPDFLibraryEncryptKeys.h"

namespace tessaly {

// ---------------------------------------------------------------------------------------
// Security state of a streamed file

// This path's strengths; unlike TPDFEncryptionStrength there is no 48-bit member.
enum TRevadIZOEncryptionStrength {
  ssStd = 0,             // RC4 40-bit, revision 2
  ss128Bit = 1,          // RC4 128-bit, revision 3
  ssAES128Bit = 2,       // AESV2, revision 4
  ssAES256Bit = 3,       // AESV3, revision 5
  ssVariable = 4,        // RC4 with 40 < bits < 128 (read only)
  ssAES256BitAcroX = 5,  // AESV3, revision 6
};

// Scoped: the in-memory handler's TPDFEncryptionAlgorithm already owns eaRC4.
enum class TRevadIZOAlgorithm { eaRC4 = 0, eaAES = 1 };

enum TRevadIZOEncrypted { spDecrypted = 0, spEncrypted = 1, spUnknownEncryption = 2 };

// 4-bit sets, first member = bit value 1.
enum TRevadIZOPermission : uint8_t { spCanPrint = 1, spCanCopy = 2, spCanChange = 4, spCanAddNotes = 8 };
enum TRevadIZOExtraPermission : uint8_t {
  spCanFillFields = 1,
  spCanCopyAccess = 2,
  spCanAssemble = 4,
  spCanPrintFull = 8,
};

// The encryption dictionary's parameters as read. Length: the key length in bits for
// "V" 1 and 2; for crypt filters the filter's "Length" as stored (normally bytes).
struct TRevadIZOEncryption {
  int32_t Length = 0;
  int32_t R = 0;
  int32_t V = 0;
  std::string O, U;
  uint32_t P = 0;
  TRevadIZOAlgorithm Algorithm = TRevadIZOAlgorithm::eaRC4;
  std::string OE, UE, Perms;
  bool EncryptMetadata = true;
};

// The standard security handler of the streaming path: password checks and keys of
// revisions 2 to 6 and the encryption of whole objects. Owns only byte strings.
class TRevadIZOCrypt {
 public:
  // `parm` as read (all zero for an unencrypted input); `fileID` is the first element of
  // the trailer's "ID". Decodes P; a P below 65536 (0 for unencrypted input) marks it
  // malformed, which later limits a new RC4/AES-128 P to its low 16 bits.
  TRevadIZOCrypt(const TRevadIZOEncryption& parm, TRevadIZOEncrypted encrypted, std::string fileID);

  // New keys for encrypting with passwords already in their byte form (Windows-1252 for
  // strengths 0 to 2, UTF-8 cut to 127 bytes otherwise). Throws std::runtime_error when
  // the random source fails (AES-256).
  void SetupEncryption(std::string_view ownerPassword, std::string_view userPassword,
                       TRevadIZOEncryptionStrength strength, uint8_t perm, uint8_t extraPerm);
  // Password checks against the file's dictionary; both leave the computed file key in
  // EncryptionKey. False for a dictionary that was not accepted.
  bool IsUserPassword(std::u16string_view password);
  bool IsOwnerPassword(std::u16string_view password);
  // Accepts a password that passes either check (FPassword "!" + password, the key in
  // IndObjEncKey); otherwise clears both. Answers whether it passed.
  bool SetPassword(std::u16string_view password);
  // The key of one object (the file key for AES-256).
  std::string ObjectKeyOf(int32_t objNum, int32_t genNum) const;
  // Encrypts every string and every stream's data inside `obj` (stream "Length" becomes
  // the new length, direct).
  void CryptObject(TPDFObject& obj, int32_t objNum, int32_t genNum) const;
  // Decrypts them, leaving streams of type XRef alone, and Metadata streams while the
  // dictionary keeps metadata in clear.
  void DecryptObject(TPDFObject& obj, int32_t objNum, int32_t genNum) const;
  bool IsAES256() const;

  std::string IndObjEncKey;
  std::string EncryptionKey;
  std::u16string FPassword;
  TRevadIZOEncryption FEncryption;
  TRevadIZOEncrypted FEncrypted = spDecrypted;
  bool FAccepted = false;  // the dictionary was understood
  uint32_t PermKey = 0;
  uint8_t FPermissions = 0;
  uint8_t FExtraPermissions = 0;
  TRevadIZOEncryptionStrength FEncryptionStrength = ssStd;
  std::string OwnerKey, UserKey;
  std::string FOwnerPassword, FUserPassword;
  bool MalformedPermKey = false;
  std::string OwnerEncKey, UserEncKey, PermsKey;
  std::string FFileID;

 private:
  void DeriveStrength();
  int32_t KeyLength() const;
  bool Iterated() const;
  void Walk(TPDFObject& obj, const std::string& key, bool encrypt, int depth) const;
};

// The encryption state of one input read through a TRevadIZOReader.
class TRevadIZOInfo {
 public:
  // Reads the input's encryption dictionary (FindDict "Encrypt") and the file identifier,
  // and hooks the reader's events (object streams decrypt with this state; a new "ID"
  // reloads the identifier). `noBasic` is kept for callers that want no catalog facts;
  // this implementation reads none. The reader must outlive this object.
  TRevadIZOInfo(TRevadIZOReader& reader, std::u16string_view initialPassword, bool noBasic = false);
  ~TRevadIZOInfo();
  TRevadIZOInfo(const TRevadIZOInfo&) = delete;
  TRevadIZOInfo& operator=(const TRevadIZOInfo&) = delete;

  // User check, then owner check.
  bool CheckPassword(std::u16string_view password);
  bool SetPassword(std::u16string_view password);
  // New keys, the trailer's "Encrypt" pointing at `newObjNum` and "Size" one larger;
  // answers the new encryption dictionary (in the reader's store). Throws as SetupEncryption.
  TPDFDictionary* Encrypt(std::string_view ownerPassword, std::string_view userPassword,
                          TRevadIZOEncryptionStrength strength, uint8_t perm, uint8_t extraPerm,
                          int32_t newObjNum);
  void CryptObject(TPDFObject& obj, int32_t objNum, int32_t genNum) const { FCrypt->CryptObject(obj, objNum, genNum); }
  void DecryptObject(TPDFObject& obj, int32_t objNum, int32_t genNum) const { FCrypt->DecryptObject(obj, objNum, genNum); }

  TRevadIZOEncrypted Encrypted() const { return FCrypt->FEncrypted; }
  TRevadIZOCrypt& Crypt() { return *FCrypt; }

 private:
  void ReadFileEncryption(TRevadIZOEncryption& parm, TRevadIZOEncrypted& encrypted, bool& accepted);
  std::string ReadFileID();

  TRevadIZOReader& FReader;
  std::unique_ptr<TRevadIZOCrypt> FCrypt;
};

}  // namespace tessaly
