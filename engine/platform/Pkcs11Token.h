// Smart cards and USB tokens through their PKCS #11 module: the module loaded from its
// path, the tokens it offers, and a session on one token that logs in with a PIN, lists
// keys and certificates and signs a digest on the token. The private key never leaves
// the token: only digests go in and signature values come out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// What a token operation came to.
enum class TPkcs11Status {
  Okay,
  ModuleUnusable,  // the module does not load or start
  NoSuchToken,     // no token of that label or serial is present
  WrongPin,        // the PIN was refused; the token may have tries left
  PinLocked,       // the PIN is blocked (too many wrong tries)
  NoSuchKey,       // no private key of that label or id
  KeyCannotSign,   // the key's type, usage or the token's mechanisms do not allow it
  TokenRemoved,    // the token went away during the operation
  Failed,          // any other refusal of the module (its code is in the message)
};

struct TPkcs11TokenInfo {
  unsigned long Slot = 0;
  std::string Label;  // blank-padded fields of the token, trimmed
  std::string Serial;
  std::string Manufacturer;
  std::string Model;
  bool Initialized = false;  // a token not yet set up has no PIN, keys or certificates
  bool LoginRequired = false;
  bool PinCountLow = false;  // a wrong PIN was given since the last right one
  bool PinFinalTry = false;  // one more wrong PIN blocks it
  bool PinLocked = false;
};

enum class TPkcs11KeyType { Rsa, Ec, Other };

struct TPkcs11Key {
  std::string Label;
  std::string Id;  // CKA_ID bytes (shown in hex)
  TPkcs11KeyType Type = TPkcs11KeyType::Other;
  bool CanSign = false;
};

struct TPkcs11Certificate {
  std::string Label;
  std::string Id;
  std::string Der;  // the X.509 certificate
};

// How the digest is signed.
enum class TPkcs11Digest { Sha1, Sha256, Sha384, Sha512 };
enum class TPkcs11Padding { Pkcs1, Pss };  // RSA only; EC keys sign ECDSA

class TPkcs11Session;

// A loaded and initialised module; finalised and unloaded when destroyed. Sessions
// must end before their module does.
class TPkcs11Module {
 public:
  // Loads the shared library at `path` and initialises it. Answers null with `error`
  // saying why (no such file, not a PKCS #11 module, its initialisation failed).
  static std::unique_ptr<TPkcs11Module> Load(const std::string& path, std::string& error);
  ~TPkcs11Module();
  TPkcs11Module(const TPkcs11Module&) = delete;
  TPkcs11Module& operator=(const TPkcs11Module&) = delete;

  // The tokens present, in slot order.
  std::vector<TPkcs11TokenInfo> Tokens() const;

  // Opens a session on the token whose label or serial number is `token` (the first
  // present token when empty). On anything but Okay, `session` stays null and `error`
  // says why.
  TPkcs11Status Open(std::string_view token, std::unique_ptr<TPkcs11Session>& session,
                     std::string& error) const;
  // Opens a session on the token `token` of Tokens().
  TPkcs11Status Open(const TPkcs11TokenInfo& token, std::unique_ptr<TPkcs11Session>& session,
                     std::string& error) const;

 private:
  friend class TPkcs11Session;
  struct TImpl;
  explicit TPkcs11Module(std::unique_ptr<TImpl> impl);
  std::unique_ptr<TImpl> FImpl;
};

// One session on one token; logs out and closes when destroyed, whatever happened.
class TPkcs11Session {
 public:
  ~TPkcs11Session();
  TPkcs11Session(const TPkcs11Session&) = delete;
  TPkcs11Session& operator=(const TPkcs11Session&) = delete;

  const TPkcs11TokenInfo& Token() const { return FToken; }

  // Logs in as the user. WrongPin and PinLocked are answered as the token says;
  // `error` then tells how many tries the token admits to having left.
  TPkcs11Status Login(const std::string& pin, std::string& error);

  // Objects visible in the session (private keys only after Login).
  std::vector<TPkcs11Key> Keys();
  std::vector<TPkcs11Certificate> Certificates();

  // Chooses the private key by label, or by id when `id` is not empty, and its
  // certificate: the certificate with the key's id (else its label). Must be logged in.
  TPkcs11Status SelectKey(std::string_view label, std::string_view id, std::string& error);
  TPkcs11KeyType KeyType() const { return FKeyType; }
  // The chosen key's certificate (DER); empty when the token holds none for it.
  const std::string& Certificate() const { return FCertificate; }

  // Signs `digest` (the hash of the data, of the size `kind` has) with the chosen key:
  // RSA PKCS #1 v1.5 over the DigestInfo, RSA-PSS (salt as long as the digest, MGF1 with
  // the same hash), or ECDSA, whose raw value is answered DER-encoded as X.509 has it.
  TPkcs11Status SignDigest(TPkcs11Digest kind, TPkcs11Padding padding, std::string_view digest,
                           std::string& signature, std::string& error);

 private:
  friend class TPkcs11Module;
  TPkcs11Session(const TPkcs11Module& module, unsigned long handle, TPkcs11TokenInfo token);

  const TPkcs11Module& FModule;
  unsigned long FHandle = 0;
  TPkcs11TokenInfo FToken;
  bool FLoggedIn = false;
  unsigned long FKey = 0;
  bool FHaveKey = false;
  TPkcs11KeyType FKeyType = TPkcs11KeyType::Other;
  std::string FCertificate;
};

// The id bytes written as hex, and hex read back (empty on anything but pairs of hex digits).
std::string Pkcs11IdToHex(std::string_view id);
std::string Pkcs11IdFromHex(std::string_view hex);

}  // namespace tessaly
