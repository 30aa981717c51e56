// The picture of a page with an image placed on it: the image's rectangle is moved by
// dragging it with any mouse button and resized by its 8 x 8 handle at the bottom-right
// corner. The rectangle stays on the page picture. Coordinates are logical pixels of the
// page picture (preview pixels at 96 dpi) whatever the zoom: the view shows them scaled by
// zoom() and scrolls as one piece in a scroll area.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>

namespace tessaly::app {

class PlacementView : public QWidget {
  Q_OBJECT

 public:
  // Side of the square resize handle, in pixels.
  static constexpr int kHandleSide = 8;

  explicit PlacementView(QWidget* parent = nullptr);

  // The page picture (its device pixel ratio decides its logical size). A null picture shows an
  // empty page and places no bounds on the image. An image rectangle that does not fit on the
  // new picture is brought onto it.
  void setPagePicture(const QImage& picture);
  const QImage& pagePicture() const { return m_pagePicture; }
  // The page picture's size in logical pixels (empty without a picture).
  QSize pageSize() const;

  // The placed image, drawn stretched to the rectangle. A null image draws a grey placeholder
  // (an image the engine can place but this toolkit cannot show). Transparent: no white panel
  // under the image, so a PNG's transparent parts show the page.
  void setPlacedImage(const QImage& image, bool transparent);
  // The image rectangle, held on the page picture when there is one.
  void setImageRect(const QRect& rect);
  QRect imageRect() const { return m_imageRect; }

  // The scale the page is shown at (1: a picture pixel on a screen pixel), kept within
  // kSmallestZoom..kLargestZoom.
  static constexpr qreal kSmallestZoom = 0.1;
  static constexpr qreal kLargestZoom = 4.0;
  qreal zoom() const { return m_zoom; }
  void setZoom(qreal zoom);
  // A point of the view (widget pixels) in page-picture pixels, and back.
  QPoint toPage(const QPointF& position) const;
  QPoint fromPage(const QPoint& position) const;

  // True between a press on the resize handle and the release.
  bool isResizing() const { return m_drag == Drag::Resize; }
  // True between a press on the image and the release.
  bool isMoving() const { return m_drag == Drag::Move; }

 signals:
  // The user resized the image (its picture now stretches to the rectangle).
  void imageResized(const QRect& rect);
  // The user moved the image.
  void imageMoved(const QRect& rect);
  // The pointer while moving or resizing, in view pixels (the page scrolls to keep it seen).
  void dragging(const QPoint& position);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  enum class Drag { None, Move, Resize };

  QRect handleRect() const;
  // The view is as large as the page picture and the image rectangle together.
  void updateSize();
  void updateCursor(const QPoint& position);

  QImage m_pagePicture;
  QImage m_placedImage;
  // The placed image scaled to the rectangle at the screen's pixel ratio, made when it is drawn.
  QImage m_scaledImage;
  bool m_transparent = false;
  QRect m_imageRect{10, 10, 107, 107};
  Drag m_drag = Drag::None;
  qreal m_zoom = 1.0;
  // Where the press was and where the image's corner stood then, for moving.
  QPoint m_pressPosition;
  QPoint m_pressTopLeft;
};

}  // namespace tessaly::app
