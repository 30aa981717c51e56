/*
 * Turns the watermark page's controls into a job for StampWatermark and shows how it ended. The
 * constructor builds the controls and connects them; opening the page restores remembered settings
 * and closing it empties the inputs. Run collects source, output, image, rectangle and box into a
 * WatermarkJob, hands it to the engine runner, then shows either a message or the result preview.
 * The image path and the box live in their widgets and are read afresh by each action, while the
 * rectangle lives in the placement page, which OpenPlacement, Run and RestoreSettings share.
 */
#include "workflows/WatermarkWorkflow.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

#include "app/settings/AppSettings.h"
#include "engine/EngineRunner.h"
#include "placement/PlacementPage.h"
#include "window/FunctionPage.h"
#include "window/TFormMain.h"
#include "workflows/ResultPreview.h"
#include "workflows/SignatureGuard.h"
#include "workflows/WatermarkStamp.h"

namespace tessaly::app {

namespace {

constexpr FunctionPageKind kKind = FunctionPageKind::Watermark;

// The rectangle the tile restores with the remembered settings.
constexpr PlacementRect kRestoredRect{10, 10, 107, 107};

}  // namespace

// Page() dereferences the window's pointer, so the watermark page must already exist when this
// runs.
WatermarkWorkflow::WatermarkWorkflow(TFormMain& window) : QObject(&window), FWindow(window) {
  setObjectName(QStringLiteral("WatermarkWorkflow"));
  FunctionPage& page = Page();

  FImageEdit = new QLineEdit(&page);
  FImageEdit->setObjectName(QStringLiteral("CurvyEditWatermarkImage"));
  FImageEdit->setGeometry(343, 128, 378, 28);
  FImageEdit->setPlaceholderText(QStringLiteral("Wasserzeichenbild"));

  FImageSelectButton = new QPushButton(QStringLiteral("..."), &page);
  FImageSelectButton->setObjectName(QStringLiteral("RzBmpButtonWatermarkImageSelect"));
  FImageSelectButton->setGeometry(725, 128, 20, 28);
  FImageSelectButton->setToolTip(QStringLiteral("Wasserzeichenbild wählen"));
  FImageSelectButton->setCursor(Qt::PointingHandCursor);

  FPlacementButton = new QPushButton(QStringLiteral("Wasserzeichen-&Position festlegen"), &page);
  FPlacementButton->setObjectName(QStringLiteral("RzBmpButtonWatermarkPos"));
  FPlacementButton->setGeometry(343, 162, 402, 32);
  FPlacementButton->setCursor(Qt::PointingHandCursor);

  FBackgroundBox = new QCheckBox(QStringLiteral("Wasserzeichen auf &Hintergrund zeichnen"), &page);
  FBackgroundBox->setObjectName(QStringLiteral("RzCheckBoxWatermarkImageBackground"));
  FBackgroundBox->setGeometry(343, 204, 402, 20);
  FBackgroundBox->setChecked(false);

  // The completion panel covers these options once the action has succeeded.
  page.ProgressPanel()->raise();

  connect(FImageSelectButton, &QPushButton::clicked, this, &WatermarkWorkflow::ChooseImage);
  connect(FPlacementButton, &QPushButton::clicked, this, &WatermarkWorkflow::OpenPlacement);
  connect(page.ActionButton(), &QPushButton::clicked, this, &WatermarkWorkflow::Run);
  // The signal carries the page's kind, so opening or closing another function's page leaves these
  // inputs alone.
  connect(&FWindow, &TFormMain::functionPageOpened, this, [this](FunctionPageKind kind) {
    if (kind == kKind) RestoreSettings();
  });
  connect(&FWindow, &TFormMain::functionPageClosed, this, [this](FunctionPageKind kind) {
    if (kind == kKind) ResetInputs();
  });
}

FunctionPage& WatermarkWorkflow::Page() const { return *FWindow.Page(kKind); }

PlacementPage& WatermarkWorkflow::Placement() const { return *FWindow.WatermarkPlacementPage(); }

void WatermarkWorkflow::ChooseImage() {
  FileDialogComponent* dialog = FWindow.OpenDialogWatermark();
  const QFileInfo current(FImageEdit->text());
  // The edit's text may name a file that is gone or a folder; the dialog then keeps the name and
  // directory it had.
  if (!FImageEdit->text().isEmpty() && current.isFile()) {
    dialog->SetFileName(current.absoluteFilePath());
    dialog->SetInitialDir(current.absolutePath());
  }
  if (dialog->Execute()) FImageEdit->setText(dialog->FileName());
}

void WatermarkWorkflow::OpenPlacement() {
  // A click during a running job is dropped without a message.
  if (FWindow.Engine().IsBusy()) return;
  const QString source = FWindow.SourceFile(kKind);
  const QString image = FImageEdit->text();
  // The pages are swapped only on Filled, so after a failure the user is still on the watermark
  // page with the message. There is no default: an outcome added to the enum needs its own case
  // here.
  switch (Placement().open(source, FWindow.MasterPassword, image)) {
    case PlacementOutcome::Filled:
      FWindow.HideAllPages();
      Placement().show();
      return;
    case PlacementOutcome::SourceMissing:
      FWindow.ShowError(FWindow.Msg(9), FWindow.Msg(73), QString());
      return;
    case PlacementOutcome::ImageMissing:
      FWindow.ShowError(FWindow.Msg(9), FWindow.Msg(81), QString());
      return;
    case PlacementOutcome::SourceUnreadable:
      Page().ClearPreview();
      FWindow.ShowError(FWindow.Msg(9), FWindow.Msg(10) + source + FWindow.Msg(11), QString());
      return;
    case PlacementOutcome::ImageUnreadable:
      FWindow.ShowError(FWindow.Msg(9), FWindow.Msg(75) + image + FWindow.Msg(11), QString());
      return;
  }
}

// Every check that can stop the action comes before the job: no source ends it silently, then the
// output is chosen, then the signature question is answered. Nothing has been stamped or saved up
// to that point.
void WatermarkWorkflow::Run() {
  if (FWindow.Engine().IsBusy()) return;
  const QString source = FWindow.SourceFile(kKind);
  if (source.isEmpty()) return;
  QString output;
  if (!FWindow.ChooseOutputFile(kKind, &output)) return;
  // The document is saved whole, so signatures it carries stop verifying.
  if (!ConfirmSignatureBreak(FWindow, kKind)) return;

  const QString image = FImageEdit->text();
  // Never placed: the placement is filled without being shown, which gives the image its
  // own size at the stored position. An image only the engine reads stays unplaced and is
  // drawn in its own size by the engine.
  if (!Placement().storedRect().isPlaced() &&
      Placement().fill(source, FWindow.MasterPassword, image) ==
          PlacementOutcome::SourceUnreadable) {
    // Other outcomes of the fill do not stop the run. An empty image path, for one, goes on to
    // StampWatermark, which answers ImageUnreadable once the source has loaded, and ShowFailure
    // words the message.
    Page().ClearPreview();
    FWindow.ShowError(FWindow.Msg(9), FWindow.Msg(10) + source + FWindow.Msg(11), QString());
    return;
  }

  // The initialisers follow the field order of WatermarkJob; swapping two of the leading strings
  // would still compile. storedRect() is read only now, so a rectangle filled just above is the
  // one used.
  const WatermarkJob job{source,
                         FWindow.MasterPassword,
                         image,
                         output,
                         Placement().storedRect(),
                         FBackgroundBox->isChecked(),
                         &FWindow.Progress()};
  WatermarkResult result;
  // Must precede Run: StampWatermark asks this same object about cancelling before page 1 and
  // reports to it after each page.
  FWindow.Progress().Reset(true);
  if (!FWindow.Engine().Run([&result, job] { result = StampWatermark(job); }))
    return;  // the program is ending
  // Cancelled comes this way too: ShowFailure stays silent for it, and the panel, the preview and
  // the question about remembering are skipped.
  if (result.Failure != WatermarkFailure::None) {
    ShowFailure(result, output);
    return;
  }
  Page().ProgressPanel()->show();
  // The output keeps the source's encryption, so the same password opens it.
  ShowResultPreview(FWindow, kKind, output, FWindow.MasterPassword);
  AskToRememberSettings();
}

// The output path is passed in because the result does not hold it; the source and image names are
// read again from the window and the edit.
void WatermarkWorkflow::ShowFailure(const WatermarkResult& result, const QString& output) {
  const QString image = FImageEdit->text();
  switch (result.Failure) {
    case WatermarkFailure::None:
    case WatermarkFailure::Cancelled:  // the user's own choice: nothing to explain
      return;
    case WatermarkFailure::SourceUnreadable:
      FWindow.ShowError(FWindow.Msg(9),
                        FWindow.Msg(10) + FWindow.SourceFile(kKind) + FWindow.Msg(11), QString());
      return;
    case WatermarkFailure::ImageUnreadable:
      FWindow.ShowError(FWindow.Msg(9), FWindow.Msg(75) + image + FWindow.Msg(11), FWindow.Msg(76));
      return;
    case WatermarkFailure::ImageNotDrawn:
      FWindow.ShowError(FWindow.Msg(67), FWindow.Msg(75) + image + FWindow.Msg(66),
                        FWindow.Msg(76));
      return;
    case WatermarkFailure::PageNotDrawn:
      FWindow.ShowError(FWindow.Msg(67), FWindow.Msg(77), FWindow.Msg(41));
      return;
    case WatermarkFailure::OutputNotWritten:
      FWindow.ShowError(FWindow.Msg(68), FWindow.Msg(27) + output + FWindow.Msg(32),
                        FWindow.Msg(33));
      return;
  }
}

// Runs only after a success, so the image offered for remembering is one that could be stamped.
void WatermarkWorkflow::AskToRememberSettings() {
  AppSettings settings;
  const std::optional<bool> remember = settings.saveWatermark();
  if (remember && !*remember) return;
  const QString image = FImageEdit->text();
  const bool behind = FBackgroundBox->isChecked();
  if (remember) {
    const std::optional<bool> storedBehind = settings.watermarkOnBackground();
    // A box setting that was never stored counts as different. With a.png and true stored, a.png
    // with the box now off leads to the question; a.png with the box on returns silently.
    const bool same = image == settings.watermarkImage() && storedBehind && *storedBehind == behind;
    if (same) return;
  }
  const bool yes = FWindow.AskQuestion(FWindow.Msg(78), FWindow.Msg(79), FWindow.Msg(80));
  // The yes or no itself is stored only the first time. A later no leaves remembering on and keeps
  // the earlier image and box.
  if (!remember) {
    settings.setSaveWatermark(yes);
    if (!yes) return;
  } else if (!yes) {
    return;
  }
  settings.setWatermarkImage(image);
  settings.setWatermarkOnBackground(behind);
}

void WatermarkWorkflow::RestoreSettings() {
  AppSettings settings;
  const std::optional<bool> remember = settings.saveWatermark();
  if (!remember || !*remember) return;
  FImageEdit->setText(settings.watermarkImage());
  // Without a stored value the box keeps its present state.
  if (const std::optional<bool> behind = settings.watermarkOnBackground())
    FBackgroundBox->setChecked(*behind);
  // The user's own rectangle is not among the saved settings, so this constant replaces whatever
  // was placed before.
  Placement().setStoredRect(kRestoredRect);
}

// The placement page's rectangle is left as it is.
void WatermarkWorkflow::ResetInputs() {
  FImageEdit->clear();
  FBackgroundBox->setChecked(false);
}

}  // namespace tessaly::app
