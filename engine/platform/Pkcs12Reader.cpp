#include "platform/Pkcs12Reader.h"

#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/provider.h>
#include <openssl/x509v3.h>

#include <climits>
#include <utility>
#include <vector>

namespace tessaly {

namespace {

// A derivation whose cost cannot be read from its parameters (an unknown scheme or a
// number out of range) counts as more than any budget.
constexpr uint64_t kUnknownCost = UINT64_MAX;

uint64_t IterationsOf(const ASN1_INTEGER* count) {
  if (count == nullptr) return 1;  // the encodings default to one iteration
  int64_t value = 0;
  if (ASN1_INTEGER_get_int64(&value, count) != 1) return kUnknownCost;
  return value < 1 ? 1 : uint64_t(value);
}

// Iterations that the password-based scheme `alg` asks for: PKCS #12's own schemes and
// PBES1 carry them in PBEPARAM, PBES2 in the parameters of its PBKDF2.
uint64_t DerivationIterations(const X509_ALGOR* alg) {
  if (alg == nullptr) return kUnknownCost;
  if (OBJ_obj2nid(alg->algorithm) == NID_pbes2) {
    TOpenSslPtr<PBE2PARAM> pbes2(static_cast<PBE2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter)));
    if (!pbes2 || pbes2->keyfunc == nullptr ||
        OBJ_obj2nid(pbes2->keyfunc->algorithm) != NID_id_pbkdf2)
      return kUnknownCost;
    TOpenSslPtr<PBKDF2PARAM> kdf(static_cast<PBKDF2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbes2->keyfunc->parameter)));
    return kdf ? IterationsOf(kdf->iter) : kUnknownCost;
  }
  TOpenSslPtr<PBEPARAM> pbe(
      static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), alg->parameter)));
  return pbe ? IterationsOf(pbe->iter) : kUnknownCost;
}

// Walks the parts and bags of one opened file, collecting certificates and keys in file
// order while keeping the work within the bounds.
class TBagCollector {
 public:
  explicit TBagCollector(const TPkcs12Bounds& bounds)
      : FBounds(bounds), FIterationsLeft(bounds.MaxKeyDerivationIterations) {}

  // Opens every part with the password (null for the empty one written without a
  // terminator). False when the walk stopped; Failure() tells why.
  bool CollectAuthenticatedSafes(const PKCS12* p12, const char* password, int passwordLength);
  TPkcs12Status Failure() const { return FFailure; }

  // Charges `iterations` to the budget; false (and psOverLimit) when it would overdraw.
  bool Spend(uint64_t iterations) {
    if (iterations > FIterationsLeft) return Fail(psOverLimit);
    FIterationsLeft -= iterations;
    return true;
  }

  std::vector<TX509> FCertificates;
  std::vector<TEvpPKey> FKeys;

 private:
  bool CollectBags(const STACK_OF(PKCS12_SAFEBAG) * bags, int depth);
  bool CollectBag(const PKCS12_SAFEBAG* bag, int depth);
  bool TakeBag() { return ++FBagsTaken <= FBounds.MaxBags || Fail(psOverLimit); }
  bool Fail(TPkcs12Status why) {
    FFailure = why;
    return false;
  }

  const char* FPassword = nullptr;
  int FPasswordLength = 0;
  const TPkcs12Bounds& FBounds;
  uint64_t FIterationsLeft;
  int FBagsTaken = 0;
  TPkcs12Status FFailure = psOkay;
};

bool TBagCollector::CollectAuthenticatedSafes(const PKCS12* p12, const char* password,
                                              int passwordLength) {
  FPassword = password;
  FPasswordLength = passwordLength;
  TPkcs7Stack safes(PKCS12_unpack_authsafes(p12));
  if (!safes) return Fail(psWrongPassword);
  for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
    if (!TakeBag()) return false;
    PKCS7* safe = sk_PKCS7_value(safes.get(), i);
    TSafeBagStack bags;
    const int kind = OBJ_obj2nid(safe->type);
    if (kind == NID_pkcs7_data) {
      bags.reset(PKCS12_unpack_p7data(safe));
    } else if (kind == NID_pkcs7_encrypted) {
      if (safe->d.encrypted == nullptr || safe->d.encrypted->enc_data == nullptr)
        return Fail(psWrongPassword);
      if (!Spend(DerivationIterations(safe->d.encrypted->enc_data->algorithm))) return false;
      bags.reset(PKCS12_unpack_p7encdata(safe, FPassword, FPasswordLength));
    } else {
      continue;  // parts under public-key protection hold nothing we could open
    }
    if (!bags) return Fail(psWrongPassword);
    if (!CollectBags(bags.get(), 0)) return false;
  }
  return true;
}

bool TBagCollector::CollectBags(const STACK_OF(PKCS12_SAFEBAG) * bags, int depth) {
  if (depth > FBounds.MaxBagNesting) return Fail(psOverLimit);
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i)
    if (!CollectBag(sk_PKCS12_SAFEBAG_value(bags, i), depth)) return false;
  return true;
}

bool TBagCollector::CollectBag(const PKCS12_SAFEBAG* bag, int depth) {
  if (!TakeBag()) return false;
  switch (PKCS12_SAFEBAG_get_nid(bag)) {
    case NID_keyBag: {
      const PKCS8_PRIV_KEY_INFO* plain = PKCS12_SAFEBAG_get0_p8inf(bag);
      TEvpPKey key(plain ? EVP_PKCS82PKEY(plain) : nullptr);
      if (key) FKeys.push_back(std::move(key));
      return true;
    }
    case NID_pkcs8ShroudedKeyBag: {
      const X509_ALGOR* scheme = nullptr;
      X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &scheme, nullptr);
      if (!Spend(DerivationIterations(scheme))) return false;
      TPkcs8Key plain(PKCS12_decrypt_skey(bag, FPassword, FPasswordLength));
      if (!plain) return Fail(psWrongPassword);
      // A key of a type OpenSSL cannot use is passed over, as if it were not there.
      TEvpPKey key(EVP_PKCS82PKEY(plain.get()));
      if (key) FKeys.push_back(std::move(key));
      return true;
    }
    case NID_certBag: {
      if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) return true;
      TX509 certificate(PKCS12_SAFEBAG_get1_cert(bag));
      if (certificate) FCertificates.push_back(std::move(certificate));
      return true;
    }
    case NID_safeContentsBag:
      return CollectBags(PKCS12_SAFEBAG_get0_safes(bag), depth + 1);
    default:
      return true;  // revocation lists and secrets play no part in signing
  }
}

// Checks the file's MAC and settles which form of the password opens it. An empty
// password is written by some exporters as no bytes at all and by others as a lone BMP
// terminator; both are tried. `password` becomes null for the first form. The MAC's
// derivations are charged to the collector's budget.
TPkcs12Status CheckIntegrity(PKCS12* p12, const char*& password, int passwordLength,
                             TBagCollector& collector) {
  if (!PKCS12_mac_present(p12)) {
    if (passwordLength == 0) password = nullptr;
    return psOkay;
  }
  const ASN1_INTEGER* count = nullptr;
  PKCS12_get0_mac(nullptr, nullptr, nullptr, &count, p12);
  const uint64_t iterations = IterationsOf(count);
  if (passwordLength > 0) {
    if (!collector.Spend(iterations)) return collector.Failure();
    return PKCS12_verify_mac(p12, password, passwordLength) == 1 ? psOkay : psWrongPassword;
  }
  if (!collector.Spend(iterations)) return collector.Failure();
  if (PKCS12_verify_mac(p12, nullptr, 0) == 1) {
    password = nullptr;
    return psOkay;
  }
  if (!collector.Spend(iterations)) return collector.Failure();
  return PKCS12_verify_mac(p12, "", 0) == 1 ? psOkay : psWrongPassword;
}

// The certificates other than `leaf` (moved out of `all`, emptied ones skipped): the
// issuer of each one after it as far as the file holds them, then the rest in file order.
std::vector<TX509> OrderedChain(X509* leaf, std::vector<TX509>& all) {
  std::vector<TX509> chain;
  X509* current = leaf;
  for (bool found = true; found;) {
    found = false;
    for (TX509& candidate : all) {
      if (!candidate || X509_cmp(candidate.get(), leaf) == 0) continue;
      if (X509_check_issued(candidate.get(), current) != X509_V_OK) continue;
      // A self-signed certificate issues itself: the chain ends there.
      if (X509_cmp(candidate.get(), current) == 0) continue;
      chain.push_back(std::move(candidate));
      current = chain.back().get();
      found = true;
      break;
    }
  }
  for (TX509& rest : all)
    if (rest && X509_cmp(rest.get(), leaf) != 0) chain.push_back(std::move(rest));
  return chain;
}

TPkcs12Status Read(std::string_view der, const std::string& utf8Password,
                   const TPkcs12Bounds& bounds, TSigningIdentity& chosen) {
  if (der.size() > size_t(LONG_MAX) || utf8Password.size() > size_t(INT_MAX)) return psNotPkcs12;
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
  TPkcs12 p12(d2i_PKCS12(nullptr, &cursor, long(der.size())));
  if (!p12) return psNotPkcs12;

  const char* password = utf8Password.c_str();
  const int passwordLength = int(utf8Password.size());
  TBagCollector bags(bounds);
  const TPkcs12Status integrity = CheckIntegrity(p12.get(), password, passwordLength, bags);
  if (integrity != psOkay) return integrity;
  if (!bags.CollectAuthenticatedSafes(p12.get(), password, passwordLength)) return bags.Failure();

  for (TX509& certificate : bags.FCertificates) {
    EVP_PKEY* publicKey = X509_get0_pubkey(certificate.get());
    if (publicKey == nullptr) continue;
    for (TEvpPKey& key : bags.FKeys) {
      if (EVP_PKEY_eq(publicKey, key.get()) != 1) continue;
      chosen.Certificate = std::move(certificate);
      chosen.Key = std::move(key);
      chosen.Chain = OrderedChain(chosen.Certificate.get(), bags.FCertificates);
      return psOkay;
    }
  }
  return psNoPrivateKey;
}

// Loading any provider by hand stops OpenSSL from loading the default one by itself, so
// both are named.
struct TLoadedProviders {
  TLoadedProviders()
      : Legacy(OSSL_PROVIDER_load(nullptr, "legacy")),
        Default(OSSL_PROVIDER_load(nullptr, "default")) {
    ERR_clear_error();
  }
  // Runs at exit before OpenSSL's own cleanup (registered earlier, so run later); left to
  // that cleanup, the legacy module is closed while its objects are still held.
  ~TLoadedProviders() {
    if (Default != nullptr) OSSL_PROVIDER_unload(Default);
    if (Legacy != nullptr) OSSL_PROVIDER_unload(Legacy);
  }
  TLoadedProviders(const TLoadedProviders&) = delete;
  TLoadedProviders& operator=(const TLoadedProviders&) = delete;
  OSSL_PROVIDER* Legacy;
  OSSL_PROVIDER* Default;
};

}  // namespace

bool LoadPkcs12Providers() {
  static const TLoadedProviders providers;
  return providers.Legacy != nullptr;
}

TPkcs12Status ReadPkcs12(std::string_view der, const std::string& utf8Password,
                         const TPkcs12Bounds& bounds, TSigningIdentity& chosen) {
  chosen = TSigningIdentity{};
  LoadPkcs12Providers();
  const TPkcs12Status status = Read(der, utf8Password, bounds, chosen);
  ERR_clear_error();  // failures are told by the status; leave nothing for other callers
  return status;
}

}  // namespace tessaly
