// The layout the four function pages (protect, sign, watermark, information) share:
// the top bar with the page title, the instruction line, the preview of the source
// document's first page with its dotted frame, the link that chooses the source, the
// action button, the back button and the completion panel. The page's own options
// are added as further children of the page.
#pragma once

#include <QFrame>
#include <QImage>
#include <QRect>
#include <QString>

class QLabel;
class QPushButton;
class QScrollArea;

namespace tessaly::app {

class ClickableLabel;
class CompletionGauge;
class DottedFrame;

enum class FunctionPageKind { Encrypt, Sign, Watermark, Info };

// Names and texts of one page's shared parts.
struct FunctionPageDesign {
  FunctionPageKind Kind;
  QString PanelName;      // RzPanelEncrypt
  QString Role;           // Encrypt: the middle part of the controls' names
  QString ShapeName;      // ShapeEncryptPreview
  QString ScrollBoxName;  // ScrollBoxEncryptPreview
  QString ImageName;      // ImageEncryptPreview
  QString Title;          // built-in German texts
  QString Instruction;
  QString ActionText;
  QRect ActionGeometry;
  QRect BackGeometry;
};

// The four pages' designs, in the order of FunctionPageKind.
FunctionPageDesign DesignOf(FunctionPageKind kind);

class FunctionPage : public QFrame {
  Q_OBJECT
 public:
  explicit FunctionPage(const FunctionPageDesign& design, QWidget* parent = nullptr);

  FunctionPageKind Kind() const { return FKind; }

  QLabel* TopLabel() const { return FTopLabel; }
  QLabel* InfoLabel() const { return FInfoLabel; }
  QScrollArea* PreviewScrollBox() const { return FScrollBox; }
  QLabel* PreviewImage() const { return FPreviewImage; }
  ClickableLabel* SelectLink() const { return FSelectLink; }
  QPushButton* ActionButton() const { return FActionButton; }
  QPushButton* BackButton() const { return FBackButton; }
  QFrame* ProgressPanel() const { return FProgressPanel; }
  ClickableLabel* OpenFolderLink() const { return FOpenFolderLink; }
  QPushButton* OpenDocumentButton() const { return FOpenDocumentButton; }
  // The completion panel's line with the output's name and folder, and the link that
  // goes back to the options with the same source ("run again").
  QLabel* OutputLabel() const { return FOutputLabel; }
  ClickableLabel* AgainLink() const { return FAgainLink; }
  // Shows `path` (empty: nothing) in the output line: the name, then the folder, each
  // shortened in the middle when too long.
  void SetOutputFile(const QString& path);

  // Replaces the preview picture (an empty one for a null image) and scrolls to the
  // top-left corner.
  void SetPreview(const QImage& picture);
  void ClearPreview() { SetPreview(QImage()); }

 private:
  FunctionPageKind FKind;
  QLabel* FTopLabel = nullptr;
  QLabel* FInfoLabel = nullptr;
  DottedFrame* FShape = nullptr;
  QScrollArea* FScrollBox = nullptr;
  QLabel* FPreviewImage = nullptr;
  ClickableLabel* FSelectLink = nullptr;
  QPushButton* FActionButton = nullptr;
  QPushButton* FBackButton = nullptr;
  QFrame* FProgressPanel = nullptr;
  CompletionGauge* FGauge = nullptr;
  ClickableLabel* FOpenFolderLink = nullptr;
  QPushButton* FOpenDocumentButton = nullptr;
  QLabel* FOutputLabel = nullptr;
  ClickableLabel* FAgainLink = nullptr;
};

// A page panel of the window: 794 x 498 at (3, 68).
inline constexpr QRect kPageGeometry(3, 68, 794, 498);

// The top bar of a page (shared by the main page): a coloured 794 x 45 bar at (0, 17)
// with the white title label at (10, 9).
QLabel* AddTopBar(QWidget* page, const QString& barName, const QString& labelName,
                  const QString& title);

}  // namespace tessaly::app
