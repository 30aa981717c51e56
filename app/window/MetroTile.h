// A flat tile: a picture on a coloured face and, optionally, a caption in simple rich
// text (the main page's four function tiles; the small help and close tiles of the
// title area have a picture only).
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPixmap>
#include <QStringList>

namespace tessaly::app {

class MetroTile : public QAbstractButton {
  Q_OBJECT
 public:
  // `face` is the tile's colour; the caption (the button's text) is rich text.
  MetroTile(const QPixmap& picture, const QColor& face, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  // The face's colour at rest (hovered and pressed faces are darker).
  QColor Face() const { return FFace; }

  // The caption's first line (the title) and the rest (the subtitle) as plain text,
  // for screen readers.
  QString CaptionTitle() const;
  QString CaptionSubtitle() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QStringList CaptionLines() const;

  QPixmap FPicture;
  QColor FFace;
  bool FHovered = false;
};

}  // namespace tessaly::app
