// A dotted outline (the frame around a page preview).
#pragma once

#include <QWidget>

namespace tessaly::app {

class DottedFrame : public QWidget {
  Q_OBJECT
 public:
  explicit DottedFrame(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tessaly::app
