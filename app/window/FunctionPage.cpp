/*
 * Turns a design record into the finished controls of one function page. DesignOf picks the record
 * for a page kind, and the constructor places each shared control at fixed pixel coordinates,
 * naming most of them from the record's role. The controls hang below the page or its completion
 * panel, so Qt deletes them together with the page. No signal is connected here; the window does
 * that through the accessors. After construction the content changes through SetPreview and
 * SetOutputFile, while the window shows and hides the completion panel itself.
 */
#include "window/FunctionPage.h"

#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "window/Artwork.h"
#include "window/ClickableLabel.h"
#include "window/CompletionGauge.h"
#include "window/DottedFrame.h"

namespace tessaly::app {

namespace {

// On the Encrypt page the buttons stand side by side below the completion panel, which ends at y
// 424: the back button ends at x 541 and the action button starts at 547.
const QRect kProtectAction(547, 434, 198, 42);
const QRect kProtectBack(343, 434, 198, 42);
// On the other pages the buttons are stacked. The action button ends at y 424, exactly where the
// completion panel ends, so the panel covers it; the back button, from y 434, stays in reach.
const QRect kAction(413, 382, 262, 42);
const QRect kBack(413, 434, 262, 42);

// The plain format is set before the text, so a file name or a translated text that contains "<"
// is shown literally and not taken for markup.
QLabel* PlainLabel(QWidget* parent, const QString& name, const QString& text) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

// The geometry is relative to `parent`, which is either the page or the completion panel and owns
// the button from here on.
QPushButton* Button(QWidget* parent, const QString& name, const QString& text,
                    const QRect& geometry) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setGeometry(geometry);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

}  // namespace

// The record carries finished names and built-in texts. Its role must match the names used
// elsewhere: the window, for example, looks up explanations by names of the form "Label" + role +
// "Info".
FunctionPageDesign DesignOf(FunctionPageKind kind) {
  switch (kind) {
    case FunctionPageKind::Encrypt:
      return {kind,
              QStringLiteral("RzPanelEncrypt"),
              QStringLiteral("Encrypt"),
              QStringLiteral("ShapeEncryptPreview"),
              QStringLiteral("ScrollBoxEncryptPreview"),
              QStringLiteral("ImageEncryptPreview"),
              QStringLiteral("PDF-Dokument verschlüsseln"),
              QStringLiteral("Wählen Sie ein PDF-Dokument aus, das verschlüsselt werden soll."),
              QStringLiteral("&Verschlüsseln"),
              kProtectAction,
              kProtectBack};
    case FunctionPageKind::Sign:
      return {kind,
              QStringLiteral("RzPanelSign"),
              QStringLiteral("Sign"),
              QStringLiteral("ShapeSign"),
              QStringLiteral("ScrollBoxSign"),
              QStringLiteral("ImageSignPreview"),
              QStringLiteral("PDF-Dokument signieren"),
              QStringLiteral("Wählen Sie ein PDF-Dokument aus, das digital signiert werden soll."),
              QStringLiteral("&Signieren"),
              kAction,
              kBack};
    case FunctionPageKind::Watermark:
      return {kind,
              QStringLiteral("RzPanelWatermark"),
              QStringLiteral("Watermark"),
              QStringLiteral("ShapeWatermark"),
              QStringLiteral("ScrollBoxWatermark"),
              QStringLiteral("ImageWatermarkPreview"),
              QStringLiteral("PDF-Dokument mit Wasserzeichen versehen"),
              QStringLiteral(
                  "Wählen Sie ein PDF-Dokument aus, dessen Seiten mit einem Wasserzeichen versehen "
                  "werden sollen."),
              QStringLiteral("Wasserzeichen &setzen"),
              kAction,
              kBack};
    case FunctionPageKind::Info:
      break;
  }
  // The Info design stands after the switch instead of in it, so the function returns a record on
  // each path, even for a value that matches no case.
  return {
      FunctionPageKind::Info,
      QStringLiteral("RzPanelInfo"),
      QStringLiteral("Info"),
      QStringLiteral("ShapeInfo"),
      QStringLiteral("ScrollBoxInfo"),
      QStringLiteral("ImageInfoPreview"),
      QStringLiteral("Eigentümerinformationen von PDF-Dokument setzen"),
      QStringLiteral(
          "Wählen Sie ein PDF-Dokument aus, dessen Eigentümerinformationen gesetzt werden sollen."),
      QStringLiteral("&Informationen setzen"),
      kAction,
      kBack};
}

// Returns the title label and not the bar, which belongs to the page and needs no further handling
// by the caller.
QLabel* AddTopBar(QWidget* page, const QString& barName, const QString& labelName,
                  const QString& title) {
  auto* bar = new QFrame(page);
  bar->setObjectName(barName);
  bar->setGeometry(0, 17, 794, 45);
  // A child widget does not fill its own background by default; without this the accent colour in
  // the palette would not show and the white title would stand on the white page.
  bar->setAutoFillBackground(true);
  QPalette colours = bar->palette();
  colours.setColor(QPalette::Window, palette::kAccent);
  bar->setPalette(colours);
  QLabel* label = PlainLabel(bar, labelName, title);
  label->setGeometry(10, 9, 774, 28);
  QFont font = label->font();
  font.setPixelSize(21);
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("color: white;"));
  return label;
}

// The order of creation matters: siblings made later are stacked above earlier ones. So the scroll
// box lies over the dotted frame, and the completion panel lies over the shared controls made
// before it.
FunctionPage::FunctionPage(const FunctionPageDesign& design, QWidget* parent)
    : QFrame(parent), FKind(design.Kind) {
  setObjectName(design.PanelName);
  setGeometry(kPageGeometry);
  setAutoFillBackground(true);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, Qt::white);
  setPalette(colours);

  const QString& role = design.Role;
  // With the role "Sign" this gives the names RzPanelSignTop and LabelSignTop.
  FTopLabel = AddTopBar(this, QStringLiteral("RzPanel%1Top").arg(role),
                        QStringLiteral("Label%1Top").arg(role), design.Title);
  FInfoLabel = PlainLabel(this, QStringLiteral("Label%1Info").arg(role), design.Instruction);
  FInfoLabel->setGeometry(22, 85, 750, 27);

  FShape = new DottedFrame(this);
  FShape->setObjectName(design.ShapeName);
  // The frame is 2 pixels larger than the scroll box on each side (59 against 61 on the left, 298
  // against 296 on the right), so the dotted line stays visible around the preview.
  FShape->setGeometry(59, 128, 239, 326);

  FScrollBox = new QScrollArea(this);
  FScrollBox->setObjectName(design.ScrollBoxName);
  FScrollBox->setGeometry(61, 130, 235, 322);
  FScrollBox->setFrameShape(QFrame::NoFrame);
  // Lets the label grow to the whole box when the picture is smaller, so the grey ground fills it;
  // a larger picture still brings scroll bars.
  FScrollBox->setWidgetResizable(true);
  FScrollBox->setAlignment(Qt::AlignCenter);
  // Made without a parent because setWidget() below hands it to the scroll area, which owns it
  // from then on.
  FPreviewImage = new QLabel;
  FPreviewImage->setObjectName(design.ImageName);
  FPreviewImage->setAlignment(Qt::AlignCenter);
  // A grey ground, so that a white page stands out.
  FPreviewImage->setAutoFillBackground(true);
  QPalette ground = FPreviewImage->palette();
  ground.setColor(QPalette::Window, palette::kBody);
  FPreviewImage->setPalette(ground);
  FScrollBox->setWidget(FPreviewImage);

  FSelectLink = new ClickableLabel(this);
  FSelectLink->setObjectName(QStringLiteral("Label%1Select").arg(role));
  FSelectLink->setText(QStringLiteral("PDF-Dokument &wählen"));
  FSelectLink->setGeometry(59, 456, 239, 20);
  FSelectLink->setAlignment(Qt::AlignCenter);
  QFont underlined = FSelectLink->font();
  underlined.setUnderline(true);
  FSelectLink->setFont(underlined);
  FSelectLink->setTextColor(palette::kAccent);

  FActionButton = Button(this, QStringLiteral("RzBmpButton%1").arg(role), design.ActionText,
                         design.ActionGeometry);
  // Stays off until the window has opened a source document for this page, and is switched off
  // again whenever that source is dropped.
  FActionButton->setEnabled(false);
  FBackButton = Button(this, QStringLiteral("RzBmpButton%1Cancel").arg(role),
                       QStringLiteral("&Zurück ins Hauptmenü"), design.BackGeometry);

  // The completion panel covers the options once an operation has succeeded.
  FProgressPanel = new QFrame(this);
  FProgressPanel->setObjectName(QStringLiteral("RzPanel%1Progress").arg(role));
  FProgressPanel->setGeometry(343, 128, 402, 296);
  FProgressPanel->setAutoFillBackground(true);
  FProgressPanel->setPalette(colours);
  FGauge = new CompletionGauge(FProgressPanel);
  FGauge->setObjectName(QStringLiteral("Gauge%1Progress").arg(role));
  FGauge->setText(QStringLiteral("FERTIG!"));
  FGauge->setGeometry(116, 10, 170, 150);
  FOutputLabel = PlainLabel(FProgressPanel, QStringLiteral("Label%1Output").arg(role), QString());
  // Room for two lines of text: SetOutputFile puts the file name on the first and the folder on
  // the second.
  FOutputLabel->setGeometry(0, 184, 402, 34);
  FOutputLabel->setAlignment(Qt::AlignCenter);
  FOpenFolderLink = new ClickableLabel(FProgressPanel);
  FOpenFolderLink->setObjectName(QStringLiteral("Label%1OpenFolder").arg(role));
  FOpenFolderLink->setText(QStringLiteral("&Ausgabeordner öffnen"));
  FOpenFolderLink->setGeometry(0, 220, 402, 20);
  FOpenFolderLink->setAlignment(Qt::AlignCenter);
  FOpenFolderLink->setFont(underlined);
  FOpenFolderLink->setTextColor(palette::kAccent);
  FOpenDocumentButton = Button(FProgressPanel, QStringLiteral("RzBmpButton%1OpenPDF").arg(role),
                               QStringLiteral("PDF-Dokument &öffnen"), QRect(70, 244, 262, 32));
  FAgainLink = new ClickableLabel(FProgressPanel);
  FAgainLink->setObjectName(QStringLiteral("Label%1Again").arg(role));
  FAgainLink->setText(QStringLiteral("Mit anderen Einstellungen wiede&rholen"));
  FAgainLink->setGeometry(0, 278, 402, 18);
  FAgainLink->setAlignment(Qt::AlignCenter);
  FAgainLink->setFont(underlined);
  FAgainLink->setTextColor(palette::kAccent);
  // Hidden explicitly, because showing the page would otherwise show this child as well.
  FProgressPanel->hide();
}

// An empty path clears the line. Otherwise "/home/docs/a.pdf" becomes "a.pdf" above "/home/docs",
// with the separators of the platform.
void FunctionPage::SetOutputFile(const QString& path) {
  if (path.isEmpty()) {
    FOutputLabel->clear();
    return;
  }
  const QFileInfo output(path);
  const QFontMetrics metrics(FOutputLabel->font());
  // Leaves 4 pixels free on either side: of the label's 402 pixels, 394 are offered to each line.
  // Name and folder are shortened separately, so a long folder does not cost the name any letters.
  const int room = FOutputLabel->width() - 8;
  FOutputLabel->setText(
      metrics.elidedText(output.fileName(), Qt::ElideMiddle, room) + QLatin1Char('\n') +
      metrics.elidedText(QDir::toNativeSeparators(output.absolutePath()), Qt::ElideMiddle, room));
}

// A null image leads to a null pixmap, which empties the label; ClearPreview relies on this.
void FunctionPage::SetPreview(const QImage& picture) {
  FPreviewImage->setPixmap(picture.isNull() ? QPixmap() : QPixmap::fromImage(picture));
  // The scroll bars would otherwise keep the position of the previous picture and show the new
  // page from somewhere in its middle.
  FScrollBox->horizontalScrollBar()->setValue(0);
  FScrollBox->verticalScrollBar()->setValue(0);
}

}  // namespace tessaly::app
