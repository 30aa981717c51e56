#include "window/Artwork.h"

#include <QPainter>
#include <QPainterPath>

namespace tessaly::app {

namespace {

// Allocates device pixels but lets callers draw in logical ones: side 72 at ratio 1.5 gives 108 x
// 108 real pixels, while coordinates still run from 0 to 72. The fill is needed because a new
// pixmap's content is undefined.
QPixmap Canvas(int side, qreal pixelRatio) {
  QPixmap pixmap(QSize(side, side) * pixelRatio);
  pixmap.setDevicePixelRatio(pixelRatio);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

void DrawLock(QPainter& p) {
  p.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  // Qt counts arc angles in sixteenths of a degree, from three o'clock and counterclockwise, so
  // this is the upper half of the ellipse. Its ends lie at half height, 8 + 34 / 2 = 25, where the
  // two straight legs take over and run down to the body's top edge at 32.
  p.drawArc(QRectF(22, 8, 28, 34), 0, 180 * 16);
  p.drawLine(QPointF(22, 25), QPointF(22, 32));
  p.drawLine(QPointF(50, 25), QPointF(50, 32));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(14, 32, 44, 34), 5, 5);
  // The keyhole is painted over the white body in the accent colour; it is not cut out as a
  // transparent hole.
  p.setBrush(palette::kAccent);
  p.drawEllipse(QPointF(36, 46), 5, 5);
  p.drawRect(QRectF(34, 48, 4, 10));
}

void DrawPen(QPainter& p) {
  p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
  QPainterPath wave;
  wave.moveTo(8, 62);
  wave.cubicTo(18, 50, 26, 70, 36, 60);
  p.drawPath(wave);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  QPainterPath nib;
  nib.moveTo(58, 6);
  nib.lineTo(66, 14);
  nib.lineTo(34, 46);
  nib.lineTo(24, 50);
  nib.lineTo(28, 40);
  nib.closeSubpath();
  p.drawPath(nib);
}

void DrawDrop(QPainter& p) {
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  QPainterPath drop;
  // The outline is mirrored about x = 36: the right side runs down from the tip, the left side
  // back up to it.
  drop.moveTo(36, 6);
  drop.cubicTo(46, 24, 58, 36, 58, 48);
  drop.cubicTo(58, 60, 48, 68, 36, 68);
  drop.cubicTo(24, 68, 14, 60, 14, 48);
  drop.cubicTo(14, 36, 26, 24, 36, 6);
  p.drawPath(drop);
  p.setBrush(QColor(255, 255, 255, 110));
  p.setPen(QPen(palette::kAccent, 3));
  // Starts at nine o'clock and turns 90 degrees counterclockwise to six o'clock, which places the
  // highlight at the lower left.
  p.drawArc(QRectF(22, 36, 24, 24), 180 * 16, 90 * 16);
}

void DrawInfo(QPainter& p) {
  p.setPen(QPen(Qt::white, 5));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(8, 8, 56, 56));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(36, 22), 4.5, 4.5);
  p.drawRoundedRect(QRectF(32, 31, 8, 22), 2, 2);
}

}  // namespace

QPixmap DrawTilePicture(TilePicture which, qreal pixelRatio) {
  QPixmap pixmap = Canvas(72, pixelRatio);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  switch (which) {
    case TilePicture::Protect:
      DrawLock(painter);
      break;
    case TilePicture::Sign:
      DrawPen(painter);
      break;
    case TilePicture::Watermark:
      DrawDrop(painter);
      break;
    case TilePicture::Information:
      DrawInfo(painter);
      break;
  }
  return pixmap;
}

QPixmap DrawSmallPicture(SmallPicture which, qreal pixelRatio) {
  const int side = which == SmallPicture::Update ? 20 : 14;
  QPixmap pixmap = Canvas(side, pixelRatio);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  switch (which) {
    case SmallPicture::Help: {
      QFont font;
      font.setBold(true);
      font.setPixelSize(13);
      painter.setFont(font);
      painter.setPen(Qt::white);
      painter.drawText(QRect(0, 0, side, side), Qt::AlignCenter, QStringLiteral("?"));
      break;
    }
    case SmallPicture::Minimize:
      painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
      painter.drawLine(QPointF(3, 11), QPointF(11, 11));
      break;
    case SmallPicture::Close:
      painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
      painter.drawLine(QPointF(3, 3), QPointF(11, 11));
      painter.drawLine(QPointF(11, 3), QPointF(3, 11));
      break;
    case SmallPicture::Update:
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(76, 175, 80));
      painter.drawEllipse(QRectF(1, 1, 18, 18));
      painter.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
      painter.drawLine(QPointF(10, 5), QPointF(10, 14));
      painter.drawLine(QPointF(6, 10.5), QPointF(10, 14.5));
      painter.drawLine(QPointF(14, 10.5), QPointF(10, 14.5));
      break;
  }
  return pixmap;
}

WindowBackground::WindowBackground(QWidget* parent) : QWidget(parent) {
  // Presses go on to the window, which moves itself when the title band is dragged.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void WindowBackground::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), palette::kBody);
  // The gradient runs across the full width and serves both bands, so their colours match at every
  // x.
  QLinearGradient band(0, 0, width(), 0);
  band.setColorAt(0, palette::kTitleBand);
  band.setColorAt(1, palette::kAccent);
  painter.fillRect(QRect(0, 0, width(), 66), band);
  // The lower band begins at y = 566 and takes whatever height remains; a height of 600 would give
  // it 34 pixels.
  painter.fillRect(QRect(0, 566, width(), height() - 566), band);

  // The program's name and its mark in the title band.
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawRoundedRect(QRectF(14, 16, 34, 34), 6, 6);
  painter.setBrush(palette::kAccent);
  // Corners of four 10-pixel cells inside the 34-pixel square at (14, 16): a margin of 5, a cell,
  // a gap of 4, a cell and a margin of 5 fill it exactly.
  const QPointF cells[] = {{19, 21}, {33, 21}, {19, 35}, {33, 35}};
  for (int i = 0; i < 4; ++i) {
    // The last cell, at the lower right, is fainter. Opacity stays set on the painter, so it is
    // put back to 1 before the name is drawn.
    painter.setOpacity(i == 3 ? 0.55 : 1.0);
    painter.drawRect(QRectF(cells[i], QSizeF(10, 10)));
  }
  painter.setOpacity(1.0);
  QFont name = font();
  name.setPixelSize(26);
  name.setBold(true);
  painter.setFont(name);
  painter.setPen(Qt::white);
  painter.drawText(QRect(58, 14, 300, 38), Qt::AlignVCenter | Qt::AlignLeft,
                   QStringLiteral("Tessaly"));
}

}  // namespace tessaly::app
