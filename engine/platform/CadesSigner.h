// CMS SignedData in the CAdES baseline form that PDF signatures of the sub-filter
// ETSI.CAdES.detached carry: detached content, one signer, signed attributes
// content-type, message-digest and signing-certificate-v2 (no signing time: a PDF keeps
// it in the signature dictionary), the signer's certificate and its chain, and
// optionally the signature's time stamp as an unsigned attribute.
//
// It is built from a key that signs bytes (TSigningKey) and certificates, so a key
// held outside this process signs the same way.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/MessageDigest.h"
#include "platform/SigningKey.h"

namespace tessaly {

struct TCadesSignerInput {
  const TSigningKey* Key = nullptr;
  // DER certificates: the signer's first, then the rest of its chain.
  std::vector<std::string> Certificates;
  TDigestAlgorithm Digest = daSha256;
};

// Asks for a time stamp over the signature value (the bytes of the SignerInfo's
// signature); answers the time-stamp token's DER, or empty with `problem` set.
using TSignatureStamper =
    std::function<std::string(std::string_view signatureValue, std::string& problem)>;

// Whether `key` can make such a signature (an RSA, RSA-PSS or ECDSA key).
bool CanMakeCadesSignature(const TSigningKey& key);

// The DER ContentInfo over content whose digest (with input.Digest) is `contentDigest`.
// With `stamper`, its token becomes the signature-time-stamp-token attribute. Empty on
// any failure; `problem` then says why when the stamper failed. Never throws.
std::string MakeCadesSignature(const TCadesSignerInput& input, std::string_view contentDigest,
                               const TSignatureStamper* stamper, std::string& problem);

// The DER ContentInfo of the older PDF forms, for a key outside this process: one
// signer, SHA-1, `certificate` (DER) as the only certificate, no signed attributes, and
// `signature` as its value, made by a key of `kind` over the SHA-1 digest of the content.
// `embedded`, when not empty, is carried as the content. An RSA signature is named
// "SHA-1 with RSA" when `nameRsaWithDigest`, else plain RSA. Empty for an RSASSA-PSS or
// unsupported key, or a certificate that does not parse. Never throws.
std::string MakePlainSha1Signature(const std::string& certificate, TSigningKeyKind kind,
                                   std::string_view signature, std::string_view embedded,
                                   bool nameRsaWithDigest);

}  // namespace tessaly
