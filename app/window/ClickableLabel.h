// A label that acts as a link: hand cursor, and a click (left button pressed and
// released over it) emits clicked().
#pragma once

#include <QLabel>

namespace tessaly::app {

class ClickableLabel : public QLabel {
  Q_OBJECT
 public:
  explicit ClickableLabel(QWidget* parent = nullptr);

 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool FPressed = false;
};

}  // namespace tessaly::app
