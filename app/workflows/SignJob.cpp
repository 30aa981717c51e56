#include "workflows/SignJob.h"

#include <exception>
#include <string>

#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly::app {

namespace {

std::u16string Wide(const QString& text) { return text.toStdU16String(); }

// Option 6 keeps a PNG's transparency, so the page shows through the image.
constexpr int32_t kImageOptions = 6;
// A rewrite with renumbered objects and a cross-reference stream.
constexpr int32_t kRewriteWithXrefStream = 2;
// The engine's answers for a job stopped at the caller's request.
constexpr int32_t kRewriteStopped = 7;
constexpr int32_t kSignStopped = 26;

// Reports each file pass of the job as its share of one percentage, and tells the
// engine when the user asked to stop.
class PassReporter {
 public:
  PassReporter(TDovudiPDFLibrary1112& pdf, JobProgress* progress, int passes)
      : FProgress(progress), FPasses(passes > 0 ? passes : 1) {
    if (!progress) return;
    pdf.FOnProgress = [this](int64_t done, int64_t total) {
      if (total <= 0) return;
      const int64_t percent = (FPass * 100 + done * 100 / total) / FPasses;
      FProgress->Report(percent, 100, JobProgress::Unit::Percent);
    };
    pdf.FOnCancelRequested = [progress] { return progress->CancelRequested(); };
  }
  void NextPass() { ++FPass; }
  bool CancelRequested() const { return FProgress && FProgress->CancelRequested(); }

 private:
  JobProgress* FProgress;
  int FPasses;
  int FPass = 0;
};

SignOutcome Sign(TDovudiPDFLibrary1112& pdf, const SignRequest& request, const QString& prepared,
                 double pageHeight) {
  // The engine would sign invisibly with an image it cannot read; the user asked for one.
  if (!request.Image.isEmpty() && pdf.GetImagePageCount(Wide(request.Image)) < 1)
    return {SignStatus::ImageNotImported, 0, {}};
  const int32_t id = pdf.NewSignProcessFromFile(Wide(prepared), Wide(request.Password));
  if (id < 1) return {SignStatus::ProcessNotStarted, 0, {}};
  if (!request.TokenModule.isEmpty())
    pdf.SetSignProcessToken(id, Wide(request.TokenModule), Wide(request.Token), std::u16string(),
                            request.TokenKeyId.toStdString(), Wide(request.TokenPin));
  else
    pdf.SetSignProcessPFXFromFile(id, Wide(request.Certificate), Wide(request.CertificatePassword));
  pdf.SetSignProcessSubFilter(id, request.SubFilter);
  if (request.SubFilter == 3 && !request.TimestampServer.isEmpty())
    pdf.SetSignProcessTimestampServer(id, request.TimestampServer.toStdString(), std::string(),
                                      std::string());
  pdf.SetSignProcessInfo(id, Wide(request.Reason), Wide(request.Location), Wide(request.Contact));
  pdf.SetSignProcessField(id, Wide(request.Field));
  if (!request.Image.isEmpty()) {
    pdf.SetSignProcessFieldPage(id, request.Page);
    if (request.KeepSignatures) {
      // The page was not made upright: the place is given as the preview showed it.
      const PagePlacement at = placementToPoints(request.Rect, 0);
      pdf.SetSignProcessFieldBoundsAsViewed(id, at.Left, -at.Top, at.Width, at.Height);
    } else {
      const PagePlacement at = placementToPoints(request.Rect, pageHeight);
      pdf.SetSignProcessFieldBounds(id, at.Left, at.Top, at.Width, at.Height);
    }
    pdf.SetSignProcessFieldImageFromFile(id, Wide(request.Image), kImageOptions);
  }
  pdf.EndSignProcessToFile(id, Wide(request.Output));
  const int32_t result = pdf.GetSignProcessResult(id);
  const QString problem = QString::fromStdString(pdf.GetSignProcessProblem(id));
  pdf.ReleaseSignProcess(id);
  if (result == kSignStopped) return {SignStatus::Cancelled, result, {}};
  return {result == 1 ? SignStatus::Done : SignStatus::ProcessFailed, result, problem};
}

SignOutcome Stamp(TDovudiPDFLibrary1112& pdf, const SignRequest& request, const QString& prepared) {
  if (pdf.LoadFromFile(Wide(prepared), Wide(request.Password)) != 1)
    return {SignStatus::SourceNotLoaded, 0, {}};
  if (pdf.AddImageFromFile(Wide(request.Image), kImageOptions) == 0)
    return {SignStatus::ImageNotImported, 0, {}};
  // Select, make upright, measure, then draw: the height is that of the page drawn on.
  if (pdf.SelectPage(request.Page) != 1) return {SignStatus::ImageNotDrawn, 0, {}};
  pdf.NormalizePage(0);
  pdf.SetOrigin(0);
  const PagePlacement at = placementToPoints(request.Rect, pdf.PageHeight());
  if (pdf.DrawImage(at.Left, at.Top, at.Width, at.Height) == 0)
    return {SignStatus::ImageNotDrawn, 0, {}};
  if (pdf.SaveToFile(Wide(request.Output)) != 1) return {SignStatus::NotSaved, 0, {}};
  return {SignStatus::Done, 0, {}};
}

}  // namespace

SignOutcome RunSignJob(const SignRequest& request) {
  try {
    TDovudiPDFLibrary1112 pdf;
    const std::u16string password = Wide(request.Password);
    const bool rewrites =
        !(request.KeepSignatures && request.HasSigner()) && !request.CopyFile.isEmpty();
    PassReporter passes(pdf, request.Progress, (rewrites ? 1 : 0) + (request.HasSigner() ? 1 : 0));
    if (request.KeepSignatures && request.HasSigner()) {
      // Appended to the source's bytes as they are; the placement is on the page as the
      // preview showed it, turned or not.
      if (pdf.LoadFromFile(Wide(request.Source), password) != 1)
        return {SignStatus::SourceNotLoaded, 0, {}};
      return Sign(pdf, request, request.Source, 0);
    }
    // A fresh copy; when the rewrite fails the source itself is used.
    QString prepared = request.Source;
    if (rewrites) {
      const int32_t rewritten = pdf.TransformFile(
          Wide(request.Source), password, Wide(request.CopyFile), kRewriteWithXrefStream, 0);
      if (rewritten == kRewriteStopped) return {SignStatus::Cancelled, 0, {}};
      if (rewritten == 1) prepared = request.CopyFile;
      passes.NextPass();
    }

    // The signature's page made upright, so that the placement matches what was shown.
    if (pdf.LoadFromFile(Wide(prepared), password) != 1)
      return {SignStatus::SourceNotLoaded, 0, {}};
    if (pdf.SelectPage(request.Page) == 1) pdf.NormalizePage(0);
    pdf.SetOrigin(0);
    if (!request.NormalizedFile.isEmpty() && pdf.SaveToFile(Wide(request.NormalizedFile)) == 1)
      prepared = request.NormalizedFile;
    const double pageHeight = pdf.SelectPage(request.Page) == 1 ? pdf.PageHeight() : 0;
    // The steps above report nothing; a cancel asked meanwhile is honoured here.
    if (passes.CancelRequested()) return {SignStatus::Cancelled, 0, {}};

    if (!request.HasSigner()) return Stamp(pdf, request, prepared);
    return Sign(pdf, request, prepared, pageHeight);
  } catch (const std::exception&) {
    // Nothing was written that can be trusted.
    return {SignStatus::NotSaved, 0, {}};
  }
}

}  // namespace tessaly::app
