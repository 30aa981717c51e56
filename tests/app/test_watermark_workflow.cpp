// The watermark page end to end through the window: the image stamped over and behind the
// page content of real files (checked with pdftoppm, pdfinfo and qpdf), the placement, the
// failures with their messages, and the settings question with the values it stores.
#include <QCheckBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QtTest>

#include "HandWrittenPdf.h"
#include "WindowTestSupport.h"
#include "facade/DovudiPDFLibrary1112.h"
#include "placement/PlacementPage.h"
#include "placement/PlacementView.h"
#include "window/ClickableLabel.h"
#include "window/FunctionPage.h"
#include "workflows/ResultPreview.h"
#include "workflows/WatermarkWorkflow.h"

using namespace tessaly::app;
using tessaly::TDovudiPDFLibrary1112;

namespace {

constexpr FunctionPageKind kWatermark = FunctionPageKind::Watermark;
constexpr char kUserPassword[] = "wasser-123";

// Pages of the test documents, in points.
struct PageSize {
  double Width, Height;
};

// The content of page `number`: a blue band along the left edge (0 to 30 preview pixels,
// under part of the image's default place) and a green marker whose place tells the page's
// number, 100 + 40 * (number - 1) pixels from the left, 200 from the top.
std::string PageContent(int number, double height) {
  const double markerLeft = 75 + 30 * (number - 1);
  const double markerBottom = height - 150 - 15;
  return "0 0 1 rg 0 0 22.5 " + std::to_string(height) + " re f\n0 1 0 rg " +
         std::to_string(markerLeft) + " " + std::to_string(markerBottom) + " 15 15 re f\n";
}

// A document with one page per size, each with PageContent. Made with the engine.
bool MakePdf(const QString& path, const QList<PageSize>& sizes) {
  TDovudiPDFLibrary1112 pdf;
  for (int i = 0; i < sizes.size(); ++i) {
    if (i > 0 && pdf.NewPage() == 0) return false;
    if (pdf.SetPageDimensions(sizes[i].Width, sizes[i].Height) != 1) return false;
    if (pdf.SetContentStreamFromString(PageContent(i + 1, sizes[i].Height)) != 1) return false;
  }
  return pdf.SaveToFile(path.toStdU16String()) == 1;
}

// A letter-size document written by hand: one page per content stream (each page's own
// /Contents), a page tree that claims `count` pages, and streams marked with `filter`.
QByteArray HandmadePdf(const QList<QByteArray>& contents, int count, const QByteArray& filter) {
  const qsizetype pages = contents.size();
  QByteArray kids;
  for (qsizetype i = 0; i < pages; ++i) kids += QByteArray::number(3 + i) + " 0 R ";
  QList<QByteArray> objects;
  objects << "<< /Type /Catalog /Pages 2 0 R >>";
  objects << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(count) + " >>";
  for (qsizetype i = 0; i < pages; ++i)
    objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                   QByteArray::number(3 + pages + i) + " 0 R >>";
  for (const QByteArray& content : contents)
    objects << "<< /Length " + QByteArray::number(content.size()) + filter + " >>\nstream\n" +
                   content + "\nendstream";
  return HandWrittenPdf(objects);
}

// Runs a tool nobody here wrote; its standard output, or none when it failed.
std::optional<QByteArray> RunTool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
      process.exitCode() != 0)
    return std::nullopt;
  return process.readAllStandardOutput();
}

bool HaveTools() {
  for (const char* tool : {"qpdf", "pdftoppm", "pdfinfo"})
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) return false;
  return true;
}

// Page `page` drawn by pdftoppm at 96 dots per inch: one pixel is one preview pixel.
QImage RenderWithPoppler(const QString& pdf, int page, const QString& password,
                         const QString& prefix) {
  QStringList arguments = {QStringLiteral("-r"),          QStringLiteral("96"),
                           QStringLiteral("-f"),          QString::number(page),
                           QStringLiteral("-l"),          QString::number(page),
                           QStringLiteral("-singlefile"), QStringLiteral("-png")};
  if (!password.isEmpty()) arguments << QStringLiteral("-upw") << password;
  arguments << pdf << prefix;
  if (!RunTool(QStringLiteral("pdftoppm"), arguments)) return {};
  return QImage(prefix + QStringLiteral(".png"));
}

// The page sizes pdfinfo reports, in page order.
QList<QSizeF> PopplerPageSizes(const QString& pdf, const QString& password) {
  QStringList arguments = {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                           QStringLiteral("1000")};
  if (!password.isEmpty()) arguments << QStringLiteral("-upw") << password;
  arguments << pdf;
  QList<QSizeF> sizes;
  const std::optional<QByteArray> info = RunTool(QStringLiteral("pdfinfo"), arguments);
  if (!info) return sizes;
  static const QRegularExpression line(
      QStringLiteral("^Page +\\d+ size: +([\\d.]+) x ([\\d.]+) pts"),
      QRegularExpression::MultilineOption);
  for (auto it = line.globalMatch(QString::fromUtf8(*info)); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    sizes << QSizeF(match.captured(1).toDouble(), match.captured(2).toDouble());
  }
  return sizes;
}

enum class Colour { Red, Blue, Green, White, Other };

Colour ColourAt(const QImage& image, int x, int y) {
  if (!image.valid(x, y)) return Colour::Other;
  const QColor c = image.pixelColor(x, y);
  const auto high = [](int v) { return v > 200; };
  const auto low = [](int v) { return v < 60; };
  if (high(c.red()) && low(c.green()) && low(c.blue())) return Colour::Red;
  if (low(c.red()) && low(c.green()) && high(c.blue())) return Colour::Blue;
  if (low(c.red()) && high(c.green()) && low(c.blue())) return Colour::Green;
  if (high(c.red()) && high(c.green()) && high(c.blue())) return Colour::White;
  return Colour::Other;
}

const char* Name(Colour colour) {
  switch (colour) {
    case Colour::Red:
      return "red";
    case Colour::Blue:
      return "blue";
    case Colour::Green:
      return "green";
    case Colour::White:
      return "white";
    case Colour::Other:
      break;
  }
  return "other";
}

#define COMPARE_COLOUR(image, x, y, expected)                                    \
  QVERIFY2(ColourAt(image, x, y) == (expected),                                  \
           qPrintable(QStringLiteral("at %1,%2: %3, expected %4")                \
                          .arg(x)                                                \
                          .arg(y)                                                \
                          .arg(QString::fromLatin1(Name(ColourAt(image, x, y))), \
                               QString::fromLatin1(Name((expected))))))

// A red picture of `size` pixels.
bool MakeImage(const QString& path, QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(QColor(255, 0, 0));
  return image.save(path, "PNG");
}

// A self-signed certificate in a PFX file with `password`, made by openssl.
bool MakeCertificate(const QString& folder, const QString& password) {
  const QString key = folder + QStringLiteral("/key.pem");
  const QString cert = folder + QStringLiteral("/cert.pem");
  return RunTool(QStringLiteral("openssl"),
                 {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                  QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                  key, QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("2"),
                  QStringLiteral("-subj"), QStringLiteral("/CN=Wasser Test")}) &&
         RunTool(QStringLiteral("openssl"),
                 {QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-inkey"),
                  key, QStringLiteral("-in"), cert, QStringLiteral("-out"),
                  folder + QStringLiteral("/signer.pfx"), QStringLiteral("-passout"),
                  QStringLiteral("pass:") + password});
}

// `source` signed into `output` with the certificate of MakeCertificate.
bool SignPdf(const QString& source, const QString& output, const QString& pfx,
             const QString& password) {
  TDovudiPDFLibrary1112 pdf;
  const int32_t process = pdf.NewSignProcessFromFile(source.toStdU16String(), u"");
  if (process == 0) return false;
  pdf.SetSignProcessPFXFromFile(process, pfx.toStdU16String(), password.toStdU16String());
  pdf.SetSignProcessField(process, u"Signature1");
  pdf.EndSignProcessToFile(process, output.toStdU16String());
  return pdf.GetSignProcessResult(process) == 1;
}

bool WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// What the settings store holds under `name`, as stored (no value: invalid).
QVariant Stored(const QString& name) {
  QSettings settings(QStringLiteral("Brannock"), QStringLiteral("Tessaly"));
  return settings.value(name);
}

// A window on the watermark page with its workflow.
struct WatermarkWindow {
  ProgramFolder Folder;
  WindowUnderTest Window{Folder.Path()};
  WatermarkWorkflow* Workflow = nullptr;

  WatermarkWindow() {
    if (!Window->Start()) return;
    Window->ShowFunctionPage(kWatermark);
    Workflow = Window->findChild<WatermarkWorkflow*>(QStringLiteral("WatermarkWorkflow"));
  }
  TFormMain& Form() const { return *Window.Window; }
  ScriptedPresenter& Presenter() const { return *Window.Presenter; }
  FunctionPage& Page() const { return *Window->Page(kWatermark); }
  PlacementPage& Placement() const { return *Window->WatermarkPlacementPage(); }

  // The select link with `source`, answering the password prompt with `password` when
  // one comes.
  bool Choose(const QString& source, const QString& password = QString()) {
    Presenter().FileAnswers.enqueue(source);
    if (!password.isEmpty()) Presenter().TaskAnswers.enqueue({kFirstButton, password});
    QTest::mouseClick(Page().SelectLink(), Qt::LeftButton);
    Presenter().TaskRequests.clear();
    return Window->SourceFile(kWatermark) == source;
  }
  // "Wasserzeichen setzen" with `output`; `settingsAnswer` answers the settings question
  // when it comes.
  void Act(const QString& output, int settingsAnswer = kFirstButton + 1) {
    Presenter().FileAnswers.enqueue(output);
    // An output left by an earlier case is replaced ("Ja" to the window's question).
    if (QFileInfo(output).isFile()) Presenter().TaskAnswers.enqueue({kFirstButton, QString()});
    Presenter().TaskAnswers.enqueue({settingsAnswer, QString()});
    QTest::mouseClick(Page().ActionButton(), Qt::LeftButton);
  }
  bool Succeeded() const { return !Page().ProgressPanel()->isHidden(); }
};

}  // namespace

class TestWatermarkWorkflow : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    if (!HaveTools()) QSKIP("qpdf, pdftoppm, pdfinfo and openssl are needed");
    QVERIFY(FFiles.isValid());
    const PageSize letter{612, 792};
    QVERIFY(MakePdf(File("three.pdf"), {letter, letter, letter}));
    QVERIFY(MakePdf(File("one.pdf"), {letter}));
    QVERIFY(MakePdf(File("mixed.pdf"), {{612, 792}, {300, 400}, {842, 595}}));
    QVERIFY(RunTool(QStringLiteral("qpdf"), {QStringLiteral("--object-streams=generate"),
                                             File("three.pdf"), File("objstm.pdf")}));
    QVERIFY(RunTool(QStringLiteral("qpdf"),
                    {QStringLiteral("--encrypt"), QString::fromLatin1(kUserPassword),
                     QStringLiteral("owner-456"), QStringLiteral("256"), QStringLiteral("--"),
                     File("three.pdf"), File("encrypted.pdf")}));
    QVERIFY(MakeImage(File("red.png"), QSize(40, 40)));
    QVERIFY(WriteBytes(File("wrong.png"), "this is no picture\n"));
    const QList<QByteArray> twoPages = {QByteArray::fromStdString(PageContent(1, 792)),
                                        QByteArray::fromStdString(PageContent(2, 792))};
    QVERIFY(WriteBytes(File("count-high.pdf"), HandmadePdf(twoPages, 3, QByteArray())));
    QVERIFY(WriteBytes(File("count-low.pdf"), HandmadePdf(twoPages, 1, QByteArray())));
    QVERIFY(WriteBytes(File("undecodable.pdf"),
                       HandmadePdf({"not deflated", "not deflated"}, 2, " /Filter /FlateDecode")));
    QVERIFY(MakeCertificate(FFiles.path(), QStringLiteral("zert")));
    QVERIFY(
        SignPdf(File("one.pdf"), File("signed.pdf"), File("signer.pfx"), QStringLiteral("zert")));
  }
  void init() { ClearSettings(); }

  void controls() {
    WatermarkWindow window;
    QVERIFY(window.Workflow);
    WatermarkWorkflow& workflow = *window.Workflow;
    QCOMPARE(workflow.ImageEdit()->parentWidget(), &window.Page());
    QCOMPARE(workflow.ImageEdit()->geometry(), QRect(343, 128, 378, 28));
    QCOMPARE(workflow.ImageEdit()->placeholderText(), QStringLiteral("Wasserzeichenbild"));
    QCOMPARE(workflow.ImageSelectButton()->geometry(), QRect(725, 128, 20, 28));
    QCOMPARE(workflow.ImageSelectButton()->text(), QStringLiteral("..."));
    QCOMPARE(workflow.ImageSelectButton()->toolTip(), QStringLiteral("Wasserzeichenbild wählen"));
    QCOMPARE(workflow.PlacementButton()->geometry(), QRect(343, 162, 402, 32));
    QCOMPARE(workflow.PlacementButton()->text(),
             QStringLiteral("Wasserzeichen-&Position festlegen"));
    QCOMPARE(workflow.BackgroundBox()->geometry(), QRect(343, 204, 402, 20));
    QCOMPARE(workflow.BackgroundBox()->text(),
             QStringLiteral("Wasserzeichen auf &Hintergrund zeichnen"));
    QVERIFY(!workflow.BackgroundBox()->isChecked());
    QVERIFY(!window.Page().ActionButton()->isEnabled());
    // The completion panel lies over the options.
    const QObjectList children = window.Page().children();
    QVERIFY(children.indexOf(window.Page().ProgressPanel()) >
            children.indexOf(workflow.BackgroundBox()));
    // The English file names them all.
    QVERIFY(window.Form().SetLanguage(QStringLiteral("en")));
    QCOMPARE(workflow.PlacementButton()->text(), QStringLiteral("Set the watermark &position"));
    QCOMPARE(workflow.ImageEdit()->placeholderText(), QStringLiteral("Watermark image"));
  }

  // The image over or behind the content of every page, at its default place: 10, 10
  // preview pixels from the top-left corner in its own size (40 x 40 pixels).
  void stampsEveryPage_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("behind");
    QTest::addColumn<int>("pages");
    for (bool behind : {false, true}) {
      const char* mode = behind ? "behind" : "over";
      QTest::addRow("plain, %s", mode) << "three.pdf" << QString() << behind << 3;
      QTest::addRow("object streams, %s", mode) << "objstm.pdf" << QString() << behind << 3;
      QTest::addRow("encrypted, %s", mode)
          << "encrypted.pdf" << QString::fromLatin1(kUserPassword) << behind << 3;
      QTest::addRow("one page, %s", mode) << "one.pdf" << QString() << behind << 1;
      // Page trees that count a page more, or fewer, than they hold: every page is stamped
      // once and the order stays.
      QTest::addRow("count too high, %s", mode) << "count-high.pdf" << QString() << behind << 2;
      QTest::addRow("count too low, %s", mode) << "count-low.pdf" << QString() << behind << 2;
    }
  }
  void stampsEveryPage() {
    QFETCH(QString, source);
    QFETCH(QString, password);
    QFETCH(bool, behind);
    QFETCH(int, pages);
    WatermarkWindow window;
    QVERIFY(window.Choose(File(source), password));
    QCOMPARE(window.Form().MasterPassword, password);
    window.Workflow->ImageEdit()->setText(File("red.png"));
    window.Workflow->BackgroundBox()->setChecked(behind);
    const QString output = Output(QStringLiteral("stamped.pdf"));
    window.Act(output);
    QVERIFY(window.Succeeded());
    QVERIFY(QFileInfo::exists(output));

    QVERIFY(RunTool(QStringLiteral("qpdf"),
                    {QStringLiteral("--check"), QStringLiteral("--password=") + password, output}));
    QCOMPARE(PopplerPageSizes(output, password).size(), pages);
    if (!password.isEmpty()) {
      // The output stays protected: it asks for the password as the source did.
      QProcess qpdf;
      qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--requires-password"), output});
      QVERIFY(qpdf.waitForFinished(-1));
      QCOMPARE(qpdf.exitCode(), 0);
    }
    for (int page = 1; page <= pages; ++page) {
      const QImage picture = RenderWithPoppler(output, page, password, Output("page"));
      QVERIFY(!picture.isNull());
      QCOMPARE(picture.size(), QSize(816, 1056));
      // Over the content the image hides the blue band; behind it, the band hides the image.
      COMPARE_COLOUR(picture, 20, 30, behind ? Colour::Blue : Colour::Red);
      COMPARE_COLOUR(picture, 40, 30, Colour::Red);
      COMPARE_COLOUR(picture, 40, 48, Colour::Red);
      COMPARE_COLOUR(picture, 55, 30, Colour::White);
      COMPARE_COLOUR(picture, 40, 55, Colour::White);
      COMPARE_COLOUR(picture, 20, 200, Colour::Blue);
      // The pages stand in their former order: each shows its own marker.
      for (int marker = 1; marker <= 3; ++marker)
        COMPARE_COLOUR(picture, 110 + 40 * (marker - 1), 210,
                       marker == page ? Colour::Green : Colour::White);
    }
  }

  // Pages of different sizes keep their sizes behind the content, and each carries the
  // image at the same distance from its top-left corner.
  void mixedPageSizes_data() {
    QTest::addColumn<bool>("behind");
    QTest::newRow("over") << false;
    QTest::newRow("behind") << true;
  }
  void mixedPageSizes() {
    QFETCH(bool, behind);
    WatermarkWindow window;
    QVERIFY(window.Choose(File("mixed.pdf")));
    window.Workflow->ImageEdit()->setText(File("red.png"));
    window.Workflow->BackgroundBox()->setChecked(behind);
    const QString output = Output(QStringLiteral("mixed-stamped.pdf"));
    window.Act(output);
    QVERIFY(window.Succeeded());
    const QList<QSizeF> sizes = PopplerPageSizes(output, QString());
    QCOMPARE(sizes, (QList<QSizeF>{{612, 792}, {300, 400}, {842, 595}}));
    for (int page = 1; page <= 3; ++page) {
      const QImage picture = RenderWithPoppler(output, page, QString(), Output("mixed"));
      COMPARE_COLOUR(picture, 20, 30, behind ? Colour::Blue : Colour::Red);
      COMPARE_COLOUR(picture, 40, 30, Colour::Red);
      COMPARE_COLOUR(picture, 55, 30, Colour::White);
      COMPARE_COLOUR(picture, 110 + 40 * (page - 1), 210, Colour::Green);
    }
  }

  // The rectangle the user applies on the placement page is where the image lands, in the
  // size given there.
  void placedRectangle() {
    WatermarkWindow window;
    QVERIFY(window.Choose(File("three.pdf")));
    window.Workflow->ImageEdit()->setText(File("red.png"));
    QTest::mouseClick(window.Workflow->PlacementButton(), Qt::LeftButton);
    QVERIFY(window.Presenter().TaskRequests.isEmpty());
    QCOMPARE(window.Form().VisiblePage(), &window.Placement());
    QCOMPARE(window.Placement().storedRect(), (PlacementRect{10, 10, 40, 40}));
    window.Placement().view()->setImageRect(QRect(200, 300, 80, 60));
    QTest::mouseClick(window.Placement().applyButton(), Qt::LeftButton);
    QCOMPARE(window.Form().VisiblePage(), &window.Page());
    QCOMPARE(window.Placement().storedRect(), (PlacementRect{200, 300, 80, 60}));

    const QString output = Output(QStringLiteral("placed.pdf"));
    window.Act(output);
    QVERIFY(window.Succeeded());
    // The completion panel's pictures of page 1, at a quarter of the placement's size, show
    // the image only after.
    const ResultPreview* preview = ResultPreview::Of(window.Form());
    QVERIFY(preview);
    const QImage before = preview->Before(kWatermark);
    const QImage after = preview->After(kWatermark);
    QVERIFY(!after.isNull());
    const int x = int(60 * after.devicePixelRatio()), y = int(82 * after.devicePixelRatio());
    COMPARE_COLOUR(after, x, y, Colour::Red);
    COMPARE_COLOUR(before, x, y, Colour::White);
    for (int page = 1; page <= 3; ++page) {
      const QImage picture = RenderWithPoppler(output, page, QString(), Output("placed"));
      COMPARE_COLOUR(picture, 205, 305, Colour::Red);
      COMPARE_COLOUR(picture, 274, 354, Colour::Red);
      COMPARE_COLOUR(picture, 195, 330, Colour::White);
      COMPARE_COLOUR(picture, 285, 330, Colour::White);
      COMPARE_COLOUR(picture, 240, 295, Colour::White);
      COMPARE_COLOUR(picture, 240, 365, Colour::White);
      COMPARE_COLOUR(picture, 40, 30, Colour::White);
    }
  }

  void placementCannotOpen_data() {
    QTest::addColumn<QString>("image");
    QTest::addColumn<bool>("sourceGone");
    QTest::addColumn<int>("content");
    QTest::newRow("no image") << QString() << false << 81;
    QTest::newRow("missing image") << "missing.png" << false << 81;
    QTest::newRow("source gone") << "red.png" << true << 73;
    QTest::newRow("wrong image") << "wrong.png" << false << 0;  // [75] + image + [11]
  }
  void placementCannotOpen() {
    QFETCH(QString, image);
    QFETCH(bool, sourceGone);
    QFETCH(int, content);
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("gone.pdf"));
    QVERIFY(QFile::copy(File("one.pdf"), source));
    WatermarkWindow window;
    QVERIFY(window.Choose(source));
    if (sourceGone) QVERIFY(QFile::remove(source));
    const QString imagePath = image.isEmpty() ? image : File(image);
    window.Workflow->ImageEdit()->setText(imagePath);
    QTest::mouseClick(window.Workflow->PlacementButton(), Qt::LeftButton);
    QCOMPARE(window.Form().VisiblePage(), &window.Page());
    QCOMPARE(window.Presenter().TaskRequests.size(), 1);
    const TaskDialogRequest& error = window.Presenter().TaskRequests.front();
    QCOMPARE(error.Instruction, window.Form().Msg(9));
    QCOMPARE(error.Content, content ? window.Form().Msg(content)
                                    : window.Form().Msg(75) + imagePath + window.Form().Msg(11));
    QCOMPARE(error.Footer, QString());
  }

  // Each failure shows its messages, writes nothing and leaves the page as it was.
  void failures_data() {
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<int>("instruction");
    QTest::addColumn<QString>("content");  // entries [n] and paths {image}, {output}, {source}
    QTest::addColumn<int>("footer");
    QTest::newRow("wrong image") << "wrong.png"
                                 << "out.pdf"
                                 << "" << 9 << "[75]{image}[11]" << 76;
    QTest::newRow("missing image") << "none.png"
                                   << "out.pdf"
                                   << "" << 9 << "[75]{image}[11]" << 76;
    QTest::newRow("no image") << ""
                              << "out.pdf"
                              << "" << 9 << "[75]{image}[11]" << 76;
    QTest::newRow("page content unreadable, behind") << "red.png"
                                                     << "out.pdf"
                                                     << "undecodable" << 67 << "[77]" << 41;
    QTest::newRow("output is the source") << "red.png"
                                          << "source.pdf"
                                          << "" << 68 << "[27]{output}[28]" << 29;
    QTest::newRow("output is a folder") << "red.png"
                                        << "folder.pdf"
                                        << "" << 68 << "[27]{output}[32]" << 33;
    QTest::newRow("output folder missing") << "red.png"
                                           << "nowhere/out.pdf"
                                           << "" << 68 << "[27]{output}[32]" << 33;
    QTest::newRow("source gone, not placed") << "red.png"
                                             << "out.pdf"
                                             << "gone" << 9 << "[10]{source}[11]" << 0;
    QTest::newRow("source damaged, placed") << "red.png"
                                            << "out.pdf"
                                            << "damaged" << 9 << "[10]{source}[11]" << 0;
  }
  void failures() {
    QFETCH(QString, image);
    QFETCH(QString, output);
    QFETCH(QString, problem);
    QFETCH(int, instruction);
    QFETCH(QString, content);
    QFETCH(int, footer);
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.pdf"));
    const bool undecodable = problem == QStringLiteral("undecodable");
    QVERIFY(QFile::copy(File(undecodable ? "undecodable.pdf" : "three.pdf"), source));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("folder.pdf"))));
    const QString imagePath = image.isEmpty() ? image : File(image);
    const QString outputPath = dir.filePath(output);

    WatermarkWindow window;
    QVERIFY(window.Choose(source));
    window.Workflow->ImageEdit()->setText(imagePath);
    window.Workflow->BackgroundBox()->setChecked(undecodable);
    if (problem == QStringLiteral("gone")) QVERIFY(QFile::remove(source));
    if (problem == QStringLiteral("damaged")) {
      window.Placement().setStoredRect({10, 10, 40, 40});
      QVERIFY(QFile::remove(source));
      QVERIFY(WriteBytes(source, "nothing here\n"));
    }
    const QByteArray sourceBefore =
        problem.isEmpty() || undecodable ? ReadAll(source) : QByteArray();
    window.Act(outputPath);

    QCOMPARE(window.Presenter().TaskRequests.size(), 1);  // no settings question follows
    const TaskDialogRequest& error = window.Presenter().TaskRequests.front();
    const TFormMain& form = window.Form();
    // "[n]" is message entry n, "{image}", "{output}" and "{source}" the paths.
    QString expected;
    static const QRegularExpression part(QStringLiteral("\\[(\\d+)\\]|\\{(\\w+)\\}"));
    for (auto it = part.globalMatch(content); it.hasNext();) {
      const QRegularExpressionMatch m = it.next();
      if (m.capturedLength(1) > 0)
        expected += form.Msg(m.captured(1).toInt());
      else
        expected += m.captured(2) == QStringLiteral("image")    ? imagePath
                    : m.captured(2) == QStringLiteral("output") ? outputPath
                                                                : source;
    }
    QCOMPARE(error.Instruction, form.Msg(instruction));
    QCOMPARE(error.Content, expected);
    QCOMPARE(error.Footer, footer ? form.Msg(footer) : QString());
    QVERIFY(!window.Succeeded());
    QVERIFY(!QFileInfo(outputPath).isFile() || outputPath == source);
    if (!sourceBefore.isEmpty()) QCOMPARE(ReadAll(source), sourceBefore);
    QCOMPARE(window.Form().SourceFile(kWatermark), source);
    QVERIFY(window.Page().ActionButton()->isEnabled());
    // Nothing was remembered.
    QVERIFY(!Stored(QStringLiteral("SaveWatermark")).isValid());
  }

  // The three states of "SaveWatermark" through runs of the action, with the values stored.
  void settingsQuestion() {
    WatermarkWindow window;
    const TFormMain& form = window.Form();
    QVERIFY(window.Choose(File("one.pdf")));
    window.Workflow->ImageEdit()->setText(File("red.png"));
    window.Workflow->BackgroundBox()->setChecked(true);

    // Absent: asked; "Ja" stores the switch, the image and the box.
    window.Act(Output(QStringLiteral("s1.pdf")), kFirstButton);
    QVERIFY(window.Succeeded());
    QCOMPARE(window.Presenter().TaskRequests.size(), 1);
    const TaskDialogRequest& question = window.Presenter().TaskRequests.front();
    QCOMPARE(question.Instruction, form.Msg(78));
    QCOMPARE(question.Content, form.Msg(79));
    QCOMPARE(question.Footer, form.Msg(80));
    QCOMPARE(question.Buttons, (QStringList{QStringLiteral("Ja"), QStringLiteral("Nein")}));
    QCOMPARE(Stored(QStringLiteral("SaveWatermark")).toInt(), 1);
    QCOMPARE(Stored(QStringLiteral("WatermarkImage")).toString(), File("red.png"));
    QCOMPARE(Stored(QStringLiteral("WatermarkOnBackground")).toInt(), 1);

    // True and unchanged: no question.
    window.Presenter().TaskRequests.clear();
    window.Presenter().TaskAnswers.clear();
    window.Act(Output(QStringLiteral("s2.pdf")));
    QVERIFY(window.Succeeded());
    QVERIFY(window.Presenter().TaskRequests.isEmpty());

    // True and the box differs: asked; "Nein" keeps what is stored.
    window.Presenter().TaskAnswers.clear();
    window.Workflow->BackgroundBox()->setChecked(false);
    window.Act(Output(QStringLiteral("s3.pdf")), kFirstButton + 1);
    QCOMPARE(window.Presenter().TaskRequests.size(), 1);
    QCOMPARE(Stored(QStringLiteral("WatermarkOnBackground")).toInt(), 1);
    QCOMPARE(Stored(QStringLiteral("SaveWatermark")).toInt(), 1);

    // True and the image differs (exact comparison): "Ja" replaces both.
    window.Presenter().TaskRequests.clear();
    window.Presenter().TaskAnswers.clear();
    const QString otherSpelling = QFileInfo(File("red.png")).absolutePath() + "/./red.png";
    window.Workflow->ImageEdit()->setText(otherSpelling);
    window.Act(Output(QStringLiteral("s4.pdf")), kFirstButton);
    QCOMPARE(window.Presenter().TaskRequests.size(), 1);
    QCOMPARE(Stored(QStringLiteral("WatermarkImage")).toString(), otherSpelling);
    QCOMPARE(Stored(QStringLiteral("WatermarkOnBackground")).toInt(), 0);

    // True with the box's value missing: asked even though the image is the same.
    {
      QSettings settings(QStringLiteral("Brannock"), QStringLiteral("Tessaly"));
      settings.remove(QStringLiteral("WatermarkOnBackground"));
    }
    window.Presenter().TaskRequests.clear();
    window.Presenter().TaskAnswers.clear();
    window.Act(Output(QStringLiteral("s5.pdf")), kFirstButton);
    QCOMPARE(window.Presenter().TaskRequests.size(), 1);
    QCOMPARE(Stored(QStringLiteral("WatermarkOnBackground")).toInt(), 0);

    // The tile restores them, with the rectangle at 10, 10, 107 x 107.
    window.Workflow->BackgroundBox()->setChecked(true);
    QTest::mouseClick(window.Page().BackButton(), Qt::LeftButton);
    QVERIFY(window.Workflow->ImageEdit()->text().isEmpty());
    QVERIFY(!window.Workflow->BackgroundBox()->isChecked());
    QVERIFY(!window.Page().ActionButton()->isEnabled());
    QVERIFY(window.Form().SourceFile(kWatermark).isEmpty());
    window.Form().ShowFunctionPage(kWatermark);
    QCOMPARE(window.Workflow->ImageEdit()->text(), otherSpelling);
    QVERIFY(!window.Workflow->BackgroundBox()->isChecked());
    QCOMPARE(window.Placement().storedRect(), (PlacementRect{10, 10, 107, 107}));
  }

  // "Nein" at the first question stores the switch off and nothing else, and the
  // question never comes again; the tile then restores nothing.
  void settingsDeclined() {
    WatermarkWindow window;
    QVERIFY(window.Choose(File("one.pdf")));
    window.Workflow->ImageEdit()->setText(File("red.png"));
    window.Act(Output(QStringLiteral("n1.pdf")), kFirstButton + 1);
    QVERIFY(window.Succeeded());
    QCOMPARE(window.Presenter().TaskRequests.size(), 1);
    QCOMPARE(Stored(QStringLiteral("SaveWatermark")).toInt(), 0);
    QVERIFY(!Stored(QStringLiteral("WatermarkImage")).isValid());
    QVERIFY(!Stored(QStringLiteral("WatermarkOnBackground")).isValid());

    window.Presenter().TaskRequests.clear();
    window.Presenter().TaskAnswers.clear();
    window.Workflow->BackgroundBox()->setChecked(true);
    window.Act(Output(QStringLiteral("n2.pdf")), kFirstButton);
    QVERIFY(window.Succeeded());
    QVERIFY(window.Presenter().TaskRequests.isEmpty());
    QCOMPARE(Stored(QStringLiteral("SaveWatermark")).toInt(), 0);

    QTest::mouseClick(window.Page().BackButton(), Qt::LeftButton);
    window.Form().ShowFunctionPage(kWatermark);
    QVERIFY(window.Workflow->ImageEdit()->text().isEmpty());
    QVERIFY(window.Placement().storedRect() != (PlacementRect{10, 10, 107, 107}));
  }

  // A signed source: the question that the watermark breaks the signature comes before the
  // work; "Nein" writes nothing, "Ja" goes on.
  void signedSource_data() {
    QTest::addColumn<bool>("goOn");
    QTest::newRow("Nein") << false;
    QTest::newRow("Ja") << true;
  }
  void signedSource() {
    QFETCH(bool, goOn);
    WatermarkWindow window;
    QVERIFY(window.Choose(File("signed.pdf")));
    window.Workflow->ImageEdit()->setText(File("red.png"));
    const QString output = Output(QStringLiteral("signed-stamped.pdf"));
    QFile::remove(output);
    window.Presenter().FileAnswers.enqueue(output);
    window.Presenter().TaskAnswers.enqueue({goOn ? kFirstButton : kFirstButton + 1, QString()});
    window.Presenter().TaskAnswers.enqueue({kFirstButton + 1, QString()});  // settings question
    QTest::mouseClick(window.Page().ActionButton(), Qt::LeftButton);
    QVERIFY(!window.Presenter().TaskRequests.isEmpty());
    const TaskDialogRequest& question = window.Presenter().TaskRequests.front();
    QCOMPARE(question.Buttons, (QStringList{QStringLiteral("Ja"), QStringLiteral("Nein")}));
    QVERIFY(question.Instruction != window.Form().Msg(78));
    QCOMPARE(window.Presenter().TaskRequests.size(), goOn ? 2 : 1);
    QCOMPARE(QFileInfo::exists(output), goOn);
    QCOMPARE(window.Succeeded(), goOn);
  }

  void unsignedSourceAsksNothingBefore() {
    WatermarkWindow window;
    QVERIFY(window.Choose(File("one.pdf")));
    window.Workflow->ImageEdit()->setText(File("red.png"));
    window.Act(Output(QStringLiteral("unsigned.pdf")));
    QVERIFY(window.Succeeded());
    QCOMPARE(window.Presenter().TaskRequests.size(), 1);
    QCOMPARE(window.Presenter().TaskRequests.front().Instruction, window.Form().Msg(78));
  }

  // Files of other projects' test suites, when the corpus is present: over the content on
  // some, behind it on others. Their pages stay, qpdf finds the output sound, and over the
  // content the image shows at its place on page 1.
  void corpusFiles_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("pages");
    QTest::addColumn<bool>("behind");
    QFile catalogue(CorpusDir() + QStringLiteral("/catalogue.tsv"));
    if (!catalogue.open(QIODevice::ReadOnly)) {
      QTest::newRow("no corpus") << QString() << 0 << false;
      return;
    }
    const QStringList header = QString::fromUtf8(catalogue.readLine()).trimmed().split('\t');
    const auto column = [&header](const char* name) { return header.indexOf(QLatin1String(name)); };
    int withObjectStreams = 0, without = 0, longer = 0;
    for (int line = 0; line < 5000 && !catalogue.atEnd(); ++line) {
      const QStringList f = QString::fromUtf8(catalogue.readLine()).trimmed().split('\t');
      if (f.size() != header.size()) continue;
      const int pages = f[column("pages")].toInt();
      const bool usable = f[column("qpdf_check")] == QStringLiteral("ok") &&
                          f[column("encrypted")] == QStringLiteral("no") &&
                          f[column("damaged")] == QStringLiteral("no") &&
                          f[column("signatures")].toInt() == 0 &&
                          f[column("rotations")].toInt() == 0 && pages >= 1 && pages <= 6 &&
                          f[column("size")].toLongLong() < 300000;
      if (!usable) continue;
      const bool objstm = f[column("objstm")].startsWith(QStringLiteral("yes"));
      int& taken = pages >= 3 ? longer : objstm ? withObjectStreams : without;
      if (taken >= 3) continue;
      ++taken;
      const QString path = f[column("path")];
      QTest::newRow(qPrintable(path)) << path << pages << (taken % 2 == 0);
    }
  }
  void corpusFiles() {
    QFETCH(QString, path);
    QFETCH(int, pages);
    QFETCH(bool, behind);
    if (path.isEmpty()) QSKIP("the corpus (../shared/corpus) is not present");
    WatermarkWindow window;
    QVERIFY(window.Choose(CorpusDir() + QLatin1Char('/') + path));
    window.Workflow->ImageEdit()->setText(File("red.png"));
    window.Workflow->BackgroundBox()->setChecked(behind);
    const QString output = Output(QStringLiteral("corpus.pdf"));
    window.Act(output);
    QVERIFY(window.Succeeded());
    QCOMPARE(PopplerPageSizes(output, QString()).size(), pages);
    QProcess qpdf;
    qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--check"), output});
    QVERIFY(qpdf.waitForFinished(-1));
    QVERIFY2(qpdf.exitCode() == 0 || qpdf.exitCode() == 3, qpdf.readAllStandardOutput());
    const QImage picture = RenderWithPoppler(output, 1, QString(), Output("corpus"));
    QVERIFY(!picture.isNull());
    // Page 1 of this file has an empty media box: its page picture is 2 x 2 pixels, so the
    // placement shrinks the image to fit it, while the page is drawn at letter size.
    if (path.endsWith(QStringLiteral("/boundingBox_invalid.pdf")))
      QEXPECT_FAIL("", "the page picture and the drawn page disagree for an empty media box",
                   Continue);
    if (!behind) COMPARE_COLOUR(picture, 30, 30, Colour::Red);
  }

  void imageDialog() {
    WatermarkWindow window;
    ScriptedPresenter& presenter = window.Presenter();
    // Nothing named yet: the dialog starts with no file; the chosen one goes into the edit.
    presenter.FileAnswers.enqueue(File("red.png"));
    QTest::mouseClick(window.Workflow->ImageSelectButton(), Qt::LeftButton);
    QCOMPARE(window.Workflow->ImageEdit()->text(), File("red.png"));
    const FileDialogRequest& first = presenter.FileRequests.front();
    QCOMPARE(first.DialogMode, FileDialogRequest::Open);
    QCOMPARE(first.Title, QStringLiteral("Wasserzeichenbild auswählen"));
    QVERIFY(first.Filter.startsWith(QStringLiteral("Alle unterstützten Bilddateien|")));
    QCOMPARE(first.DefaultSuffix, QStringLiteral("png"));
    // An existing file in the edit is where the dialog starts; cancelling keeps the edit.
    QTest::mouseClick(window.Workflow->ImageSelectButton(), Qt::LeftButton);
    QCOMPARE(presenter.FileRequests.last().FileName, File("red.png"));
    QCOMPARE(presenter.FileRequests.last().Directory, FFiles.path());
    QCOMPARE(window.Workflow->ImageEdit()->text(), File("red.png"));
  }

 private:
  QString File(const char* name) const { return FFiles.filePath(QString::fromLatin1(name)); }
  QString File(const QString& name) const { return FFiles.filePath(name); }
  QString Output(const QString& name) const { return FOutputs.filePath(name); }
  QString Output(const char* name) const { return Output(QString::fromLatin1(name)); }
  static QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  static QString CorpusDir() { return QStringLiteral(TESSALY_SOURCE_DIR "/../shared/corpus"); }
  QTemporaryDir FFiles;
  QTemporaryDir FOutputs;
};

QTEST_MAIN(TestWatermarkWorkflow)
#include "test_watermark_workflow.moc"
