/*
 * Paints a flat push button in two forms, chosen by whether the button has text: a centred
 * picture, or a picture with a rich-text caption beside it. The enter and leave handlers record
 * whether the pointer is over the tile and request a repaint; paintEvent then derives the shade
 * from that flag and the pressed state.
 */
#include "window/MetroTile.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextDocument>

namespace tessaly::app {

MetroTile::MetroTile(const QPixmap& picture, const QColor& face, QWidget* parent)
    : QAbstractButton(parent), FPicture(picture), FFace(face) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
}

QSize MetroTile::sizeHint() const { return {362, 162}; }

void MetroTile::enterEvent(QEnterEvent* event) {
  FHovered = true;
  update();
  QAbstractButton::enterEvent(event);
}

void MetroTile::leaveEvent(QEvent* event) {
  FHovered = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void MetroTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor face = FFace;
  // Pressed wins over hovered, since the pointer is normally over the tile during a press.
  if (isDown())
    face = face.darker(115);
  else if (FHovered)
    face = face.lighter(112);
  painter.fillRect(rect(), face);

  if (text().isEmpty()) {
    // A picture tile: the picture centred.
    const QSizeF size = FPicture.deviceIndependentSize();
    painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2),
                       FPicture);
    return;
  }
  // A caption tile: the picture on the left, the caption beside it.
  const QSizeF size = FPicture.deviceIndependentSize();
  const qreal pictureLeft = 18;
  painter.drawPixmap(QPointF(pictureLeft, (height() - size.height()) / 2), FPicture);
  const qreal textLeft = pictureLeft + size.width() + 10;
  QTextDocument caption;
  caption.setDefaultFont(font());
  caption.setDefaultStyleSheet(QStringLiteral("body { color: white; }"));
  caption.setHtml(QStringLiteral("<body>") + text() + QStringLiteral("</body>"));
  // The wrap width must be set before the height is read below. With a picture 100 wide on a 362
  // wide tile, the text starts at 128 and wraps at 222.
  caption.setTextWidth(width() - textLeft - 12);
  painter.translate(textLeft, std::max<qreal>(0, (height() - caption.size().height()) / 2));
  QAbstractTextDocumentLayout::PaintContext context;
  context.palette.setColor(QPalette::Text, Qt::white);
  caption.documentLayout()->draw(&painter, context);
}

}  // namespace tessaly::app
