/*
 * Signs with a private key that stays on a PKCS #11 token, while certificate parsing, hashing and
 * message assembly happen here. Open must succeed first: it builds module, session, key and chain
 * in that order, each resting on the one before. After that, Key() serves callers that want a bare
 * signature, and StartSignature or SignData serve the two older SHA-1 message forms. Both routes
 * end in TTokenKey::SignDigest, which passes the session a reference to the identity's FProblem,
 * so even const calls can record why the token failed.
 */
#include "signing/DovudiPDFLibraryTokenIdentity.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include "platform/CadesSigner.h"
#include "platform/MessageDigest.h"
#include "platform/OpenSslHandles.h"
#include "platform/Sha1Digest.h"

namespace tessaly {

namespace {

// Gives a null handle for bytes that do not parse, which callers test for. The error queue is
// cleared so that a failed parse is not mistaken later for another call's error.
TX509 ParseCertificate(const std::string& der) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  TX509 certificate(d2i_X509(nullptr, &bytes, long(der.size())));
  ERR_clear_error();
  return certificate;
}

// SHA-1 has no case here, because the older forms pass TPkcs11Digest::Sha1 to SignDigest directly.
TPkcs11Digest TokenDigest(TDigestAlgorithm digest) {
  switch (digest) {
    case daSha384:
      return TPkcs11Digest::Sha384;
    case daSha512:
      return TPkcs11Digest::Sha512;
    case daSha256:
      break;
  }
  return TPkcs11Digest::Sha256;
}

// The key's certificate, then each issuer the token also holds, in order; a certificate
// is taken once, so a loop of cross-certificates ends.
std::vector<std::string> ChainOf(const std::string& leaf,
                                 const std::vector<TPkcs11Certificate>& others) {
  std::vector<std::string> chain = {leaf};
  std::vector<TX509> parsed;
  std::vector<bool> used(others.size(), false);
  for (const TPkcs11Certificate& other : others) parsed.push_back(ParseCertificate(other.Der));
  TX509 current = ParseCertificate(leaf);
  // Stops at a self-issued certificate, at one that does not parse, or when no unused issuer is
  // left, so the chain may end short of a root. With a leaf, its CA and a self-issued root on the
  // token, two passes add the CA and the root, and the third test ends the loop.
  while (current && X509_check_issued(current.get(), current.get()) != X509_V_OK) {
    size_t found = others.size();
    for (size_t i = 0; i < others.size(); ++i) {
      // The token's list may contain the leaf itself; comparing with the chain's last entry keeps
      // a certificate from following itself.
      if (!used[i] && parsed[i] && others[i].Der != chain.back() &&
          X509_check_issued(parsed[i].get(), current.get()) == X509_V_OK) {
        found = i;
        break;
      }
    }
    if (found == others.size()) break;
    used[found] = true;
    chain.push_back(others[found].Der);
    current = ParseCertificate(others[found].Der);
  }
  ERR_clear_error();
  return chain;
}

}  // namespace

// The token's key as "sign these bytes": the digest is made here, the signature there.
class TPDFTokenIdentity::TTokenKey : public TSigningKey {
 public:
  TTokenKey(TPkcs11Session& session, const std::string& certificate, std::string& problem)
      : FSession(session), FProblem(problem) {
    const TX509 parsed = ParseCertificate(certificate);
    // The key pointer is borrowed from `parsed` and dies with it, so just its size and kind are
    // kept.
    EVP_PKEY* key = parsed ? X509_get0_pubkey(parsed.get()) : nullptr;
    if (key) {
      FBits = EVP_PKEY_get_bits(key);
      switch (EVP_PKEY_get_base_id(key)) {
        case EVP_PKEY_RSA:
          FKind = skRsa;
          break;
        case EVP_PKEY_RSA_PSS:
          FKind = skRsaPss;
          break;
        case EVP_PKEY_EC:
          FKind = skEcdsa;
          break;
        default:
          break;
      }
    }
    // The certificate must describe the key that signs on the token.
    const bool tokenRsa = session.KeyType() == TPkcs11KeyType::Rsa;
    // Equal sides mean a mismatch: an EC certificate with an RSA token key gives true == true, an
    // RSA certificate with a non-RSA token key false == false. Matching pairs differ and keep
    // their kind.
    if ((FKind == skEcdsa) == tokenRsa) FKind = skUnsupported;
    ERR_clear_error();
  }

  TSigningKeyKind Kind() const override { return FKind; }
  int Bits() const override { return FBits; }
  std::string Sign(std::string_view data, TDigestAlgorithm digest) const override {
    return SignDigest(TokenDigest(digest), DigestOf(digest, data));
  }

  // The signature over a digest already made (the older forms' SHA-1 ones too).
  std::string SignDigest(TPkcs11Digest kind, const std::string& digest) const {
    if (FKind == skUnsupported || digest.empty()) return {};
    std::string signature;
    // RSA and ECDSA keys both pass Pkcs1; Pss is asked for when the certificate names an RSA-PSS
    // key.
    const TPkcs11Padding padding = FKind == skRsaPss ? TPkcs11Padding::Pss : TPkcs11Padding::Pkcs1;
    if (FSession.SignDigest(kind, padding, digest, signature, FProblem) != TPkcs11Status::Okay)
      return {};
    return signature;
  }

 private:
  TPkcs11Session& FSession;
  std::string& FProblem;
  TSigningKeyKind FKind = skUnsupported;
  int FBits = 0;
};

// The older forms: SHA-1 over the data here, the signature on the token, the message
// put together around it.
class TPDFTokenIdentity::TTokenStream : public TSignatureStream {
 public:
  // Holds the key by reference, so the stream must be finished before the identity that made it
  // goes away.
  TTokenStream(const TTokenKey& key, std::string certificate, bool embed)
      : FKey(key), FCertificate(std::move(certificate)), FEmbed(embed) {}

  // When embedding, pieces may add up to 64 bytes: 20 + 44 is accepted, 20 + 45 sets FFailed,
  // which nothing resets, so Finish then answers empty. Detached data is hashed without being kept
  // and has no such limit.
  bool Write(std::string_view data) override {
    FWritten = FWritten || !data.empty();
    // Only the 20-byte digest of the signed ranges is ever embedded.
    if (FEmbed && FEmbedded.size() + data.size() <= 64)
      FEmbedded.append(data);
    else if (FEmbed)
      FFailed = true;
    return FDigest.Update(data) && !FFailed;
  }

  std::string Finish() override {
    if (!FWritten || FFailed) return {};
    const std::string signature = FKey.SignDigest(TPkcs11Digest::Sha1, FDigest.Final());
    if (signature.empty()) return {};
    return MakePlainSha1Signature(FCertificate, FKey.Kind(), signature,
                                  FEmbed ? FEmbedded : std::string(), FEmbed);
  }

 private:
  const TTokenKey& FKey;
  std::string FCertificate;
  bool FEmbed;
  bool FWritten = false;
  bool FFailed = false;
  std::string FEmbedded;
  TSha1Digest FDigest;
};

TPDFTokenIdentity::TPDFTokenIdentity() = default;

TPDFTokenIdentity::~TPDFTokenIdentity() {
  // The session ends before its module does, and the key before its session.
  FKey.reset();
  FSession.reset();
  FModule.reset();
}

// Returns at the first step that fails. FChain is filled last, so on a new identity
// HasCertificate() stays false until every step has passed.
TPkcs11Status TPDFTokenIdentity::Open(const TPDFTokenChoice& choice, std::string& problem) {
  FModule = TPkcs11Module::Load(choice.Module, problem);
  if (!FModule) return TPkcs11Status::ModuleUnusable;
  TPkcs11Status status = FModule->Open(choice.Token, FSession, problem);
  if (status != TPkcs11Status::Okay) return status;
  status = FSession->Login(choice.Pin, problem);
  if (status != TPkcs11Status::Okay) return status;
  status = FSession->SelectKey(choice.KeyLabel, choice.KeyId, problem);
  if (status != TPkcs11Status::Okay) return status;
  if (FSession->Certificate().empty()) {
    problem = "the token holds no certificate for the chosen key";
    return TPkcs11Status::NoSuchKey;
  }
  FKey = std::make_unique<TTokenKey>(*FSession, FSession->Certificate(), FProblem);
  if (FKey->Kind() == skUnsupported) {
    problem = "the key's certificate does not describe a key the engine can sign with";
    return TPkcs11Status::KeyCannotSign;
  }
  FChain = ChainOf(FSession->Certificate(), FSession->Certificates());
  return TPkcs11Status::Okay;
}

// Before a key exists this answers a shared key built on null, so callers get a valid reference at
// any time.
const TSigningKey& TPDFTokenIdentity::Key() const {
  static const TMemorySigningKey none(nullptr);
  return FKey ? static_cast<const TSigningKey&>(*FKey) : none;
}

std::unique_ptr<TSignatureStream> TPDFTokenIdentity::StartSignature(
    std::string_view subFilter) const {
  // The chain test matters after an Open that ended in KeyCannotSign: FKey is set by then, but
  // FChain is still empty.
  if (!FKey || FChain.empty() || FKey->Kind() == skRsaPss) return nullptr;
  if (subFilter == "adbe.pkcs7.sha1")
    return std::make_unique<TTokenStream>(*FKey, FChain.front(), true);
  if (subFilter == "adbe.pkcs7.detached")
    return std::make_unique<TTokenStream>(*FKey, FChain.front(), false);
  return nullptr;
}

std::string TPDFTokenIdentity::SignData(std::string_view data, std::string_view subFilter) const {
  if (data.empty()) return {};
  std::unique_ptr<TSignatureStream> message = StartSignature(subFilter);
  if (!message || !message->Write(data)) return {};
  return message->Finish();
}

}  // namespace tessaly
