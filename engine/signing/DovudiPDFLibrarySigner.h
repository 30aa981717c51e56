// One signing run over an opened source: the signature field chosen or added, the
// signature dictionary with room reserved for the signature, an optional visible
// appearance from an image, and the signed file written as the source's bytes followed
// by one incremental update.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "core/DovudiPDFLibraryByteSource.h"
#include "platform/CadesSigner.h"
#include "signing/DovudiPDFLibrarySignerIdentity.h"
#include "signing/DovudiPDFLibraryUpdateBuilder.h"

namespace tessaly {

// What choosing the field came to.
enum TRaruzUDIFieldChoice {
  fcChosen,       // an empty signature field of that name, or a new one
  fcNameTaken,    // a field of that name exists and is no signature field
  fcSigned,       // the signature field of that name already holds a signature
  fcPageMissing,  // a new field was asked for on a page the document does not have
};

// What writing the signed file came to; the numbers are the sign process's results.
enum TRaruzUDIWriteResult {
  wrSigned = 1,
  wrCannotWrite = 10,
  wrCannotSign = 11,
  wrKeyNotSupported = 15,  // a key kind the sub-filter cannot sign with (for PAdES: no RSA,
                           // RSA-PSS or ECDSA key; for the older forms: an RSA-PSS key)
  wrTimestampFailed = 16,  // the time-stamping authority gave no usable token
};

// The sub-filter of PAdES baseline signatures, and that of document time stamps.
inline constexpr std::string_view kCadesSubFilter = "ETSI.CAdES.detached";
inline constexpr std::string_view kDocumentTimestampSubFilter = "ETSI.RFC3161";

// Asks for a time-stamp token over the SHA-256 digest of the signed ranges; answers the
// token's DER, or empty with `problem` set.
using TDocumentStamper = std::function<std::string(std::string_view digest, std::string& problem)>;

class TRaruzUDISigner {
 public:
  // Works on `doc` (whose catalog was found) and signs with `identity` (a PFX file's or
  // a token's), or reserves room only when `identity` is none (pass-through). Both must
  // outlive the signer.
  TRaruzUDISigner(TRevadIZODocument& doc, const TPDFSignerIdentity* identity);

  // The room the signature needs in bytes: that of a test signature of the certificate
  // with the sub-filter, plus 256 bytes of slack; in pass-through mode the length given.
  // 0 when the certificate cannot make such a signature.
  int64_t ReservedSignatureLength() const;

  // Chooses the top-level field `name` (exact, case-sensitive), or adds a new one on
  // page `page` that is its own widget, sets /SigFlags 3 and fills the signature
  // dictionary: /Type, /Filter, /SubFilter, the /Contents and /ByteRange placeholders
  // and /M. Call once, after FSubFilter, FPassthrough and FPassthroughSignatureLength.
  TRaruzUDIFieldChoice SelectField(std::u16string_view name, int32_t page);
  // /Reason, /Location and /ContactInfo as text strings (present also when empty).
  void SetTexts(std::u16string_view reason, std::u16string_view location,
                std::u16string_view contact);
  // The field's rectangle in default user space, Top being its upper edge.
  void SetBounds(double left, double top, double width, double height);
  // The field's rectangle on the page as viewed (its /Rotate applied, the media box's
  // corner as origin): Left from the viewed left edge, TopFromTop from the viewed top
  // edge. The appearance gets the /Matrix that shows it upright there.
  void SetViewedBounds(double left, double topFromTop, double width, double height);
  // The image drawn as the field's appearance, imported with `options`; an image that
  // cannot be imported leaves the signature invisible.
  void SetImage(std::string imageBytes, int32_t options);

  // Writes `source`'s bytes and the update to `out`, then fills in the byte ranges and
  // the signature. `out` gets the update only once the signature is in place, so a
  // failure never leaves a signed-looking file. Answers wrSigned, wrCannotWrite (`out`
  // failed), wrCannotSign (no signature, or one longer than its room), or for the
  // CAdES sub-filter wrKeyNotSupported (before anything is written) or
  // wrTimestampFailed (FProblem says why).
  TRaruzUDIWriteResult Write(TPDFByteSource& source, std::ostream& out);

  // Told the percent of the source copied, after each piece; it may throw TJobStopped
  // (platform/JobStop.h) to end Write there, before the update is written.
  std::function<void(int64_t percent)> FOnProgress;

  std::string FSubFilter = "adbe.pkcs7.sha1";
  // For the CAdES sub-filter: the digest, or the key's default when not given; the
  // signature's time stamp and the room its token may take.
  bool FDigestGiven = false;
  TDigestAlgorithm FDigest = daSha256;
  const TSignatureStamper* FStamper = nullptr;
  // For the document time-stamp sub-filter (a signer without certificate): the token's
  // source; FStampRoom is the room reserved for it.
  const TDocumentStamper* FDocumentStamper = nullptr;
  int64_t FStampRoom = 0;
  std::string FProblem;  // why the last Write failed, when the stamper said
  // The last signature made: its DER, and the /Contents bytes that hold it (padded).
  std::string FSignatureValue, FContents;
  bool FPassthrough = false;
  int64_t FPassthroughSignatureLength = 0;
  // The byte ranges of the last Write: first offset, first length, second offset, second length.
  std::array<int64_t, 4> FByteRange{0, 0, 0, 0};

 private:
  void BuildAppearance();
  // The field's /Rect from bounds as viewed.
  void PlaceAsViewed();
  bool Cades() const { return FSubFilter == kCadesSubFilter; }
  bool DocumentTimestamp() const { return FSubFilter == kDocumentTimestampSubFilter; }
  TCadesSignerInput CadesInput() const;

  TRevadIZODocument& FDoc;
  const TPDFSignerIdentity* FIdentity;
  int32_t FFieldNum = 0;
  TPDFDictionary* FField = nullptr;
  int32_t FSigNum = 0;
  TPDFDictionary* FSigValue = nullptr;
  int64_t FReserved = 0;  // bytes reserved for the signature value
  bool FSetBounds = false;
  bool FBoundsAsViewed = false;
  int32_t FPageNum = 0;  // the field's page, when known
  double FBoundsLeft = 0, FBoundsTop = 0, FBoundsWidth = 0, FBoundsHeight = 0;
  std::string FImageData;
  int32_t FImageOptions = 0;
};

}  // namespace tessaly
