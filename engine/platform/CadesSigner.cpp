/*
 * Assembles CMS SignedData from DER pieces, with OpenSSL used to parse the signer's certificate.
 * Build makes the form with signed attributes: it hashes the leaf certificate, has the key sign
 * the encoded attributes and then, if a stamper is given, passes it the signature value. PlainSha1
 * signs nothing and wraps a signature value made elsewhere. Both answer an empty string when one
 * of their checks fails. The public functions around them turn standard exceptions into the same
 * empty answer and empty OpenSSL's error queue.
 */
#include "platform/CadesSigner.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <exception>

#include "platform/DerWriter.h"

namespace tessaly {

namespace {

constexpr const char* kOidData = "1.2.840.113549.1.7.1";
constexpr const char* kOidSignedData = "1.2.840.113549.1.7.2";
constexpr const char* kOidContentType = "1.2.840.113549.1.9.3";
constexpr const char* kOidMessageDigest = "1.2.840.113549.1.9.4";
constexpr const char* kOidSigningCertificateV2 = "1.2.840.113549.1.9.16.2.47";
constexpr const char* kOidSignatureTimeStamp = "1.2.840.113549.1.9.16.2.14";
constexpr const char* kOidRsaEncryption = "1.2.840.113549.1.1.1";
constexpr const char* kOidRsaPss = "1.2.840.113549.1.1.10";
constexpr const char* kOidMgf1 = "1.2.840.113549.1.1.8";
constexpr const char* kOidSha1 = "1.3.14.3.2.26";
constexpr const char* kOidSha1WithRsa = "1.2.840.113549.1.1.5";
constexpr const char* kOidEcdsaWithSha1 = "1.2.840.10045.4.1";

std::string DigestAlgorithmId(TDigestAlgorithm digest) {
  // RFC 5754: the parameters of the SHA-2 identifiers are absent.
  return der::Sequence({der::Oid(DigestOid(digest))});
}

// SHA-256 leaves the switch and takes the last return, so a value outside the enum would be named
// as SHA-256 too.
std::string EcdsaOid(TDigestAlgorithm digest) {
  switch (digest) {
    case daSha384:
      return "1.2.840.10045.4.3.3";
    case daSha512:
      return "1.2.840.10045.4.3.4";
    case daSha256:
      break;
  }
  return "1.2.840.10045.4.3.2";
}

// The SignerInfo's signatureAlgorithm: what the key does, PSS with all its parameters
// (RFC 4055), so a verifier need not guess them.
std::string SignatureAlgorithmId(TSigningKeyKind kind, TDigestAlgorithm digest) {
  switch (kind) {
    case skRsa:
      return der::Sequence({der::Oid(kOidRsaEncryption), der::Null()});
    case skEcdsa:
      return der::Sequence({der::Oid(EcdsaOid(digest))});
    case skRsaPss: {
      const std::string hash = DigestAlgorithmId(digest);
      const std::string mgf = der::Sequence({der::Oid(kOidMgf1), hash});
      // The salt is as long as the digest, for example 32 bytes with SHA-256. The key's Sign must
      // use the same length, or a verifier that goes by these parameters rejects the signature.
      const uint64_t salt = uint64_t(EVP_MD_get_size(DigestMethod(digest)));
      // The tags [0], [1] and [2] are explicit, so each wraps a complete element. The trailer
      // field is left out because its default applies.
      return der::Sequence(
          {der::Oid(kOidRsaPss),
           der::Sequence({der::Tlv(der::Context(0), hash), der::Tlv(der::Context(1), mgf),
                          der::Tlv(der::Context(2), der::Integer(salt))})});
    }
    case skUnsupported:
      break;
  }
  return {};
}

// `value` must already be one complete DER element. CMS keeps attribute values in a set even when
// there is a single one.
std::string Attribute(const char* oid, std::string value) {
  return der::Sequence({der::Oid(oid), der::SetOf({std::move(value)})});
}

// The signer's issuer name and serial number as DER, taken from its certificate.
bool IssuerAndSerial(const std::string& certificate, std::string& issuer, std::string& serial) {
  const auto* cursor = reinterpret_cast<const unsigned char*>(certificate.data());
  TX509 parsed(d2i_X509(nullptr, &cursor, long(certificate.size())));
  if (!parsed) return false;
  unsigned char* bytes = nullptr;
  int length = i2d_X509_NAME(X509_get_issuer_name(parsed.get()), &bytes);
  if (length > 0) issuer.assign(reinterpret_cast<const char*>(bytes), size_t(length));
  OPENSSL_free(bytes);
  // Must be null again: i2d allocates a buffer only for a null pointer, and otherwise writes
  // through the pointer, here into memory just freed.
  bytes = nullptr;
  length = i2d_ASN1_INTEGER(X509_get0_serialNumber(parsed.get()), &bytes);
  if (length > 0) serial.assign(reinterpret_cast<const char*>(bytes), size_t(length));
  OPENSSL_free(bytes);
  // A failed encoding leaves its string untouched, so this test works only when the caller passes
  // both strings in empty, as Build and PlainSha1 do.
  return !issuer.empty() && !serial.empty();
}

std::string Build(const TCadesSignerInput& input, std::string_view contentDigest,
                  const TSignatureStamper* stamper, std::string& problem) {
  // A missing key counts as an unsupported one, so the next line rejects both before the key is
  // used.
  const TSigningKeyKind kind = input.Key ? input.Key->Kind() : skUnsupported;
  if (kind == skUnsupported || input.Certificates.empty() || contentDigest.empty()) return {};
  const std::string& leaf = input.Certificates.front();
  std::string issuer, serial;
  if (!IssuerAndSerial(leaf, issuer, serial)) return {};

  // ESS signing-certificate-v2 (RFC 5035): the signer's certificate by its SHA-256 hash
  // (the default algorithm, so not named) and its issuer and serial number.
  const std::string certHash = DigestOf(daSha256, leaf);
  if (certHash.empty()) return {};
  // The inner sequence is a list of general names with one entry, the directory name [4], which
  // wraps the issuer's complete Name element.
  const std::string issuerSerial =
      der::Sequence({der::Sequence({der::Tlv(der::Context(4), issuer)}), serial});
  const std::string certId = der::Sequence({der::OctetString(certHash), issuerSerial});
  // The inner sequence is the list of certificate identifiers, here the signer's alone; the outer
  // one is the attribute's value.
  const std::string signingCertificate = der::Sequence({der::Sequence({certId})});

  // The content type named here must stay equal to the one in the SignedData below, because a
  // verifier compares them.
  const std::vector<std::string> attributes = {
      Attribute(kOidContentType, der::Oid(kOidData)),
      Attribute(kOidMessageDigest, der::OctetString(contentDigest)),
      Attribute(kOidSigningCertificateV2, signingCertificate),
  };
  // The signature covers the attributes encoded as a SET OF; the SignerInfo holds the
  // same contents under the tag [0].
  const std::string signedSet = der::SetOf(attributes);
  // Sign receives the whole encoding, tag and length included, and not a digest of it.
  const std::string signature = input.Key->Sign(signedSet, input.Digest);
  if (signature.empty()) return {};
  der::TElement set;
  // The contents are cut out of the signed encoding instead of being joined again, so the message
  // carries the same bytes in the same order. A verifier puts the SET OF tag back before hashing.
  if (!der::ReadElement(signedSet, set)) return {};

  // Version 1 goes with naming the signer by issuer and serial number.
  std::vector<std::string> signerInfo = {
      der::Integer(1),
      der::Sequence({issuer, serial}),
      DigestAlgorithmId(input.Digest),
      der::Tlv(der::Context(0), set.Contents),
      SignatureAlgorithmId(kind, input.Digest),
      der::OctetString(signature),
  };
  // The stamp covers the signature value, so it can be requested only after signing, and its
  // attribute goes under [1], outside what the key signed. A stamper that answers nothing fails
  // the whole call: no unstamped signature is handed back in its place.
  if (stamper) {
    const std::string token = (*stamper)(signature, problem);
    if (token.empty()) return {};
    const std::string unsignedAttributes = der::SetOf({Attribute(kOidSignatureTimeStamp, token)});
    der::TElement unsignedSet;
    if (!der::ReadElement(unsignedAttributes, unsignedSet)) return {};
    signerInfo.push_back(der::Tlv(der::Context(1), unsignedSet.Contents));
  }

  // Only the first certificate was parsed above. The others are joined as given, so each string
  // must be exactly one DER certificate.
  std::string certificates;
  for (const std::string& certificate : input.Certificates) certificates += certificate;
  const std::string signedData = der::Sequence({
      der::Integer(1),
      der::SetOf({DigestAlgorithmId(input.Digest)}),
      der::Sequence({der::Oid(kOidData)}),  // detached: no content
      // Kept in chain order, signer first, as readers that take the first one expect.
      der::Tlv(der::Context(0), certificates),
      der::SetOf({der::Sequence(signerInfo)}),
  });
  return der::Sequence({der::Oid(kOidSignedData), der::Tlv(der::Context(0), signedData)});
}

std::string PlainSha1(const std::string& certificate, TSigningKeyKind kind,
                      std::string_view signature, std::string_view embedded,
                      bool nameRsaWithDigest) {
  std::string signatureAlgorithm;
  switch (kind) {
    case skRsa:
      // RSA identifiers carry an explicit NULL as parameters, while the ECDSA one below has none.
      signatureAlgorithm = der::Sequence(
          {der::Oid(nameRsaWithDigest ? kOidSha1WithRsa : kOidRsaEncryption), der::Null()});
      break;
    case skEcdsa:
      signatureAlgorithm = der::Sequence({der::Oid(kOidEcdsaWithSha1)});
      break;
    case skRsaPss:
    case skUnsupported:
      return {};
  }
  std::string issuer, serial;
  if (signature.empty() || !IssuerAndSerial(certificate, issuer, serial)) return {};
  const std::string sha1 = der::Sequence({der::Oid(kOidSha1), der::Null()});
  // With no signed attributes [0] present, a verifier checks the signature directly against the
  // digest of the content.
  const std::string signerInfo =
      der::Sequence({der::Integer(1), der::Sequence({issuer, serial}), sha1, signatureAlgorithm,
                     der::OctetString(signature)});
  std::vector<std::string> content = {der::Oid(kOidData)};
  // The tag [0] is explicit around an OCTET STRING. An empty `embedded` leaves the element out,
  // which makes the signature detached.
  if (!embedded.empty()) content.push_back(der::Tlv(der::Context(0), der::OctetString(embedded)));
  const std::string signedData = der::Sequence({
      der::Integer(1),
      der::SetOf({sha1}),
      der::Sequence(content),
      der::Tlv(der::Context(0), certificate),
      der::SetOf({signerInfo}),
  });
  return der::Sequence({der::Oid(kOidSignedData), der::Tlv(der::Context(0), signedData)});
}

}  // namespace

std::string MakePlainSha1Signature(const std::string& certificate, TSigningKeyKind kind,
                                   std::string_view signature, std::string_view embedded,
                                   bool nameRsaWithDigest) {
  try {
    std::string out = PlainSha1(certificate, kind, signature, embedded, nameRsaWithDigest);
    // OpenSSL's error queue belongs to the thread, so entries left here could be taken by later
    // code for errors of its own.
    ERR_clear_error();
    return out;
  } catch (const std::exception&) {
    ERR_clear_error();
    return {};
  }
}

bool CanMakeCadesSignature(const TSigningKey& key) { return key.Kind() != skUnsupported; }

std::string MakeCadesSignature(const TCadesSignerInput& input, std::string_view contentDigest,
                               const TSignatureStamper* stamper, std::string& problem) {
  try {
    std::string out = Build(input, contentDigest, stamper, problem);
    ERR_clear_error();
    return out;
  } catch (const std::exception&) {
    // Standard exceptions thrown by the key or the stamper end here as well; `problem` then keeps
    // whatever it held at that moment.
    ERR_clear_error();
    return {};
  }
}

}  // namespace tessaly
