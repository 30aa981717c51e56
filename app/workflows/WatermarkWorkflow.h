// The watermark page's own controls and its action: the image file with its "..." button,
// the button that opens the placement page, the box that puts the image behind the page
// content, and "Wasserzeichen setzen", which stamps the image on every page of the source
// into a new file, then offers to remember the image and the box for the next time.
//
// Created once by InstallWorkflows(); the window owns it (as its child) and the controls
// (as children of the watermark page).
#pragma once

#include <QObject>
#include <QString>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace tessaly::app {

class FunctionPage;
class PlacementPage;
class TFormMain;
struct WatermarkResult;

class WatermarkWorkflow : public QObject {
  Q_OBJECT
 public:
  explicit WatermarkWorkflow(TFormMain& window);

  QLineEdit* ImageEdit() const { return FImageEdit; }
  QPushButton* ImageSelectButton() const { return FImageSelectButton; }
  QPushButton* PlacementButton() const { return FPlacementButton; }
  QCheckBox* BackgroundBox() const { return FBackgroundBox; }

  // The image "..." button: the image dialog, starting with the edit's file when it exists.
  void ChooseImage();
  // "Wasserzeichen-Position festlegen": the placement page, or the message why it cannot open.
  void OpenPlacement();
  // "Wasserzeichen setzen".
  void Run();

 private:
  // The tile: restores the remembered image, box and rectangle when remembering is on.
  void RestoreSettings();
  // The back button: the image and the box are emptied.
  void ResetInputs();
  void ShowFailure(const WatermarkResult& result, const QString& output);
  // After a success: asks whether to remember the image and the box, as the stored
  // "SaveWatermark" says (absent: ask once; true: ask when they differ; false: never).
  void AskToRememberSettings();

  FunctionPage& Page() const;
  PlacementPage& Placement() const;

  TFormMain& FWindow;
  QLineEdit* FImageEdit = nullptr;
  QPushButton* FImageSelectButton = nullptr;
  QPushButton* FPlacementButton = nullptr;
  QCheckBox* FBackgroundBox = nullptr;
};

}  // namespace tessaly::app
