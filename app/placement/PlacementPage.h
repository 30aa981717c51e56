// A placement page: the user positions the signature image or the watermark image on a
// picture of a page of the source document and keeps the position with "Position übernehmen"
// or leaves it with "Abbrechen".
//
// The page owns its stored rectangle (the window's SignImageX/Y/Width/Height or
// WatermarkImageX/Y/Width/Height) and, for the signature, SignPage. The window:
//   - shows this widget as its page panel (object name RzPanelSignImagePos or
//     RzPanelWatermarkImagePos, 794 x 498);
//   - calls resetForNewSource() when the function page chooses a source document and
//     setStoredRect({10, 10, 107, 107}) when the tile restores stored settings;
//   - on the function page's placement button calls open() and, on Filled, hides all pages
//     and shows this one; otherwise it shows the error dialog with instruction 9 and content:
//       SourceMissing    73
//       ImageMissing     74 (signature) or 81 (watermark)
//       SourceUnreadable [10] + source path + [11]  (and empties the function page's preview)
//       ImageUnreadable  [64] + image path + [11] (signature) or [75] + image path + [11]
//   - before an action with a rectangle not placed yet calls fill() without showing the page;
//   - connects applied() and cancelled() to going back to the function page, and
//     sourceCannotBeOpened() (a page-list change found the source gone) to going back with the
//     SourceUnreadable message and an emptied preview;
//   - converts storedRect() with placementToPoints() (PlacementGeometry.h) for the engine.
// Each fill opens the source in an engine facade of its own and frees it before returning.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include "placement/PlacementGeometry.h"

class QSpinBox;
class QTimer;
class QLabel;
class QPushButton;
class QScrollArea;

namespace tessaly::app {

class PlacementView;

enum class PlacementKind { Signature, Watermark };

enum class PlacementOutcome {
  Filled,            // the page picture and the image are shown, the stored size updated
  SourceMissing,     // the source file does not exist (or none is chosen)
  ImageMissing,      // the image file does not exist
  SourceUnreadable,  // the source document does not open with the password
  ImageUnreadable,   // the image file exists but cannot be read as a picture
};

class PlacementPage : public QWidget {
  Q_OBJECT

 public:
  explicit PlacementPage(PlacementKind kind, QWidget* parent = nullptr);
  ~PlacementPage() override;

  PlacementKind kind() const { return m_kind; }

  // The placement button: checks that both files exist, puts the watermark page list on its
  // first entry, then fill(), and fits the page into the view. Never changes which page of
  // the window is visible.
  PlacementOutcome open(const QString& sourceFile, const QString& password,
                        const QString& imageFile);
  // Draws the page (signature: SignPage, held to the page count; watermark: the page list's
  // entry), fills the page list, returns the image to the stored position in its own size (or
  // the size it was last resized to) and stores that size. The image is kept on the page: one
  // larger than the page is shrunk in proportion and one lying off it is moved on, and the
  // stored rectangle takes what is shown. On SourceUnreadable the page picture is emptied and
  // nothing stored changes; on ImageUnreadable the page picture is shown and nothing stored
  // changes. The password is kept only for redrawing on a page-list change.
  PlacementOutcome fill(const QString& sourceFile, const QString& password,
                        const QString& imageFile);

  // The stored rectangle in preview pixels (see PlacementRect).
  PlacementRect storedRect() const { return m_stored; }
  void setStoredRect(const PlacementRect& rect);
  // The page that receives the signature (1-based); always 1 on the watermark page.
  int signPage() const { return m_signPage; }
  void setSignPage(int page);
  // A new source document: rectangle 10, 10, 0, 0, SignPage 1, the image back to its own
  // size, the page list on its first entry, the remembered source forgotten.
  void resetForNewSource();

  // True while the resize handle is held (the window's ResizingSignature / ResizingWatermark).
  bool isResizing() const;

  // The parts, for the window's language switch and for tests.
  PlacementView* view() const { return m_view; }
  QScrollArea* scrollArea() const { return m_scrollArea; }
  // The page choice: a number typed in counts once it is complete (Enter or leaving
  // the box), so typing 672 lands on page 672, never on 6 or 67 on the way.
  QSpinBox* pageBox() const { return m_pageList; }
  // The pages of the source shown (0 before a source is drawn).
  int pageCount() const { return m_pageCount; }
  QPushButton* applyButton() const { return m_applyButton; }
  QPushButton* cancelButton() const { return m_cancelButton; }
  QPushButton* zoomInButton() const { return m_zoomInButton; }
  QPushButton* zoomOutButton() const { return m_zoomOutButton; }
  QPushButton* zoomFitButton() const { return m_zoomFitButton; }

  // The whole page in the view (never larger than its picture); the zoom buttons step by
  // kZoomStep.
  void fitToView();
  void zoomBy(qreal factor);
  static constexpr qreal kZoomStep = 1.25;

 public slots:
  // "Position übernehmen": stores the image's position and size, then emits applied().
  void apply();
  // "Abbrechen": the image gets the stored size again (the stored rectangle is unchanged),
  // then emits cancelled().
  void cancel();

 signals:
  void applied();
  void cancelled();
  // A page-list change could not open the source document any more.
  void sourceCannotBeOpened(const QString& sourceFile);

 private:
  void buildLayout();
  // Draws the chosen page and fills the page list; false (picture emptied) when the source
  // does not open.
  bool showPage(int page);
  // Puts the image in its stored position and its own or resized size and stores that size.
  PlacementOutcome placeImage();
  // Puts the page list on "1" without the redraw a user's choice brings.
  void selectFirstPageEntry();
  void pageListChanged(int index);
  // While a drag holds the pointer near an edge of the view, the page keeps scrolling
  // and the image goes along.
  void dragged(const QPoint& position);
  void scrollOn();

  const PlacementKind m_kind;
  PlacementRect m_stored;
  int m_signPage = 1;
  // The image keeps its own pixel size until it is resized; then it stretches to m_imageSize.
  bool m_imageOwnSize = true;
  QSize m_imageSize;
  QString m_sourceFile;
  QString m_password;
  QString m_imageFile;

  QWidget* m_menuBar = nullptr;
  QLabel* m_pageLabel = nullptr;
  QSpinBox* m_pageList = nullptr;
  int m_pageCount = 0;
  QPushButton* m_cancelButton = nullptr;
  QPushButton* m_applyButton = nullptr;
  QPushButton* m_zoomOutButton = nullptr;
  QPushButton* m_zoomInButton = nullptr;
  QPushButton* m_zoomFitButton = nullptr;
  QTimer* m_autoScroll = nullptr;
  QPoint m_dragPosition;  // the pointer in view pixels, as last reported
  QScrollArea* m_scrollArea = nullptr;
  PlacementView* m_view = nullptr;
};

}  // namespace tessaly::app
