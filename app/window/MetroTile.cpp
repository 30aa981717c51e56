#include "window/MetroTile.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>

namespace tessaly::app {

MetroTile::MetroTile(const QPixmap& picture, const QColor& face, QWidget* parent)
    : QAbstractButton(parent), FPicture(picture), FFace(face) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
}

QString MetroTile::CaptionTitle() const { return CaptionLines().value(0); }

QString MetroTile::CaptionSubtitle() const { return CaptionLines().mid(1).join(QLatin1Char(' ')); }

QStringList MetroTile::CaptionLines() const {
  QTextDocument caption;
  caption.setHtml(text());
  QStringList lines;
  for (QTextBlock block = caption.begin(); block.isValid(); block = block.next()) {
    // A paragraph holds its line breaks as U+2028.
    for (const QString& line : block.text().split(QChar::LineSeparator)) {
      const QString trimmed = line.trimmed();
      if (!trimmed.isEmpty()) lines.append(trimmed);
    }
  }
  return lines;
}

void MetroTile::keyPressEvent(QKeyEvent* event) {
  // Space is the button's own key; Enter activates a tile as well.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
    animateClick();
    event->accept();
    return;
  }
  QAbstractButton::keyPressEvent(event);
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
  // Hovered and pressed faces get darker, never lighter: white text keeps its contrast.
  QColor face = FFace;
  if (isDown())
    face = face.darker(125);
  else if (FHovered)
    face = face.darker(110);
  painter.fillRect(rect(), face);
  if (hasFocus()) {
    // The keyboard focus: a white frame inside the edge.
    const int width = text().isEmpty() ? 1 : 3;
    painter.setPen(QPen(Qt::white, width, Qt::SolidLine));
    painter.setBrush(Qt::NoBrush);
    const qreal inset = width / 2.0 + 2;
    painter.drawRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
  }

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
  caption.setTextWidth(width() - textLeft - 12);
  painter.translate(textLeft, std::max<qreal>(0, (height() - caption.size().height()) / 2));
  QAbstractTextDocumentLayout::PaintContext context;
  context.palette.setColor(QPalette::Text, Qt::white);
  caption.documentLayout()->draw(&painter, context);
}

}  // namespace tessaly::app
