/*
 * Paints a dotted outline along the widget's edge and lets mouse events pass through.
 */
#include "window/DottedFrame.h"

#include <QPainter>

namespace tessaly::app {

DottedFrame::DottedFrame(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void DottedFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(QPen(QColor(120, 120, 120), 1, Qt::DotLine));
  // A one-pixel outline extends one past the rectangle's size, so it is shrunk to stay inside.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace tessaly::app
