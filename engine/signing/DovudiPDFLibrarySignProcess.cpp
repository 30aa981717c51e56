#include "signing/DovudiPDFLibrarySignProcess.h"

#include <openssl/crypto.h>
#include <sys/stat.h>

#include <cerrno>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "content/DovudiPDFLibraryImage.h"
#include "core/DovudiPDFLibraryByteSource.h"
#include "core/DovudiPDFLibraryStreamReader.h"
#include "core/DovudiPDFLibraryText.h"
#include "platform/AtomicFile.h"
#include "platform/JobStop.h"
#include "platform/TimestampClient.h"
#include "security/DovudiPDFLibraryFileCrypt.h"
#include "signing/DovudiPDFLibraryDss.h"
#include "signing/DovudiPDFLibraryPFXFile.h"
#include "signing/DovudiPDFLibrarySigner.h"
#include "signing/DovudiPDFLibraryUpdateBuilder.h"

namespace tessaly {

namespace {

int32_t TokenResult(TPkcs11Status status) {
  switch (status) {
    case TPkcs11Status::Okay:
      return sgSigned;
    case TPkcs11Status::ModuleUnusable:
      return sgTokenModuleUnusable;
    case TPkcs11Status::NoSuchToken:
      return sgTokenMissing;
    case TPkcs11Status::WrongPin:
      return sgTokenWrongPin;
    case TPkcs11Status::PinLocked:
      return sgTokenPinLocked;
    case TPkcs11Status::NoSuchKey:
      return sgTokenKeyMissing;
    case TPkcs11Status::KeyCannotSign:
      return sgTokenKeyCannotSign;
    case TPkcs11Status::TokenRemoved:
    case TPkcs11Status::Failed:
      break;
  }
  return sgTokenFailed;
}

}  // namespace

namespace {

// The source's bytes, or a result code when they cannot be had.
struct TOpenedSource {
  std::unique_ptr<TPDFByteSource> Source;
  std::string Bytes;  // a stream's or string's bytes, which the memory source views
  std::string Path;   // a file's path, which the target must not be
  int32_t Failure = sgSigned;
};

void OpenSourceFile(const std::u16string& fileName, TOpenedSource& opened) {
  opened.Path = WideToFileName(fileName);
  struct stat st {};
  if (fileName.empty() || ::stat(opened.Path.c_str(), &st) != 0) {
    opened.Failure = fileName.empty() || errno == ENOENT || errno == ENOTDIR ? sgSourceNotFound
                                                                             : sgSourceUnreadable;
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    opened.Failure = sgSourceUnreadable;
    return;
  }
  try {
    // Opened for reading only: signing never writes to its source.
    opened.Source = std::make_unique<TPDFFileSource>(opened.Path);
  } catch (const std::exception&) {
    opened.Failure = sgSourceUnreadable;
    return;
  }
  if (opened.Source->Size() < 1 || opened.Source->Read(0, 1).size() != 1)
    opened.Failure = sgSourceUnreadable;
}

}  // namespace

int32_t TRaruzUDISignProcess::GatherValidationData(const std::string& signatureValue,
                                                   TValidationMaterial& material) {
  TValidationSources sources;
  sources.CrlFiles = CrlFiles;
  sources.OcspResponseFiles = OcspResponseFiles;
  sources.Fetch = FetchRevocation;
  sources.TimeoutSeconds = TimestampTimeoutSeconds;
  if (!AddCmsCertificates(signatureValue, sources.MaxCertificates, material)) {
    Problem = "the signature value holds no certificates";
    return sgValidationDataFailed;
  }
  Problem = AddRevocationData(sources, material);
  return Problem.empty() ? sgSigned : sgValidationDataFailed;
}

int32_t TRaruzUDISignProcess::Sign() {
  try {
    SignResult = Run();
  } catch (const TJobStopped&) {
    SignResult = sgStopped;  // the unfinished target went as the run unwound
  } catch (const std::exception&) {
    SignResult = sgCannotSign;
  }
  return SignResult;
}

int32_t TRaruzUDISignProcess::Run() {
  Problem.clear();
  if (SignatureFieldName.empty()) return sgNoFieldName;
  if (TargetDataType == dtStream && !TargetStream) return sgNotRun;

  // The source.
  TOpenedSource opened;
  switch (SourceDataType) {
    case dtFile:
      OpenSourceFile(SourceFileName, opened);
      if (opened.Failure != sgSigned) return opened.Failure;
      break;
    case dtStream:
      if (!SourceStream) return sgSourceNotSignable;
      opened.Bytes.assign(std::istreambuf_iterator<char>(*SourceStream),
                          std::istreambuf_iterator<char>());
      opened.Source = std::make_unique<TPDFMemorySource>(opened.Bytes);
      break;
    case dtString:
      opened.Source = std::make_unique<TPDFMemorySource>(SourceString);
      break;
    default:
      return sgNotRun;
  }
  std::unique_ptr<TRevadIZOReader> reader;
  std::unique_ptr<TRevadIZOInfo> info;
  std::unique_ptr<TRevadIZODocument> doc;
  try {
    reader = std::make_unique<TRevadIZOReader>(*opened.Source, FLimits);
    // An update on top of cross-reference data that had to be rebuilt would point back
    // at sections no reader can use.
    if (reader->FErrorCode != ecNone || reader->Repaired()) return sgSourceNotSignable;
    info = std::make_unique<TRevadIZOInfo>(*reader, SourcePassword);
    if (info->Encrypted() == peUnknownEncryption) return sgSourceNotSignable;
    // New objects of an encrypted file are encrypted with its keys; without them the
    // update would add objects in clear that readers then garble.
    if (info->Encrypted() == peEncrypted) {
      if (!info->CheckPassword(SourcePassword)) return sgSourceNotSignable;
      info->SetPassword(SourcePassword);
    }
    doc = std::make_unique<TRevadIZODocument>(*reader, *info, FLimits);
    if (!doc->FindRoot()) return sgSourceNotSignable;
  } catch (const std::exception&) {
    return SourceDataType == dtFile ? sgSourceUnreadable : sgSourceNotSignable;
  }

  // The certificate and key (a PFX file's or a token's), or the room a caller's own
  // signature will take.
  std::unique_ptr<TPDFSignerIdentity> identity;
  TPDFTokenIdentity* token = nullptr;
  if (Passthrough) {
    if (PassthroughSignatureLength < 0 ||
        PassthroughSignatureLength > int64_t(FLimits.MaxSignatureSize))
      return sgCannotSign;
  } else if (DocumentTimestamp) {
    // The time-stamping authority signs a document time stamp: no certificate of ours.
  } else if (!Token.Module.empty()) {
    auto opened = std::make_unique<TPDFTokenIdentity>();
    const TPkcs11Status status = opened->Open(Token, Problem);
    // The PIN is needed once: it does not stay in memory for the rest of the run.
    OPENSSL_cleanse(Token.Pin.data(), Token.Pin.size());
    Token.Pin.clear();
    if (status != TPkcs11Status::Okay) return TokenResult(status);
    token = opened.get();
    identity = std::move(opened);
  } else {
    auto pfx = std::make_unique<TRaruzUDIPFXFile>(FLimits);
    const TRaruzUDISignerResult opening =
        pfx->Open(WideToFileName(PFXFileName), PFXPassword, UseMachineKeyset);
    if (opening != srOkay) return sgPFXNotFound + int32_t(opening) - 1;
    identity = std::move(pfx);
  }

  TRaruzUDISigner signer(*doc, identity.get());
  if (OnProgress) signer.FOnProgress = [this](int64_t percent) { OnProgress(percent, 100); };
  signer.FSubFilter = DocumentTimestamp ? std::string(kDocumentTimestampSubFilter) : SubFilter;
  if (!Digest.empty()) {
    signer.FDigestGiven = true;
    if (Digest == "sha256")
      signer.FDigest = daSha256;
    else if (Digest == "sha384")
      signer.FDigest = daSha384;
    else if (Digest == "sha512")
      signer.FDigest = daSha512;
    else
      return sgCannotSign;
  }
  // The signature value's time stamp, asked for once the value is made.
  TTimestampServer server;
  server.Url = TimestampUrl;
  server.User = TimestampUser;
  server.Password = TimestampPassword;
  server.TimeoutSeconds = TimestampTimeoutSeconds;
  const TSignatureStamper stamper = [&server](std::string_view signatureValue,
                                              std::string& problem) {
    return RequestTimestamp(server, daSha256, DigestOf(daSha256, signatureValue), problem);
  };
  const TDocumentStamper documentStamper = [&server](std::string_view digest,
                                                     std::string& problem) {
    return RequestTimestamp(server, daSha256, digest, problem);
  };
  if (DocumentTimestamp) {
    Problem = TimestampUrl.empty() ? "a document time stamp needs a time-stamping authority"
                                   : TimestampUrlProblem(TimestampUrl);
    if (!Problem.empty()) return sgTimestampFailed;
    signer.FDocumentStamper = &documentStamper;
    signer.FStampRoom = int64_t(FLimits.MaxTimestampTokenSize);
    // The newest signature's validation data goes into the store before the stamp, in
    // the same update, so the stamp covers it.
    const std::string contents = NewestSignatureContents(*doc, *opened.Source);
    if (!contents.empty()) {
      TValidationMaterial material;
      if (const int32_t gathered = GatherValidationData(contents, material); gathered != sgSigned)
        return gathered;
      AddToSecurityStore(*doc, material, contents);
    }
  } else if (!TimestampUrl.empty() && !Passthrough) {
    if (SubFilter != kCadesSubFilter) {
      Problem = "only PAdES signatures carry a time stamp";
      return sgTimestampFailed;
    }
    Problem = TimestampUrlProblem(TimestampUrl);
    if (!Problem.empty()) return sgTimestampFailed;
    signer.FStamper = &stamper;
    signer.FStampRoom = int64_t(FLimits.MaxTimestampTokenSize);
  }
  signer.FPassthrough = Passthrough;
  signer.FPassthroughSignatureLength = PassthroughSignatureLength;
  switch (signer.SelectField(SignatureFieldName, FieldPage)) {
    case fcChosen:
      break;
    case fcNameTaken:
    case fcSigned:
      return sgFieldTaken;
    case fcPageMissing:
      return sgPageMissing;
  }
  signer.SetTexts(Reason, Location, ContactInfo);
  if (!FieldImageFileName.empty()) {
    // An image that cannot be read leaves the signature invisible.
    TPDFSourceBuffer image;
    if (ReadImageFile(WideToFileName(FieldImageFileName), FLimits, image))
      signer.SetImage(std::string(image.View()), FieldImageOptions);
  }
  if (SetFieldBounds && FieldBoundsAsViewed)
    signer.SetViewedBounds(FieldBoundsLeft, FieldBoundsTop, FieldBoundsWidth, FieldBoundsHeight);
  else if (SetFieldBounds)
    signer.SetBounds(FieldBoundsLeft, FieldBoundsTop, FieldBoundsWidth, FieldBoundsHeight);

  // The long-term validation data goes in a second update, read back from what was
  // written; a stream cannot be read back.
  const bool ltv = LongTermValidation && !Passthrough && !DocumentTimestamp;
  if (ltv && (SubFilter != kCadesSubFilter || TargetDataType == dtStream)) {
    Problem = SubFilter != kCadesSubFilter
                  ? "long-term validation data belongs to PAdES signatures"
                  : "long-term validation data needs a file or bytes as the target";
    return sgValidationDataFailed;
  }
  auto appendValidationData = [&](TPDFByteSource& signedFile, std::ostream& out) {
    TValidationMaterial material;
    if (const int32_t gathered = GatherValidationData(signer.FSignatureValue, material);
        gathered != sgSigned)
      return gathered;
    Problem = AppendSecurityStoreUpdate(signedFile, SourcePassword, FLimits, material,
                                        signer.FContents, out);
    return Problem.empty() ? int32_t(sgSigned) : int32_t(sgValidationDataFailed);
  };

  // The target.
  TRaruzUDIWriteResult written = wrCannotWrite;
  switch (TargetDataType) {
    case dtFile: {
      TAtomicFile out(WideToFileName(TargetFileName));
      if (TargetFileName.empty() || out.Open(opened.Path) != afOpened) return sgTargetNotWritable;
      try {
        written = signer.Write(*opened.Source, out.Stream());
      } catch (const std::exception&) {
        if (opened.Source->Changed()) return sgSourceChanged;
        throw;
      }
      // A signature over bytes that changed meanwhile would sign a file nobody has.
      if (opened.Source->Changed()) return sgSourceChanged;
      if (written == wrSigned && ltv) {
        // The validation data is read back from what was written: a pipe or a device
        // cannot be.
        if (out.WritesDirectly()) {
          Problem = "long-term validation data needs a regular file or bytes as the target";
          return sgValidationDataFailed;
        }
        if (!out.Stream().flush()) return sgTargetNotWritable;
        TPDFFileSource signedFile(out.TemporaryName());
        if (const int32_t added = appendValidationData(signedFile, out.Stream()); added != sgSigned)
          return added;
      }
      if (written == wrSigned && !out.Commit()) written = wrCannotWrite;
      break;
    }
    case dtStream:
      written = signer.Write(*opened.Source, *TargetStream);
      break;
    case dtString: {
      std::ostringstream out;
      written = signer.Write(*opened.Source, out);
      if (written == wrSigned && ltv) {
        const std::string signedBytes = out.str();
        TPDFMemorySource signedFile(signedBytes);
        if (const int32_t added = appendValidationData(signedFile, out); added != sgSigned)
          return added;
      }
      if (written == wrSigned) TargetString = std::move(out).str();
      break;
    }
    default:
      return sgNotRun;
  }
  if (written == wrTimestampFailed) Problem = signer.FProblem;
  if (written == wrCannotSign && token && !token->Problem().empty()) {
    Problem = token->Problem();
    return sgTokenFailed;
  }
  if (written != wrSigned) return written;
  if (Passthrough) ByteRange = signer.FByteRange;
  return sgSigned;
}

}  // namespace tessaly
