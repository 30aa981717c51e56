// Choosing a source document on the function pages: the password loop, documents that
// do not open, the preview, the output-file check and the temporary files.
#include <sys/stat.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include "HandWrittenPdf.h"
#include "WindowTestSupport.h"
#include "engine/EngineRunner.h"
#include "engine/SourceDocumentJob.h"
#include "facade/DovudiPDFLibrary1112.h"
#include "support/TempFolder.h"
#include "window/ClickableLabel.h"
#include "window/FunctionPage.h"
#include "workflows/LanguageText.h"

using namespace tessaly::app;
using tessaly::TDovudiPDFLibrary1112;

// The data tables use FunctionPageKind as a column type, which needs it known to Qt's meta-type
// system. The macro specialises a Qt template, so it has to stand outside every namespace and
// ahead of the first addColumn.
Q_DECLARE_METATYPE(tessaly::app::FunctionPageKind)

namespace {

// Holds a non-ASCII letter, so the password loop also covers text conversion. The literal is read
// back with QString::fromUtf8 wherever it is used; reading it as Latin-1 would turn the first
// letter into two characters and the document would not open.
constexpr char kUserPassword[] = "Öffnen-123";

// A one-page document of `width` x `height` points, encrypted with a user password when
// `encrypted`. Made with the engine itself.
bool MakePdf(const QString& path, double width, double height, bool encrypted) {
  TDovudiPDFLibrary1112 pdf;
  if (pdf.SetPageDimensions(width, height) != 1) return false;
  if (encrypted) {
    // Grants all eight permissions, so the password alone stands between the test and the
    // document.
    const int32_t permissions = pdf.EncodePermissions(1, 1, 1, 1, 1, 1, 1, 1);
    // The owner password differs from the user password, so a test that answers with kUserPassword
    // opens the document as a user and not as its owner.
    if (pdf.Encrypt(u"owner-secret", QString::fromUtf8(kUserPassword).toStdU16String(), 2,
                    permissions) != 1)
      return false;
  }
  return pdf.SaveToFile(path.toStdU16String()) == 1;
}

// A short write counts as failure. Empty `bytes` still create the file and return true, because 0
// bytes written equals size 0; the "empty" row relies on that. The QFile closes on return, so the
// content is on disk when the caller goes on.
bool WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A document whose page tree holds no page: it opens, but no picture can be made.
QByteArray PagelessPdf() {
  // The catalog refers to its page tree as object 2, so the order of the two strings matters.
  return HandWrittenPdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"});
}

}  // namespace

// The two source documents are made once in initTestCase and then read by the tests. Each test
// that needs a window builds its own ProgramFolder and WindowUnderTest, in that order, so the
// window goes before its folder. The window's dialogs are answered by the Presenter: a test queues
// FileAnswers and TaskAnswers in the order the dialogs will come, acts, and then looks at the
// requests the Presenter recorded.
class TestSourceDocument : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    // Comes before ClearSettings and before any window, so that paths asked of QStandardPaths from
    // here on lie in Qt's test locations and not in the user's own.
    QStandardPaths::setTestModeEnabled(true);
    ClearSettings();
    QVERIFY(FFiles.isValid());
    // Letter size divides evenly at the preview's 24 dots per inch: 612 / 3 = 204 and 792 / 3 =
    // 264. The A4 page below does not (595 / 3 = 198.33, 842 / 3 = 280.67), so it shows the
    // rounding, expected as 199 x 281.
    QVERIFY(MakePdf(Plain(), 612, 792, false));
    QVERIFY(MakePdf(Encrypted(), 595, 842, true));
  }

  void letterPreviewSize_data() {
    QTest::addColumn<FunctionPageKind>("kind");
    QTest::newRow("protect") << FunctionPageKind::Encrypt;
    QTest::newRow("sign") << FunctionPageKind::Sign;
    QTest::newRow("watermark") << FunctionPageKind::Watermark;
    QTest::newRow("info") << FunctionPageKind::Info;
  }
  // Takes the user's way, a click on the select link, where the later tests call
  // ChooseSourceDocument directly.
  void letterPreviewSize() {
    QFETCH(FunctionPageKind, kind);
    ProgramFolder folder;
    WindowUnderTest window(folder.Path());
    QVERIFY(window->Start());
    window->ShowFunctionPage(kind);
    FunctionPage* page = window->Page(kind);
    QSignalSpy opened(window.Window.get(), &TFormMain::sourceDocumentOpened);
    // The answer has to be queued before the click, because the dialog runs inside it: the checks
    // follow at once, without waiting for the event loop.
    window.Presenter->FileAnswers.enqueue(Plain());
    QTest::mouseClick(page->SelectLink(), Qt::LeftButton);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(window->SourceFile(kind), Plain());
    QVERIFY(window->MasterPassword.isEmpty());
    QVERIFY(page->ActionButton()->isEnabled());
    const QPixmap preview = page->PreviewImage()->pixmap();
    // The device-independent size has the pixel ratio divided out, so the expected size holds on a
    // high-resolution screen too.
    QCOMPARE(preview.deviceIndependentSize().toSize(), QSize(204, 264));
    // A document without a password opens with neither a prompt nor a message.
    QVERIFY(window.Presenter->TaskRequests.isEmpty());
    // The open dialog's settings.
    const FileDialogRequest& asked = window.Presenter->FileRequests.front();
    QCOMPARE(asked.Filter, QStringLiteral("PDF|*.pdf"));
    QCOMPARE(asked.DialogMode, FileDialogRequest::Open);
  }

  void previewFollowsThePixelRatio() {
    TDovudiPDFLibrary1112 pdf;
    QCOMPARE(pdf.LoadFromFile(Plain().toStdU16String(), u""), 1);
    // The percentage is taken of 96 dots per inch: 96 * 25 / 100 = 24, and 100 percent gives 96.
    QCOMPARE(PreviewResolution(25), 24);
    QCOMPARE(PreviewResolution(100), 96);
    // A pixel ratio of 2 doubles the pixels but not the size on screen: 24 * 2 = 48 dots per inch,
    // so 612 * 48 / 72 = 408 and 792 * 48 / 72 = 528, while the device-independent size stays 204
    // x 264.
    const QImage sharp = RenderPreview(pdf, 25, 1, 2.0);
    QCOMPARE(sharp.size(), QSize(408, 528));
    QCOMPARE(sharp.deviceIndependentSize().toSize(), QSize(204, 264));
  }

  void passwordLoop_data() {
    QTest::addColumn<FunctionPageKind>("kind");
    // The three int columns are numbers for the window's Msg(). Protect and sign share instruction
    // and footer, as do watermark and info; the content differs in each row.
    QTest::addColumn<int>("instruction");
    QTest::addColumn<int>("content");
    QTest::addColumn<int>("footer");
    QTest::newRow("protect") << FunctionPageKind::Encrypt << 22 << 23 << 24;
    QTest::newRow("sign") << FunctionPageKind::Sign << 22 << 25 << 24;
    QTest::newRow("watermark") << FunctionPageKind::Watermark << 84 << 85 << 86;
    QTest::newRow("info") << FunctionPageKind::Info << 84 << 87 << 86;
  }
  void passwordLoop() {
    QFETCH(FunctionPageKind, kind);
    QFETCH(int, instruction);
    QFETCH(int, content);
    QFETCH(int, footer);
    ProgramFolder folder;
    WindowUnderTest window(folder.Path());
    QVERIFY(window->Start());
    FunctionPage* page = window->Page(kind);
    window.Presenter->FileAnswers.enqueue(Encrypted());
    // Three answers, used up in this order: a wrong password, an empty one confirmed with the
    // first button, and the right one. The empty one must count as a wrong password and not as
    // cancelling, or the loop would end after two prompts.
    window.Presenter->TaskAnswers.enqueue({kFirstButton, QStringLiteral("wrong")});
    window.Presenter->TaskAnswers.enqueue({kFirstButton, QString()});
    window.Presenter->TaskAnswers.enqueue({kFirstButton, QString::fromUtf8(kUserPassword)});
    window->ChooseSourceDocument(kind);
    QCOMPARE(window.Presenter->TaskRequests.size(), 3);
    // The first prompt asks; each further one says that the password was wrong.
    for (const TaskDialogRequest& prompt : std::as_const(window.Presenter->TaskRequests)) {
      QVERIFY(prompt.WithPasswordInput);
      // Comparing addresses tells whether this is the first prompt. It works because the loop
      // walks the list by reference; with copies no address would match.
      QCOMPARE(prompt.Instruction,
               &prompt == &window.Presenter->TaskRequests.front()
                   ? window->Msg(instruction)
                   : LanguageText(*window.Window, QStringLiteral("TextWrongPasswordInstruction")));
      // If the text were missing, both sides of the comparison above could be empty and still
      // match.
      QVERIFY(!prompt.Instruction.isEmpty());
      QCOMPARE(prompt.Content, window->Msg(content));
      QCOMPARE(prompt.Footer, window->Msg(footer));
      QCOMPARE(prompt.Buttons, (QStringList{QStringLiteral("OK"), QStringLiteral("Abbrechen")}));
    }
    // The password that opened the document is kept; the two refused ones leave no trace.
    QCOMPARE(window->MasterPassword, QString::fromUtf8(kUserPassword));
    QCOMPARE(window->SourceFile(kind), Encrypted());
    QVERIFY(page->ActionButton()->isEnabled());
    // An A4 page (595 x 842 points) at 24 dots per inch, as the engine rounds it.
    QCOMPARE(page->PreviewImage()->pixmap().deviceIndependentSize().toSize(), QSize(199, 281));

    // Choosing again clears the password first; cancelling the prompt says nothing more.
    window.Presenter->TaskRequests.clear();
    window.Presenter->FileAnswers.enqueue(Encrypted());
    // Presses the second button, "Abbrechen", with text in the input. The text must not be tried
    // as a password.
    window.Presenter->TaskAnswers.enqueue({kFirstButton + 1, QStringLiteral("ignored")});
    window->ChooseSourceDocument(kind);
    QCOMPARE(window.Presenter->TaskRequests.size(), 1);
    // Set after a cancelled prompt, but not after the message for a document that does not open;
    // documentsThatDoNotOpen checks the other side.
    QVERIFY(window->ErrorMessageShown);
    QVERIFY(window->MasterPassword.isEmpty());
    // The document opened a moment ago is dropped as well, although the same file was chosen: no
    // source, no action, no picture.
    QVERIFY(window->SourceFile(kind).isEmpty());
    QVERIFY(!page->ActionButton()->isEnabled());
    QVERIFY(page->PreviewImage()->pixmap().isNull());
  }

  void documentsThatDoNotOpen_data() {
    QTest::addColumn<QString>("name");
    // The test body compares the names folder.pdf, pipe.pdf and missing.pdf to decide what to
    // create, so renaming one here needs the same change there. For those three the content column
    // is not used.
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not a PDF") << "text.pdf" << QByteArray("just some text\n");
    QTest::newRow("empty") << "empty.pdf" << QByteArray();
    QTest::newRow("a folder") << "folder.pdf" << QByteArray();
    QTest::newRow("missing") << "missing.pdf" << QByteArray();
    // Opening a named pipe for reading normally blocks until a writer comes, and none comes here,
    // so code that simply opened the path would hang instead of reporting an error.
    QTest::newRow("a pipe") << "pipe.pdf" << QByteArray();
    // The name holds a tag and an entity that rich text would interpret; the message must carry
    // the path unchanged.
    QTest::newRow("markup in the name") << "<i>x&amp;.pdf" << QByteArray("<b>x</b>");
  }
  void documentsThatDoNotOpen() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    if (name == QStringLiteral("folder.pdf"))
      QVERIFY(QDir().mkpath(path));
    else if (name == QStringLiteral("pipe.pdf"))
      QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (name != QStringLiteral("missing.pdf"))
      QVERIFY(WriteBytes(path, content));
    ProgramFolder folder;
    WindowUnderTest window(folder.Path());
    QVERIFY(window->Start());
    FunctionPage* page = window->Page(FunctionPageKind::Watermark);
    window.Presenter->FileAnswers.enqueue(path);
    window->ChooseSourceDocument(FunctionPageKind::Watermark);
    // One message and no password prompt: a file that cannot be read must not be taken for one
    // that needs a password.
    QCOMPARE(window.Presenter->TaskRequests.size(), 1);
    const TaskDialogRequest& error = window.Presenter->TaskRequests.front();
    QCOMPARE(error.Instruction, window->Msg(9));
    QCOMPARE(error.Content, window->Msg(10) + path + window->Msg(11));
    QCOMPARE(error.Footer, QString());
    QCOMPARE(error.Buttons, QStringList{QStringLiteral("OK")});
    QVERIFY(!error.WithPasswordInput);
    QVERIFY(!page->ActionButton()->isEnabled());
    QVERIFY(window->SourceFile(FunctionPageKind::Watermark).isEmpty());
    QVERIFY(!window->ErrorMessageShown);
  }

  void aDocumentWithoutPicture() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pageless.pdf"));
    // The file is well formed but has no page 1 to draw, which separates "did not open" from "has
    // no picture".
    QVERIFY(WriteBytes(path, PagelessPdf()));
    ProgramFolder folder;
    WindowUnderTest window(folder.Path());
    QVERIFY(window->Start());
    FunctionPage* page = window->Page(FunctionPageKind::Info);
    window.Presenter->FileAnswers.enqueue(path);
    window->ChooseSourceDocument(FunctionPageKind::Info);
    // It opened: the page can work with it; only the picture is missing.
    QVERIFY(window.Presenter->TaskRequests.isEmpty());
    QCOMPARE(window->SourceFile(FunctionPageKind::Info), path);
    QVERIFY(page->ActionButton()->isEnabled());
    QVERIFY(page->PreviewImage()->pixmap().isNull());
  }

  void cancelledChoiceResetsThePage() {
    ProgramFolder folder;
    WindowUnderTest window(folder.Path());
    QVERIFY(window->Start());
    FunctionPage* page = window->Page(FunctionPageKind::Encrypt);
    window.Presenter->FileAnswers.enqueue(Plain());
    window->ChooseSourceDocument(FunctionPageKind::Encrypt);
    QVERIFY(page->ActionButton()->isEnabled());
    // The panel and the password are set by hand, as if an earlier action had left them, so that
    // the reset has something to clear.
    page->ProgressPanel()->show();
    window->MasterPassword = QStringLiteral("old");
    window->ChooseSourceDocument(FunctionPageKind::Encrypt);  // the open dialog is cancelled
    QVERIFY(window->MasterPassword.isEmpty());
    QVERIFY(window->SourceFile(FunctionPageKind::Encrypt).isEmpty());
    QVERIFY(!page->ActionButton()->isEnabled());
    // isHidden reports the panel's own state. The window is not shown in this test, so isVisible
    // would be false whatever the reset did.
    QVERIFY(page->ProgressPanel()->isHidden());
    QVERIFY(page->PreviewImage()->pixmap().isNull());
  }

  void sourceReaderRunsWithTheDocument() {
    ProgramFolder folder;
    WindowUnderTest window(folder.Path());
    QVERIFY(window->Start());
    int pages = 0;
    // The reader is registered before the source is chosen and receives the engine with the
    // document open. It has run by the time ChooseSourceDocument returns, so `pages` can be
    // checked directly; its start value 0 would show that it did not run.
    window->AddSourceReader(FunctionPageKind::Info,
                            [&pages](TDovudiPDFLibrary1112& pdf, const QString&, const QString&) {
                              pages = pdf.PageCount();
                            });
    window.Presenter->FileAnswers.enqueue(Plain());
    window->ChooseSourceDocument(FunctionPageKind::Info);
    QCOMPARE(pages, 1);
  }

  void outputMayNotBeTheSource_data() {
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("refused");
    const QString dir = QFileInfo(Plain()).absolutePath();
    QTest::newRow("same path") << Plain() << true;
    // Leads back to plain.pdf through the folder "sub", which the test body creates so that the
    // path resolves on disk. A plain comparison of the strings would take it for another file.
    QTest::newRow("other spelling") << dir + QStringLiteral("/./sub/../plain.pdf") << true;
    QTest::newRow("link") << dir + QStringLiteral("/link.pdf") << true;
    QTest::newRow("other file") << dir + QStringLiteral("/out.pdf") << false;
  }
  void outputMayNotBeTheSource() {
    QFETCH(QString, output);
    QFETCH(bool, refused);
    const QString dir = QFileInfo(Plain()).absolutePath();
    // The body runs once per row, so from the second row on the folder and the link are already
    // there. The results are left unchecked for that reason.
    QDir().mkpath(dir + QStringLiteral("/sub"));
    QFile::link(Plain(), dir + QStringLiteral("/link.pdf"));
    ProgramFolder folder;
    WindowUnderTest window(folder.Path());
    QVERIFY(window->Start());
    window.Presenter->FileAnswers.enqueue(Plain());
    window->ChooseSourceDocument(FunctionPageKind::Sign);
    // Queued after the source has been chosen; this answer is for the save dialog.
    window.Presenter->FileAnswers.enqueue(output);
    QString chosen;
    QCOMPARE(window->ChooseOutputFile(FunctionPageKind::Sign, &chosen), !refused);
    // The last request, because the first one was the open dialog for the source.
    const FileDialogRequest& save = window.Presenter->FileRequests.last();
    QCOMPARE(save.DialogMode, FileDialogRequest::Save);
    QCOMPARE(save.Directory, dir);
    if (!refused) {
      QCOMPARE(chosen, output);
      QVERIFY(window.Presenter->TaskRequests.isEmpty());
      return;
    }
    QCOMPARE(window.Presenter->TaskRequests.size(), 1);
    const TaskDialogRequest& error = window.Presenter->TaskRequests.front();
    QCOMPARE(error.Instruction, window->Msg(43));
    // The message names the path as it was chosen, not the file it resolves to.
    QCOMPARE(error.Content, window->Msg(27) + output + window->Msg(28));
    QCOMPARE(error.Footer, window->Msg(29));
  }

  void progressLinksOpenTheOutput() {
    ProgramFolder folder;
    WindowUnderTest window(folder.Path());
    QVERIFY(window->Start());
    const QString output = QFileInfo(Plain()).absolutePath() + QStringLiteral("/result.pdf");
    FunctionPage* page = window->Page(FunctionPageKind::Watermark);
    window->ShowFunctionPage(FunctionPageKind::Watermark);
    // The links open what the page's action chose, never another page's output.
    window->OpenSourceFile(FunctionPageKind::Watermark, Plain());
    // The first answer goes to the watermark page and the second to the information page. The
    // later choice must not change where the watermark page's links lead.
    window.Presenter->FileAnswers << output << QStringLiteral("/elsewhere/other.pdf");
    QString chosen;
    QVERIFY(window->ChooseOutputFile(FunctionPageKind::Watermark, &chosen));
    window->OpenSourceFile(FunctionPageKind::Info, Plain());
    QVERIFY(window->ChooseOutputFile(FunctionPageKind::Info, &chosen));
    page->ProgressPanel()->show();
    window->show();
    QTest::mouseClick(page->OpenFolderLink(), Qt::LeftButton);
    QTest::mouseClick(page->OpenDocumentButton(), Qt::LeftButton);
    // The requests are recorded in click order, folder first. The folder's address ends in a
    // slash, and neither output has to exist.
    QCOMPARE(window.Presenter->OpenedUrls,
             (QList<QUrl>{QUrl::fromLocalFile(QFileInfo(output).absolutePath() + QLatin1Char('/')),
                          QUrl::fromLocalFile(output)}));
  }

  void temporaryFilesGoWithTheWindow() {
    QTemporaryDir parent;
    QString folderPath;
    QStringList files;
    {
      // Declared before the window, so it outlives it. The test depends on this order to see the
      // two clean-ups apart: first the window removes its files, then TempFolder removes the
      // folder.
      TempFolder temp(parent.path());
      folderPath = temp.Path();
      ProgramFolder folder;
      WindowUnderTest window(folder.Path(), QLocale::German, &temp);
      for (int i = 0; i < 3; ++i) {
        const QString file = window->MakeTempFileName();
        QVERIFY(!file.isEmpty());
        QVERIFY(WriteBytes(file, "copy"));
        // The window deletes the files named in this list, so a temporary file has to be entered
        // here after it is made.
        window->TmpFileList << file;
        files << file;
      }
      // Destroys the window early, while `temp` is still alive, so that the files can be checked
      // before the folder goes.
      window.Window.reset();
      for (const QString& file : std::as_const(files)) QVERIFY(!QFileInfo::exists(file));
      QVERIFY(QFileInfo::exists(folderPath));
    }
    QVERIFY(!QFileInfo::exists(folderPath));
  }

  void busyWindowTakesNoSecondAction() {
    ProgramFolder folder;
    WindowUnderTest window(folder.Path());
    QVERIFY(window->Start());
    FunctionPage* page = window->Page(FunctionPageKind::Encrypt);
    // This flag and secondAccepted start with the opposite of the expected value, so the test
    // fails if the handler below does not run.
    bool pageEnabledMeanwhile = true;
    bool secondRan = false;
    bool secondAccepted = true;
    EngineRunner& engine = window->Engine();
    QVERIFY(engine.Run([&] {
      // Checked from the job's own thread through the event loop below.
    }));
    // While a job runs the pages are disabled and a second job is refused.
    QObject::connect(&engine, &EngineRunner::busyChanged, &engine, [&](bool busy) {
      // The change back to idle would overwrite the values recorded while busy.
      if (!busy) return;
      pageEnabledMeanwhile = page->isEnabled();
      secondAccepted = engine.Run([&] { secondRan = true; });
      // Opens no dialog while busy, which the empty FileRequests below confirms.
      window->ChooseSourceDocument(FunctionPageKind::Encrypt);  // ignored while busy
    });
    // Starts the job that makes the engine busy and so triggers the handler; the results are ready
    // when Run returns.
    QVERIFY(engine.Run([] {}));
    QVERIFY(!pageEnabledMeanwhile);
    QVERIFY(!secondAccepted);
    QVERIFY(!secondRan);
    QVERIFY(window.Presenter->FileRequests.isEmpty());
    QVERIFY(page->isEnabled());
  }

 private:
  QString Plain() const { return FFiles.filePath(QStringLiteral("plain.pdf")); }
  QString Encrypted() const { return FFiles.filePath(QStringLiteral("encrypted.pdf")); }
  // Qt removes the folder with its content when the test object is destroyed, including the link,
  // the subfolder and the files tests add.
  QTemporaryDir FFiles;
};

// The class with Q_OBJECT is defined in this .cpp, so its moc output has to be included after it.
QTEST_MAIN(TestSourceDocument)
#include "test_source_document.moc"
