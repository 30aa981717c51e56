// The facade's sign processes: created for a source, configured, run towards a target
// and asked for their result.
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"
#include "signing/DovudiPDFLibrarySigner.h"

namespace tessaly {

// Runs signing as a sequence of calls on an integer handle: a process is created for a file,
// stream or string, configured by the setters, run by one of the End calls, asked for its result
// and released. FSignProcessList owns the processes, and each call finds its own through this
// lookup, which gives null for an unknown handle. The setters only store values; the work happens
// in Sign. A process outlives its End call, so its result and byte ranges stay readable until
// release. Checking a file's signatures, at the end, uses none of this state.
TRaruzUDISignProcess* TRaruzUDI::SignProcessOf(int32_t handle) const {
  auto* process = static_cast<TRaruzUDISignProcess*>(IntCastTo(handle, ikSignProcess));
  if (!process) return nullptr;
  // The pointer is compared by address with the owned processes before anything is read through
  // it, so one the list no longer holds gives null.
  for (const auto& held : FSignProcessList)
    if (held.get() == process) return process;
  return nullptr;
}

int32_t TRaruzUDI::AddSignProcess(std::unique_ptr<TRaruzUDISignProcess> process) {
  // The run reports its copy of the source, and stops there when the caller asks.
  process->OnProgress = [this](int64_t done, int64_t total) { ReportProgress(done, total); };
  const int32_t handle = IntCastOf(ikSignProcess, process.get());
  if (handle != 0) FSignProcessList.push_back(std::move(process));
  return handle;
}

int32_t TRaruzUDI::NewSignProcessFromFile(const std::u16string& InputFile,
                                          const std::u16string& Password) {
  try {
    struct stat st {};
    if (InputFile.empty() || ::stat(WideToFileName(InputFile).c_str(), &st) != 0) return 0;
    auto process = std::make_unique<TRaruzUDISignProcess>();
    process->SourceDataType = dtFile;
    process->SourceFileName = InputFile;
    process->SourcePassword = Password;
    return AddSignProcess(std::move(process));
  } catch (...) {
    return 0;
  }
}

int32_t TRaruzUDI::NewSignProcessFromStream(std::istream& InputStream,
                                            const std::u16string& Password) {
  try {
    auto process = std::make_unique<TRaruzUDISignProcess>();
    process->SourceDataType = dtStream;
    process->SourceStream = &InputStream;
    process->SourcePassword = Password;
    return AddSignProcess(std::move(process));
  } catch (...) {
    return 0;
  }
}

int32_t TRaruzUDI::NewSignProcessFromString(const std::string& Source,
                                            const std::u16string& Password) {
  try {
    auto process = std::make_unique<TRaruzUDISignProcess>();
    process->SourceDataType = dtString;
    process->SourceString = Source;
    process->SourcePassword = Password;
    return AddSignProcess(std::move(process));
  } catch (...) {
    return 0;
  }
}

int32_t TRaruzUDI::SetSignProcessPFXFromFile(int32_t SignProcessID,
                                             const std::u16string& PFXFileName,
                                             const std::u16string& PFXPassword) {
  TRaruzUDISignProcess* p = SignProcessOf(SignProcessID);
  if (!p) return 0;
  p->PFXDataType = dtFile;
  p->PFXFileName = PFXFileName;
  p->PFXPassword = PFXPassword;
  return 1;
}

int32_t TRaruzUDI::SetSignProcessToken(int32_t SignProcessID, const std::u16string& ModulePath,
                                       const std::u16string& Token, const std::u16string& KeyLabel,
                                       const std::string& KeyIdHex, const std::u16string& Pin) {
  TRaruzUDISignProcess* p = SignProcessOf(SignProcessID);
  if (!p) return 0;
  try {
    TPDFTokenChoice choice;
    if (!KeyIdHex.empty()) {
      choice.KeyId = Pkcs11IdFromHex(KeyIdHex);
      if (choice.KeyId.empty()) return 0;
    }
    choice.Module = WideToUTF8(ModulePath);
    choice.Token = WideToUTF8(Token);
    choice.KeyLabel = WideToUTF8(KeyLabel);
    choice.Pin = WideToUTF8(Pin);
    p->Token = std::move(choice);
    return 1;
  } catch (...) {
    return 0;
  }
}

int32_t TRaruzUDI::SetSignProcessInfo(int32_t SignProcessID, const std::u16string& Reason,
                                      const std::u16string& Location,
                                      const std::u16string& ContactInfo) {
  TRaruzUDISignProcess* p = SignProcessOf(SignProcessID);
  if (!p) return 0;
  p->Reason = Reason;
  p->Location = Location;
  p->ContactInfo = ContactInfo;
  return 1;
}

int32_t TRaruzUDI::SetSignProcessField(int32_t SignProcessID,
                                       const std::u16string& SignatureFieldName) {
  TRaruzUDISignProcess* p = SignProcessOf(SignProcessID);
  if (!p) return 0;
  p->SignatureFieldName = SignatureFieldName;
  return 1;
}

int32_t TRaruzUDI::SetSignProcessFieldPage(int32_t SignProcessID, int32_t SignaturePage) {
  TRaruzUDISignProcess* p = SignProcessOf(SignProcessID);
  if (!p) return 0;
  p->FieldPage = SignaturePage;
  return 1;
}

int32_t TRaruzUDI::SetSignProcessFieldBounds(int32_t SignProcessID, double Left, double Top,
                                             double Width, double Height) {
  TRaruzUDISignProcess* p = SignProcessOf(SignProcessID);
  if (!p) return 0;
  p->SetFieldBounds = true;
  p->FieldBoundsLeft = Left;
  p->FieldBoundsTop = Top;
  p->FieldBoundsWidth = Width;
  p->FieldBoundsHeight = Height;
  return 1;
}

int32_t TRaruzUDI::SetSignProcessFieldBoundsAsViewed(int32_t SignProcessID, double Left,
                                                     double TopFromTop, double Width,
                                                     double Height) {
  TRaruzUDISignProcess* p = SignProcessOf(SignProcessID);
  if (!p) return 0;
  SetSignProcessFieldBounds(SignProcessID, Left, TopFromTop, Width, Height);
  p->FieldBoundsAsViewed = true;
  return 1;
}

int32_t TRaruzUDI::SetSignProcessFieldImageFromFile(int32_t SignProcessID,
                                                    const std::u16string& ImageFileName,
                                                    int32_t Options) {
  TRaruzUDISignProcess* p = SignProcessOf(SignProcessID);
  if (!p) return 0;
  p->FieldImageFileName = ImageFileName;
  p->FieldImageOptions = Options;
  return 1;
}

int32_t TRaruzUDI::SetSignProcessSubFilter(int32_t SignProcessID, int32_t SubFilter) {
  TRaruzUDISignProcess* p = SignProcessOf(SignProcessID);
  if (!p) return 0;
  if (SubFilter == 1)
    p->SubFilter = "adbe.pkcs7.sha1";
  else if (SubFilter == 2)
    p->SubFilter = "adbe.pkcs7.detached";
  else if (SubFilter == 3)
    p->SubFilter = std::string(kCadesSubFilter);
  else
    return 0;
  return 1;
}

int32_t TRaruzUDI::SetSignProcessDigest(int32_t SignProcessID, const std::string& Digest) {
  TRaruzUDISignProcess* p = SignProcessOf(SignProcessID);
  if (!p || !(Digest.empty() || Digest == "sha256" || Digest == "sha384" || Digest == "sha512"))
    return 0;
  p->Digest = Digest;
  return 1;
}

int32_t TRaruzUDI::SetSignProcessTimestampServer(int32_t SignProcessID, const std::string& Url,
                                                 const std::string& User,
                                                 const std::string& Password) {
  TRaruzUDISignProcess* p = SignProcessOf(SignProcessID);
  if (!p) return 0;
  p->TimestampUrl = Url;
  p->TimestampUser = User;
  p->TimestampPassword = Password;
  return 1;
}

int32_t TRaruzUDI::SetSignProcessTimestampTimeout(int32_t SignProcessID, int32_t Seconds) {
  TRaruzUDISignProcess* p = SignProcessOf(SignProcessID);
  if (!p || Seconds < 1 || Seconds > 600) return 0;
  p->TimestampTimeoutSeconds = Seconds;
  return 1;
}

int32_t TRaruzUDI::SetSignProcessLongTermValidation(int32_t SignProcessID, int32_t Fetch) {
  TRaruzUDISignProcess* p = SignProcessOf(SignProcessID);
  if (!p) return 0;
  p->LongTermValidation = true;
  p->FetchRevocation = Fetch != 0;
  return 1;
}

int32_t TRaruzUDI::SetSignProcessDocumentTimestamp(int32_t SignProcessID, int32_t Fetch) {
  TRaruzUDISignProcess* p = SignProcessOf(SignProcessID);
  if (!p) return 0;
  p->DocumentTimestamp = true;
  p->FetchRevocation = Fetch != 0;
  return 1;
}

int32_t TRaruzUDI::AddSignProcessCrlFile(int32_t SignProcessID, const std::string& FileName) {
  TRaruzUDISignProcess* p = SignProcessOf(SignProcessID);
  if (!p) return 0;
  p->CrlFiles.push_back(FileName);
  return 1;
}

int32_t TRaruzUDI::AddSignProcessOcspResponseFile(int32_t SignProcessID,
                                                  const std::string& FileName) {
  TRaruzUDISignProcess* p = SignProcessOf(SignProcessID);
  if (!p) return 0;
  p->OcspResponseFiles.push_back(FileName);
  return 1;
}

std::string TRaruzUDI::GetSignProcessProblem(int32_t SignProcessID) {
  TRaruzUDISignProcess* p = SignProcessOf(SignProcessID);
  return p ? p->Problem : std::string();
}

int32_t TRaruzUDI::SetSignProcessCustomSubFilter(int32_t SignProcessID,
                                                 const std::string& SubFilterStr) {
  TRaruzUDISignProcess* p = SignProcessOf(SignProcessID);
  if (!p) return 0;
  p->SubFilter = SubFilterStr;
  return 1;
}

int32_t TRaruzUDI::SetSignProcessPassthrough(int32_t SignProcessID, int32_t SignatureLength) {
  TRaruzUDISignProcess* p = SignProcessOf(SignProcessID);
  if (!p) return 0;
  // Besides storing the length, this opens GetSignProcessByteRange, which answers 0 for a process
  // without the flag.
  p->Passthrough = true;
  p->PassthroughSignatureLength = SignatureLength;
  return 1;
}

int32_t TRaruzUDI::EndSignProcessToFile(int32_t SignProcessID, const std::u16string& OutputFile) {
  TRaruzUDISignProcess* p = SignProcessOf(SignProcessID);
  if (!p) return 0;
  p->TargetDataType = dtFile;
  p->TargetFileName = OutputFile;
  p->Sign();
  return 0;
}

int32_t TRaruzUDI::EndSignProcessToStream(int32_t SignProcessID, std::ostream& OutputStream) {
  TRaruzUDISignProcess* p = SignProcessOf(SignProcessID);
  if (!p) return 0;
  p->TargetDataType = dtStream;
  p->TargetStream = &OutputStream;
  p->Sign();
  // The stream belongs to the caller and may be gone after this call, while the process lives on,
  // so the pointer is dropped.
  p->TargetStream = nullptr;
  return 0;
}

std::string TRaruzUDI::EndSignProcessToString(int32_t SignProcessID) {
  TRaruzUDISignProcess* p = SignProcessOf(SignProcessID);
  if (!p) return {};
  p->TargetDataType = dtString;
  // Emptied first, so a repeated run does not start with text from an earlier one.
  p->TargetString.clear();
  if (p->Sign() != sgSigned) return {};
  // The member is moved out to spare a copy of the whole document, so the process no longer holds
  // the output afterwards.
  return std::move(p->TargetString);
}

int32_t TRaruzUDI::GetSignProcessResult(int32_t SignProcessID) {
  TRaruzUDISignProcess* p = SignProcessOf(SignProcessID);
  // An unknown handle also gives 0.
  return p ? p->SignResult : 0;
}

int32_t TRaruzUDI::GetSignProcessByteRange(int32_t SignProcessID, int32_t ArrayPosition) {
  TRaruzUDISignProcess* p = SignProcessOf(SignProcessID);
  if (!p || !p->Passthrough || ArrayPosition < 1 || ArrayPosition > 8) return 0;
  // Four 64-bit values are served as eight 32-bit halves: positions 1 to 4 give the low halves, 5
  // to 8 the high halves of the same values. If the second value is 4294967301, position 2 gives 5
  // and position 6 gives 1. A low half of 2147483648 or more comes back negative, so callers must
  // read it as unsigned before joining the halves.
  const uint64_t value = uint64_t(p->ByteRange[size_t((ArrayPosition - 1) % 4)]);
  return int32_t(uint32_t(ArrayPosition <= 4 ? value : value >> 32));
}

int32_t TRaruzUDI::ReleaseSignProcess(int32_t SignProcessID) {
  TRaruzUDISignProcess* p = SignProcessOf(SignProcessID);
  if (!p) return 0;
  // The handle is dropped before the erase below, which destroys the process and leaves p
  // dangling.
  ForgetIntCast(p);
  std::erase_if(FSignProcessList, [p](const auto& held) { return held.get() == p; });
  return 1;
}

}  // namespace tessaly

namespace tessaly {

TPDFSignatureCheck TRaruzUDI::CheckFileSignatures(const std::u16string& FileName,
                                                  const std::u16string& Password) {
  try {
    TPDFFileSource source(WideToFileName(FileName));
    // The signers are judged against the system's trust store, as the command line does.
    TPDFTrustSettings trust;
    trust.Judge = true;
    return CheckSignatures(source, Password, TPDFLimits(), trust);
  } catch (...) {
    return TPDFSignatureCheck();  // unreadable
  }
}

TPDFSignatureCheck TRaruzUDI::CheckStringSignatures(const std::string& Source,
                                                    const std::u16string& Password) {
  try {
    TPDFMemorySource source(Source);
    return CheckSignatures(source, Password);
  } catch (...) {
    return TPDFSignatureCheck();  // unreadable
  }
}

TPDFTokenReport TRaruzUDI::ListTokens(const std::u16string& ModulePath, const std::u16string& Pin) {
  try {
    return tessaly::ListTokens(WideToFileName(ModulePath), WideToUTF8(Pin));
  } catch (...) {
    TPDFTokenReport report;
    report.Problem = "the token module could not be read";
    return report;
  }
}

}  // namespace tessaly
