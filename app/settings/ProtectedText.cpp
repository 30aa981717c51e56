/*
 * Turns text into a sealed Base64 string and back, using a key kept in a file. protect() and
 * unprotect() both get the key from loadKey(), which accepts only a file that passes
 * readCheckedKey() and, for protect() alone, creates a missing one. seal() and openSealed() must
 * agree on byte layout and associated data, or stored values stop opening. Failures travel up as
 * an empty result without a reason, and readStored() answers them with the stored text itself.
 */
#include "app/settings/ProtectedText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <memory>
#include <utility>

#include "app/settings/AppSettings.h"

namespace {

// Binds a value to its purpose, so a sealed value of another kind never opens here.
constexpr char AssociatedData[] = "Tessaly protected text";

// Stored values above this size are not ours; they are not even decoded.
constexpr qsizetype MaxStoredSize = 64 * 1024;

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// A key buffer that is wiped when it goes away.
struct KeyBytes {
  QByteArray bytes;
  // data() detaches a QByteArray that is shared, so the wipe reaches the real bytes only while
  // this object is their sole owner.
  ~KeyBytes() {
    if (!bytes.isEmpty()) OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
  }
};

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  ~FileDescriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // write() may take only part of the data: if 20 of 32 bytes are taken, the next round
    // continues with the last 12. A result of 0 counts as failure, so the loop cannot spin.
    ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= size_t(written);
  }
  return true;
}

// Reads the key of an open key file after checking that only its owner, the current
// user, can read it.
std::optional<QByteArray> readCheckedKey(int fd) {
  struct stat status {};
  // The checks use the open descriptor, not the path, so they hold for the very file read below
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &status) != 0) return std::nullopt;
  if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) return std::nullopt;
  // 0077 covers the group and other bits: 0640 leaves 0040 and is refused, while 0600 and 0400
  // leave 0 and pass.
  if ((status.st_mode & 0077) != 0) return std::nullopt;
  if (status.st_size != ProtectedText::KeySize) return std::nullopt;
  QByteArray key(ProtectedText::KeySize, '\0');
  qsizetype done = 0;
  while (done < key.size()) {
    ssize_t got = ::read(fd, key.data() + done, size_t(key.size() - done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      OPENSSL_cleanse(key.data(), size_t(key.size()));
      return std::nullopt;
    }
    done += got;
  }
  return key;
}

std::optional<QByteArray> openExistingKey(const QByteArray& path) {
  FileDescriptor fd(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  return readCheckedKey(fd.get());
}

// Writes a fresh key to a private temporary file and links it into place, so that
// the key file never exists half written and two first uses agree on one key.
void createKeyFile(const QString& keyFilePath) {
  const QFileInfo info(keyFilePath);
  QDir().mkpath(info.absolutePath());
  // mkstemp() fills in the X characters in place, so pattern then holds the real name for link()
  // and unlink(). The file sits in the key's own folder because a hard link cannot cross file
  // systems.
  QByteArray pattern = QFile::encodeName(info.absolutePath() + QStringLiteral("/.key-XXXXXX"));
  FileDescriptor fd(::mkstemp(pattern.data()));  // mode 0600
  if (fd.get() < 0) return;
  KeyBytes key{QByteArray(ProtectedText::KeySize, '\0')};
  // The chain stops at the first failure, and fsync() comes before link(), so the final name
  // appears only for a complete key. Unlike rename(), link() does not replace an existing file.
  bool written =
      RAND_bytes(reinterpret_cast<unsigned char*>(key.bytes.data()), ProtectedText::KeySize) ==
          1 &&
      ::fchmod(fd.get(), 0600) == 0 && writeAll(fd.get(), key.bytes.constData(), size_t(key.bytes.size())) &&
      ::fsync(fd.get()) == 0;
  if (written) {
    // Fails when another process linked its key first; that key is used then.
    (void)::link(pattern.constData(), QFile::encodeName(keyFilePath).constData());
  }
  ::unlink(pattern.constData());
}

// The result has 1 + 12 + n + 16 bytes: 37 for an 8-byte text and 29 for an empty one, so an empty
// array can stand for failure.
QByteArray seal(const QByteArray& key, const QByteArray& plain) {
  QByteArray nonce(ProtectedText::NonceSize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), int(nonce.size())) != 1)
    return QByteArray();
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) return QByteArray();
  QByteArray cipherText(plain.size() + 16, '\0');
  QByteArray tag(ProtectedText::TagSize, '\0');
  int length = 0;
  int finalLength = 0;
  auto* out = reinterpret_cast<unsigned char*>(cipherText.data());
  // The order matters: the cipher is chosen first so that the nonce length can be set before key
  // and nonce are supplied. The update without an output buffer feeds the associated data, and its
  // length is overwritten by the next update. The tag can be fetched only after the final step.
  bool ok =
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) ==
          1 &&
      EVP_EncryptInit_ex(context.get(), nullptr, nullptr,
                         reinterpret_cast<const unsigned char*>(key.constData()),
                         reinterpret_cast<const unsigned char*>(nonce.constData())) == 1 &&
      EVP_EncryptUpdate(context.get(), nullptr, &length,
                        reinterpret_cast<const unsigned char*>(AssociatedData),
                        int(sizeof(AssociatedData) - 1)) == 1 &&
      EVP_EncryptUpdate(context.get(), out, &length,
                        reinterpret_cast<const unsigned char*>(plain.constData()),
                        int(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(context.get(), out + length, &finalLength) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, int(tag.size()), tag.data()) == 1;
  if (!ok) return QByteArray();
  cipherText.resize(length + finalLength);
  return QByteArray(1, ProtectedText::FormatVersion) + nonce + cipherText + tag;
}

std::optional<QByteArray> openSealed(const QByteArray& key, const QByteArray& sealed) {
  constexpr qsizetype overhead = 1 + ProtectedText::NonceSize + ProtectedText::TagSize;
  // The 29-byte minimum keeps the slice lengths below from going negative. In a 37-byte value the
  // nonce is bytes 1 to 12, the ciphertext 13 to 20 and the tag the last 16.
  if (sealed.size() < overhead || sealed[0] != ProtectedText::FormatVersion) return std::nullopt;
  const QByteArray nonce = sealed.mid(1, ProtectedText::NonceSize);
  const QByteArray cipherText = sealed.mid(1 + ProtectedText::NonceSize, sealed.size() - overhead);
  QByteArray tag = sealed.right(ProtectedText::TagSize);
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) return std::nullopt;
  QByteArray plain(cipherText.size() + 16, '\0');
  int length = 0;
  int finalLength = 0;
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  // Mirrors seal(), except that the tag goes in before the final step, which compares it. Until
  // that succeeds the bytes in plain are unverified, hence the wipe on failure.
  bool ok =
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) ==
          1 &&
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr,
                         reinterpret_cast<const unsigned char*>(key.constData()),
                         reinterpret_cast<const unsigned char*>(nonce.constData())) == 1 &&
      EVP_DecryptUpdate(context.get(), nullptr, &length,
                        reinterpret_cast<const unsigned char*>(AssociatedData),
                        int(sizeof(AssociatedData) - 1)) == 1 &&
      EVP_DecryptUpdate(context.get(), out, &length,
                        reinterpret_cast<const unsigned char*>(cipherText.constData()),
                        int(cipherText.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(tag.size()), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(context.get(), out + length, &finalLength) == 1;
  if (!ok) {
    OPENSSL_cleanse(plain.data(), size_t(plain.size()));
    return std::nullopt;
  }
  plain.resize(length + finalLength);
  return plain;
}

}  // namespace

ProtectedText::ProtectedText(QString keyFilePath) : m_keyFilePath(std::move(keyFilePath)) {
  if (m_keyFilePath.isEmpty()) m_keyFilePath = defaultKeyFilePath();
}

QString ProtectedText::defaultKeyFilePath() { return AppDataDir() + QStringLiteral("protect.key"); }

std::optional<QByteArray> ProtectedText::loadKey(KeyAccess access) const {
  const QByteArray path = QFile::encodeName(m_keyFilePath);
  if (std::optional<QByteArray> key = openExistingKey(path)) return key;
  if (access == KeyAccess::ExistingOnly) return std::nullopt;
  // Only a missing key file is created; one that exists but is refused stays refused.
  struct stat status {};
  if (::lstat(path.constData(), &status) == 0 || errno != ENOENT) return std::nullopt;
  createKeyFile(m_keyFilePath);
  // Reads the file back instead of keeping the generated bytes, so that the key of a process that
  // linked first is used, after the same checks.
  return openExistingKey(path);
}

std::optional<QString> ProtectedText::protect(const QString& plainText) const {
  std::optional<QByteArray> loaded = loadKey(KeyAccess::CreateWhenMissing);
  if (!loaded) return std::nullopt;
  KeyBytes key{*loaded};
  // key shares its buffer with loaded until data() detaches. The wipe thus hits a new copy held by
  // loaded and leaves key the sole owner of the original, which its destructor wipes.
  OPENSSL_cleanse(loaded->data(), size_t(loaded->size()));
  KeyBytes plain{plainText.toUtf8()};
  QByteArray sealed = seal(key.bytes, plain.bytes);
  if (sealed.isEmpty()) return std::nullopt;
  return QString::fromLatin1(sealed.toBase64());
}

std::optional<QString> ProtectedText::unprotect(const QString& storedValue) const {
  if (storedValue.isEmpty() || storedValue.size() > MaxStoredSize) return std::nullopt;
  // Without the abort option Qt skips characters outside Base64, and a password stored in clear
  // could decode to stray bytes. Characters beyond Latin-1 become '?', which is refused too.
  QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
      storedValue.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  std::optional<QByteArray> loaded = loadKey(KeyAccess::ExistingOnly);
  if (!loaded) return std::nullopt;
  KeyBytes key{*loaded};
  OPENSSL_cleanse(loaded->data(), size_t(loaded->size()));
  std::optional<QByteArray> opened = openSealed(key.bytes, *decoded);
  if (!opened) return std::nullopt;
  KeyBytes plain{*opened};
  OPENSSL_cleanse(opened->data(), size_t(opened->size()));
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(plain.bytes);
  if (utf8.hasError()) return std::nullopt;
  return text;
}

// A sealed value whose key file is missing or refused also comes back as its Base64 text; a caller
// that must notice this uses unprotect().
QString ProtectedText::readStored(const QString& storedValue) const {
  if (std::optional<QString> text = unprotect(storedValue)) return *text;
  return storedValue;
}
