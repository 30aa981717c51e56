// Key derivation of the standard security handler (ISO 32000-1 7.6.3, ISO
// 32000-2 7.6.4): the RC4/AES-128 keys and O/U values of revisions 2 to 4, the
// SHA-2 hashes and O/U/OE/UE/Perms values of revisions 5 and 6, per-object keys
// and the permission value. Pure functions over byte strings: no document, no
// state, nothing thrown. Both the in-memory handler and the direct file
// encryption use them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

enum TPDFEncryptionAlgorithm { eaRC4 = 0, eaAES128 = 1, eaAES256 = 2 };

enum TPDFEncryptionStrength {
  esStd = 0,            // 40-bit RC4, revision 2
  es128Bit = 1,         // 128-bit RC4, revision 3
  esAES128Bit = 2,      // AES-128, revision 4
  esAES256Bit = 3,      // AES-256, revision 5
  es48Bit = 4,          // never produced
  esVariable = 5,       // RC4 with 40 < bits < 128
  esAES256BitAcroX = 6  // AES-256, revision 6
};

// 4-bit permission sets; first member = bit value 1.
enum TPDFPermission : uint8_t { ppCanPrint = 1, ppCanCopy = 2, ppCanChange = 4, ppCanAddNotes = 8 };
enum TPDFExtraPermission : uint8_t {
  ppCanFillFields = 1,
  ppCanCopyAccess = 2,
  ppCanAssemble = 4,
  ppCanPrintFull = 8
};

// The 32-byte password padding string (ISO 32000-1, 7.6.3.3, algorithm 2 step a).
std::string_view PasswordPadding();
// The password cut to 32 bytes and filled up from the padding string: 32 bytes.
std::string PadPassword(std::string_view password);

// A caller's password as encryption hashes it: Windows-1252 for RC4 and AES-128;
// SASLprep, then UTF-8 cut to 127 bytes, for AES-256. None when the strength
// cannot hold the password: a character without a Windows-1252 byte, or one that
// SASLprep prohibits. Never "?" for a character, which would let other passwords in.
std::optional<std::string> PasswordBytesOrNone(std::u16string_view password, bool aes256);

// The spellings of a password to try when opening, in order. RC4 and AES-128:
// Windows-1252 when every character has a byte there, otherwise the UTF-8 bytes
// (what other writers store for such passwords). AES-256: the SASLprep form, then
// the raw UTF-8 when it differs, so files written without the preparation open too.
std::vector<std::string> PasswordCandidates(std::u16string_view password, bool aes256);

// Key length in bytes that a strength uses for RC4/AES-128 (5 to 16); `lengthBits`
// matters only for esVariable.
int32_t KeyLengthOf(TPDFEncryptionStrength strength, int32_t lengthBits);
// Strength of a read dictionary: from the key length for RC4, fixed for AES.
TPDFEncryptionStrength StrengthOf(TPDFEncryptionAlgorithm algorithm, int32_t lengthBits,
                                  int32_t revision);

// ---- revisions 2 to 4 (RC4 and AES-128)
// `iterated`: the 50 MD5 rounds and 19 extra RC4 passes of revision 3 and later.

// RC4 key made from the owner password (algorithm 3, steps a to d): `keyLength` bytes.
std::string OwnerRC4Key(std::string_view ownerPassword, int32_t keyLength, bool iterated);
// O value (algorithm 3): 32 bytes. An empty owner password is replaced by the user password.
std::string ComputeOwnerValue(std::string_view ownerPassword, std::string_view userPassword,
                              int32_t keyLength, bool iterated);
// File key (algorithm 2): `keyLength` bytes. Only the first 32 bytes of O are used;
// FF FF FF FF is hashed in when metadata stays unencrypted.
std::string ComputeFileKey(std::string_view userPassword, std::string_view ownerValue, uint32_t p,
                           std::string_view fileID, bool encryptMetadata, int32_t keyLength,
                           bool iterated);
// U value (algorithms 4 and 5): 32 bytes (iterated: 16 bytes then 16 zero bytes).
std::string ComputeUserValue(std::string_view fileKey, std::string_view fileID, bool iterated);
// Whether a computed U matches the stored one: all 32 bytes for a 5-byte key
// without iteration, the first 16 otherwise. A stored U shorter than that never matches.
bool UserValueMatches(std::string_view computed, std::string_view stored, int32_t keyLength,
                      bool iterated);
// The padded user password recovered from O with the owner password (algorithm 7):
// 32 bytes, or empty when O is shorter than 32 bytes.
std::string RecoverUserPassword(std::string_view ownerPassword, std::string_view ownerValue,
                                int32_t keyLength, bool iterated);

// All keys of an RC4/AES-128 document at once.
struct TRC4Keys {
  std::string O, U, FileKey;
};
TRC4Keys ComputeRC4Keys(std::string_view ownerPassword, std::string_view userPassword, uint32_t p,
                        std::string_view fileID, int32_t keyLength, bool iterated,
                        bool encryptMetadata = true);

// ---- revisions 5 and 6 (AES-256)

// Algorithm 2.B of ISO 32000-2: SHA-256 of `shaInput`, then at least 64 rounds of
// AES-128-CBC and SHA-256/384/512 over (password, K, userKey) x 64. Answers 32 bytes.
// `password` is used as given (callers cut it to 127 bytes).
std::string CalculateVer6Hash(std::string_view shaInput, std::string_view password,
                              std::string_view userKey);
// The hash of a revision: SHA-256(password, salt, userKey) for 5, algorithm 2.B for 6.
std::string AES256Hash(int32_t revision, std::string_view password, std::string_view salt,
                       std::string_view userKey);
// Checks a password against U (user) or O (owner, with the 48-byte U) and, when it
// passes, decrypts UE or OE into the 32-byte file key. False for short O/U/UE/OE.
bool CheckAES256Password(int32_t revision, std::string_view password, bool owner,
                         std::string_view O, std::string_view U, std::string_view OE,
                         std::string_view UE, std::string& fileKey);
// Decrypts Perms with the file key; true (with `p` set) when bytes 9 to 11 read "adb".
bool DecodePermsValue(std::string_view fileKey, std::string_view perms, uint32_t& p);

struct TAES256Keys {
  std::string O, U, OE, UE, Perms, FileKey;
};
// New AES-256 keys. `randomBytes` must hold 68 unpredictable bytes (file key 32,
// user salts 16, owner salts 16, Perms filler 4); passwords are used as given (cut
// to 127 bytes). The empty owner password stays empty.
TAES256Keys ComputeAES256Keys(int32_t revision, std::string_view ownerPassword,
                              std::string_view userPassword, uint32_t p,
                              std::string_view randomBytes, bool encryptMetadata = true);
// As above with bytes from the system's random source.
TAES256Keys ComputeAES256Keys(int32_t revision, std::string_view ownerPassword,
                              std::string_view userPassword, uint32_t p);

// ---- objects

// Key of one object for RC4/AES-128: MD5 of the file key, three bytes of the
// object number, two of the generation (low-order first) and "sAlT" for AES;
// the first min(key length + 5, 16) bytes.
std::string ObjectKey(std::string_view fileKey, int32_t objNum, int32_t genNum, bool aes);

// ---- permissions

// The fixed constant of the check byte in bits 16 to 23 of a facade permissions value.
constexpr uint32_t kPermissionCheckConstant = 0x5A;
// The facade permissions value: bits 1..128 for print, copy, change, add notes,
// fill fields, copy for accessibility, assemble, print in full quality, plus the check byte.
int32_t EncodePermissionValue(bool canPrint, bool canCopy, bool canChange, bool canAddNotes,
                              bool canFillFields, bool canCopyAccess, bool canAssemble,
                              bool canPrintFull);
// Whether bits 16 to 23 equal the low byte XORed with the check constant.
bool PermissionCheckByteValid(int32_t permissions);
// P from the permission sets (ComputePermKey): -4 less the bits of missing
// permissions; with esStd the four extra bits stay set.
int32_t ComputePermKey(uint8_t perm, uint8_t extraPerm, TPDFEncryptionStrength strength);
// The permission sets of a P value (DecodePermKey).
void DecodePermKey(uint32_t p, uint8_t& perm, uint8_t& extraPerm);

}  // namespace tessaly
