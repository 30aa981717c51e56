// The placement pages: page pictures at 96 dpi, moving and resizing the placed image with
// the mouse, keeping it on the page, applying and cancelling, and the conversion of the
// stored rectangle into PDF points.
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "HandWrittenPdf.h"
#include "facade/DovudiPDFLibrary1112.h"
#include "placement/PagePicture.h"
#include "placement/PlacedImage.h"
#include "placement/PlacementGeometry.h"
#include "placement/PlacementPage.h"
#include "placement/PlacementView.h"

using namespace tessaly::app;

// Lets PlacementOutcome serve as a test table column and be fetched by QFETCH. The macro must
// stand at global scope, which is why the type is written with its full namespace.
Q_DECLARE_METATYPE(tessaly::app::PlacementOutcome)

namespace tessaly::app {
// Readable failures for stored rectangles.
char* toString(const PlacementRect& rect) {
  // QCOMPARE finds this overload through the namespace it lives in, so it must not move to the
  // anonymous one below. QCOMPARE releases the returned text with delete[], and QTest::toString
  // hands out exactly such a buffer; a pointer into a local string would dangle.
  return QTest::toString(QStringLiteral("PlacementRect(%1, %2, %3 x %4)")
                             .arg(rect.X)
                             .arg(rect.Y)
                             .arg(rect.Width)
                             .arg(rect.Height));
}
}  // namespace tessaly::app

namespace {

// Sizes are PDF points and describe the media box before rotation. The defaults give an upright
// letter page, 612 x 792 points, which at 96 dpi is 612 * 96 / 72 = 816 by 1056 pixels, the page
// size most expected values below are worked out from.
struct FixturePage {
  int width = 612;
  int height = 792;
  int rotate = 0;
  QByteArray content;  // content stream; empty draws nothing
};

FixturePage pageOf(int width, int height, int rotate = 0, const QByteArray& content = {}) {
  return FixturePage{width, height, rotate, content};
}

// A small PDF with one page per entry, its cross-reference table at the right offsets.
QByteArray makePdf(const QList<FixturePage>& pages) {
  // The order of the entries fixes the object numbers that the references use: 1 is the catalog, 2
  // the page tree, then page i (from 0) takes 3 + 2 * i and its content stream 4 + 2 * i.
  // Inserting another object anywhere but at the end breaks these references.
  QList<QByteArray> objects;
  QByteArray kids;
  // Two pages give "3 0 R 5 0 R ". An empty list gives no kids and a count of 0, which
  // documentWithoutPages relies on.
  for (int i = 0; i < pages.size(); ++i) kids += QByteArray::number(3 + 2 * i) + " 0 R ";
  objects << "<< /Type /Catalog /Pages 2 0 R >>";
  objects << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) +
                 " >>";
  for (int i = 0; i < pages.size(); ++i) {
    const FixturePage& page = pages[i];
    objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(page.width) +
                   " " + QByteArray::number(page.height) + "] /Rotate " +
                   QByteArray::number(page.rotate) + " /Contents " + QByteArray::number(4 + 2 * i) +
                   " 0 R >>";
    // /Length counts the content bytes alone, without the line break added before endstream, so an
    // empty content is written as 0.
    objects << "<< /Length " + QByteArray::number(page.content.size()) + " >>\nstream\n" +
                   page.content + "\nendstream";
  }
  return HandWrittenPdf(objects);
}

// WriteOnly truncates, so a test may write the same name again for each of its rows. The bytes are
// on disk once the function returns, because the destructor closes the file. A failed check here
// leaves only this helper: the failure is recorded, but the caller runs on.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
  QCOMPARE(file.write(bytes), bytes.size());
}

// An image file of width x height filled with `color` (transparent when its alpha is 0).
void writeImage(const QString& path, int width, int height, const QColor& color,
                const char* format) {
  // The format needs an alpha channel, or the transparent fixture would turn into a solid picture.
  // The encoder is chosen by `format`, not by the file's extension.
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(color);
  QVERIFY2(image.save(path, format), qPrintable(path));
}

// A placeable metafile of 72 x 36 points that holds only its end record: an image the engine
// imports and the toolkit cannot show.
QByteArray makeMetafile() {
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  out.setByteOrder(QDataStream::LittleEndian);
  // The frame is 1440 x 720 units at 1440 units to the inch, so 1 x 0.5 inch or 72 x 36 points.
  // The check word that follows is the exclusive-or of these ten words, so changing one of them
  // needs no further edit.
  const quint16 placeable[] = {0xCDD7, 0x9AC6, 0, 0, 0, 1440, 720, 1440, 0, 0};
  quint16 check = 0;
  for (quint16 word : placeable) {
    out << word;
    check ^= word;
  }
  out << check;
  // Sizes in this header count 16-bit words: the header itself takes 9 and the end record 3, hence
  // 9 + 3 for the whole. A record added before the end record must be added to that sum, and to
  // the largest record size if it is longer than 3.
  out << quint16(1) << quint16(9) << quint16(0x0300) << quint32(9 + 3) << quint16(0) << quint32(3)
      << quint16(0);
  out << quint32(3) << quint16(0);
  return bytes;
}

// Selects blue as the fill colour and fills a full letter page. On a larger page a border would
// stay unpainted.
const QByteArray kBluePage = "0 0 1 rg 0 0 612 792 re f";

}  // namespace

// Qt Test runs initTestCase first and then the slots in the order they are declared, calling each
// _data slot before the test it feeds. The cases share the fixture files that initTestCase writes,
// so a test that changes a file uses a name of its own, such as size.pdf or vanishing.pdf.
class PlacementTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();

  void conversion_data();
  void conversion();
  void fitWithinPage_data();
  void fitWithinPage();

  void pictureSize_data();
  void pictureSize();
  void openShowsImageInItsOwnSize();
  void openFailures_data();
  void openFailures();

  void drag_data();
  void drag();
  void resize_data();
  void resize();
  void scrolledViewStoresPagePosition();
  void cancelAfterResizeRestoresStoredSize();
  void cancelAfterDragKeepsStoredPosition();
  void pngIsTransparentOtherImagesOpaque();
  void metafileIsPlacedAsPlaceholder();
  void documentWithoutPages();

  void watermarkListRedrawsOnlyThePicture();
  void signatureListMovesImageBackAndSetsSignPage();
  void listChangeWithSourceGoneReportsIt();
  void resetForNewSource();
  void typedPageNumberJumpsExactly();
  void openFitsThePageAndZooms();
  void dragAtAZoomMovesInPagePixels();
  void draggingNearTheEdgeScrolls();

 private:
  // An empty name yields the folder itself, not an empty path. Callers that mean "nothing chosen"
  // must pass a null string instead.
  QString path(const QString& name) const { return m_dir.filePath(name); }
  // A signature page opened on `pdf` with `image`, shown so that it lays out like the window's.
  void openPage(PlacementPage& page, const QString& pdf, const QString& image);

  // Holds all fixture files and is deleted with its contents when the test object goes away.
  QTemporaryDir m_dir;
};

void PlacementTest::initTestCase() {
  // Redirects the standard locations to test folders, so a run does not touch the user's own
  // settings or data.
  QStandardPaths::setTestModeEnabled(true);
  QVERIFY(m_dir.isValid());
  writeFile(path("letter.pdf"), makePdf({FixturePage{}}));
  writeFile(path("blue.pdf"), makePdf({pageOf(612, 792, 0, kBluePage)}));
  writeFile(path("two.pdf"), makePdf({pageOf(612, 792), pageOf(300, 200)}));
  writeFile(path("broken.pdf"), "this is not a PDF document at all");
  writeImage(path("wide.png"), 200, 100, Qt::red, "PNG");
  writeImage(path("clear.png"), 200, 100, Qt::transparent, "PNG");
  // The same bytes as clear.png under another extension. Any difference in how the two are shown
  // therefore comes from the name, not from the picture.
  QVERIFY(QFile::copy(path("clear.png"), path("clear.dat")));
  writeImage(path("photo.jpg"), 120, 80, Qt::green, "JPG");
  writeImage(path("huge.png"), 1700, 500, Qt::red, "PNG");
  writeFile(path("broken.png"), "no picture in here");
  writeFile(path("drawing.wmf"), makeMetafile());

  // The same letter page, protected with a user password.
  tessaly::TDovudiPDFLibrary1112 pdf;
  // Grants all eight permissions, so only the password can keep the locked page from being drawn.
  // The letter.pdf it is made from must already have been written above.
  const int32_t permissions = pdf.EncodePermissions(1, 1, 1, 1, 1, 1, 1, 1);
  QCOMPARE(pdf.EncryptFile(path("letter.pdf").toStdU16String(), path("locked.pdf").toStdU16String(),
                           u"owner", u"secret", 2, permissions),
           1);
}

// ---------------------------------------------------------------- pure conversion

void PlacementTest::conversion_data() {
  // QTest checks that a streamed value has exactly the column's type. The columns are qint64, so
  // the rows need the ll suffix; a plain int would stop the test with an assertion.
  QTest::addColumn<qint64>("x");
  QTest::addColumn<qint64>("y");
  QTest::addColumn<qint64>("width");
  QTest::addColumn<qint64>("height");
  QTest::addColumn<double>("pageHeight");
  QTest::addColumn<double>("left");
  QTest::addColumn<double>("top");
  QTest::addColumn<double>("pointWidth");
  QTest::addColumn<double>("pointHeight");

  // One pixel is 72 / 96 = 0.75 point: 10 becomes 7.5, the top is 792 - 7.5 = 784.5, and 200 x 100
  // becomes 150 x 75.
  QTest::newRow("png 200x100 at 10,10 on letter")
      << 10ll << 10ll << 200ll << 100ll << 792.0 << 7.5 << 784.5 << 150.0 << 75.0;
  QTest::newRow("default square") << 10ll << 10ll << 107ll << 107ll << 792.0 << 7.5 << 784.5
                                  << 80.25 << 80.25;
  QTest::newRow("origin, one pixel")
      << 0ll << 0ll << 1ll << 1ll << 792.0 << 0.0 << 792.0 << 0.75 << 0.75;
  // 1036 * 0.75 = 777, and 792 - 777 leaves a top of 15, equal to the image's height in points:
  // its lower edge lies exactly on the bottom of the page.
  QTest::newRow("bottom-right of letter")
      << 796ll << 1036ll << 20ll << 20ll << 792.0 << 597.0 << 15.0 << 15.0 << 15.0;
  QTest::newRow("odd pixels") << 333ll << 7ll << 21ll << 43ll << 792.0 << 249.75 << 786.75 << 15.75
                              << 32.25;
  QTest::newRow("A4 page height") << 333ll << 333ll << 96ll << 48ll << 841.8898 << 249.75
                                  << 592.1398 << 72.0 << 36.0;
  QTest::newRow("landscape letter")
      << 50ll << 100ll << 400ll << 200ll << 612.0 << 37.5 << 537.0 << 300.0 << 150.0;
  // A page turned by /Rotate keeps the media box's height for the conversion.
  QTest::newRow("rotated letter keeps media height")
      << 900ll << 600ll << 100ll << 100ll << 792.0 << 675.0 << 342.0 << 75.0 << 75.0;
  // The conversion itself does not hold the image on the page. A negative y gives a top above the
  // page height: 792 + 40 * 0.75 = 822.
  QTest::newRow("left of and above the page")
      << -20ll << -40ll << 40ll << 40ll << 792.0 << -15.0 << 822.0 << 30.0 << 30.0;
  // A zero size is no error: the position is converted as usual and the size stays zero.
  QTest::newRow("not placed") << 10ll << 10ll << 0ll << 0ll << 792.0 << 7.5 << 784.5 << 0.0 << 0.0;
  // 4294967296 is 2 to the power of 32 and would become 0 in a 32-bit integer. The expected
  // 3221225472 shows that the full 64-bit value goes through.
  QTest::newRow("far beyond int") << 4294967296ll << 96ll << 192ll << 960ll << 792.0 << 3221225472.0
                                  << 720.0 << 144.0 << 720.0;
}

void PlacementTest::conversion() {
  QFETCH(qint64, x);
  QFETCH(qint64, y);
  QFETCH(qint64, width);
  QFETCH(qint64, height);
  QFETCH(double, pageHeight);
  const PagePlacement points = placementToPoints(PlacementRect{x, y, width, height}, pageHeight);
  QTEST(points.Left, "left");
  QTEST(points.Top, "top");
  QTEST(points.Width, "pointWidth");
  QTEST(points.Height, "pointHeight");
  // The formula as written: divide by 96, then multiply by 72, top measured from the bottom.
  QCOMPARE(points.Left, double(x) / 96 * 72);
  // Pixels count down from the page's top while PDF points count up from its bottom, so only this
  // value is subtracted from the page height.
  QCOMPARE(points.Top, pageHeight - double(y) / 96 * 72);
  QCOMPARE(points.Width, double(width) / 96 * 72);
  QCOMPARE(points.Height, double(height) / 96 * 72);
}

void PlacementTest::fitWithinPage_data() {
  QTest::addColumn<QRect>("rect");
  QTest::addColumn<QSize>("page");
  QTest::addColumn<QRect>("expected");
  QTest::newRow("inside stays") << QRect(10, 10, 200, 100) << QSize(816, 1056)
                                << QRect(10, 10, 200, 100);
  // The right edge would be at 900, so x falls back to 816 - 200 = 616. An image that fits on the
  // page is moved without changing its size.
  QTest::newRow("over the right edge moves in")
      << QRect(700, 10, 200, 100) << QSize(816, 1056) << QRect(616, 10, 200, 100);
  QTest::newRow("above the top moves in")
      << QRect(10, -30, 200, 100) << QSize(816, 1056) << QRect(10, 0, 200, 100);
  // The width shrinks to the page's 816 and the height follows: 500 * 816 / 1700 = 240. No
  // horizontal room is left, so x becomes 0, while y keeps its 10 because 10 + 240 still fits.
  QTest::newRow("wider than the page shrinks in proportion")
      << QRect(10, 10, 1700, 500) << QSize(816, 1056) << QRect(0, 10, 816, 240);
  // Here the height is the limit: 400 shrinks to 200 and the width is halved to 50. Now y has to
  // be 0 and x may stay.
  QTest::newRow("taller than the page shrinks in proportion")
      << QRect(10, 10, 100, 400) << QSize(300, 200) << QRect(10, 0, 50, 200);
  // A default QSize is invalid, and the rectangle comes back untouched. Without this rule an image
  // could not be placed on a document whose page cannot be drawn.
  QTest::newRow("no page picture holds nothing")
      << QRect(-5, 2000, 1700, 500) << QSize() << QRect(-5, 2000, 1700, 500);
}

void PlacementTest::fitWithinPage() {
  QFETCH(QRect, rect);
  QFETCH(QSize, page);
  // The qualification is needed because this slot has the same name and would hide the free
  // function.
  QTEST(tessaly::app::fitWithinPage(rect, page), "expected");
}

// ---------------------------------------------------------------- page pictures

void PlacementTest::pictureSize_data() {
  QTest::addColumn<QByteArray>("pdf");
  QTest::addColumn<qreal>("ratio");
  QTest::addColumn<QSize>("logical");
  QTest::addColumn<QSize>("device");
  QTest::newRow("letter") << makePdf({FixturePage{}}) << 1.0 << QSize(816, 1056)
                          << QSize(816, 1056);
  // The device ratio multiplies only the pixels of the image. The logical size stays 816 x 1056,
  // so places on the page do not depend on the screen.
  QTest::newRow("letter, high-dpi screen")
      << makePdf({FixturePage{}}) << 2.0 << QSize(816, 1056) << QSize(1632, 2112);
  // The picture is drawn as the reader sees it, so /Rotate 90 swaps width and height although the
  // media box stays upright.
  QTest::newRow("letter turned by 90")
      << makePdf({pageOf(612, 792, 90)}) << 1.0 << QSize(1056, 816) << QSize(1056, 816);
  // Fractions are rounded up, not to the nearest pixel: 595 * 96 / 72 = 793.33 becomes 794, and
  // 842 * 96 / 72 = 1122.67 becomes 1123.
  QTest::newRow("A4") << makePdf({pageOf(595, 842)}) << 1.0 << QSize(794, 1123) << QSize(794, 1123);
  QTest::newRow("nonsense ratio taken as 1")
      << makePdf({FixturePage{}}) << -3.0 << QSize(816, 1056) << QSize(816, 1056);
}

void PlacementTest::pictureSize() {
  QFETCH(QByteArray, pdf);
  QFETCH(qreal, ratio);
  QFETCH(QSize, logical);
  QFETCH(QSize, device);
  const QString file = path("size.pdf");
  writeFile(file, pdf);
  // Page numbers start at 1, and the empty string is the password of an unprotected file.
  const PagePicture picture = renderPagePicture(file, QString(), 1, ratio);
  QVERIFY(picture.Opened);
  QCOMPARE(picture.PageCount, 1);
  QCOMPARE(picture.Image.size(), device);
  QCOMPARE(picture.Image.deviceIndependentSize().toSize(), logical);
  PlacementView view;
  // The view has to take the logical size from the picture's device ratio. If it used the raw
  // pixels, the high-dpi row would give 1632 x 2112 here.
  view.setPagePicture(picture.Image);
  QCOMPARE(view.pageSize(), logical);
}

void PlacementTest::openPage(PlacementPage& page, const QString& pdf, const QString& image) {
  // Opening fits the page to the window, as openFitsThePageAndZooms shows, so the zoom is set to 1
  // only afterwards. From then on a mouse point in the view is also a page pixel. As in writeFile,
  // a failed check returns from this helper only, not from the calling test.
  page.resetForNewSource();
  QCOMPARE(page.open(pdf, QString(), image), PlacementOutcome::Filled);
  // The cases below point at page-picture pixels: the page at its own size.
  page.view()->setZoom(1.0);
  page.show();
  // The scroll tests need a real viewport size, which exists only after the window has been shown
  // and laid out.
  QVERIFY(QTest::qWaitForWindowExposed(&page));
}

void PlacementTest::openShowsImageInItsOwnSize() {
  PlacementPage page(PlacementKind::Signature);
  openPage(page, path("letter.pdf"), path("wide.png"));
  QCOMPARE(page.view()->pageSize(), QSize(816, 1056));
  QCOMPARE(page.view()->imageRect(), QRect(10, 10, 200, 100));
  // Opening alone already stores the image's size, without the apply button having been pressed.
  QCOMPARE(page.storedRect(), (PlacementRect{10, 10, 200, 100}));
  QCOMPARE(page.pageCount(), 1);
  QCOMPARE(page.pageBox()->value(), 1);

  QSignalSpy applied(&page, &PlacementPage::applied);
  QTest::mouseClick(page.applyButton(), Qt::LeftButton);
  QCOMPARE(applied.count(), 1);
  // The page height is passed in points (792), not in the picture's pixels (1056).
  const PagePlacement points = placementToPoints(page.storedRect(), 792);
  QCOMPARE(points.Left, 7.5);
  QCOMPARE(points.Top, 792 - 7.5);
  QCOMPARE(points.Width, 150.0);
  QCOMPARE(points.Height, 75.0);
}

void PlacementTest::openFailures_data() {
  QTest::addColumn<QString>("source");
  QTest::addColumn<QString>("password");
  QTest::addColumn<QString>("image");
  QTest::addColumn<PlacementOutcome>("outcome");
  QTest::addColumn<bool>("pictureShown");
  QTest::newRow("no source chosen")
      << QString() << QString() << "wide.png" << PlacementOutcome::SourceMissing << false;
  QTest::newRow("source gone") << "gone.pdf" << QString() << "wide.png"
                               << PlacementOutcome::SourceMissing << false;
  // A path that exists but is not a file counts as a missing source, not as an unreadable one.
  QTest::newRow("source is a folder")
      << "." << QString() << "wide.png" << PlacementOutcome::SourceMissing << false;
  // A missing image is reported before anything is shown: the view stays without a page even
  // though the source is good. Compare the unreadable image below, where the page is already
  // visible.
  QTest::newRow("image gone") << "letter.pdf" << QString() << "gone.png"
                              << PlacementOutcome::ImageMissing << false;
  QTest::newRow("no image chosen")
      << "letter.pdf" << QString() << QString() << PlacementOutcome::ImageMissing << false;
  QTest::newRow("not a PDF") << "broken.pdf" << QString() << "wide.png"
                             << PlacementOutcome::SourceUnreadable << false;
  QTest::newRow("wrong password") << "locked.pdf"
                                  << "wrong"
                                  << "wide.png" << PlacementOutcome::SourceUnreadable << false;
  // The page is drawn before the image fails to load, so this failure leaves a page picture
  // without a placed image.
  QTest::newRow("image not readable")
      << "letter.pdf" << QString() << "broken.png" << PlacementOutcome::ImageUnreadable << true;
  QTest::newRow("right password") << "locked.pdf"
                                  << "secret"
                                  << "wide.png" << PlacementOutcome::Filled << true;
}

void PlacementTest::openFailures() {
  QFETCH(QString, source);
  QFETCH(QString, password);
  QFETCH(QString, image);
  QFETCH(PlacementOutcome, outcome);
  QFETCH(bool, pictureShown);
  PlacementPage page(PlacementKind::Watermark);
  page.resetForNewSource();
  // path() would turn an empty name into the temporary folder, and the row would then test a
  // folder instead of "nothing chosen".
  const QString sourcePath = source.isEmpty() ? QString() : path(source);
  const QString imagePath = image.isEmpty() ? QString() : path(image);
  QCOMPARE(page.open(sourcePath, password, imagePath), outcome);
  QCOMPARE(!page.view()->pagePicture().isNull(), pictureShown);
  // A failed opening leaves the rectangle as resetForNewSource set it: at 10, 10 with zero size,
  // which means not placed. Only success fills in the image's 200 x 100.
  const PlacementRect expected = outcome == PlacementOutcome::Filled
                                     ? PlacementRect{10, 10, 200, 100}
                                     : PlacementRect{10, 10, 0, 0};
  QCOMPARE(page.storedRect(), expected);
}

// ---------------------------------------------------------------- mouse

void PlacementTest::drag_data() {
  // The expected place is 10, 10 plus the way from grab to drop, held within the page. For the
  // first row that is 10 + 300 = 310 and 10 + 500 = 510.
  QTest::addColumn<Qt::MouseButton>("button");
  QTest::addColumn<QPoint>("grab");
  QTest::addColumn<QPoint>("drop");
  QTest::addColumn<QRect>("expected");
  // The image starts at 10, 10, 200 x 100 on an 816 x 1056 page.
  QTest::newRow("within the page")
      << Qt::LeftButton << QPoint(50, 40) << QPoint(350, 540) << QRect(310, 510, 200, 100);
  QTest::newRow("right button drags too")
      << Qt::RightButton << QPoint(100, 100) << QPoint(101, 102) << QRect(11, 12, 200, 100);
  QTest::newRow("past the left and top edges")
      << Qt::LeftButton << QPoint(50, 40) << QPoint(-400, -300) << QRect(0, 0, 200, 100);
  // The furthest place on the page is 816 - 200 = 616 and 1056 - 100 = 956.
  QTest::newRow("past the right and bottom edges")
      << Qt::LeftButton << QPoint(50, 40) << QPoint(2000, 3000) << QRect(616, 956, 200, 100);
  // The press at 400, 400 misses the image, which covers 10 to 209 by 10 to 109, so no drag
  // starts.
  QTest::newRow("beside the image moves nothing")
      << Qt::LeftButton << QPoint(400, 400) << QPoint(500, 500) << QRect(10, 10, 200, 100);
}

void PlacementTest::drag() {
  QFETCH(Qt::MouseButton, button);
  QFETCH(QPoint, grab);
  QFETCH(QPoint, drop);
  QFETCH(QRect, expected);
  PlacementPage page(PlacementKind::Signature);
  openPage(page, path("letter.pdf"), path("wide.png"));
  PlacementView* view = page.view();

  QTest::mousePress(view, button, {}, grab);
  QCOMPARE(page.isResizing(), false);
  // The way is split into two moves to show that steps do not add up wrongly. If each move applied
  // the whole way since the press, the first row would travel 150 + 300 pixels instead of 300.
  QTest::mouseMove(view, (grab + drop) / 2);
  QTest::mouseMove(view, drop);
  QTest::mouseRelease(view, button, {}, drop);
  QCOMPARE(view->imageRect(), expected);
  QVERIFY(QRect(QPoint(0, 0), view->pageSize()).contains(view->imageRect()));
  // Nothing is kept before "Position übernehmen".
  QCOMPARE(page.storedRect(), (PlacementRect{10, 10, 200, 100}));

  page.apply();
  const PlacementRect stored = page.storedRect();
  QCOMPARE(stored,
           (PlacementRect{expected.x(), expected.y(), expected.width(), expected.height()}));
  const PagePlacement points = placementToPoints(stored, 792);
  // A drag changes the position only, so the size below is the same 150 x 75 points for each row.
  QCOMPARE(points.Left, expected.x() * 0.75);
  QCOMPARE(points.Top, 792 - expected.y() * 0.75);
  QCOMPARE(points.Width, 150.0);
  QCOMPARE(points.Height, 75.0);
}

void PlacementTest::resize_data() {
  QTest::addColumn<QPoint>("to");
  QTest::addColumn<QSize>("expected");
  // The image starts at 10, 10, 200 x 100; its handle is the square 202..209, 102..109.
  QTest::newRow("larger") << QPoint(410, 330) << QSize(400, 320);
  QTest::newRow("smaller") << QPoint(60, 50) << QSize(50, 40);
  QTest::newRow("exactly the minimum") << QPoint(30, 30) << QSize(20, 20);
  // The pointer asks for 15 x 12 and is held at the minimum of 20 in each direction.
  QTest::newRow("just under the minimum") << QPoint(25, 22) << QSize(20, 20);
  QTest::newRow("left of and above its own corner") << QPoint(-50, -80) << QSize(20, 20);
  // The size ends where the page does: 816 - 10 = 806 and 1056 - 10 = 1046. The top left corner
  // does not move to make room.
  QTest::newRow("past the page's corner") << QPoint(5000, 5000) << QSize(806, 1046);
  QTest::newRow("free proportions") << QPoint(31, 600) << QSize(21, 590);
}

void PlacementTest::resize() {
  QFETCH(QPoint, to);
  QFETCH(QSize, expected);
  PlacementPage page(PlacementKind::Signature);
  openPage(page, path("letter.pdf"), path("wide.png"));
  PlacementView* view = page.view();

  // The press lies 5 pixels inside the image's corner at 210, 110, yet the expected sizes contain
  // no such offset: while resizing, the corner jumps to the pointer itself.
  const QPoint handle(205, 105);
  QTest::mousePress(view, Qt::LeftButton, {}, handle);
  QVERIFY(page.isResizing());
  QTest::mouseMove(view, to);
  QTest::mouseRelease(view, Qt::LeftButton, {}, to);
  QVERIFY(!page.isResizing());
  QCOMPARE(view->imageRect(), QRect(QPoint(10, 10), expected));
  QVERIFY(QRect(QPoint(0, 0), view->pageSize()).contains(view->imageRect()));

  page.apply();
  QCOMPARE(page.storedRect(), (PlacementRect{10, 10, expected.width(), expected.height()}));
  const PagePlacement points = placementToPoints(page.storedRect(), 792);
  QCOMPARE(points.Width, double(expected.width()) / 96 * 72);
  QCOMPARE(points.Height, double(expected.height()) / 96 * 72);

  // The resized size is what the next opening shows, not the image's own size.
  QCOMPARE(page.fill(path("letter.pdf"), QString(), path("wide.png")), PlacementOutcome::Filled);
  QCOMPARE(view->imageRect(), QRect(QPoint(10, 10), expected));
}

void PlacementTest::scrolledViewStoresPagePosition() {
  PlacementPage page(PlacementKind::Signature);
  openPage(page, path("letter.pdf"), path("wide.png"));
  PlacementView* view = page.view();
  QScrollBar* vertical = page.scrollArea()->verticalScrollBar();
  // A precondition of the test: the page must be at least 300 pixels taller than the viewport, or
  // the scroll value set next would be cut short and the numbers below would not hold.
  QVERIFY(vertical->maximum() >= 300);
  vertical->setValue(300);

  // Grab the image and drop it where the scrolled view shows it 50 pixels from the top.
  QTest::mousePress(view, Qt::LeftButton, {}, QPoint(20, 20));
  // Mouse points belong to the whole view, not to its visible part. The image moves down by 360 -
  // 20 = 340, from 10 to 350, and with 300 scrolled away it appears at 50.
  QTest::mouseMove(view, QPoint(20, 360));
  QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(20, 360));
  QCOMPARE(view->mapTo(page.scrollArea()->viewport(), view->imageRect().topLeft()).y(), 50);
  page.apply();
  // The stored place is the one on the page, 350, and not the 50 seen in the viewport.
  QCOMPARE(page.storedRect().Y, qint64(350));

  // Opening again shows the page from its top.
  QCOMPARE(page.open(path("letter.pdf"), QString(), path("wide.png")), PlacementOutcome::Filled);
  QCOMPARE(vertical->value(), 0);
  QCOMPARE(view->imageRect(), QRect(10, 350, 200, 100));
}

void PlacementTest::cancelAfterResizeRestoresStoredSize() {
  PlacementPage page(PlacementKind::Watermark);
  openPage(page, path("letter.pdf"), path("wide.png"));
  PlacementView* view = page.view();
  QTest::mousePress(view, Qt::LeftButton, {}, QPoint(205, 105));
  QTest::mouseMove(view, QPoint(500, 400));
  QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(500, 400));
  // 500 - 10 = 490 and 400 - 10 = 390. This confirms that the resize took effect, so that the
  // cancel below has something to undo.
  QCOMPARE(view->imageRect().size(), QSize(490, 390));

  QSignalSpy cancelled(&page, &PlacementPage::cancelled);
  QTest::mouseClick(page.cancelButton(), Qt::LeftButton);
  QCOMPARE(cancelled.count(), 1);
  // Cancelling puts the old size back into the view at once, without a new opening.
  QCOMPARE(view->imageRect().size(), QSize(200, 100));
  QCOMPARE(page.storedRect(), (PlacementRect{10, 10, 200, 100}));
  QCOMPARE(page.open(path("letter.pdf"), QString(), path("wide.png")), PlacementOutcome::Filled);
  QCOMPARE(view->imageRect(), QRect(10, 10, 200, 100));
}

void PlacementTest::cancelAfterDragKeepsStoredPosition() {
  PlacementPage page(PlacementKind::Signature);
  openPage(page, path("letter.pdf"), path("wide.png"));
  PlacementView* view = page.view();
  QTest::mousePress(view, Qt::LeftButton, {}, QPoint(50, 50));
  QTest::mouseMove(view, QPoint(250, 450));
  QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(250, 450));
  QCOMPARE(view->imageRect(), QRect(210, 410, 200, 100));
  // Without an apply the drag has reached only the view. The stored rectangle still says 10, 10,
  // and the next opening places the image from it.
  page.cancel();
  QCOMPARE(page.storedRect(), (PlacementRect{10, 10, 200, 100}));
  QCOMPARE(page.open(path("letter.pdf"), QString(), path("wide.png")), PlacementOutcome::Filled);
  QCOMPARE(view->imageRect(), QRect(10, 10, 200, 100));
}

void PlacementTest::pngIsTransparentOtherImagesOpaque() {
  QCOMPARE(loadPlacedImage(path("clear.png")).Transparent, true);
  // Same picture, different extension: transparency is granted by the file's name, not by its
  // alpha channel.
  QCOMPARE(loadPlacedImage(path("clear.dat")).Transparent, false);
  QCOMPARE(loadPlacedImage(path("photo.jpg")).Size, QSize(120, 80));
  // An unreadable file and a missing one both come back with an empty size. Callers can tell
  // failure by the size, not by the picture, as the metafile case shows.
  QVERIFY(loadPlacedImage(path("broken.png")).Size.isEmpty());
  QVERIFY(loadPlacedImage(path("gone.png")).Size.isEmpty());

  // On a blue page a fully transparent PNG shows the page; the same picture under another
  // name lies on a white panel.
  const QList<std::pair<QString, QColor>> cases{{"clear.png", QColor(0, 0, 255)},
                                                {"clear.dat", QColor(Qt::white)}};
  for (const auto& [image, color] : cases) {
    PlacementPage page(PlacementKind::Watermark);
    openPage(page, path("blue.pdf"), path(image));
    const QImage shown = page.view()->grab().toImage();
    QCOMPARE(QColor(shown.pixel(page.view()->imageRect().center())), color);
    // This point lies outside the image, so blue here proves that the page itself was drawn.
    // Otherwise a blank view could pass the white case.
    QCOMPARE(QColor(shown.pixel(400, 600)), QColor(0, 0, 255));
  }
}

void PlacementTest::metafileIsPlacedAsPlaceholder() {
  const PlacedImage metafile = loadPlacedImage(path("drawing.wmf"));
  // A null picture with a real size means "placeable but not drawable". The size must therefore
  // come from somewhere other than the decoded picture.
  QVERIFY(metafile.Picture.isNull());
  QVERIFY(!metafile.Size.isEmpty());
  PlacementPage page(PlacementKind::Watermark);
  openPage(page, path("letter.pdf"), path("drawing.wmf"));
  QCOMPARE(page.view()->imageRect(), QRect(QPoint(10, 10), metafile.Size));
  QCOMPARE(page.storedRect(),
           (PlacementRect{10, 10, metafile.Size.width(), metafile.Size.height()}));
}

void PlacementTest::documentWithoutPages() {
  // The engine loads it but has no page to draw: the image is still placed, without bounds.
  writeFile(path("empty.pdf"), makePdf({}));
  PlacementPage page(PlacementKind::Signature);
  page.resetForNewSource();
  // This must follow resetForNewSource, which would put the rectangle back to 10, 10. The 107 x
  // 107 is replaced by the image's own 200 x 100 on opening, because it does not come from a
  // resize by the user.
  page.setStoredRect(PlacementRect{900, 2000, 107, 107});
  QCOMPARE(page.open(path("empty.pdf"), QString(), path("wide.png")), PlacementOutcome::Filled);
  QVERIFY(page.view()->pagePicture().isNull());
  QCOMPARE(page.pageCount(), 0);
  // With no page picture there are no bounds, so the position far outside a letter page is kept.
  QCOMPARE(page.view()->imageRect(), QRect(900, 2000, 200, 100));
}

// ---------------------------------------------------------------- page lists

void PlacementTest::watermarkListRedrawsOnlyThePicture() {
  PlacementPage page(PlacementKind::Watermark);
  openPage(page, path("two.pdf"), path("wide.png"));
  QCOMPARE(page.pageCount(), 2);
  PlacementView* view = page.view();
  QTest::mousePress(view, Qt::LeftButton, {}, QPoint(20, 20));
  QTest::mouseMove(view, QPoint(60, 50));
  QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(60, 50));
  QCOMPARE(view->imageRect(), QRect(50, 40, 200, 100));

  // Turning the page on a watermark leaves the unapplied drag in place. At 50, 40 the image ends
  // at 250, 140 and so still fits the 400 x 267 page.
  page.pageBox()->setValue(2);
  QCOMPARE(view->pageSize(), QSize(400, 267));
  QCOMPARE(view->imageRect(), QRect(50, 40, 200, 100));
  QCOMPARE(page.pageBox()->value(), 2);
  QCOMPARE(page.storedRect(), (PlacementRect{10, 10, 200, 100}));
  // Only the signature kind ties the page list to the sign page; for a watermark it is just a
  // preview.
  QCOMPARE(page.signPage(), 1);

  // Opening again starts on the first page.
  QCOMPARE(page.open(path("two.pdf"), QString(), path("wide.png")), PlacementOutcome::Filled);
  QCOMPARE(page.pageBox()->value(), 1);
  QCOMPARE(view->pageSize(), QSize(816, 1056));
}

void PlacementTest::signatureListMovesImageBackAndSetsSignPage() {
  PlacementPage page(PlacementKind::Signature);
  openPage(page, path("two.pdf"), path("wide.png"));
  PlacementView* view = page.view();
  QTest::mousePress(view, Qt::LeftButton, {}, QPoint(20, 20));
  QTest::mouseMove(view, QPoint(320, 420));
  QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(320, 420));
  QCOMPARE(view->imageRect(), QRect(310, 410, 200, 100));

  // Unlike the watermark, a signature returns to its stored place when the page changes, so the
  // unapplied drag to 310, 410 is lost.
  page.pageBox()->setValue(2);
  QCOMPARE(page.signPage(), 2);
  QCOMPARE(view->pageSize(), QSize(400, 267));
  QCOMPARE(view->imageRect(), QRect(10, 10, 200, 100));
  QCOMPARE(page.pageBox()->value(), 2);

  // A later opening draws SignPage.
  QCOMPARE(page.open(path("two.pdf"), QString(), path("wide.png")), PlacementOutcome::Filled);
  QCOMPARE(view->pageSize(), QSize(400, 267));
  QCOMPARE(page.pageBox()->value(), 2);

  // A page past the end (a shorter document) is held to the last page.
  page.setSignPage(5);
  QCOMPARE(page.open(path("two.pdf"), QString(), path("wide.png")), PlacementOutcome::Filled);
  QCOMPARE(page.signPage(), 2);
  QCOMPARE(page.pageBox()->value(), 2);
  QCOMPARE(view->pageSize(), QSize(400, 267));
}

void PlacementTest::listChangeWithSourceGoneReportsIt() {
  const QString source = path("vanishing.pdf");
  // Two pages are needed, because the box must have a second value to change to.
  writeFile(source, makePdf({FixturePage{}, FixturePage{}}));
  for (PlacementKind kind : {PlacementKind::Signature, PlacementKind::Watermark}) {
    PlacementPage page(kind);
    openPage(page, source, path("wide.png"));
    // The file disappears only after the page was opened from it, so the failure arises on the
    // page change. It is renamed back at the end of the round because the next kind opens it
    // again.
    QVERIFY(QFile::rename(source, source + ".away"));
    QSignalSpy lost(&page, &PlacementPage::sourceCannotBeOpened);
    page.pageBox()->setValue(2);
    QCOMPARE(lost.count(), 1);
    QCOMPARE(lost.first().first().toString(), source);
    // The old picture is cleared as well; otherwise page 1 would stay visible while the box says
    // 2.
    QVERIFY(page.view()->pagePicture().isNull());
    QVERIFY(QFile::rename(source + ".away", source));
  }
}

void PlacementTest::resetForNewSource() {
  PlacementPage page(PlacementKind::Signature);
  openPage(page, path("two.pdf"), path("huge.png"));
  // An image wider than the page is shown shrunk to the page in its proportions.
  QCOMPARE(page.view()->imageRect(), QRect(0, 10, 816, 240));
  // The rectangle stored on opening is the shrunk one, not the image's 1700 x 500.
  QCOMPARE(page.storedRect(), (PlacementRect{0, 10, 816, 240}));
  page.pageBox()->setValue(2);
  QCOMPARE(page.signPage(), 2);
  // On the 400 x 267 second page the image fits as 400 x 117; resize it by its handle.
  QCOMPARE(page.view()->imageRect(), QRect(0, 10, 400, 117));
  QTest::mousePress(page.view(), Qt::LeftButton, {}, QPoint(395, 122));
  // The rectangle starts at 0, 10, so the pointer at 100, 100 makes it 100 wide and 90 high.
  QTest::mouseMove(page.view(), QPoint(100, 100));
  QTest::mouseRelease(page.view(), Qt::LeftButton, {}, QPoint(100, 100));
  QCOMPARE(page.view()->imageRect(), QRect(0, 10, 100, 90));

  // Besides place and sign page, this also forgets that the user resized the image. If it did not,
  // the next opening would show 100 x 90 instead of the image's own size.
  page.resetForNewSource();
  QCOMPARE(page.storedRect(), (PlacementRect{10, 10, 0, 0}));
  QCOMPARE(page.signPage(), 1);
  QCOMPARE(page.pageBox()->value(), 1);
  QCOMPARE(page.open(path("two.pdf"), QString(), path("wide.png")), PlacementOutcome::Filled);
  // The image has its own size again.
  QCOMPARE(page.view()->imageRect(), QRect(10, 10, 200, 100));
}

void PlacementTest::typedPageNumberJumpsExactly() {
  const QString source = path("twelve.pdf");
  writeFile(source, makePdf(QList<FixturePage>(12, FixturePage{})));
  PlacementPage page(PlacementKind::Signature);
  openPage(page, source, path("wide.png"));
  QCOMPARE(page.pageCount(), 12);
  // Attached after the opening, so that it counts only changes made by typing.
  QSignalSpy chosen(page.pageBox(), &QSpinBox::valueChanged);
  page.pageBox()->setFocus();
  page.pageBox()->selectAll();
  // "1", then "12": only the whole number counts.
  QTest::keyClicks(page.pageBox(), QStringLiteral("12"));
  QCOMPARE(chosen.count(), 0);
  QCOMPARE(page.signPage(), 1);
  // Return commits the number. The one signal for both digits shows that the page is not redrawn
  // while the user is still typing.
  QTest::keyClick(page.pageBox(), Qt::Key_Return);
  QCOMPARE(chosen.count(), 1);
  QCOMPARE(page.signPage(), 12);
  QCOMPARE(page.pageBox()->value(), 12);
  // A number past the end cannot be typed: the box holds at most the last page.
  page.pageBox()->selectAll();
  QTest::keyClicks(page.pageBox(), QStringLiteral("99"));
  QTest::keyClick(page.pageBox(), Qt::Key_Return);
  // The first 9 is a valid page by itself, so which page results is left open. What must hold is
  // that it exists and that box and sign page agree.
  QVERIFY(page.signPage() <= 12);
  QCOMPARE(page.signPage(), page.pageBox()->value());
}

void PlacementTest::openFitsThePageAndZooms() {
  // openPage is not used here because it sets the zoom to 1 and so would replace the fitted zoom
  // under test.
  PlacementPage page(PlacementKind::Signature);
  page.resetForNewSource();
  QCOMPARE(page.open(path("letter.pdf"), QString(), path("wide.png")), PlacementOutcome::Filled);
  page.show();
  QVERIFY(QTest::qWaitForWindowExposed(&page));
  // The whole 816 x 1056 page within the view, no scrolling needed.
  PlacementView* view = page.view();
  QVERIFY(view->zoom() < 1.0);
  QVERIFY(view->width() <= page.scrollArea()->viewport()->width());
  QVERIFY(view->height() <= page.scrollArea()->viewport()->height());
  // The height decides the fit, and at most 8 pixels of the viewport may stay unused. Without this
  // lower bound a far too small zoom would pass.
  QVERIFY(view->height() >= page.scrollArea()->viewport()->height() - 8);
  const qreal fitted = view->zoom();
  page.zoomInButton()->click();
  QCOMPARE(view->zoom(), fitted * PlacementPage::kZoomStep);
  page.zoomOutButton()->click();
  // One step in and two steps out leave the view one step below the fitted zoom.
  page.zoomOutButton()->click();
  QCOMPARE(view->zoom(), fitted / PlacementPage::kZoomStep);
  // The keyboard: Ctrl+0 fits again, Ctrl++ zooms in.
  page.applyButton()->setFocus();
  QTest::keyClick(page.applyButton(), Qt::Key_0, Qt::ControlModifier);
  QCOMPARE(view->zoom(), fitted);
  QTest::keyClick(page.applyButton(), Qt::Key_Plus, Qt::ControlModifier);
  QCOMPARE(view->zoom(), fitted * PlacementPage::kZoomStep);
  // The limits hold.
  for (int i = 0; i < 40; ++i) page.zoomInButton()->click();
  QCOMPARE(view->zoom(), PlacementView::kLargestZoom);
  for (int i = 0; i < 80; ++i) page.zoomOutButton()->click();
  QCOMPARE(view->zoom(), PlacementView::kSmallestZoom);
  // Stored places stay in page pixels whatever the zoom.
  QCOMPARE(view->imageRect(), QRect(10, 10, 200, 100));
}

void PlacementTest::dragAtAZoomMovesInPagePixels() {
  PlacementPage page(PlacementKind::Signature);
  openPage(page, path("letter.pdf"), path("wide.png"));
  PlacementView* view = page.view();
  view->setZoom(0.5);
  // The image at 10, 10 (page pixels) lies at 5, 5 on screen: 20 screen pixels are 40.
  QTest::mousePress(view, Qt::LeftButton, {}, QPoint(20, 20));
  // 20 x 10 screen pixels at zoom 0.5 are 40 x 20 page pixels, so 10, 10 becomes 50, 30.
  QTest::mouseMove(view, QPoint(40, 30));
  QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(40, 30));
  QCOMPARE(view->imageRect(), QRect(50, 30, 200, 100));
  page.apply();
  QCOMPARE(page.storedRect(), (PlacementRect{50, 30, 200, 100}));
  // Still on the page however far it is dragged.
  QTest::mousePress(view, Qt::LeftButton, {}, QPoint(30, 20));
  // The image now lies at 25, 15 on screen, so the press at 30, 20 hits it. The page limits are
  // applied in page pixels and do not change with the zoom.
  QTest::mouseMove(view, QPoint(3000, 3000));
  QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(3000, 3000));
  QCOMPARE(view->imageRect(), QRect(816 - 200, 1056 - 100, 200, 100));
}

void PlacementTest::draggingNearTheEdgeScrolls() {
  PlacementPage page(PlacementKind::Signature);
  openPage(page, path("letter.pdf"), path("wide.png"));
  PlacementView* view = page.view();
  QScrollBar* down = page.scrollArea()->verticalScrollBar();
  QCOMPARE(down->value(), 0);
  // Five pixels above the lower edge of the viewport. Nothing is scrolled yet, so this is also a
  // valid height in the view.
  const int bottom = page.scrollArea()->viewport()->height() - 5;
  QTest::mousePress(view, Qt::LeftButton, {}, QPoint(20, 20));
  QTest::mouseMove(view, QPoint(20, bottom));
  QVERIFY(down->value() > 0);
  // Held there, the page keeps scrolling and the image goes along, down to the page's end.
  const int first = down->value();
  const int top = view->imageRect().top();
  // The waiting macro runs the event loop, and no further mouse event is sent: the scrolling must
  // go on by itself while the button is held.
  QTRY_VERIFY(down->value() > first + 40);
  QVERIFY(view->imageRect().top() > top + 40);
  QTRY_COMPARE(down->value(), down->maximum());
  // View coordinates grow with the scrolling, so the scroll value is added to keep the pointer at
  // the same spot of the viewport.
  QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(20, down->value() + bottom));
  // QRect::bottom() is the last row inside, so 1055 means flush with the page's end. The pointer
  // at 1051, holding the image 10 below its top, would put the top at 1041; the page limit holds
  // it at 956.
  QCOMPARE(view->imageRect().bottom(), 1056 - 1);
}

// Creates the QApplication that the widgets need before the first test runs.
QTEST_MAIN(PlacementTest)
#include "test_placement.moc"
