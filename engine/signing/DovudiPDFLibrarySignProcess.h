// A sign process: what to sign (a file, a stream or bytes), with which certificate, into
// which field, with what texts and appearance, and where the signed document goes. It is
// configured by the caller, run, and asked for its result code.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "core/DovudiPDFLibraryLimits.h"
#include "platform/ValidationData.h"
#include "signing/DovudiPDFLibraryTokenIdentity.h"

namespace tessaly {

enum TRaruzUDIDataType { dtFile = 0, dtStream = 1, dtString = 2 };

// Results of a run (SignResult).
enum TRaruzUDISignResult : int32_t {
  sgNotRun = 0,  // not run, or a source or target kind that is none of the three
  sgSigned = 1,
  sgSourceNotFound = 2,
  sgSourceUnreadable = 3,   // a folder, no permission, nothing to read
  sgSourceNotSignable = 4,  // no PDF the streaming reader can use as it stands (a damaged
                            // cross-reference section, an encryption no password opens, a
                            // wrong source password); any failure of a stream or bytes
  sgPFXNotFound = 5,
  sgPFXUnreadable = 6,
  sgPFXWrongPassword = 7,
  sgPFXBadFormat = 8,
  sgPFXNoPrivateKey = 9,
  sgTargetNotWritable = 10,  // cannot be created or written, or is the source itself
  sgCannotSign = 11,         // no signature could be made, or it would not fit its room
  sgNoFieldName = 12,
  sgFieldTaken = 13,            // the field of that name holds a signature or is no signature field
  sgPageMissing = 14,           // a new field on a page the document does not have
  sgKeyNotSupported = 15,       // a PAdES signature asked of a key that is no RSA, RSA-PSS or
                                // ECDSA key, or an older form of an RSA-PSS key (refused
                                // before anything is written)
  sgTimestampFailed = 16,       // no usable time stamp: Problem says why
  sgValidationDataFailed = 17,  // the long-term validation data could not be added: Problem
                                // says why
  // A key on a token (Problem says more): the module does not load or start, no such
  // token, a wrong PIN, a blocked PIN, no such key (or no certificate for it), a key
  // that cannot sign, the token removed or failing during the run.
  sgTokenModuleUnusable = 18,
  sgTokenMissing = 19,
  sgTokenWrongPin = 20,
  sgTokenPinLocked = 21,
  sgTokenKeyMissing = 22,
  sgTokenKeyCannotSign = 23,
  sgTokenFailed = 24,
  sgSourceChanged = 25,  // the source file changed while it was read; nothing written
  sgStopped = 26,        // stopped at the caller's request (OnProgress); a file target is
                         // left as it was
};

class TRaruzUDISignProcess {
 public:
  explicit TRaruzUDISignProcess(const TPDFLimits& limits = TPDFLimits()) : FLimits(limits) {}

  // Runs the process towards the target set below; answers SignResult. The signed file is
  // the source's bytes followed by one incremental update. A file target is written
  // beside its place and takes it only when complete and signed, so a failed run leaves
  // no file behind and never replaces an existing one.
  int32_t Sign();

  TRaruzUDIDataType SourceDataType = dtFile;
  std::u16string SourceFileName;
  std::istream* SourceStream = nullptr;  // not owned
  std::string SourceString;
  std::u16string SourcePassword;
  TRaruzUDIDataType TargetDataType = dtFile;
  std::u16string TargetFileName;
  std::ostream* TargetStream = nullptr;  // not owned
  std::string TargetString;
  TRaruzUDIDataType PFXDataType = dtFile;
  std::u16string PFXFileName, PFXPassword;
  // A key on a smart card or token instead of the PFX file, when Token.Module is set.
  TPDFTokenChoice Token;
  std::u16string Reason, Location, ContactInfo;
  std::u16string SignatureFieldName;
  std::u16string FieldImageFileName;
  int32_t FieldImageOptions = 0;
  bool SetFieldBounds = false;
  // The bounds are on the page as viewed (its /Rotate applied), FieldBoundsTop measured
  // down from the viewed top edge.
  bool FieldBoundsAsViewed = false;
  double FieldBoundsLeft = 0, FieldBoundsTop = 0, FieldBoundsWidth = 0, FieldBoundsHeight = 0;
  int32_t FieldPage = 1;
  std::string SubFilter = "adbe.pkcs7.sha1";
  // For "ETSI.CAdES.detached": "sha256", "sha384" or "sha512", or empty for the key's
  // default; and the time-stamping authority of a B-T signature (none when the URL is
  // empty), with basic authentication when the user is not empty.
  std::string Digest;
  std::string TimestampUrl, TimestampUser, TimestampPassword;
  long TimestampTimeoutSeconds = 30;
  // B-LT: after the signature, a second update with the document security store (the
  // chains of the signer and of the time-stamping authority, and revocation data from
  // these files and, when FetchRevocation, from the certificates' addresses).
  bool LongTermValidation = false;
  std::vector<std::string> CrlFiles, OcspResponseFiles;
  bool FetchRevocation = true;
  // B-LTA: no signature but a document time stamp (/DocTimeStamp, ETSI.RFC3161) from the
  // authority above, no certificate needed; the store gets the newest signature's
  // validation data (the files above and what is fetched) in the same update.
  bool DocumentTimestamp = false;
  // Why the last run failed, in words, when the result alone does not say.
  std::string Problem;
  int32_t SignResult = sgNotRun;
  // Told how far the copy of the source is (done of total); it may throw TJobStopped
  // (platform/JobStop.h) to stop the run, which then answers sgStopped.
  std::function<void(int64_t done, int64_t total)> OnProgress;
  bool Passthrough = false;
  int64_t PassthroughSignatureLength = 0;
  std::array<int64_t, 4> ByteRange{0, 0, 0, 0};
  // Accepted, no effect: the certificate's key is read into this process's memory by
  // OpenSSL and never imported into a system key store, so there is no store to choose.
  bool UseMachineKeyset = false;

 private:
  int32_t Run();
  // The validation data of the signature just made; sgSigned or why not.
  int32_t GatherValidationData(const std::string& signatureValue, TValidationMaterial& material);
  TPDFLimits FLimits;
};

}  // namespace tessaly
