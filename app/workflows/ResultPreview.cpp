/*
 * Shows a page of the source and the same page of the output side by side on a function page's
 * completion panel. One ResultPreview per window creates hidden frames and captions for four page
 * kinds and keeps them in FFrames, indexed by kind. Show clears the panel, has the engine draw
 * both pictures in one job, then fills and reveals the labels. Clear undoes this when the source
 * is reset or the page is closed, and also at the start of each Show.
 */
#include "workflows/ResultPreview.h"

#include <QFileInfo>
#include <QLabel>
#include <QPixmap>
#include <algorithm>

#include "engine/EngineRunner.h"
#include "engine/SourceDocumentJob.h"
#include "window/TFormMain.h"
#include "workflows/LanguageText.h"

namespace tessaly::app {

namespace {

// Of finds the instance by this name, so the constructor must set it.
const QString kObjectName = QStringLiteral("ResultPreview");

// Left and right of the completion gauge (170 x 170 at 116, 10 of the 402-wide panel).
const QRect kBeforeFrame(3, 10, 108, 152);
// Mirrors the left frame: 291 + 108 = 399 leaves the same 3 pixels to the panel's edge, and each
// frame keeps 5 pixels from the gauge, which spans 116 to 286.
const QRect kAfterFrame(291, 10, 108, 152);
// The frames end at 10 + 152 = 162, so the captions start 2 pixels below them.
constexpr int kCaptionTop = 164;
constexpr int kCaptionHeight = 16;

// The zoom of the page previews, so both pictures match what the page showed.
constexpr int kZoom = 25;

constexpr FunctionPageKind kKinds[] = {FunctionPageKind::Encrypt, FunctionPageKind::Sign,
                                       FunctionPageKind::Watermark, FunctionPageKind::Info};

// The enum value is used directly as an index into the four entries of FFrames, so the kinds in
// kKinds must have values from 0 to 3.
int IndexOf(FunctionPageKind kind) { return static_cast<int>(kind); }

// Created hidden; Show reveals the frame once there is a result to compare.
QLabel* PictureFrame(QWidget* panel, const QString& name, const QRect& geometry) {
  auto* frame = new QLabel(panel);
  frame->setObjectName(name);
  frame->setGeometry(geometry);
  frame->setAlignment(Qt::AlignCenter);
  frame->setFrameShape(QFrame::Box);
  frame->setStyleSheet(QStringLiteral("QLabel { border: 1px solid #c8c8c8; background: white; }"));
  frame->hide();
  return frame;
}

QLabel* Caption(QWidget* panel, const QString& name, const QString& text, const QRect& frame) {
  auto* caption = new QLabel(panel);
  caption->setObjectName(name);
  caption->setTextFormat(Qt::PlainText);
  caption->setText(text);
  caption->setAlignment(Qt::AlignCenter);
  caption->setGeometry(frame.left(), kCaptionTop, frame.width(), kCaptionHeight);
  caption->hide();
  return caption;
}

// `picture` fitted into the frame, sharp on a high-density screen.
QPixmap Fitted(const QImage& picture, const QLabel* frame) {
  // A picture the engine could not draw gives an empty pixmap, and its frame stays blank.
  if (picture.isNull()) return QPixmap();
  const qreal ratio = frame->devicePixelRatioF();
  // Leaves 2 pixels on each side for the border and counts in device pixels: a 108 x 152 frame has
  // room for 104 x 148 at ratio 1 and 208 x 296 at ratio 2.
  const QSize room = (frame->size() - QSize(4, 4)) * ratio;
  QPixmap fitted =
      QPixmap::fromImage(picture).scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  // Tells Qt the pixmap is already in device pixels, so it is drawn at the frame's logical size
  // instead of too large.
  fitted.setDevicePixelRatio(ratio);
  return fitted;
}

}  // namespace

bool ShowResultPreview(TFormMain& window, FunctionPageKind kind, const QString& output,
                       const QString& outputPassword, int page) {
  ResultPreview* preview = ResultPreview::Of(window);
  const bool shown = preview && preview->Show(kind, output, outputPassword, page);
  // Runs even when no preview could be shown, so the output line appears in either case.
  window.Page(kind)->SetOutputFile(output);  // after Show, which clears the panel first
  return shown;
}

ResultPreview* ResultPreview::Install(TFormMain& window) {
  // A second call returns the existing instance, so the frames are not created twice.
  if (ResultPreview* existing = Of(window)) return existing;
  return new ResultPreview(window);
}

ResultPreview* ResultPreview::Of(const TFormMain& window) {
  return window.findChild<ResultPreview*>(kObjectName, Qt::FindDirectChildrenOnly);
}

ResultPreview::ResultPreview(TFormMain& window) : QObject(&window), FWindow(window) {
  setObjectName(kObjectName);
  for (FunctionPageKind kind : kKinds) {
    QWidget* panel = window.Page(kind)->ProgressPanel();
    const QString role = DesignOf(kind).Role;
    Frames& frames = FFrames[size_t(IndexOf(kind))];
    frames.Before =
        PictureFrame(panel, QStringLiteral("Image%1ResultBefore").arg(role), kBeforeFrame);
    frames.After = PictureFrame(panel, QStringLiteral("Image%1ResultAfter").arg(role), kAfterFrame);
    frames.BeforeCaption = Caption(panel, QStringLiteral("Label%1ResultBefore").arg(role),
                                   QStringLiteral("Vorher"), kBeforeFrame);
    frames.AfterCaption = Caption(panel, QStringLiteral("Label%1ResultAfter").arg(role),
                                  QStringLiteral("Nachher"), kAfterFrame);
  }
  // Both signals pass the page kind, which Clear takes as its argument, so one page's pictures go
  // while the others stay.
  connect(&window, &TFormMain::sourceDocumentReset, this, &ResultPreview::Clear);
  connect(&window, &TFormMain::functionPageClosed, this, &ResultPreview::Clear);
}

bool ResultPreview::Show(FunctionPageKind kind, const QString& output,
                         const QString& outputPassword, int page) {
  // Clearing first removes the pictures of an earlier run and restores the plain captions, so a
  // failed run below leaves no outdated result.
  Clear(kind);
  page = std::max(1, page);
  // Window values are read here, before the job starts, so the engine thread works on copies.
  const QString source = FWindow.SourceFile(kind);
  const QString password = FWindow.MasterPassword;
  const qreal ratio = FWindow.devicePixelRatioF();
  QImage before;
  QImage after;
  // Only regular files: a pipe or a device would keep the engine reading forever.
  const bool sourceReadable = QFileInfo(source).isFile();
  const bool outputReadable = QFileInfo(output).isFile();
  // Both images are written by reference and may be read only after Run has returned true.
  const bool ran = FWindow.Engine().Run([&before, &after, source, password, output, outputPassword,
                                         ratio, sourceReadable, outputReadable, page] {
    if (sourceReadable) before = OpenSourceDocument(source, password, page, kZoom, ratio).Preview;
    if (outputReadable)
      after = OpenSourceDocument(output, outputPassword, page, kZoom, ratio).Preview;
  });
  if (!ran) return false;
  Frames& frames = FFrames[size_t(IndexOf(kind))];
  // The unfitted images are kept for Before and After; the labels get scaled copies.
  frames.BeforeImage = before;
  frames.AfterImage = after;
  frames.Before->setPixmap(Fitted(before, frames.Before));
  frames.After->setPixmap(Fitted(after, frames.After));
  // "Vorher" and "Nachher" come from the language files; the page is added to them.
  if (frames.BeforeText.isEmpty()) {
    // Saved before the page is added, so Clear can put the plain wording back.
    frames.BeforeText = frames.BeforeCaption->text();
    frames.AfterText = frames.AfterCaption->text();
  }
  // Page 1 adds nothing. For page 3 the caption becomes "Vorher · " followed by the text
  // TextResultPage with its %1 replaced by 3.
  const QString onPage =
      page == 1 ? QString()
                : QStringLiteral(" · ") +
                      LanguageText(FWindow, QStringLiteral("TextResultPage")).arg(page);
  frames.BeforeCaption->setText(frames.BeforeText + onPage);
  frames.AfterCaption->setText(frames.AfterText + onPage);
  for (QLabel* label : {frames.Before, frames.After, frames.BeforeCaption, frames.AfterCaption})
    label->show();
  return true;
}

void ResultPreview::Clear(FunctionPageKind kind) {
  Frames& frames = FFrames[size_t(IndexOf(kind))];
  // Saved texts exist only after a Show that got as far as the captions; otherwise the captions
  // already hold their own wording and are left alone.
  if (!frames.BeforeText.isEmpty()) {
    frames.BeforeCaption->setText(frames.BeforeText);
    frames.AfterCaption->setText(frames.AfterText);
    frames.BeforeText.clear();
    frames.AfterText.clear();
  }
  FWindow.Page(kind)->SetOutputFile(QString());
  frames.BeforeImage = QImage();
  frames.AfterImage = QImage();
  frames.Before->clear();
  frames.After->clear();
  for (QLabel* label : {frames.Before, frames.After, frames.BeforeCaption, frames.AfterCaption})
    label->hide();
}

QImage ResultPreview::Before(FunctionPageKind kind) const {
  return FFrames[size_t(IndexOf(kind))].BeforeImage;
}

QImage ResultPreview::After(FunctionPageKind kind) const {
  return FFrames[size_t(IndexOf(kind))].AfterImage;
}

}  // namespace tessaly::app
