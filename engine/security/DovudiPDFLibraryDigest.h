// Message digests of the security handler: MD5 (key derivation, per-object keys, file
// identifiers), SHA-256/384/512 (AES-256 key derivation) and SHA-1 over two byte ranges
// of a file (signatures). All routines keep their state in caller-owned objects, so they
// are reentrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tessaly {

// ---------------------------------------------------------------------------------------
// MD5 (RFC 1321)

// The running state of one MD5 computation. Plain data; drive it with MD5Init,
// MD5Update and MD5Final.
struct TMD5Context {
  uint32_t State[4];
  uint64_t Count;  // message length so far, in bytes
  uint8_t Buffer[64];
};

void MD5Init(TMD5Context& ctx);
// Adds len bytes at data (data may be null when len is 0).
void MD5Update(TMD5Context& ctx, const void* data, size_t len);
// Pads, writes the 16-byte digest and wipes the context.
void MD5Final(TMD5Context& ctx, uint8_t digest[16]);

// The 16 raw digest bytes of data.
std::string MD5Of(std::string_view data);
// 32 lowercase hexadecimal digits of digest (any length: two digits per byte).
std::string MD5Hex(std::string_view digest);
// The MD5 of everything from the stream's start to its end. Returns 16 bytes, or an empty
// string when the stream cannot be positioned or a read fails.
std::string MD5OfStream(std::istream& in);
// The MD5 of a whole file; empty when it cannot be opened or read.
std::string MD5OfFile(const std::string& filePath);

// ---------------------------------------------------------------------------------------
// SHA-2 (FIPS 180-4)

// Raised when a hash object is used before Init or after Final.
class EDCP_hash : public std::runtime_error {
 public:
  explicit EDCP_hash(const std::string& message = "Hash not initialized")
      : std::runtime_error(message) {}
};

// Base of the SHA-2 hash objects. Init starts a computation; Update adds bytes; Final
// writes DigestSize() bytes to digest and burns the state, so a second Final (or an
// Update after Final) raises EDCP_hash until Init is called again.
class TDCP_hash {
 public:
  virtual ~TDCP_hash() = default;
  virtual void Init() = 0;
  virtual void Final(void* digest) = 0;
  virtual void Burn() = 0;
  virtual void Update(const void* buffer, size_t size) = 0;
  virtual size_t DigestSize() const = 0;

  bool fInitialized = false;

 protected:
  void CheckInitialized() const {
    if (!fInitialized) throw EDCP_hash("Hash not initialized");
  }
};

class TDCP_sha256 : public TDCP_hash {
 public:
  TDCP_sha256() { Burn(); }
  ~TDCP_sha256() override { Burn(); }
  void Init() override;
  void Final(void* digest) override;
  void Burn() override;
  void Update(const void* buffer, size_t size) override;
  size_t DigestSize() const override { return 32; }

 protected:
  uint32_t LenHi = 0, LenLo = 0;  // message length in bits
  uint32_t Index = 0;             // bytes waiting in HashBuffer
  uint32_t CurrentHash[8] = {};
  uint8_t HashBuffer[64] = {};
};

// SHA-384 and SHA-512 share this engine; they differ in initial values and digest length.
class TDCP_sha512base : public TDCP_hash {
 public:
  TDCP_sha512base() { Burn(); }
  ~TDCP_sha512base() override { Burn(); }
  void Final(void* digest) override;
  void Burn() override;
  void Update(const void* buffer, size_t size) override;

 protected:
  void Start(const uint64_t (&initial)[8]);
  uint64_t LenHi = 0, LenLo = 0;  // 128-bit message length in bits
  uint32_t Index = 0;
  uint64_t CurrentHash[8] = {};
  uint8_t HashBuffer[128] = {};
};

class TDCP_sha384 : public TDCP_sha512base {
 public:
  void Init() override;
  size_t DigestSize() const override { return 48; }
};

class TDCP_sha512 : public TDCP_sha512base {
 public:
  void Init() override;
  size_t DigestSize() const override { return 64; }
};

// Raw digests (32, 48 and 64 bytes).
std::string SHA256Of(std::string_view data);
std::string SHA384Of(std::string_view data);
std::string SHA512Of(std::string_view data);

// True when SHA-256 runs on the processor's SHA instructions.
bool SHA256HardwareAvailable();
// Tests and benchmarks use this to run the portable SHA-256 code on any machine.
void SHA256SetForcePortable(bool force);

}  // namespace tessaly
