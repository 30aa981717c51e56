// The window's pictures, drawn with Qt at run time (no picture files): the background,
// the tile pictures and the small icons. Each is drawn at the given device pixel ratio
// so it stays sharp on high-density screens.
#pragma once

#include <QPixmap>
#include <QWidget>

namespace tessaly::app {

enum class TilePicture { Protect, Sign, Watermark, Information };
enum class SmallPicture { Help, Close, Update };

// 72 x 72 logical pixels, white on transparent.
QPixmap DrawTilePicture(TilePicture which, qreal pixelRatio);
// Help and close: 14 x 14; update: 20 x 20.
QPixmap DrawSmallPicture(SmallPicture which, qreal pixelRatio);

// The full-size background under every control (ImageMain): the title band with the
// program's name, the body and the status band.
class WindowBackground : public QWidget {
  Q_OBJECT
 public:
  explicit WindowBackground(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Colours shared by the window's parts.
namespace palette {
inline const QColor kAccent(43, 123, 213);
inline const QColor kTitleBand(30, 52, 84);
inline const QColor kBody(236, 239, 243);
inline const QColor kGreyText(87, 87, 87);
}  // namespace palette

}  // namespace tessaly::app
