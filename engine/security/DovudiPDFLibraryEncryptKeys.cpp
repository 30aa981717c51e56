#include "security/DovudiPDFLibraryEncryptKeys.h"

#include <algorithm>

#include "core/DovudiPDFLibraryText.h"
#include "platform/SaslPrep.h"
#include "platform/SecureRandom.h"
#include "security/DovudiPDFLibraryAES.h"
#include "security/DovudiPDFLibraryDigest.h"

namespace tessaly {

namespace {

// 32 bytes plus the literal's terminator. The table contains zero bytes, so it must be used with
// an explicit length of 32, never as a C string.
constexpr char kPadding[33] =
    "\x28\xBF\x4E\x5E\x4E\x75\x8A\x41\x64\x00\x4E\x56\xFF\xFA\x01\x08"
    "\x2E\x2E\x00\xB6\xD0\x68\x3E\x80\x2F\x0C\xA9\xFE\x64\x53\x69\x7A";

// Gives each of the 19 extra RC4 passes its own key. A value of 0 returns the key unchanged, which
// RecoverUserPassword uses for its last pass.
std::string XorKey(std::string_view key, unsigned char value) {
  std::string out(key);
  for (char& c : out) c = char(static_cast<unsigned char>(c) ^ value);
  return out;
}

// Writes the low bytes first whatever the host's byte order: 300 in 3 bytes gives 2C 01 00. bytes
// must not exceed 4, the width of value.
void AppendLE(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(char((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::string_view PasswordPadding() { return std::string_view(kPadding, 32); }

// The result is 32 bytes for any input: a 5-byte password takes the first 27 padding bytes, an
// empty one becomes the whole padding, and bytes past the 32nd have no effect.
std::string PadPassword(std::string_view password) {
  std::string out(password.substr(0, 32));
  out.append(kPadding, 32 - out.size());
  return out;
}

namespace {

// Windows-1252 bytes of the password; none when a character has no byte there
// (the converter writes "?" for those).
std::optional<std::string> StrictAnsi(std::u16string_view password) {
  std::string bytes = WideToAnsi(password);
  // Uses one index for both strings, so it counts on one output byte per UTF-16 unit. A question
  // mark really present in the password is accepted.
  for (size_t i = 0; i < password.size(); ++i)
    if (bytes[i] == '?' && password[i] != u'?') return std::nullopt;
  return bytes;
}

// Counts bytes, not characters, so a multi-byte UTF-8 sequence may be split at the limit. Setting
// and checking a password must cut alike or the hashes differ.
std::string CutTo127(std::string bytes) {
  if (bytes.size() > 127) bytes.resize(127);
  return bytes;
}

}  // namespace

std::optional<std::string> PasswordBytesOrNone(std::u16string_view password, bool aes256) {
  if (!aes256) return StrictAnsi(password);
  std::optional<std::string> prepared = SaslPrep(WideToUTF8(password));
  if (!prepared) return std::nullopt;
  return CutTo127(std::move(*prepared));
}

std::vector<std::string> PasswordCandidates(std::u16string_view password, bool aes256) {
  const std::string utf8 = WideToUTF8(password);
  if (!aes256) {
    std::optional<std::string> ansi = StrictAnsi(password);
    return {ansi ? *ansi : utf8};
  }
  std::vector<std::string> out;
  if (std::optional<std::string> prepared = SaslPrep(utf8))
    out.push_back(CutTo127(std::move(*prepared)));
  std::string raw = CutTo127(utf8);
  if (out.empty() || out.front() != raw) out.push_back(std::move(raw));
  return out;
}

// Length in bytes, not bits: a variable strength of 56 bits gives 7. The default also catches the
// AES-256 strengths, whose 32-byte key does not come from here.
int32_t KeyLengthOf(TPDFEncryptionStrength strength, int32_t lengthBits) {
  switch (strength) {
    case es128Bit:
    case esAES128Bit:
      return 16;
    case esVariable:
      return std::clamp(lengthBits / 8, 5, 16);
    default:
      return 5;
  }
}

// For RC4, 40 bits gives esStd, 56 gives esVariable and 128 gives es128Bit. Lengths below 40 or
// above 128 also end as es128Bit.
TPDFEncryptionStrength StrengthOf(TPDFEncryptionAlgorithm algorithm, int32_t lengthBits,
                                  int32_t revision) {
  if (algorithm == eaAES256) return revision == 6 ? esAES256BitAcroX : esAES256Bit;
  if (algorithm == eaAES128) return esAES128Bit;
  if (lengthBits == 40) return esStd;
  if (lengthBits > 40 && lengthBits < 128) return esVariable;
  return es128Bit;
}

// Rehashes the full 16-byte digest and shortens it only at the end, unlike ComputeFileKey, which
// shortens before each round. Swapping the two orders changes the key for lengths under 16.
std::string OwnerRC4Key(std::string_view ownerPassword, int32_t keyLength, bool iterated) {
  std::string digest = MD5Of(PadPassword(ownerPassword));
  if (iterated)
    for (int i = 0; i < 50; ++i) digest = MD5Of(digest);
  return digest.substr(0, size_t(std::clamp(keyLength, 1, 16)));
}

// Encrypts the padded user password under a key made from the owner password, which is what lets
// RecoverUserPassword get it back. Without an owner password the user password serves as both.
std::string ComputeOwnerValue(std::string_view ownerPassword, std::string_view userPassword,
                              int32_t keyLength, bool iterated) {
  std::string key =
      OwnerRC4Key(ownerPassword.empty() ? userPassword : ownerPassword, keyLength, iterated);
  std::string value = RC4Crypt(key, PadPassword(userPassword));
  if (iterated)
    for (unsigned char i = 1; i <= 19; ++i) value = RC4Crypt(XorKey(key, i), value);
  return value;
}

std::string ComputeFileKey(std::string_view userPassword, std::string_view ownerValue, uint32_t p,
                           std::string_view fileID, bool encryptMetadata, int32_t keyLength,
                           bool iterated) {
  size_t n = size_t(std::clamp(keyLength, 1, 16));
  // The order of these pieces is part of the key: password, owner value, permissions, identifier,
  // then the metadata marker. A change to any of them yields another key, so permissions cannot be
  // edited without rekeying.
  std::string input = PadPassword(userPassword);
  input.append(ownerValue.substr(0, 32));
  AppendLE(input, p, 4);
  input.append(fileID);
  if (!encryptMetadata) input.append("\xFF\xFF\xFF\xFF", 4);
  std::string digest = MD5Of(input);
  if (iterated)
    for (int i = 0; i < 50; ++i) digest = MD5Of(std::string_view(digest).substr(0, n));
  return digest.substr(0, n);
}

std::string ComputeUserValue(std::string_view fileKey, std::string_view fileID, bool iterated) {
  if (!iterated) return RC4Crypt(fileKey, PasswordPadding());
  std::string input(PasswordPadding());
  input.append(fileID);
  std::string value = RC4Crypt(fileKey, MD5Of(input));
  for (unsigned char i = 1; i <= 19; ++i) value = RC4Crypt(XorKey(fileKey, i), value);
  // Only the first 16 bytes carry information here; the zeros fill the entry to 32 bytes, and
  // UserValueMatches leaves them out of its comparison.
  value.append(16, '\0');
  return value;
}

bool UserValueMatches(std::string_view computed, std::string_view stored, int32_t keyLength,
                      bool iterated) {
  // All 32 bytes count only for a 5-byte key without iteration. The size test that follows makes a
  // short stored value a mismatch.
  size_t compare = (keyLength == 5 && !iterated) ? 32 : 16;
  if (stored.size() < compare || computed.size() < compare) return false;
  return computed.substr(0, compare) == stored.substr(0, compare);
}

// Returns the padded 32 bytes, not the password as typed; PadPassword leaves them unchanged, so
// they can go straight into ComputeFileKey. A wrong owner password gives meaningless bytes rather
// than an error, so the result still has to pass the user check. Empty when the owner value is
// short.
std::string RecoverUserPassword(std::string_view ownerPassword, std::string_view ownerValue,
                                int32_t keyLength, bool iterated) {
  if (ownerValue.size() < 32) return {};
  std::string key = OwnerRC4Key(ownerPassword, keyLength, iterated);
  std::string value(ownerValue.substr(0, 32));
  if (!iterated) return RC4Crypt(key, value);
  // Undoes the passes of ComputeOwnerValue in reverse, from 19 down to 0, the plain key.
  for (int i = 19; i >= 0; --i) value = RC4Crypt(XorKey(key, static_cast<unsigned char>(i)), value);
  return value;
}

TRC4Keys ComputeRC4Keys(std::string_view ownerPassword, std::string_view userPassword, uint32_t p,
                        std::string_view fileID, int32_t keyLength, bool iterated,
                        bool encryptMetadata) {
  TRC4Keys keys;
  keys.O = ComputeOwnerValue(ownerPassword, userPassword, keyLength, iterated);
  keys.FileKey =
      ComputeFileKey(userPassword, keys.O, p, fileID, encryptMetadata, keyLength, iterated);
  keys.U = ComputeUserValue(keys.FileKey, fileID, iterated);
  return keys;
}

// The revision 6 hash. k is 32, 48 or 64 bytes long depending on the last digest chosen, so it
// always supplies a 16-byte AES key and a 16-byte initialization vector.
std::string CalculateVer6Hash(std::string_view shaInput, std::string_view password,
                              std::string_view userKey) {
  std::string k = SHA256Of(shaInput);
  std::string block, k1, e;
  for (int round = 1;; ++round) {
    block.assign(password);
    block.append(k);
    block.append(userKey);
    k1.clear();
    k1.reserve(block.size() * 64);
    for (int i = 0; i < 64; ++i) k1.append(block);
    e = AESEncryptCBC(std::string_view(k).substr(0, 16), std::string_view(k).substr(16, 16), k1);
    if (e.size() < 16) return k.substr(0, 32);  // cannot happen: K1 is a multiple of 64 bytes
    // The first 16 bytes as a big-endian number modulo 3: 256 is 1 modulo 3, so the byte sum
    // serves.
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i) sum += static_cast<unsigned char>(e[size_t(i)]);
    switch (sum % 3) {
      case 0:
        k = SHA256Of(e);
        break;
      case 1:
        k = SHA384Of(e);
        break;
      default:
        k = SHA512Of(e);
        break;
    }
    int last = static_cast<unsigned char>(e.back());
    // Runs at least 64 rounds, then stops once the last byte is small enough: at most 32 in round
    // 64, 33 in round 65. Since a byte cannot exceed 255, round 287 is the latest possible end.
    if (round >= 64 && last <= round - 32) break;
  }
  return k.substr(0, 32);
}

std::string AES256Hash(int32_t revision, std::string_view password, std::string_view salt,
                       std::string_view userKey) {
  std::string input(password);
  input.append(salt);
  input.append(userKey);
  if (revision >= 6) return CalculateVer6Hash(input, password, userKey);
  return SHA256Of(input);
}

bool CheckAES256Password(int32_t revision, std::string_view password, bool owner,
                         std::string_view O, std::string_view U, std::string_view OE,
                         std::string_view UE, std::string& fileKey) {
  // The lengths are checked first because the entries are sliced at fixed places: 32 bytes of
  // hash, 8 of validation salt, 8 of key salt. The owner hash also covers the 48 bytes of U.
  if (U.size() < 48 || (owner && O.size() < 48)) return false;
  std::string_view value = owner ? O : U;
  std::string_view userKey = owner ? U.substr(0, 48) : std::string_view();
  if (AES256Hash(revision, password, value.substr(32, 8), userKey) != value.substr(0, 32))
    return false;
  std::string_view encrypted = owner ? OE : UE;
  if (encrypted.size() < 32) return false;
  // The second salt gives a different hash, used as the key that unwraps the file key. The hash
  // that proves the password is stored in the file and so cannot serve for this.
  std::string hash = AES256Hash(revision, password, value.substr(40, 8), userKey);
  fileKey = AESDecryptCBC(hash, std::string(16, '\0'), encrypted.substr(0, 32));
  return fileKey.size() == 32;
}

bool DecodePermsValue(std::string_view fileKey, std::string_view perms, uint32_t& p) {
  if (fileKey.size() != 32 || perms.size() < 16) return false;
  std::string plain = AESDecryptCBC(fileKey, std::string(16, '\0'), perms.substr(0, 16));
  // The marker shows that the file key fits; p is left untouched when it is absent.
  if (plain.size() != 16 || plain.compare(9, 3, "adb") != 0) return false;
  p = 0;
  for (int i = 3; i >= 0; --i) p = (p << 8) | static_cast<unsigned char>(plain[size_t(i)]);
  return true;
}

TAES256Keys ComputeAES256Keys(int32_t revision, std::string_view ownerPassword,
                              std::string_view userPassword, uint32_t p,
                              std::string_view randomBytes, bool encryptMetadata) {
  TAES256Keys keys;
  // The 68 bytes are split into file key (32), user salts (16), owner salts (16) and the tail of
  // Perms (4). With fewer, the keys come back unfilled.
  if (randomBytes.size() < 68) return keys;
  std::string_view owner = ownerPassword.substr(0, 127);
  std::string_view user = userPassword.substr(0, 127);
  const std::string zeroIV(16, '\0');
  keys.FileKey = std::string(randomBytes.substr(0, 32));
  std::string_view userSalts = randomBytes.substr(32, 16);
  std::string_view ownerSalts = randomBytes.substr(48, 16);

  keys.U = AES256Hash(revision, user, userSalts.substr(0, 8), {});
  keys.U.append(userSalts);
  keys.UE =
      AESEncryptCBC(AES256Hash(revision, user, userSalts.substr(8, 8), {}), zeroIV, keys.FileKey);

  // U must already hold its hash and both salts, because the owner hashes cover all 48 bytes.
  // Changing the user password therefore invalidates O and OE too.
  keys.O = AES256Hash(revision, owner, ownerSalts.substr(0, 8), keys.U);
  keys.O.append(ownerSalts);
  keys.OE = AESEncryptCBC(AES256Hash(revision, owner, ownerSalts.substr(8, 8), keys.U), zeroIV,
                          keys.FileKey);

  // Adds up to exactly one AES block: 4 + 4 + 1 + 3 + 4 = 16 bytes.
  std::string perms;
  AppendLE(perms, p, 4);
  perms.append("\xFF\xFF\xFF\xFF", 4);
  perms.push_back(encryptMetadata ? 'T' : 'F');
  perms.append("adb");
  perms.append(randomBytes.substr(64, 4));
  keys.Perms = AESEncryptCBC(keys.FileKey, zeroIV, perms);
  return keys;
}

TAES256Keys ComputeAES256Keys(int32_t revision, std::string_view ownerPassword,
                              std::string_view userPassword, uint32_t p) {
  return ComputeAES256Keys(revision, ownerPassword, userPassword, p, SecureRandomBytes(68));
}

std::string ObjectKey(std::string_view fileKey, int32_t objNum, int32_t genNum, bool aes) {
  std::string input(fileKey);
  AppendLE(input, uint32_t(objNum), 3);
  AppendLE(input, uint32_t(genNum), 2);
  if (aes) input.append("sAlT");
  // A 5-byte file key gives a 10-byte object key; a 16-byte one is capped at 16.
  return MD5Of(input).substr(0, std::min<size_t>(fileKey.size() + 5, 16));
}

int32_t EncodePermissionValue(bool canPrint, bool canCopy, bool canChange, bool canAddNotes,
                              bool canFillFields, bool canCopyAccess, bool canAssemble,
                              bool canPrintFull) {
  uint32_t low = (canPrint ? 1u : 0u) | (canCopy ? 2u : 0u) | (canChange ? 4u : 0u) |
                 (canAddNotes ? 8u : 0u) | (canFillFields ? 16u : 0u) | (canCopyAccess ? 32u : 0u) |
                 (canAssemble ? 64u : 0u) | (canPrintFull ? 128u : 0u);
  return int32_t(low | ((low ^ kPermissionCheckConstant) << 16));
}

bool PermissionCheckByteValid(int32_t permissions) {
  uint32_t value = uint32_t(permissions);
  // Tests bits 16 to 23 against the low byte; the remaining bits are ignored.
  return ((value >> 16) & 0xFF) == ((value & 0xFF) ^ kPermissionCheckConstant);
}

int32_t ComputePermKey(uint8_t perm, uint8_t extraPerm, TPDFEncryptionStrength strength) {
  // Starts with everything granted and clears a bit for each denied right. Denying all gives
  // 0xFFFFF0C0, or 0xFFFFFFC0 for esStd, where the extra bits stay set and DecodePermKey reports
  // all four extra rights as granted.
  uint32_t p = 0xFFFFFFFCu;
  if (!(perm & ppCanPrint)) p &= ~4u;
  if (!(perm & ppCanChange)) p &= ~8u;
  if (!(perm & ppCanCopy)) p &= ~16u;
  if (!(perm & ppCanAddNotes)) p &= ~32u;
  if (strength != esStd) {
    if (!(extraPerm & ppCanFillFields)) p &= ~256u;
    if (!(extraPerm & ppCanCopyAccess)) p &= ~512u;
    if (!(extraPerm & ppCanAssemble)) p &= ~1024u;
    if (!(extraPerm & ppCanPrintFull)) p &= ~2048u;
  }
  return int32_t(p);
}

void DecodePermKey(uint32_t p, uint8_t& perm, uint8_t& extraPerm) {
  perm = uint8_t(((p & 4) ? ppCanPrint : 0) | ((p & 8) ? ppCanChange : 0) |
                 ((p & 16) ? ppCanCopy : 0) | ((p & 32) ? ppCanAddNotes : 0));
  extraPerm = uint8_t(((p & 256) ? ppCanFillFields : 0) | ((p & 512) ? ppCanCopyAccess : 0) |
                      ((p & 1024) ? ppCanAssemble : 0) | ((p & 2048) ? ppCanPrintFull : 0));
}

}  // namespace tessaly
