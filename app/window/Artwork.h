// The window's pictures, drawn with Qt at run time (no picture files): the background,
// the tile pictures and the small icons. Each is drawn at the given device pixel ratio
// so it stays sharp on high-density screens.
#pragma once

#include <QPixmap>
#include <QWidget>

namespace tessaly::app {

enum class TilePicture { Protect, Sign, Watermark, Information };
enum class SmallPicture { Help, Minimize, Close, Update };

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
// White text on it and it on white reach a contrast of 4.5:1 at least.
inline const QColor kAccent(33, 112, 196);
inline const QColor kTitleBand(30, 52, 84);
inline const QColor kBody(236, 239, 243);
inline const QColor kGreyText(87, 87, 87);
// The faces of the main page's tiles, each with white text at 4.5:1 or more.
inline const QColor kTileProtect(33, 112, 196);
inline const QColor kTileSign(28, 120, 86);
inline const QColor kTileWatermark(120, 84, 180);
inline const QColor kTileInfo(168, 86, 24);
}  // namespace palette

}  // namespace tessaly::app
