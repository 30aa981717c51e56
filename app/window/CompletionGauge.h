// The completion sign of a function page: a full circle with a short text ("FERTIG!")
// in it. It is shown only after an operation has succeeded; it is no running progress
// display.
#pragma once

#include <QLabel>

namespace tessaly::app {

class CompletionGauge : public QLabel {
  Q_OBJECT
 public:
  explicit CompletionGauge(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tessaly::app
