#include "signing/DovudiPDFLibraryPFXFile.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>

#include "core/DovudiPDFLibraryText.h"
#include "platform/CmsSigner.h"

namespace tessaly {

namespace {

// A string whose bytes are wiped when it goes; it never grows after construction, so no
// copy of the secret is left behind in freed memory.
class TWipedBytes {
 public:
  explicit TWipedBytes(size_t capacity) { FBytes.reserve(capacity); }
  ~TWipedBytes() { OPENSSL_cleanse(FBytes.data(), FBytes.capacity()); }
  TWipedBytes(const TWipedBytes&) = delete;
  TWipedBytes& operator=(const TWipedBytes&) = delete;
  std::string& Bytes() { return FBytes; }

 private:
  std::string FBytes;
};

// Closes a file descriptor on every path.
class TReadOnlyFile {
 public:
  explicit TReadOnlyFile(const std::string& path)
      : FHandle(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
  ~TReadOnlyFile() {
    if (FHandle >= 0) ::close(FHandle);
  }
  TReadOnlyFile(const TReadOnlyFile&) = delete;
  TReadOnlyFile& operator=(const TReadOnlyFile&) = delete;
  int Handle() const { return FHandle; }

 private:
  int FHandle;
};

// UTF-8 of a UTF-16 password into `out`, whose capacity must be at least three bytes per
// unit (the most any unit needs; a surrogate pair needs four for two units). A lone
// surrogate becomes U+FFFD, so it can only fail as a wrong password.
void PasswordToUTF8(std::u16string_view password, std::string& out) {
  for (size_t i = 0; i < password.size(); ++i) {
    const char32_t unit = password[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && i + 1 < password.size() && password[i + 1] >= 0xDC00 && password[i + 1] <= 0xDFFF) {
      AppendUTF8(out, 0x10000 + ((unit - 0xD800) << 10) + (char32_t(password[i + 1]) - 0xDC00));
      ++i;
    } else {
      AppendUTF8(out, high || low ? char32_t(0xFFFD) : unit);
    }
  }
}

// Reads the whole certificate file into `bytes` (whose capacity is fixed here, so it
// never reallocates). srOkay, or why the file could not be read.
TRaruzUDISignerResult ReadCertificateFile(const std::string& fileName, uint64_t maxSize,
                                          std::string& bytes) {
  TReadOnlyFile file(fileName);
  if (file.Handle() < 0) return errno == ENOENT || errno == ENOTDIR ? srFileNotFound : srCannotRead;
  struct stat status {};
  // Folders, pipes and devices are no certificate files (and a pipe could block).
  if (::fstat(file.Handle(), &status) != 0 || !S_ISREG(status.st_mode)) return srCannotRead;
  // A file this large is no certificate file; it is judged by its size, unread.
  if (uint64_t(status.st_size) > maxSize) return srBadFormat;
  // One byte of room beyond the size tells a file that grows while being read.
  const size_t room = size_t(status.st_size) + 1;
  bytes.reserve(room);
  bytes.resize(room);
  size_t got = 0;
  while (got < room) {
    const ssize_t n = ::read(file.Handle(), bytes.data() + got, room - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return srCannotRead;
    if (n == 0) break;
    got += size_t(n);
  }
  if (got == 0 || got == room) return srCannotRead;
  bytes.resize(got);
  return srOkay;
}

TRaruzUDISignerResult ResultOf(TPkcs12Status status) {
  switch (status) {
    case psOkay:
      return srOkay;
    case psWrongPassword:
      return srWrongPassword;
    case psNoPrivateKey:
      return srNoPrivateKey;
    case psNotPkcs12:
    case psOverLimit:
      break;
  }
  // A file that would take more work than the bounds allow is treated as no PFX file:
  // it is not one this engine accepts, and no password would change that.
  return srBadFormat;
}

}  // namespace

TRaruzUDIPFXFile::TRaruzUDIPFXFile(const TPDFLimits& limits) : FLimits(limits) {}

TRaruzUDISignerResult TRaruzUDIPFXFile::Open(const std::string& fileName,
                                             std::u16string_view password,
                                             bool /*useMachineKeyset*/) {
  FContext = TSigningIdentity{};
  FKey = TMemorySigningKey(nullptr);
  try {
    std::string bytes;
    TRaruzUDISignerResult read = ReadCertificateFile(fileName, FLimits.MaxPFXFileSize, bytes);
    TRaruzUDISignerResult opened = read == srOkay ? OpenFromBytes(bytes, password) : read;
    OPENSSL_cleanse(bytes.data(), bytes.capacity());
    return opened;
  } catch (const std::exception&) {
    return srCannotRead;  // no memory for the file's bytes
  }
}

TRaruzUDISignerResult TRaruzUDIPFXFile::OpenFromBytes(std::string_view bytes,
                                                      std::u16string_view password) {
  FContext = TSigningIdentity{};
  FKey = TMemorySigningKey(nullptr);
  try {
    TWipedBytes utf8(password.size() * 3);
    PasswordToUTF8(password, utf8.Bytes());
    TPkcs12Bounds bounds;
    bounds.MaxKeyDerivationIterations = FLimits.MaxPFXKeyDerivationIterations;
    bounds.MaxBags = FLimits.MaxPFXBags;
    bounds.MaxBagNesting = FLimits.MaxPFXBagNesting;
    const TRaruzUDISignerResult result =
        ResultOf(ReadPkcs12(bytes, utf8.Bytes(), bounds, FContext));
    FKey = TMemorySigningKey(FContext.Key.get());
    return result;
  } catch (const std::exception&) {
    FContext = TSigningIdentity{};
    FKey = TMemorySigningKey(nullptr);
    return srBadFormat;  // no memory to take the file apart
  }
}

namespace {

std::string DerOf(X509* certificate) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  if (length <= 0 || der == nullptr) return {};
  std::string out(reinterpret_cast<const char*>(der), size_t(length));
  OPENSSL_free(der);
  return out;
}

}  // namespace

std::string TRaruzUDIPFXFile::CertificateDER() const {
  if (!FContext.Certificate) return {};
  return DerOf(FContext.Certificate.get());
}

std::vector<std::string> TRaruzUDIPFXFile::CertificateChainDER() const {
  std::vector<std::string> chain;
  if (FContext.Empty()) return chain;
  chain.push_back(DerOf(FContext.Certificate.get()));
  for (const TX509& certificate : FContext.Chain) chain.push_back(DerOf(certificate.get()));
  std::erase_if(chain, [](const std::string& der) { return der.empty(); });
  return chain;
}

std::unique_ptr<TSignatureStream> TRaruzUDIPFXFile::StartSignature(
    std::string_view subFilter) const {
  TCmsSignOptions options;
  if (subFilter == "adbe.pkcs7.sha1") {
    options.Detached = false;
    options.NameRsaWithDigest = true;
  } else if (subFilter == "adbe.pkcs7.detached") {
    options.Detached = true;
    options.NameRsaWithDigest = false;
  } else {
    return nullptr;
  }
  if (FContext.Empty() || FKey.Kind() == skRsaPss) return nullptr;
  try {
    return std::make_unique<TCmsStreamSigner>(FContext, options);
  } catch (const std::exception&) {
    return nullptr;  // no memory for the message
  }
}

std::string TRaruzUDIPFXFile::SignData(std::string_view data, std::string_view subFilter) const {
  if (data.empty()) return {};
  std::unique_ptr<TSignatureStream> message = StartSignature(subFilter);
  if (!message) return {};
  try {
    message->Write(data);
    return message->Finish();
  } catch (const std::exception&) {
    return {};  // no memory for the message
  }
}

}  // namespace tessaly
