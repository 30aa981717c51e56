// The engine work of the sign action, run on the engine runner's thread with a facade of
// its own: a fresh rewritten copy of the source, the signature's page made upright in a
// second copy, then either the digital signature with the certificate (visible when an
// image is given) or, without a certificate, the image stamped onto the page. A source
// whose signatures must stay valid is signed as it is, without the copies.
//
//   SignRequest request;  // filled from the page
//   SignOutcome outcome;
//   window.Engine().Run([&] { outcome = RunSignJob(request); });
//   if (outcome.Status == SignStatus::Done) ...
#pragma once

#include <QString>
#include <cstdint>

#include "engine/JobProgress.h"
#include "placement/PlacementGeometry.h"

namespace tessaly::app {

struct SignRequest {
  QString Source;
  QString Password;  // the source's password (MasterPassword)
  QString Output;
  // Two fresh temporary files for the rewritten and the normalised copy; an empty name
  // skips that copy.
  QString CopyFile;
  QString NormalizedFile;

  // The source's signatures stay valid: no rewritten or normalised copy, the signature
  // appended to the source's own bytes (the copy files are then ignored).
  bool KeepSignatures = false;

  QString Certificate;  // empty (and no token): stamp the image only
  // 1 adbe.pkcs7.sha1, 3 PAdES baseline (ETSI.CAdES.detached); for PAdES the
  // time-stamping authority when not empty (B-T).
  int32_t SubFilter = 1;
  QString TimestampServer;
  QString CertificatePassword;
  // A key on a smart card instead of the certificate file: the PKCS #11 module, the
  // token's serial number, the key's id (hex) and the PIN.
  QString TokenModule, Token, TokenKeyId, TokenPin;
  // Whether a digital signature is made (a certificate file or a token), not a stamp.
  bool HasSigner() const { return !Certificate.isEmpty() || !TokenModule.isEmpty(); }
  QString Reason;
  QString Location;
  QString Contact;
  QString Field;
  QString Image;  // empty: an invisible signature
  int32_t Page = 1;
  PlacementRect Rect;  // preview pixels on page `Page`
  // Told how far the file passes (the rewrite, the signature's copy of the source) are,
  // in percent of the whole job, and asked whether to stop (none: nobody asks).
  JobProgress* Progress = nullptr;
};

enum class SignStatus {
  Done,               // signed, or stamped and saved
  SourceNotLoaded,    // the source (or its prepared copy) does not open with the password
  ProcessNotStarted,  // the sign process could not be created for the prepared copy
  ProcessFailed,      // the sign process ran and answered ProcessResult (not 1)
  ImageNotImported,   // the image cannot be read as a picture
  ImageNotDrawn,      // the image cannot be drawn on the page
  NotSaved,           // the stamped document cannot be written
  Cancelled,          // stopped at the user's request; no output written
};

struct SignOutcome {
  SignStatus Status = SignStatus::ProcessNotStarted;
  int32_t ProcessResult = 0;  // GetSignProcessResult of the process (digital signing)
  QString Problem;            // the process's own words, when it has some
};

// Never throws; every path frees its facade.
SignOutcome RunSignJob(const SignRequest& request);

}  // namespace tessaly::app
