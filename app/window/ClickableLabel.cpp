#include "window/ClickableLabel.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace tessaly::app {

ClickableLabel::ClickableLabel(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
}

void ClickableLabel::setAlignment(Qt::Alignment alignment) {
  FAlignment = alignment;
  update();
}

void ClickableLabel::setPixmap(const QPixmap& picture) {
  FPicture = picture;
  update();
}

void ClickableLabel::setTextColor(const QColor& colour) {
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText, colour);
  setPalette(colours);
}

QSize ClickableLabel::sizeHint() const {
  if (!FPicture.isNull()) return FPicture.deviceIndependentSize().toSize();
  return fontMetrics().size(Qt::TextShowMnemonic, text()) + QSize(4, 4);
}

void ClickableLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!FPicture.isNull()) {
    const QSizeF size = FPicture.deviceIndependentSize();
    painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2),
                       FPicture);
  } else {
    // Link texts come from the language files: drawn as they are, never as markup.
    style()->drawItemText(&painter, rect(), int(FAlignment) | Qt::TextShowMnemonic, palette(),
                          isEnabled(), text(), QPalette::WindowText);
  }
  if (hasFocus()) {
    QStyleOptionFocusRect frame;
    frame.initFrom(this);
    frame.backgroundColor = palette().color(QPalette::Window);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &painter, this);
    // A visible frame in the text's colour as well: some styles draw none.
    painter.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

void ClickableLabel::keyPressEvent(QKeyEvent* event) {
  // Space is the button's own key; Enter activates a link as well.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
    animateClick();
    event->accept();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

}  // namespace tessaly::app
