/*
 * Parses a DER-encoded CMS SignedData, collects facts about its first signer, and checks the
 * signature over embedded or separately supplied content. Parse must succeed first: it fills the
 * members through ReadSigner, and the getters and checks work from those. Embedded content goes
 * through VerifyEmbedded; detached content goes through BeginContent, AddContent and
 * FinishContent, which share one digest chain. Both routes try the matching certificates in turn
 * through UseCandidate, so a check can change the certificate, subject and key that the getters
 * report afterwards.
 */
#include "platform/CmsVerifier.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <climits>
#include <cstdio>
#include <ctime>

namespace tessaly {

namespace {

// The usual name of a digest, as people write it.
std::string DigestName(const ASN1_OBJECT* algorithm) {
  switch (OBJ_obj2nid(algorithm)) {
    case NID_sha1:
      return "SHA-1";
    case NID_sha224:
      return "SHA-224";
    case NID_sha256:
      return "SHA-256";
    case NID_sha384:
      return "SHA-384";
    case NID_sha512:
      return "SHA-512";
    case NID_md5:
      return "MD5";
    default:
      break;
  }
  char text[128];
  // OBJ_obj2txt returns the length the full text needs even when the buffer cut it short, so a
  // result of 128 or more means truncation and becomes "unknown".
  const int length = OBJ_obj2txt(text, sizeof text, algorithm, 0);
  return length > 0 && size_t(length) < sizeof text ? std::string(text, size_t(length)) : "unknown";
}

}  // namespace

namespace {

// The one value of the signed attribute `nid`, when it is there and of the given type.
const ASN1_TYPE* SignedAttribute(CMS_SignerInfo* signer, int nid) {
  const int index = CMS_signed_get_attr_by_NID(signer, nid, -1);
  if (index < 0) return nullptr;
  X509_ATTRIBUTE* attribute = CMS_signed_get_attr(signer, index);
  // An attribute holds a set of values; one with none or several counts as absent. The value's
  // type is left to the caller, as ReadSigner checks it before reading the time.
  return attribute && X509_ATTRIBUTE_count(attribute) == 1 ? X509_ATTRIBUTE_get0_type(attribute, 0)
                                                           : nullptr;
}

}  // namespace

TCmsSignedData::TCmsSignedData() = default;
TCmsSignedData::~TCmsSignedData() { DropDigestChain(); }

// The smart pointer gives up the head of the chain before BIO_free_all frees it, so it is not
// freed twice. Without a chain this does nothing, so it can be called at any point.
void TCmsSignedData::DropDigestChain() {
  if (FDigestChain) BIO_free_all(FDigestChain.release());
}

bool TCmsSignedData::Parse(std::string_view der, uint64_t maxBytes) {
  if (FMessage) {
    FProblem = "the signature was parsed already";
    return false;
  }
  if (der.empty()) {
    FProblem = "the signature is empty";
    return false;
  }
  // The second bound is there because d2i_CMS_ContentInfo takes the length as a long, which has 32
  // bits on some platforms.
  if (der.size() > maxBytes || der.size() > size_t(LONG_MAX)) {
    FProblem = "the signature is larger than " + std::to_string(maxBytes) + " bytes";
    return false;
  }
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
  FMessage.reset(d2i_CMS_ContentInfo(nullptr, &cursor, long(der.size())));
  STACK_OF(CMS_SignerInfo)* signers = nullptr;
  // Other CMS kinds, such as enveloped data, parse as well, so the type is checked before signer
  // infos are asked for.
  if (!FMessage || OBJ_obj2nid(CMS_get0_type(FMessage.get())) != NID_pkcs7_signed) {
    FProblem = "the signature is not a PKCS #7 / CMS SignedData";
  } else if ((signers = CMS_get0_SignerInfos(FMessage.get())) == nullptr ||
             sk_CMS_SignerInfo_num(signers) < 1) {
    FProblem = "the signature names no signer";
  } else {
    // A PDF signature has one signer; further ones are not looked at.
    FSigner = sk_CMS_SignerInfo_value(signers, 0);
    ReadSigner();
  }
  ERR_clear_error();
  // FSigner alone decides the outcome: a missing certificate sets FProblem, yet Parse still
  // returns true. Dropping the message on failure sends the later getters and checks down their
  // empty paths.
  if (!FSigner) FMessage.reset();
  return FSigner != nullptr;
}

void TCmsSignedData::ReadSigner() {
  X509_ALGOR* digest = nullptr;
  CMS_SignerInfo_get0_algs(FSigner, nullptr, nullptr, &digest, nullptr);
  const ASN1_OBJECT* digestObject = nullptr;
  if (digest) X509_ALGOR_get0(&digestObject, nullptr, nullptr, digest);
  if (digestObject) {
    FDigestAlgorithm = DigestName(digestObject);
    // Null for an algorithm OpenSSL has no digest for; its name is still reported, but
    // BeginContent then refuses.
    FDigest = EVP_get_digestbyobj(digestObject);
  }

  // The returned stack holds its own references, so the bare pointers in FCandidates and
  // FSignerCertificate stay valid as long as FCertificates keeps it.
  FCertificates.reset(CMS_get1_certs(FMessage.get()));
  for (int i = 0; FCertificates && i < sk_X509_num(FCertificates.get()); ++i) {
    X509* candidate = sk_X509_value(FCertificates.get(), i);
    // Zero means a match. Only the identifier is compared, not the key, so several certificates
    // can qualify.
    if (CMS_SignerInfo_cert_cmp(FSigner, candidate) == 0) FCandidates.push_back(candidate);
  }
  if (!FCandidates.empty()) UseCandidate(FCandidates.front());
  if (!FSignerCertificate) FProblem = "the signer's certificate is not in the signature";

  ASN1_OCTET_STRING** content = CMS_get0_content(FMessage.get());
  // Detached messages have a null content pointer. Embedded content of zero length still counts as
  // embedded.
  FContentEmbedded = content && *content;
  if (FContentEmbedded)
    FEmbeddedContent.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(*content)),
                            size_t(ASN1_STRING_length(*content)));

  // Remembered because FinishContent needs it to know what the signature value covers: the
  // attributes, or the content's digest directly.
  FHasSignedAttributes = CMS_signed_get_attr_count(FSigner) > 0;
  if (const ASN1_TYPE* time = SignedAttribute(FSigner, NID_pkcs9_signingTime)) {
    if (time->type == V_ASN1_UTCTIME || time->type == V_ASN1_GENERALIZEDTIME)
      FSigningTime = AsnTimeText(time->value.utctime);  // both kinds are an ASN1_TIME
  }
}

// Changes the member, the signer info and the subject together, so that the getters describe the
// same certificate whose key the next check uses.
void TCmsSignedData::UseCandidate(X509* candidate) {
  FSignerCertificate = candidate;
  // Held by the signer info too, for the checks that take the key from there.
  CMS_SignerInfo_set1_signer_cert(FSigner, candidate);
  FSignerSubject = NameText(X509_get_subject_name(candidate));
}

// Stops at the first candidate that verifies and leaves it selected. With two certificates of the
// same issuer and serial where only the second has the right key, the first pass fails, the second
// succeeds, and SignerSubject names the second. If none verifies, the first is selected again.
bool TCmsSignedData::VerifyEmbedded() {
  if (!FMessage || !FContentEmbedded || !FSignerCertificate) return false;
  // No chain is built: the certificate is taken as it is (integrity, not trust). Binary:
  // the content is checked as stored, without line-end translation.
  for (X509* candidate : FCandidates) {
    UseCandidate(candidate);
    const bool verified = CMS_verify(FMessage.get(), nullptr, nullptr, nullptr, nullptr,
                                     CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) == 1;
    ERR_clear_error();
    if (verified) return true;
  }
  UseCandidate(FCandidates.front());
  return false;
}

// Empty for a null certificate or one whose key cannot be read. The key is borrowed from the
// certificate and must not be freed here.
std::string KeyAlgorithmOf(X509* certificate) {
  EVP_PKEY* key = certificate ? X509_get0_pubkey(certificate) : nullptr;
  if (!key) return {};
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_RSA_PSS:
      return "RSA";
    case EVP_PKEY_EC:
      return "EC";
    case EVP_PKEY_DSA:
      return "DSA";
    case EVP_PKEY_ED25519:
      return "Ed25519";
    case EVP_PKEY_ED448:
      return "Ed448";
    default:
      break;
  }
  const char* name = EVP_PKEY_get0_type_name(key);
  return name ? name : "unknown";
}

int KeyBitsOf(X509* certificate) {
  EVP_PKEY* key = certificate ? X509_get0_pubkey(certificate) : nullptr;
  return key ? EVP_PKEY_get_bits(key) : 0;
}

std::string TCmsSignedData::KeyAlgorithm() const { return KeyAlgorithmOf(FSignerCertificate); }
int TCmsSignedData::KeyBits() const { return KeyBitsOf(FSignerCertificate); }

namespace {

// Takes ownership of a buffer allocated by an i2d call and frees it on every path. A failed
// encoding, with a length of zero or less, gives an empty string.
std::string DerOf(int length, unsigned char* bytes) {
  std::string out = length > 0 && bytes
                        ? std::string(reinterpret_cast<char*>(bytes), size_t(length))
                        : std::string();
  OPENSSL_free(bytes);
  return out;
}

// The DER of an attribute whose one value is a SEQUENCE; empty otherwise.
std::string SequenceDer(X509_ATTRIBUTE* attribute) {
  const ASN1_TYPE* value = attribute && X509_ATTRIBUTE_count(attribute) == 1
                               ? X509_ATTRIBUTE_get0_type(attribute, 0)
                               : nullptr;
  if (!value || value->type != V_ASN1_SEQUENCE) return {};
  // For a SEQUENCE, OpenSSL keeps the whole encoding in the value, tag and length included, so the
  // result can be parsed or stored as it is.
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value->value.sequence)),
                     size_t(ASN1_STRING_length(value->value.sequence)));
}

// The adbe-revocationInfoArchival signed attribute: SEQUENCE { [0] SEQUENCE OF CRL,
// [1] SEQUENCE OF OCSPResponse, [2] other }. Its DER, when present.
std::string RevocationArchive(CMS_SignerInfo* signer) {
  if (!signer) return {};
  ASN1_OBJECT* oid = OBJ_txt2obj("1.2.840.113583.1.1.8", 1);
  const int index = oid ? CMS_signed_get_attr_by_OBJ(signer, oid, -1) : -1;
  ASN1_OBJECT_free(oid);
  if (index < 0) return {};
  return SequenceDer(CMS_signed_get_attr(signer, index));
}

// The DER elements inside the context-tagged [tag] SEQUENCE OF of the archive.
std::vector<std::string> ArchiveItems(const std::string& archive, int tag) {
  // ASN1_get_object moves the pointer past a header and sets 0x80 in its result when the header is
  // bad or the length exceeds the bytes left, which keeps each computed end inside its enclosing
  // element. For 30 09 A1 07 30 05 30 03 02 01 05 and tag 1, the one item returned is 30 03 02 01
  // 05. An empty archive fails the first read and gives no items.
  std::vector<std::string> items;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(archive.data());
  const unsigned char* end = p + archive.size();
  long length = 0;
  int type = 0, cls = 0;
  // The outer SEQUENCE.
  if (ASN1_get_object(&p, &length, &type, &cls, long(end - p)) & 0x80) return items;
  const unsigned char* stop = p + length;
  while (p < stop) {
    const unsigned char* element = p;
    if (ASN1_get_object(&p, &length, &type, &cls, long(stop - p)) & 0x80) break;
    const unsigned char* next = p + length;
    if (cls == V_ASN1_CONTEXT_SPECIFIC && type == tag) {
      // [tag] EXPLICIT SEQUENCE OF item
      const unsigned char* q = p;
      long seqLength = 0;
      // The inner reads overwrite type and cls; that is harmless because the outer loop reads both
      // anew before testing them.
      if (!(ASN1_get_object(&q, &seqLength, &type, &cls, long(next - q)) & 0x80)) {
        const unsigned char* seqEnd = q + seqLength;
        while (q < seqEnd) {
          const unsigned char* item = q;
          long itemLength = 0;
          if (ASN1_get_object(&q, &itemLength, &type, &cls, long(seqEnd - q)) & 0x80) break;
          q += itemLength;
          // Copied from the item's own tag onwards, so each entry is a complete encoding.
          items.emplace_back(reinterpret_cast<const char*>(item), size_t(q - item));
        }
      }
    }
    (void)element;
    // Continues after the whole tagged element however far the inner loop got, so a damaged list
    // loses only its own remaining items.
    p = next;
  }
  ERR_clear_error();
  return items;
}

}  // namespace

// Joins the message's own CRL set with the [0] list of the signed attribute, in that order.
// Duplicates are kept: a CRL present in both places appears twice.
std::vector<std::string> TCmsSignedData::RevocationLists() const {
  std::vector<std::string> lists;
  if (!FMessage) return lists;
  if (STACK_OF(X509_CRL)* crls = CMS_get1_crls(FMessage.get())) {
    for (int i = 0; i < sk_X509_CRL_num(crls); ++i) {
      unsigned char* der = nullptr;
      const int length = i2d_X509_CRL(sk_X509_CRL_value(crls, i), &der);
      lists.push_back(DerOf(length, der));
    }
    // The stack and its references belong to the caller of CMS_get1_crls, so both are released
    // here.
    sk_X509_CRL_pop_free(crls, X509_CRL_free);
  }
  for (std::string& item : ArchiveItems(RevocationArchive(FSigner), 0))
    lists.push_back(std::move(item));
  ERR_clear_error();
  return lists;
}

std::vector<std::string> TCmsSignedData::OcspResponses() const {
  return FSigner ? ArchiveItems(RevocationArchive(FSigner), 1) : std::vector<std::string>();
}

std::string TCmsSignedData::SignatureValue() const {
  ASN1_OCTET_STRING* value = FSigner ? CMS_SignerInfo_get0_signature(FSigner) : nullptr;
  if (!value) return {};
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                     size_t(ASN1_STRING_length(value)));
}

std::string TCmsSignedData::TimeStampToken() const {
  if (!FSigner) return {};
  // Looked up among the unsigned attributes: a stamp over the signature value can only be added
  // once that value exists, so the signature does not cover it.
  const int index = CMS_unsigned_get_attr_by_NID(FSigner, NID_id_smime_aa_timeStampToken, -1);
  if (index < 0) return {};
  return SequenceDer(CMS_unsigned_get_attr(FSigner, index));
}

bool TCmsSignedData::BeginContent() {
  // Discards content fed earlier, so a new check starts from a fresh digest.
  DropDigestChain();
  if (!FMessage || !FSignerCertificate || !FDigest) return false;
  TBio digest(BIO_new(BIO_f_md()));
  BIO* sink = BIO_new(BIO_s_null());
  if (!digest || !sink || BIO_set_md(digest.get(), FDigest) != 1) {
    BIO_free(sink);
    ERR_clear_error();
    return false;
  }
  BIO_push(digest.get(), sink);  // the chain now holds the sink: DropDigestChain frees both
  FDigestChain = std::move(digest);
  return true;
}

bool TCmsSignedData::AddContent(std::string_view piece) {
  if (!FDigestChain) return false;
  while (!piece.empty()) {
    // BIO_write takes an int length, so larger pieces are split. With a 32-bit int, 3221225472
    // bytes go in as 2147483647 and then 1073741825.
    const int chunk = int(piece.size() > size_t(INT_MAX) ? size_t(INT_MAX) : piece.size());
    if (BIO_write(FDigestChain.get(), piece.data(), chunk) != chunk) {
      // Without the chain, later AddContent calls return false and FinishContent reports both
      // facts as false, so no verdict is given on partial content.
      DropDigestChain();
      ERR_clear_error();
      return false;
    }
    piece.remove_prefix(size_t(chunk));
  }
  return true;
}

TCmsVerdict TCmsSignedData::FinishContent() {
  TCmsVerdict verdict;
  if (!FDigestChain) return verdict;
  // The same two checks CMS_verify makes, kept apart so that each can be reported: the
  // content's digest against what was signed, and the value against the key.
  // Each certificate that names the signer is tried; the first whose key verifies stays.
  for (X509* candidate : FCandidates) {
    UseCandidate(candidate);
    // OpenSSL finishes a copy of the digest state, so the same chain serves the next candidate
    // too.
    const bool contentChecks = CMS_SignerInfo_verify_content(FSigner, FDigestChain.get()) == 1;
    verdict.DigestMatches = contentChecks;
    // With signed attributes the value covers those attributes, not the content itself: one
    // changed content byte gives DigestMatches false while SignatureVerifies can still be true.
    // Without them, both take the same result.
    verdict.SignatureVerifies =
        FHasSignedAttributes ? CMS_SignerInfo_verify(FSigner) == 1 : contentChecks;
    ERR_clear_error();
    if (verdict.SignatureVerifies) break;
  }
  if (!verdict.SignatureVerifies && !FCandidates.empty()) UseCandidate(FCandidates.front());
  DropDigestChain();
  ERR_clear_error();
  return verdict;
}

}  // namespace tessaly
