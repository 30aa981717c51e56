// Ciphers of the security handler: RC4 (revisions 2 to 4) and AES in CBC mode (AESV2 and
// AESV3 crypt methods, the revision 6 hash). AES runs on the processor's AES instructions
// when they are present and on portable table-driven code otherwise; both give the same
// bytes. All routines keep their state in caller-owned objects, so they are reentrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaly {

// ---------------------------------------------------------------------------------------
// RC4

// RC4 with a reusable state, for callers that run one keystream over several buffers.
class TRC4 {
 public:
  TRC4() = default;
  ~TRC4();
  // Runs the key schedule (the key repeated cyclically over 256 state bytes). Answers
  // false, leaving no key, for an empty key.
  bool SetKey(std::string_view key);
  bool HasKey() const { return FHasKey; }
  // XORs the next len keystream bytes onto in and writes them to out (in == out allowed).
  // Does nothing without a key.
  void Crypt(const void* in, void* out, size_t len);

 private:
  uint8_t FState[256] = {};
  uint8_t FI = 0, FJ = 0;
  bool FHasKey = false;
};

// Encrypts or decrypts data (the same operation) under key; the result has the length of
// data. An empty key gives an empty result (the schedule is undefined for it).
std::string RC4Crypt(std::string_view key, std::string_view data);
// The same over data's own bytes.
void RC4CryptInPlace(std::string_view key, std::string& data);

// ---------------------------------------------------------------------------------------
// AES (FIPS 197) in CBC mode (SP 800-38A)

enum TAESImplementation {
  aiAuto,      // hardware when present, unless AESSetForcePortable(true)
  aiPortable,  // the portable code on any machine
  aiHardware,  // the AES instructions; SetKey fails when the processor lacks them
};

// True when the processor has the AES instructions (and SSE4.1).
bool AESHardwareAvailable();
// Makes aiAuto pick the portable code; tests and benchmarks use it to run both paths
// through the byte-string functions below. Affects key schedules built afterwards.
void AESSetForcePortable(bool force);

// The encryption and decryption key schedules of one key. Build once, then encrypt or
// decrypt any number of buffers without rebuilding. The schedules are wiped on
// destruction and on Clear.
class TAESContext {
 public:
  TAESContext() = default;
  explicit TAESContext(std::string_view key, TAESImplementation implementation = aiAuto) {
    SetKey(key, implementation);
  }
  ~TAESContext() { Clear(); }

  // Builds both schedules for a 16-, 24- or 32-byte key. Answers false (and holds no key)
  // for other lengths, or for aiHardware on a processor without AES instructions.
  bool SetKey(std::string_view key, TAESImplementation implementation = aiAuto);
  void Clear();
  bool HasKey() const { return FRounds != 0; }
  bool UsesHardware() const { return FHardware; }

  // One 16-byte block each way (in == out allowed). Do nothing without a key.
  void EncryptBlock(const void* in, void* out) const;
  void DecryptBlock(const void* in, void* out) const;

  // CBC over len bytes (a multiple of 16) from in to out; in == out is allowed, and for
  // decryption also out starting before in; other overlaps are not. iv is read as the chaining
  // value and left holding the last ciphertext block, so consecutive calls continue one CBC stream.
  // Answers false, and touches nothing, without a key or when len is not a multiple of 16.
  bool EncryptCBC(uint8_t iv[16], const void* in, void* out, size_t len) const;
  bool DecryptCBC(uint8_t iv[16], const void* in, void* out, size_t len) const;

 private:
  // Portable schedules as big-endian words; hardware schedules as round-key bytes (the
  // decryption one already passed through InvMixColumns for aesdec).
  uint32_t FEncWords[60] = {};
  uint32_t FDecWords[60] = {};
  alignas(16) uint8_t FEncBytes[240] = {};
  alignas(16) uint8_t FDecBytes[240] = {};
  int FRounds = 0;
  bool FHardware = false;
};

// AES-CBC with the given 16-byte IV and no padding. Answers the data's length in bytes,
// or empty when the key is not 16, 24 or 32 bytes, the IV is not 16 bytes or the data's
// length is not a multiple of 16.
std::string AESEncryptCBC(std::string_view key, std::string_view iv, std::string_view data);
std::string AESDecryptCBC(std::string_view key, std::string_view iv, std::string_view data);

// A fresh random 16-byte IV (from the OS CSPRNG) followed by the CBC encryption of data
// with PKCS#7 padding (1 to 16 bytes): 17 to 32 bytes longer than data. Empty for a bad
// key. Throws std::runtime_error if the random source fails.
std::string AESEncryptWithIV(std::string_view key, std::string_view data);
// Takes the first 16 bytes as IV, decrypts the rest and removes the PKCS#7 padding.
// Empty when data is 16 bytes or shorter, the rest is not a multiple of 16, the key is
// bad, or the padding does not check (last byte 0 or above 16, or padding bytes that
// disagree).
std::string AESDecryptWithIV(std::string_view key, std::string_view data);
// The same two over data's own buffer: data becomes what the forms above answer. A
// large stream then needs no second buffer of its size.
void AESEncryptWithIVInPlace(std::string_view key, std::string& data);
void AESDecryptWithIVInPlace(std::string_view key, std::string& data);

}  // namespace tessaly
