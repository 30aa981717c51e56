// A link-like button: it looks like a label (plain or underlined text, or a picture)
// but is a real button, so it takes the keyboard focus in the Tab order, Enter or
// Space activates it, a "&" in its text gives it a mnemonic and screen readers see a
// button named by its text. clicked() comes from the mouse and the keyboard alike.
#pragma once

#include <QAbstractButton>
#include <QPixmap>

namespace tessaly::app {

class ClickableLabel : public QAbstractButton {
  Q_OBJECT
 public:
  explicit ClickableLabel(QWidget* parent = nullptr);

  Qt::Alignment alignment() const { return FAlignment; }
  void setAlignment(Qt::Alignment alignment);
  // A picture instead of the text (the update notice's icon).
  void setPixmap(const QPixmap& picture);
  // The text's colour (the focus frame uses it too).
  void setTextColor(const QColor& colour);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  Qt::Alignment FAlignment = Qt::AlignLeft | Qt::AlignVCenter;
  QPixmap FPicture;
};

}  // namespace tessaly::app
