// Lays out a manual written in Markdown as a PDF file with A4 pages and page numbers.
//   tessaly-manual-pdf SOURCE.md OUTPUT.pdf
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPdfWriter>
#include <QTextDocument>
#include <cstdio>

namespace {

// Reads a Markdown file of at most 4 MiB (4194304 bytes), lets Qt lay it out and writes the pages
// as PDF. The exit code is 2 for a wrong argument count, 1 when the source cannot be read or no
// output appears, and 0 otherwise.
constexpr qint64 kLargestSource = 4 * 1024 * 1024;

// The first "# " heading names the document.
QString TitleOf(const QString& markdown) {
  // The space is part of the test, so "## Setup" is passed over and "# Guide" gives "Guide".
  for (const QString& line : markdown.split(QLatin1Char('\n'))) {
    if (line.startsWith(QStringLiteral("# "))) return line.mid(2).trimmed();
  }
  return QStringLiteral("Tessaly");
}

}  // namespace

int main(int argc, char* argv[]) {
  // Fonts and text layout need the application object; it also takes Qt's own options out of argc
  // before the count is tested.
  QGuiApplication application(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: tessaly-manual-pdf SOURCE.md OUTPUT.pdf\n");
    return 2;
  }
  QFile source(QString::fromLocal8Bit(argv[1]));
  if (!source.open(QIODevice::ReadOnly) || source.size() > kLargestSource) {
    std::fprintf(stderr, "tessaly-manual-pdf: %s cannot be read\n", argv[1]);
    return 1;
  }
  const QString markdown = QString::fromUtf8(source.readAll());

  QTextDocument document;
  QFont font({QStringLiteral("DejaVu Sans")}, 10);
  document.setDefaultFont(font);
  document.setMarkdown(markdown);

  const QString output = QString::fromLocal8Bit(argv[2]);
  {
    QPdfWriter writer(output);
    writer.setTitle(TitleOf(markdown));
    writer.setCreator(QStringLiteral("Tessaly"));
    writer.setResolution(300);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter));
    document.print(&writer);
  }
  // The writer's block has ended, so its output is finished; a file that does not exist also has
  // size 0.
  if (QFile(output).size() <= 0) {
    std::fprintf(stderr, "tessaly-manual-pdf: %s was not written\n", argv[2]);
    return 1;
  }
  return 0;
}
