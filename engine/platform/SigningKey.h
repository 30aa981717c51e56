// A private key as the signature code sees it: what kind it is and "sign these bytes".
// The key itself may live in this process (a PFX file's key) or elsewhere (a token);
// the code that builds signatures needs nothing more than this interface.
#pragma once

#include <string>
#include <string_view>

#include "platform/MessageDigest.h"
#include "platform/OpenSslHandles.h"

namespace tessaly {

enum TSigningKeyKind {
  skUnsupported,  // a key this engine cannot make a modern signature with
  skRsa,          // RSA, signed with PKCS #1 v1.5
  skRsaPss,       // an RSASSA-PSS key (its certificate says so), signed with PSS
  skEcdsa,        // ECDSA on a named curve
};

class TSigningKey {
 public:
  virtual ~TSigningKey() = default;
  virtual TSigningKeyKind Kind() const = 0;
  // The key's size in bits (an elliptic curve's order).
  virtual int Bits() const = 0;
  // The signature over `data` hashed with `digest`: PKCS #1 v1.5 for RSA, PSS with MGF1
  // over the same digest and a salt as long as it for RSA-PSS, a DER ECDSA-Sig-Value for
  // ECDSA. Empty when the key cannot make it. Never throws.
  virtual std::string Sign(std::string_view data, TDigestAlgorithm digest) const = 0;
};

// A key held in this process's memory. `key` must outlive this object.
class TMemorySigningKey : public TSigningKey {
 public:
  explicit TMemorySigningKey(EVP_PKEY* key) : FKey(key) {}
  TSigningKeyKind Kind() const override;
  int Bits() const override;
  std::string Sign(std::string_view data, TDigestAlgorithm digest) const override;

 private:
  EVP_PKEY* FKey;
};

// The digest a modern signature with `key` uses unless one is asked for: SHA-384 for a
// key of 384 bits on a curve, SHA-512 for larger curves, SHA-256 otherwise.
TDigestAlgorithm DefaultDigestFor(const TSigningKey& key);

}  // namespace tessaly
