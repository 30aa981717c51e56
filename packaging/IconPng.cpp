// Draws the program's SVG icon as PNG files of the sizes desktops look for.
//   tessaly-icon-png ICON.svg OUTDIR SIZE...   writes OUTDIR/SIZExSIZE/tessaly.png
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

// Renders one SVG into square PNG files, one for each size argument. The SVG is parsed once and
// the same renderer draws every size, so each picture comes from the vector shapes and not from
// another picture. Exit code 2 reports bad arguments, 1 an unusable SVG or a failed write. The
// first error ends the run, and sizes already written stay.
int main(int argc, char* argv[]) {
  QGuiApplication application(argc, argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: tessaly-icon-png ICON.svg OUTDIR SIZE...\n");
    return 2;
  }
  QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
  if (!renderer.isValid()) {
    std::fprintf(stderr, "tessaly-icon-png: %s is not a usable SVG file\n", argv[1]);
    return 1;
  }
  const QString outDir = QString::fromLocal8Bit(argv[2]);
  for (int i = 3; i < argc; ++i) {
    // toInt gives 0 for text that is no number, so the range check rejects that too.
    const int size = QString::fromLatin1(argv[i]).toInt();
    if (size <= 0 || size > 1024) {
      std::fprintf(stderr, "tessaly-icon-png: %s is not a size\n", argv[i]);
      return 2;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    const QString folder = QStringLiteral("%1/%2x%2").arg(outDir).arg(size);
    if (!QDir().mkpath(folder) || !image.save(folder + QStringLiteral("/tessaly.png"))) {
      std::fprintf(stderr, "tessaly-icon-png: cannot write %s\n", qPrintable(folder));
      return 1;
    }
  }
  return 0;
}
