#include "placement/PlacementView.h"

#include <QHideEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>

#include "placement/PlacementGeometry.h"

namespace tessaly::app {

namespace {

// The largest scaled copy of the placed image kept for drawing (64 MB at 32 bits a pixel).
constexpr qint64 kLargestScaledPixels = qint64(16) << 20;

}  // namespace

PlacementView::PlacementView(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);  // for the move and resize cursors
  updateSize();
}

void PlacementView::setZoom(qreal zoom) {
  m_zoom = std::clamp(zoom, kSmallestZoom, kLargestZoom);
  m_scaledImage = QImage();
  updateSize();
  update();
}

QPoint PlacementView::toPage(const QPointF& position) const {
  return QPoint(int(std::floor(position.x() / m_zoom)), int(std::floor(position.y() / m_zoom)));
}

QPoint PlacementView::fromPage(const QPoint& position) const {
  return QPoint(int(std::lround(position.x() * m_zoom)), int(std::lround(position.y() * m_zoom)));
}

void PlacementView::setPagePicture(const QImage& picture) {
  m_pagePicture = picture;
  m_imageRect = fitWithinPage(m_imageRect, pageSize());
  updateSize();
  update();
}

QSize PlacementView::pageSize() const {
  if (m_pagePicture.isNull()) return {};
  const QSizeF logical = m_pagePicture.deviceIndependentSize();
  return QSize(std::max(1, int(std::lround(logical.width()))),
               std::max(1, int(std::lround(logical.height()))));
}

void PlacementView::setPlacedImage(const QImage& image, bool transparent) {
  m_placedImage = image;
  m_scaledImage = QImage();
  m_transparent = transparent;
  update();
}

void PlacementView::setImageRect(const QRect& rect) {
  m_imageRect = fitWithinPage(rect, pageSize());
  updateSize();
  update();
}

QRect PlacementView::handleRect() const {
  // kHandleSide screen pixels at any zoom, so the handle can always be taken.
  const int side = std::max(1, int(std::lround(kHandleSide / m_zoom)));
  return QRect(m_imageRect.x() + m_imageRect.width() - side,
               m_imageRect.y() + m_imageRect.height() - side, side, side);
}

void PlacementView::updateSize() {
  const QRect area = QRect(QPoint(0, 0), pageSize()).united(m_imageRect);
  setFixedSize(std::max(1, int(std::ceil((area.right() + 1) * m_zoom))),
               std::max(1, int(std::ceil((area.bottom() + 1) * m_zoom))));
}

void PlacementView::updateCursor(const QPoint& position) {
  if (handleRect().contains(position))
    setCursor(Qt::SizeFDiagCursor);
  else if (m_imageRect.contains(position))
    setCursor(Qt::SizeAllCursor);
  else
    unsetCursor();
}

void PlacementView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Everything is drawn in page-picture pixels, scaled by the zoom.
  painter.scale(m_zoom, m_zoom);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (!m_pagePicture.isNull()) painter.drawImage(QPoint(0, 0), m_pagePicture);

  if (!m_transparent) painter.fillRect(m_imageRect, Qt::white);
  if (m_placedImage.isNull()) {
    painter.fillRect(m_imageRect, QBrush(Qt::gray, Qt::BDiagPattern));
  } else {
    // Scaling once per size keeps dragging a large image smooth; a rectangle too large to hold
    // scaled (possible only without a page picture) is scaled by the painter where it is seen.
    const qreal ratio = devicePixelRatioF() * m_zoom;
    const QSize target(std::max(1, int(std::lround(m_imageRect.width() * ratio))),
                       std::max(1, int(std::lround(m_imageRect.height() * ratio))));
    if (qint64(target.width()) * target.height() > kLargestScaledPixels) {
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawImage(QRectF(m_imageRect), m_placedImage);
    } else {
      if (m_scaledImage.size() != target) {
        m_scaledImage =
            m_placedImage.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        m_scaledImage.setDevicePixelRatio(ratio);
      }
      painter.drawImage(m_imageRect.topLeft(), m_scaledImage);
    }
  }

  painter.setPen(QPen(Qt::black, 1 / m_zoom, Qt::DotLine));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(m_imageRect.adjusted(0, 0, -1, -1));
  painter.fillRect(handleRect(), Qt::black);
}

void PlacementView::mousePressEvent(QMouseEvent* event) {
  // Any button moves or resizes, as a press on a window's caption would.
  const QPoint position = toPage(event->position());
  if (handleRect().contains(position)) {
    m_drag = Drag::Resize;
  } else if (m_imageRect.contains(position)) {
    m_drag = Drag::Move;
    m_pressPosition = position;
    m_pressTopLeft = m_imageRect.topLeft();
  }
  event->accept();
}

void PlacementView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint position = toPage(event->position());
  if (m_drag != Drag::None) emit dragging(event->position().toPoint());
  switch (m_drag) {
    case Drag::Resize:
      m_imageRect = resizedToCursor(m_imageRect, position, pageSize());
      updateSize();
      update();
      emit imageResized(m_imageRect);
      break;
    case Drag::Move:
      m_imageRect =
          movedWithinPage(m_imageRect, m_pressTopLeft + (position - m_pressPosition), pageSize());
      updateSize();
      update();
      emit imageMoved(m_imageRect);
      break;
    case Drag::None:
      updateCursor(position);
      break;
  }
  event->accept();
}

void PlacementView::mouseReleaseEvent(QMouseEvent* event) {
  m_drag = Drag::None;
  updateCursor(toPage(event->position()));
  event->accept();
}

void PlacementView::hideEvent(QHideEvent* event) {
  // A release that never arrives (the page left mid-drag) must not leave a drag behind.
  m_drag = Drag::None;
  QWidget::hideEvent(event);
}

}  // namespace tessaly::app
