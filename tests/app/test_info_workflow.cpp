// The information page end to end: the six entries read from the source and written
// into a new file, checked with pdfinfo and exiftool; a signed source saved as an update
// that pdfsig still finds valid; and the messages of every failure.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include "HandWrittenPdf.h"
#include "OutsideTools.h"
#include "WindowTestSupport.h"
#include "facade/DovudiPDFLibrary1112.h"
#include "window/FunctionPage.h"
#include "workflows/InfoWorkflow.h"
#include "workflows/LanguageText.h"
#include "workflows/ResultPreview.h"

using namespace tessaly::app;
using tessaly::TDovudiPDFLibrary1112;

namespace {

// Drives the information page of a window through its edits, its buttons and scripted dialog
// answers, then judges the written files with outside programs and not with the library that made
// them. initTestCase makes the source documents in one temporary folder that the tests share; the
// object-stream and signed variants are derived from them on first use. InfoSession gives a test
// its own window, and dialog answers must be queued before the call or click that asks for them.
// PdfInfo and XmpEntries turn the tools' output into tables to compare. Cases that find a needed
// tool or file missing skip themselves.
constexpr FunctionPageKind kInfo = FunctionPageKind::Info;
// The umlaut makes the encoding matter: the bytes here are UTF-8, the library is given UTF-16, and
// qpdf gets the text on its command line.
constexpr char kUserPassword[] = "Öffnen-123";

// A copy of `path` that outside tools open without a password: qpdf decrypts an
// encrypted file (it turns the UTF-8 password into the bytes the file's revision wants).
QString Readable(const QString& path, const QString& password) {
  // Without a password the file is handed on as it is, and qpdf is not needed.
  if (password.isEmpty()) return path;
  // Never beside the source: that may be a corpus file in a folder the test must not touch.
  static QTemporaryDir copies;
  const QString copy = copies.filePath(QFileInfo(path).fileName() + QStringLiteral(".decrypted"));
  // The copy is named after the file alone, so an earlier call for the same name may have left one
  // here. A returned path is therefore good only until the next call for that name.
  QFile::remove(copy);
  const int exit = RunTool(QStringLiteral("qpdf"), {QStringLiteral("--password=") + password,
                                                    QStringLiteral("--decrypt"), path, copy})
                       .ExitCode;
  // qpdf exits with 3 when it wrote the file but had warnings, so such a copy still counts. Any
  // other code, including the -1 of a run that failed, gives an empty path, which PdfInfo and
  // XmpEntries answer with an empty table.
  return exit == 0 || exit == 3 ? copy : QString();
}

// pdfinfo's "Name: value" lines.
QHash<QString, QString> PdfInfo(const QString& path, const QString& password) {
  const QString readable = Readable(path, password);
  QHash<QString, QString> values;
  if (readable.isEmpty()) return values;
  // Standard error is left out so that a warning with a colon in it is not taken for an entry.
  const ToolRun result =
      RunTool(QStringLiteral("pdfinfo"),
              {QStringLiteral("-enc"), QStringLiteral("UTF-8"), readable}, false);
  if (result.ExitCode != 0) return values;
  for (const QString& line : result.Output.split(QLatin1Char('\n'))) {
    // Only the first colon splits the line, so a value may hold colons: "CreationDate: Mon
    // 10:20:30" gives the key CreationDate and keeps the whole time. A line without a colon, or
    // with one at its start, is passed over. An entry that pdfinfo does not print reads as an
    // empty string through value().
    const int colon = line.indexOf(QLatin1Char(':'));
    if (colon > 0) values.insert(line.left(colon), line.mid(colon + 1).trimmed());
  }
  return values;
}

// The six entries as exiftool reads them from the XMP packet.
QHash<QString, QString> XmpEntries(const QString& path, const QString& password) {
  const QString readable = Readable(path, password);
  QHash<QString, QString> values;
  if (readable.isEmpty()) return values;
  // -j asks for JSON and -G1 puts the group before the tag name, which gives the keys the tests
  // look up, such as XMP-dc:Title.
  QStringList arguments = {QStringLiteral("-j"), QStringLiteral("-G1")};
  arguments << QStringLiteral("-XMP-dc:Title") << QStringLiteral("-XMP-dc:Creator")
            << QStringLiteral("-XMP-dc:Description") << QStringLiteral("-XMP-pdf:Keywords")
            << QStringLiteral("-XMP-xmp:CreatorTool") << QStringLiteral("-XMP-pdf:Producer")
            << readable;
  const ToolRun result = RunTool(QStringLiteral("exiftool"), arguments, false);
  // The exit code is not looked at: output that is not a JSON array parses to an empty one, and
  // the caller gets an empty table.
  const QJsonArray files = QJsonDocument::fromJson(result.Output.toUtf8()).array();
  if (files.isEmpty()) return values;
  const QJsonObject tags = files.first().toObject();
  for (auto it = tags.begin(); it != tags.end(); ++it) {
    QStringList parts;
    // A tag with several values comes as a JSON array and is joined, so "a" and "b" become "a, b".
    // A single value goes through QVariant because exiftool writes text that looks like a number
    // as a JSON number, for which toString() of QJsonValue would give an empty string.
    if (it.value().isArray()) {
      for (const QJsonValue& part : it.value().toArray()) parts << part.toVariant().toString();
    } else {
      parts << it.value().toVariant().toString();
    }
    values.insert(it.key(), parts.join(QStringLiteral(", ")));
  }
  return values;
}

// A file that cannot be opened gives the same empty result as a file without content.
QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces what was there. The file is closed when the function returns, so a caller can hand the
// path to the window or a tool at once.
bool WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A one-page document without any information entries, written by hand.
QByteArray OnePageWithoutInformation() {
  // The length in object 4 is taken from these bytes, so the drawing can be changed without
  // adjusting a number. The last newline is counted too, and it also puts endstream on a line of
  // its own.
  const QByteArray content = "0 0 1 rg 100 100 200 300 re f\n";
  // The place in this list is the object number that the references use: catalog 1, page tree 2,
  // page 3, content 4. An object put in between would shift the numbers after it.
  return HandWrittenPdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
      "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream",
  });
}

// The old entries of the made documents, in the page's order (title, author, subject,
// keywords, creator, producer).
const QStringList& OldEntries() {
  static const QStringList entries = {
      QStringLiteral("Alter Titel"),    QStringLiteral("Ältere Verfasserin"),
      QStringLiteral("Altes Thema"),    QStringLiteral("alt, älter"),
      QStringLiteral("Alte Anwendung"), QStringLiteral("Alter Producer")};
  return entries;
}
// The library's key for each place in the page's order. The first two are swapped: the title
// stands first but has key 2, the author second with key 1. From the subject on, the key is the
// index plus one. MakeDocument reads this and OldEntries by the same index, so both must keep one
// order.
constexpr int32_t kKeys[] = {2, 1, 3, 4, 5, 6};

// A three-page document with the old entries; encrypted with a user password when asked.
bool MakeDocument(const QString& path, bool encrypted) {
  TDovudiPDFLibrary1112 pdf;
  // A new document already has one page, so two NewPage calls make three.
  if (pdf.SetPageDimensions(612, 792) != 1 || pdf.NewPage() == 0 || pdf.NewPage() == 0)
    return false;
  for (int i = 0; i < 6; ++i) {
    if (pdf.SetInformation(kKeys[i], OldEntries()[i].toStdU16String()) != 1) return false;
  }
  if (encrypted) {
    const int32_t permissions = pdf.EncodePermissions(1, 1, 1, 1, 1, 1, 1, 1);
    // The tests open the file with the user password; the owner password is used nowhere else.
    if (pdf.Encrypt(u"owner-secret", QString::fromUtf8(kUserPassword).toStdU16String(), 2,
                    permissions) != 1)
      return false;
  }
  return pdf.SaveToFile(path.toStdU16String()) == 1;
}

// The window with the information page open.
struct InfoSession {
  // The folder must stand before the window: members are built in this order and the window's
  // constructor takes the folder's path. Destruction runs the other way, so the language files
  // outlast the window.
  ProgramFolder Folder;
  WindowUnderTest Window{Folder.Path()};

  // Comes before the other helpers. A test that gets false stops at its QVERIFY.
  bool Start() {
    if (!Window->Start()) return false;
    Window->ShowFunctionPage(kInfo);
    return true;
  }
  FunctionPage* Page() const { return Window->Page(kInfo); }
  // Found by its type among the window's child objects; the pointer is good only as long as the
  // window lives.
  InfoWorkflow* Workflow() const { return Window->findChild<InfoWorkflow*>(); }
  // The index runs from 0 to 5 in the page's order, the same as in OldEntries, and not by the
  // library's keys.
  QLineEdit* Edit(int index) const { return Workflow()->Entries()[size_t(index)].Edit; }
  ScriptedPresenter& Presenter() const { return *Window.Presenter; }

  // Chooses the source, answering the password prompt when a password is given.
  bool Open(const QString& path, const QString& password = QString()) {
    // Both answers have to be waiting before ChooseSourceDocument runs, because the presenter
    // answers at once from what is queued. They lie in separate queues, so their order here does
    // not matter.
    Presenter().FileAnswers.enqueue(path);
    if (!password.isEmpty()) Presenter().TaskAnswers.enqueue({kFirstButton, password});
    Window->ChooseSourceDocument(kInfo);
    // Success is read from the page's source file, so a choice the window did not take over gives
    // false.
    return Window->SourceFile(kInfo) == path;
  }
  // The action with `output` as the save dialog's answer.
  void Save(const QString& output) {
    // The answer is queued before the click because the save dialog is asked for while the click
    // is handled. Tests look at the dialogs and the output straight after this call.
    Presenter().FileAnswers.enqueue(output);
    QTest::mouseClick(Page()->ActionButton(), Qt::LeftButton);
  }
  // The dialogs shown since `first`.
  QList<TaskDialogRequest> DialogsSince(qsizetype first) const {
    // Pass the number of requests already seen: 0 gives all of them, and after one password prompt
    // 1 leaves only what followed it.
    return Presenter().TaskRequests.mid(first);
  }
};

}  // namespace

// QtTest runs the private slots in the order they are written and uses each _data slot to fill the
// rows of the test it is named after. The documents made at the start are shared, so a test that
// deletes or damages a source works on a file of its own, such as vanishing.pdf or
// signed-damaged.pdf.
class TestInfoWorkflow : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    // This and the clearing of the settings come before the first window is made, so no window can
    // pick up what an earlier run stored.
    QStandardPaths::setTestModeEnabled(true);
    ClearSettings();
    // When a check in initTestCase fails, QtTest runs none of the tests, so they can take these
    // three documents for granted.
    QVERIFY(FFiles.isValid());
    QVERIFY(MakeDocument(Plain(), false));
    QVERIFY(MakeDocument(Encrypted(), true));
    QVERIFY(WriteBytes(OnePage(), OnePageWithoutInformation()));
  }

  // ---------------------------------------------------------------- the page's controls

  void entryControls_data() {
    // The tops are 34 apart, a control 28 high and a gap of 6: the last row is at 128 + 5 x 34 =
    // 298. The key differs from index plus one in the first two rows, as in kKeys.
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("role");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("top");
    QTest::addColumn<QString>("textHint");
    QTest::addColumn<QString>("explanation");
    QTest::newRow("title") << 0 << "Title" << 2 << 128 << "Titel"
                           << "Geben Sie hier den Titel des PDF-Dokuments ein.";
    QTest::newRow("author") << 1 << "Author" << 1 << 162 << "Verfasser"
                            << "Geben Sie hier den Verfasser des PDF-Dokuments ein.";
    QTest::newRow("subject") << 2 << "Subject" << 3 << 196 << "Thema"
                             << "Geben Sie hier das Thema des PDF-Dokuments ein.";
    QTest::newRow("keywords") << 3 << "Keywords" << 4 << 230 << "Stichwörter"
                              << "Geben Sie hier Stichwörter für das PDF-Dokument ein.";
    QTest::newRow("creator")
        << 4 << "Creator" << 5 << 264 << "Anwendung"
        << "Geben Sie hier die Anwendung ein, die das PDF-Dokument erstellt hat.";
    QTest::newRow("producer")
        << 5 << "Producer" << 6 << 298 << "PDF erstellt mit"
        << "Geben Sie hier den Producer ein, der das PDF-Dokument erstellt hat.";
  }
  // The window is built but not started, so names, places and texts must be right from
  // construction on. The system language is German by default here, which is why the expected
  // texts are German.
  void entryControls() {
    QFETCH(int, index);
    QFETCH(QString, role);
    QFETCH(int, key);
    QFETCH(int, top);
    QFETCH(QString, textHint);
    QFETCH(QString, explanation);
    ProgramFolder folder(false);  // the built-in texts
    WindowUnderTest window(folder.Path());
    InfoWorkflow* workflow = window->findChild<InfoWorkflow*>();
    QVERIFY(workflow);
    const InfoWorkflow::Entry& entry = workflow->Entries()[size_t(index)];
    QCOMPARE(entry.Key, key);
    // The object names are also keys of the language files: the edit's name with _TextHint and the
    // label's with _Caption. Renaming a control therefore means renaming its entries in the files.
    QCOMPARE(entry.Edit->objectName(), QStringLiteral("CurvyEditInfo") + role);
    QCOMPARE(entry.Edit->parentWidget(), window->Page(kInfo));
    // The edit ends at 343 + 198 = 541, and the explanation begins 6 further right at 547 with the
    // same top and size.
    QCOMPARE(entry.Edit->geometry(), QRect(343, top, 198, 28));
    QCOMPARE(entry.Edit->placeholderText(), textHint);
    QCOMPARE(entry.Explanation->objectName(), QStringLiteral("LabelInfo%1Info").arg(role));
    QCOMPARE(entry.Explanation->geometry(), QRect(547, top, 198, 28));
    QCOMPARE(entry.Explanation->text(), explanation);
    QCOMPARE(entry.Explanation->palette().color(QPalette::WindowText), QColor(87, 87, 87));
  }

  // The explanation of the entry with the focus turns blue, and the others stay grey.
  void focusColoursTheExplanation() {
    InfoSession session;
    QVERIFY(session.Start());
    const auto& entries = session.Workflow()->Entries();
    for (size_t i = 0; i < entries.size(); ++i) {
      // The events the edit gets when the focus enters and leaves it.
      QFocusEvent enter(QEvent::FocusIn, Qt::TabFocusReason);
      // The event goes straight to the edit because real focus changes depend on the window being
      // active, which a test machine may not grant.
      QApplication::sendEvent(entries[i].Edit, &enter);
      // All the labels are looked at each time, so a colour that reached the wrong label, or
      // stayed behind on an earlier one, is noticed.
      for (size_t j = 0; j < entries.size(); ++j) {
        const QColor expected = i == j ? QColor(43, 123, 213) : QColor(87, 87, 87);
        QCOMPARE(entries[j].Explanation->palette().color(QPalette::WindowText), expected);
      }
      QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
      QApplication::sendEvent(entries[i].Edit, &leave);
      QCOMPARE(entries[i].Explanation->palette().color(QPalette::WindowText), QColor(87, 87, 87));
    }
  }

  // Switches a running window to English and compares its texts with the file in the source tree.
  // ReadLanguageFile is a separate reader, so a mistake in the program's own reading shows up as a
  // difference.
  void englishTexts() {
    InfoSession session;
    QVERIFY(session.Start());
    QVERIFY(session.Window->SetLanguage(QStringLiteral("en")));
    const QHash<QString, QString> file = ReadLanguageFile(SourceLanguageFile(QStringLiteral("en")));
    const auto& entries = session.Workflow()->Entries();
    for (const InfoWorkflow::Entry& entry : entries) {
      QCOMPARE(entry.Edit->placeholderText(),
               file.value(entry.Edit->objectName() + QStringLiteral("_TextHint")));
      QCOMPARE(entry.Explanation->text(),
               file.value(entry.Explanation->objectName() + QStringLiteral("_Caption")));
      // A key missing from the file gives an empty string, which would equal an empty label; this
      // rules that match out.
      QVERIFY(!entry.Explanation->text().isEmpty());
    }
    // The page's own text is in both files, the German one with the built-in text.
    const QString key = QStringLiteral("TextInfoIncrementalFailure_Caption");
    QVERIFY(!file.value(key).isEmpty());
    QCOMPARE(LanguageText(*session.Window.Window, QStringLiteral("TextInfoIncrementalFailure")),
             file.value(key));
    // A folder without language files leaves the window with its built-in text, which must equal
    // the German file's entry word for word.
    ProgramFolder builtIn(false);
    WindowUnderTest german(builtIn.Path());
    QCOMPARE(LanguageText(*german.Window, QStringLiteral("TextInfoIncrementalFailure")),
             ReadLanguageFile(SourceLanguageFile(QStringLiteral("de"))).value(key));
  }

  // ---------------------------------------------------------------- reading and writing

  void entriesReadAndWritten_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("password");
    QTest::newRow("plain") << Plain() << QString();
    QTest::newRow("encrypted") << Encrypted() << QString::fromUtf8(kUserPassword);
    // ObjectStreams makes the file with qpdf while the rows are built, after initTestCase has
    // written the plain document. Without qpdf the path names no file and the row is skipped.
    QTest::newRow("object streams") << ObjectStreams() << QString();
    QTest::newRow("one page, no entries") << OnePage() << QString();
    // Files nobody here made.
    QTest::newRow("corpus: object streams and updates")
        << CorpusFile(QStringLiteral("pdfjs/test/pdfs/bug1708041.pdf")) << QString();
    QTest::newRow("corpus: AES-256")
        << CorpusFile(QStringLiteral("pdfjs/test/pdfs/pr6531_1.pdf")) << QStringLiteral("asdfasdf");
    QTest::newRow("corpus: AES-128, 30 pages")
        << CorpusFile(QStringLiteral("qpdf/qpdf/qtest/qpdf/c-r4.pdf")) << QStringLiteral("user2");
  }
  // Takes one document through the whole page: the edits must show what pdfinfo reads, and six new
  // texts must then come back from the output. The output is read twice, since a PDF keeps these
  // entries both in its information dictionary and in its XMP packet, and the two must agree.
  void entriesReadAndWritten() {
    QFETCH(QString, source);
    QFETCH(QString, password);
    if (!QFileInfo::exists(source)) QSKIP("the file is not here (no qpdf, or no shared corpus)");
    if (!HaveTool(QStringLiteral("pdfinfo")) || !HaveTool(QStringLiteral("qpdf")))
      QSKIP("pdfinfo or qpdf is not installed");
    // Read before the window touches the file. It is the yardstick for the edits, for the page
    // count of the output and, at the end, for the unchanged source.
    const QHash<QString, QString> before = PdfInfo(source, password);
    QVERIFY(!before.isEmpty());
    InfoSession session;
    QVERIFY(session.Start());
    // The action is offered only once a source has been chosen.
    QVERIFY(!session.Page()->ActionButton()->isEnabled());
    QVERIFY(session.Open(source, password));
    QVERIFY(session.Page()->ActionButton()->isEnabled());
    if (!password.isEmpty()) {
      // The page's own password prompt.
      QCOMPARE(session.Presenter().TaskRequests.size(), 1);
      const TaskDialogRequest& prompt = session.Presenter().TaskRequests.front();
      QCOMPARE(prompt.Instruction, session.Window->Msg(84));
      QCOMPARE(prompt.Content, session.Window->Msg(87));
      QCOMPARE(prompt.Footer, session.Window->Msg(86));
    }
    // The edits show what pdfinfo reads from the source.
    const char* names[] = {"Title", "Author", "Subject", "Keywords", "Creator", "Producer"};
    // An entry the source does not have is an empty string on both sides, so the row without
    // entries passes through the same comparison.
    for (int i = 0; i < 6; ++i)
      QCOMPARE(session.Edit(i)->text(), before.value(QLatin1String(names[i])));

    // Every text has characters outside ASCII, and all but the author and the keywords go beyond
    // Latin-1 as well, so a step that squeezed the text into one byte per character would show.
    // The semicolons check that the keywords come back as they were typed.
    const QStringList entries = {QStringLiteral("Prüfbericht – Größe ½"),
                                 QStringLiteral("Zoë Ångström"),
                                 QStringLiteral("东京 の 報告"),
                                 QStringLiteral("PDF; Test; Ümlaut"),
                                 QStringLiteral("Tessaly ✓"),
                                 QStringLiteral("Producer „neu“")};
    for (int i = 0; i < 6; ++i) session.Edit(i)->setText(entries[i]);
    // An encrypted source has already shown its password prompt, so only dialogs after this point
    // count against the save.
    const qsizetype dialogs = session.Presenter().TaskRequests.size();
    QString tag = QString::fromLatin1(QTest::currentDataTag());
    // Makes a file name of the row's name: "corpus: AES-256" becomes corpus--AES-256, and the
    // output is out-corpus--AES-256.pdf.
    for (QChar& c : tag)
      if (!c.isLetterOrNumber()) c = QLatin1Char('-');
    const QString output = FFiles.filePath(QStringLiteral("out-%1.pdf").arg(tag));
    QFile::remove(output);
    session.Save(output);
    // value(0) is used for the message because it gives an empty request when the list is empty,
    // where an index would be out of range.
    QVERIFY2(session.DialogsSince(dialogs).isEmpty(),
             qPrintable(session.DialogsSince(dialogs).value(0).Content));
    // isHidden tells whether the panel itself was hidden. isVisible would also depend on every
    // widget around it being shown.
    QVERIFY(!session.Page()->ProgressPanel()->isHidden());
    QVERIFY(QFileInfo::exists(output));
    // The before/after pictures of page 1 show on the completion panel.
    const ResultPreview* pictures = ResultPreview::Of(*session.Window.Window);
    QVERIFY(pictures);
    QVERIFY(!pictures->Before(kInfo).isNull());
    QVERIFY(!pictures->After(kInfo).isNull());

    const QHash<QString, QString> info = PdfInfo(output, password);
    QCOMPARE(info.value(QStringLiteral("Title")), entries[0]);
    QCOMPARE(info.value(QStringLiteral("Author")), entries[1]);
    QCOMPARE(info.value(QStringLiteral("Subject")), entries[2]);
    QCOMPARE(info.value(QStringLiteral("Keywords")), entries[3]);
    QCOMPARE(info.value(QStringLiteral("Creator")), entries[4]);
    QCOMPARE(info.value(QStringLiteral("Producer")), entries[5]);
    // The pages are all there, and an encrypted source stays encrypted.
    QCOMPARE(info.value(QStringLiteral("Pages")), before.value(QStringLiteral("Pages")));
    const int requiresPassword =
        RunTool(QStringLiteral("qpdf"), {QStringLiteral("--requires-password"), output}).ExitCode;
    // With --requires-password qpdf exits with 0 when a password is needed to open the file and
    // with 2 when the file is not encrypted. No password is passed, so 0 also shows that the
    // output does not open with an empty one.
    QCOMPARE(requiresPassword, password.isEmpty() ? 2 : 0);

    // The skip comes this late so that the checks with pdfinfo and qpdf are made even where
    // exiftool is missing.
    if (!HaveTool(QStringLiteral("exiftool"))) QSKIP("exiftool is not installed");
    const QHash<QString, QString> xmp = XmpEntries(output, password);
    QCOMPARE(xmp.value(QStringLiteral("XMP-dc:Title")), entries[0]);
    // The names mislead here: dc:Creator holds the author, while the page's Creator entry, the
    // application, is in xmp:CreatorTool.
    QCOMPARE(xmp.value(QStringLiteral("XMP-dc:Creator")), entries[1]);
    QCOMPARE(xmp.value(QStringLiteral("XMP-dc:Description")), entries[2]);
    QCOMPARE(xmp.value(QStringLiteral("XMP-pdf:Keywords")), entries[3]);
    QCOMPARE(xmp.value(QStringLiteral("XMP-xmp:CreatorTool")), entries[4]);
    QCOMPARE(xmp.value(QStringLiteral("XMP-pdf:Producer")), entries[5]);

    // The source is never changed.
    QCOMPARE(PdfInfo(source, password).value(QStringLiteral("Title")),
             before.value(QStringLiteral("Title")));
  }

  // The source has all six entries filled, so an emptied edit must clear the old value and not
  // count as unchanged.
  void emptyEntriesAreSaved() {
    if (!HaveTool(QStringLiteral("pdfinfo"))) QSKIP("pdfinfo is not installed");
    InfoSession session;
    QVERIFY(session.Start());
    QVERIFY(session.Open(Plain()));
    for (int i = 0; i < 6; ++i) session.Edit(i)->clear();
    const QString output = FFiles.filePath(QStringLiteral("emptied.pdf"));
    session.Save(output);
    QVERIFY(session.Presenter().TaskRequests.isEmpty());
    QVERIFY(!session.Page()->ProgressPanel()->isHidden());
    const QHash<QString, QString> info = PdfInfo(output, QString());
    // An empty table would pass every check in the loop below, so this first makes sure that
    // pdfinfo could read the output.
    QVERIFY(!info.isEmpty());
    for (const char* name : {"Title", "Author", "Subject", "Keywords", "Creator", "Producer"})
      QVERIFY2(info.value(QLatin1String(name)).isEmpty(), name);
  }

  void backButtonEmptiesTheEntries() {
    InfoSession session;
    QVERIFY(session.Start());
    QVERIFY(session.Open(Plain()));
    QCOMPARE(session.Edit(0)->text(), OldEntries()[0]);
    // Switching pages keeps the texts; the back button empties them.
    session.Window->ShowMainPage();
    session.Window->ShowFunctionPage(kInfo);
    QCOMPARE(session.Edit(0)->text(), OldEntries()[0]);
    QTest::mouseClick(session.Page()->BackButton(), Qt::LeftButton);
    for (int i = 0; i < 6; ++i) QVERIFY(session.Edit(i)->text().isEmpty());
    // The button drops the chosen source together with the texts.
    QVERIFY(session.Window->SourceFile(kInfo).isEmpty());
  }

  // ---------------------------------------------------------------- failures

  void outputEqualToSource() {
    InfoSession session;
    QVERIFY(session.Start());
    QVERIFY(session.Open(Plain()));
    session.Edit(0)->setText(QStringLiteral("Nie geschrieben"));
    // The bytes are compared afterwards as well, because the right message alone would not show
    // that the source was left untouched.
    const QByteArray before = ReadAll(Plain());
    session.Save(Plain());
    const QList<TaskDialogRequest> dialogs = session.DialogsSince(0);
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs[0].Instruction, session.Window->Msg(38));
    QCOMPARE(dialogs[0].Content, session.Window->Msg(27) + Plain() + session.Window->Msg(28));
    QCOMPARE(dialogs[0].Footer, session.Window->Msg(29));
    QCOMPARE(ReadAll(Plain()), before);
    QVERIFY(session.Page()->ProgressPanel()->isHidden());
  }

  void unwritableOutput_data() {
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("cannotBeReplaced");  // code 402, else 403
    QTest::newRow("a folder in the way") << FFiles.filePath(QStringLiteral("folder.pdf")) << true;
    QTest::newRow("a missing folder")
        << FFiles.filePath(QStringLiteral("missing/out.pdf")) << false;
  }
  void unwritableOutput() {
    QFETCH(QString, output);
    QFETCH(bool, cannotBeReplaced);
    // Makes a folder whose name looks like an output file. mkpath also succeeds when the folder is
    // already there, so the second row can run this line again. The folder "missing" is
    // deliberately not made.
    QVERIFY(QDir(FFiles.path()).mkpath(QStringLiteral("folder.pdf")));
    InfoSession session;
    QVERIFY(session.Start());
    QVERIFY(session.Open(Plain()));
    session.Save(output);
    const QList<TaskDialogRequest> dialogs = session.DialogsSince(0);
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs[0].Instruction, session.Window->Msg(38));
    if (cannotBeReplaced) {
      QCOMPARE(dialogs[0].Content, session.Window->Msg(27) + output + session.Window->Msg(32));
      QCOMPARE(dialogs[0].Footer, session.Window->Msg(33));
    } else {
      QCOMPARE(dialogs[0].Content, session.Window->Msg(42) + QStringLiteral("403)."));
      QCOMPARE(dialogs[0].Footer, session.Window->Msg(41));
    }
    QVERIFY(session.Page()->ProgressPanel()->isHidden());
    // Asks for a file and not for mere existence, because in the first row the path does exist, as
    // the folder.
    QVERIFY(!QFileInfo(output).isFile());
  }

  // A source that opened when chosen but does not load when the action runs is reported,
  // and nothing is written (no blank document, no completion panel).
  void sourceThatNoLongerLoads_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("deleted") << "deleted";
    QTest::newRow("damaged") << "damaged";
    QTest::newRow("password") << "password";
  }
  void sourceThatNoLongerLoads() {
    QFETCH(QString, change);
    const QString source = FFiles.filePath(QStringLiteral("vanishing.pdf"));
    // The three rows use the same path, so what the row before left there goes first.
    QFile::remove(source);
    QVERIFY(MakeDocument(source, change == QStringLiteral("password")));
    InfoSession session;
    QVERIFY(session.Start());
    QVERIFY(session.Open(source, change == QStringLiteral("password")
                                     ? QString::fromUtf8(kUserPassword)
                                     : QString()));
    // The password row has shown one prompt by now and starts counting at 1, the other rows at 0.
    const qsizetype shown = session.Presenter().TaskRequests.size();
    if (change == QStringLiteral("deleted")) QVERIFY(QFile::remove(source));
    if (change == QStringLiteral("damaged")) QVERIFY(WriteBytes(source, "not a PDF at all\n"));
    // Here the file stays intact and only the password the window holds is replaced, so it is the
    // second loading that fails. This row expects the password message; the other two expect the
    // one that names the source.
    if (change == QStringLiteral("password"))
      session.Window->MasterPassword = QStringLiteral("falsch");
    const QString output = FFiles.filePath(QStringLiteral("never-%1.pdf").arg(change));
    session.Save(output);
    const QList<TaskDialogRequest> dialogs = session.DialogsSince(shown);
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs[0].Instruction, session.Window->Msg(38));
    if (change == QStringLiteral("password")) {
      QCOMPARE(dialogs[0].Content, session.Window->Msg(34));
      QCOMPARE(dialogs[0].Footer, session.Window->Msg(35));
    } else {
      QCOMPARE(dialogs[0].Content, session.Window->Msg(10) + source + session.Window->Msg(11));
      QCOMPARE(dialogs[0].Footer, session.Window->Msg(41));
    }
    QVERIFY(!QFileInfo::exists(output));
    QVERIFY(session.Page()->ProgressPanel()->isHidden());
  }

  // Text the document cannot hold as given (a lone surrogate reads back repaired): each
  // such entry has its own message, in the order the entries are set, and nothing is saved.
  void entriesThatCannotBeSet() {
    InfoSession session;
    QVERIFY(session.Start());
    QVERIFY(session.Open(Plain()));
    // 0xD800 is the first half of a surrogate pair, and nothing follows it, so the text is not
    // valid UTF-16.
    const QString broken = QStringLiteral("Bruch ") + QChar(0xD800);
    // The author is filled in before the title on purpose: the messages must still come in the
    // order of setting, title first.
    session.Edit(1)->setText(broken);  // author
    session.Edit(0)->setText(broken);  // title
    // The edit itself keeps the broken character, so the fault reaches the document and is noticed
    // there.
    QCOMPARE(session.Edit(0)->text(), broken);
    const QString output = FFiles.filePath(QStringLiteral("unset.pdf"));
    session.Save(output);
    const QList<TaskDialogRequest> dialogs = session.DialogsSince(0);
    QCOMPARE(dialogs.size(), 2);
    // The library's keys in the order of the messages: the first dialog names 2, the title, and
    // the second 1, the author.
    const int keys[] = {2, 1};
    for (int i = 0; i < 2; ++i) {
      QCOMPARE(dialogs[i].Instruction, session.Window->Msg(38));
      QCOMPARE(dialogs[i].Content, session.Window->Msg(39) + QString::number(keys[i]) +
                                       session.Window->Msg(40) + QStringLiteral("0)."));
      QCOMPARE(dialogs[i].Footer, session.Window->Msg(41));
    }
    QVERIFY(!QFileInfo::exists(output));
    QVERIFY(session.Page()->ProgressPanel()->isHidden());
    // The page keeps its source after the failure, so the texts can be corrected and saved again.
    QVERIFY(session.Window->SourceFile(kInfo) == Plain());
  }

  // ---------------------------------------------------------------- signed sources

  void signedSourceKeepsItsSignature_data() {
    // The first button at the first question accepts the update and ends the questions. The second
    // button leads on to the warning, where the first button writes the whole file anew and the
    // second gives up.
    QTest::addColumn<QList<int>>("answers");  // the questions' answers, in order
    QTest::addColumn<QString>("outcome");     // "incremental", "whole" or "none"
    QTest::newRow("as an update") << QList<int>{kFirstButton} << "incremental";
    QTest::newRow("whole") << QList<int>{kFirstButton + 1, kFirstButton} << "whole";
    QTest::newRow("cancelled") << QList<int>{kFirstButton + 1, kFirstButton + 1} << "none";
  }
  void signedSourceKeepsItsSignature() {
    QFETCH(QList<int>, answers);
    QFETCH(QString, outcome);
    const QString signedSource = Signed();
    if (signedSource.isEmpty())
      QSKIP("no signed file: tessaly-cli, openssl or the fixture script is missing");
    if (!HaveTool(QStringLiteral("pdfsig"))) QSKIP("pdfsig is not installed");
    InfoSession session;
    QVERIFY(session.Start());
    QVERIFY(session.Open(signedSource));
    session.Edit(0)->setText(QStringLiteral("Nachtrag über Ünterschrift ✓"));
    // The input is left empty because neither question asks for a password.
    for (int answer : answers) session.Presenter().TaskAnswers.enqueue({answer, QString()});
    const QString output = FFiles.filePath(QStringLiteral("signed-%1.pdf").arg(outcome));
    QFile::remove(output);
    session.Save(output);
    const QList<TaskDialogRequest> dialogs = session.DialogsSince(0);
    QCOMPARE(dialogs.size(), answers.size());  // only the questions
    // First the offer to keep the signatures, then the warning that they break.
    const QStringList questions = {QStringLiteral("TextSignatureKeepContent"),
                                   QStringLiteral("TextSignatureBreakContent")};
    // The loop runs over the dialogs shown: one dialog checks only the offer, two check the offer
    // and the warning.
    for (int i = 0; i < dialogs.size(); ++i)
      QCOMPARE(dialogs[i].Content, LanguageText(*session.Window.Window, questions[i]));
    if (outcome == QStringLiteral("none")) {
      QVERIFY(!QFileInfo::exists(output));
      QVERIFY(session.Page()->ProgressPanel()->isHidden());
      return;
    }
    QVERIFY(!session.Page()->ProgressPanel()->isHidden());
    QCOMPARE(PdfInfo(output, QString()).value(QStringLiteral("Title")),
             QStringLiteral("Nachtrag über Ünterschrift ✓"));
    // The verdict is taken from the text of the report; the exit code is not used.
    const QString report = RunTool(QStringLiteral("pdfsig"), {output}).Output;
    if (outcome == QStringLiteral("incremental")) {
      QVERIFY2(report.contains(QStringLiteral("Signature is Valid.")), qPrintable(report));
      // The signed revision is the source, byte for byte, followed by the update.
      const QByteArray source = ReadAll(signedSource);
      const QByteArray written = ReadAll(output);
      // This has to come first: left() returns a shorter array whole, and an output of equal
      // length would be the source without any update.
      QVERIFY(written.size() > source.size());
      QCOMPARE(written.left(source.size()), source);
      // Without qpdf the run gives -1, and the second half of the condition lets the test pass.
      QVERIFY(RunTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), output}).ExitCode == 0 ||
              !HaveTool(QStringLiteral("qpdf")));
    } else {
      QVERIFY2(!report.contains(QStringLiteral("Signature is Valid.")), qPrintable(report));
    }
  }

  // The counterpart of the first row of unwritableOutput for a file written as an update: a folder
  // in the way must give the same message and footer.
  void signedSourceUpdateIntoAFolder() {
    const QString signedSource = Signed();
    if (signedSource.isEmpty())
      QSKIP("no signed file: tessaly-cli, openssl or the fixture script is missing");
    QVERIFY(QDir(FFiles.path()).mkpath(QStringLiteral("signed-folder.pdf")));
    const QString output = FFiles.filePath(QStringLiteral("signed-folder.pdf"));
    InfoSession session;
    QVERIFY(session.Start());
    QVERIFY(session.Open(signedSource));
    session.Presenter().TaskAnswers.enqueue({kFirstButton, QString()});
    session.Save(output);
    const QList<TaskDialogRequest> dialogs = session.DialogsSince(0);
    QCOMPARE(dialogs.size(), 2);  // the offer, then the failure
    QCOMPARE(dialogs[1].Instruction, session.Window->Msg(38));
    QCOMPARE(dialogs[1].Content, session.Window->Msg(27) + output + session.Window->Msg(32));
    QCOMPARE(dialogs[1].Footer, session.Window->Msg(33));
    QVERIFY(QFileInfo(output).isDir());
    // No temporary copy is left beside it.
    QCOMPARE(
        QDir(FFiles.path()).entryList({QStringLiteral(".tessaly-*")}, QDir::Files | QDir::Hidden),
        QStringList());
  }

  // A signed file whose cross-reference data had to be rebuilt takes no update: the
  // page's own message says so and nothing is written.
  void damagedSignedSourceTakesNoUpdate() {
    const QString signedSource = Signed();
    if (signedSource.isEmpty())
      QSKIP("no signed file: tessaly-cli, openssl or the fixture script is missing");
    QByteArray bytes = ReadAll(signedSource);
    // Only the closing pointer is exchanged. Everything before the last startxref stays, the
    // signature included, and 999999 is an offset at which this small file has no cross-reference
    // data.
    const qsizetype startxref = bytes.lastIndexOf("startxref");
    QVERIFY(startxref > 0);
    bytes = bytes.left(startxref) + "startxref\n999999\n%%EOF\n";
    const QString damaged = FFiles.filePath(QStringLiteral("signed-damaged.pdf"));
    QVERIFY(WriteBytes(damaged, bytes));
    InfoSession session;
    QVERIFY(session.Start());
    QVERIFY(session.Open(damaged));
    // Only the offer gets an answer. The failure message after it finds the queue empty and counts
    // as closed.
    session.Presenter().TaskAnswers.enqueue({kFirstButton, QString()});
    const QString output = FFiles.filePath(QStringLiteral("signed-damaged-out.pdf"));
    session.Save(output);
    const QList<TaskDialogRequest> dialogs = session.DialogsSince(0);
    QCOMPARE(dialogs.size(), 2);
    QCOMPARE(dialogs[1].Instruction, session.Window->Msg(38));
    QCOMPARE(dialogs[1].Content,
             LanguageText(*session.Window.Window, QStringLiteral("TextInfoIncrementalFailure")));
    // Makes sure the comparison above did not match two empty texts.
    QVERIFY(!dialogs[1].Content.isEmpty());
    QCOMPARE(dialogs[1].Footer, session.Window->Msg(41));
    QVERIFY(!QFileInfo::exists(output));
  }

 private:
  QString Plain() const { return FFiles.filePath(QStringLiteral("plain.pdf")); }
  QString Encrypted() const { return FFiles.filePath(QStringLiteral("encrypted.pdf")); }
  QString OnePage() const { return FFiles.filePath(QStringLiteral("one-page.pdf")); }
  // The corpus lies beside the source tree and not in it, so it may be absent;
  // entriesReadAndWritten then skips the rows that use it.
  static QString CorpusFile(const QString& relative) {
    return QStringLiteral(TESSALY_SOURCE_DIR "/../shared/corpus/") + relative;
  }

  // The plain document with its objects in object streams, made by qpdf (once).
  QString ObjectStreams() {
    // The path is returned even when nothing could be made there; the caller checks that the file
    // exists.
    const QString path = FFiles.filePath(QStringLiteral("object-streams.pdf"));
    if (!QFileInfo::exists(path) && HaveTool(QStringLiteral("qpdf")))
      RunTool(QStringLiteral("qpdf"), {QStringLiteral("--object-streams=generate"), Plain(), path});
    return path;
  }

  // The one-page document signed by the command line with the team's test certificate
  // (made once); empty when a tool is missing.
  QString Signed() {
    const QString path = FFiles.filePath(QStringLiteral("signed.pdf"));
    // The test that asks first pays for the signing and later ones reuse the file, so it must stay
    // unchanged; damagedSignedSourceTakesNoUpdate changes a copy.
    if (QFileInfo::exists(path)) return path;
    const QString cli = QStringLiteral(TESSALY_APP_DIR "/../tessaly-cli");
    const QString script = QStringLiteral(TESSALY_SOURCE_DIR "/tests/support/make-certificates.sh");
    if (!QFileInfo(cli).isExecutable() || !QFileInfo::exists(script) ||
        !HaveTool(QStringLiteral("openssl")))
      return QString();
    const QString fixtures = FFiles.filePath(QStringLiteral("certificates"));
    // The script gets the target folder as its argument and has to leave signer.pfx there, which
    // the next command reads.
    if (RunTool(QStringLiteral("sh"), {script, fixtures}).ExitCode != 0) return QString();
    const ToolRun signing =
        RunTool(cli, {QStringLiteral("sign"), OnePage(), QStringLiteral("-o"), path,
                      QStringLiteral("--pfx"), fixtures + QStringLiteral("/signer.pfx"),
                      QStringLiteral("--pfx-password"), QStringLiteral("secret"),
                      QStringLiteral("--quiet")});
    // A zero exit code is not enough; the file must be there too, because callers take a path that
    // is not empty as a finished document.
    return signing.ExitCode == 0 && QFileInfo::exists(path) ? path : QString();
  }

  // Lives as long as the test object, so files made once serve all later slots. The folder and its
  // contents go when the object is destroyed.
  QTemporaryDir FFiles;
};

// Makes the application object before the test object, as widgets need one. The include after it
// is required because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestInfoWorkflow)
#include "test_info_workflow.moc"
