/*
 * Paints the completion sign in place of QLabel's own drawing: a closed ring that fits the
 * widget's current size, with the label's text in bold at its centre.
 */
#include "window/CompletionGauge.h"

#include <QPainter>

#include "window/Artwork.h"

namespace tessaly::app {

CompletionGauge::CompletionGauge(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignCenter);
}

void CompletionGauge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The 10-pixel pen reaches 5 pixels beyond the ring's line, so 12 pixels less than the shorter
  // side keep it inside: 170 x 150 gives a ring of 138, starting at (16, 6).
  const int side = std::min(width(), height()) - 12;
  const QRectF ring((width() - side) / 2.0, (height() - side) / 2.0, side, side);
  painter.setPen(QPen(QColor(220, 226, 234), 10));
  painter.drawEllipse(ring);
  painter.setPen(QPen(palette::kAccent, 10, Qt::SolidLine, Qt::RoundCap));
  // QPainter counts angles in sixteenths of a degree: the arc starts at twelve o'clock and, being
  // negative, runs clockwise once round.
  painter.drawArc(ring, 90 * 16, -360 * 16);  // always full: the work is done
  QFont bold = font();
  bold.setBold(true);
  bold.setPixelSize(22);
  painter.setFont(bold);
  painter.setPen(palette::kAccent);
  painter.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace tessaly::app
