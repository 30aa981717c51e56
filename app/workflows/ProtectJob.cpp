#include "workflows/ProtectJob.h"

#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly::app {

namespace {

// The facade reports its file job's percent to `progress` and stops when the user asks.
void Observe(TDovudiPDFLibrary1112& pdf, JobProgress* progress) {
  if (!progress) return;
  pdf.FOnProgress = [progress](int64_t done, int64_t total) {
    progress->Report(done, total, JobProgress::Unit::Percent);
  };
  pdf.FOnCancelRequested = [progress] { return progress->CancelRequested(); };
}

}  // namespace

int32_t EncryptWithEngine(const EncryptRequest& request) {
  TDovudiPDFLibrary1112 pdf;
  Observe(pdf, request.Progress);
  const std::array<int32_t, 8>& p = request.Permissions;
  const int32_t permissions = pdf.EncodePermissions(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
  if (pdf.EncryptFile(request.Source.toStdU16String(), request.Output.toStdU16String(),
                      request.Owner.toStdU16String(), request.User.toStdU16String(),
                      request.Strength, permissions) == 1)
    return 0;
  const int32_t code = pdf.LastErrorCode();
  // A failure always reports a code; 0 here would read as success.
  return code != 0 ? code : -1;
}

int32_t DecryptWithEngine(const QString& source, const QString& copy, const QString& password,
                          JobProgress* progress) {
  TDovudiPDFLibrary1112 pdf;
  Observe(pdf, progress);
  if (pdf.DecryptFile(source.toStdU16String(), copy.toStdU16String(), password.toStdU16String()) ==
      1)
    return 0;
  const int32_t code = pdf.LastErrorCode();
  return code != 0 ? code : -1;
}

}  // namespace tessaly::app
