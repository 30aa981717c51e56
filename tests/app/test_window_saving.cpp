// Saving and the comforts around it: the suggested output name, the question before
// replacing, the warning about a protection without passwords, Qt's own texts in the
// chosen language, the message when no program opens a result, a dropped document,
// recent folders, the wrong-password prompt and the language file read once.
#include <sys/inotify.h>
#include <unistd.h>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QtTest>

#include "HandWrittenPdf.h"
#include "WindowTestSupport.h"
#include "window/ClickableLabel.h"
#include "window/FunctionPage.h"
#include "workflows/LanguageText.h"

using namespace tessaly::app;

// Follows a document from the choice of the source to the name of the output, with dialogs
// answered from a script. A test queues answers in the presenter first, triggers the step, then
// reads which requests were made and what they held; a file dialog without a queued answer counts
// as cancelled. SavingWindow holds the folders and the started window for this, while the list of
// recent files is also tested directly on AppSettings. For the language files, OpenCounter lets
// the kernel count how often they are opened.
Q_DECLARE_METATYPE(tessaly::app::FunctionPageKind)

namespace {

// True only when the file opened and took every byte. The file is closed, and so flushed, when the
// function returns.
bool Write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Counts the times files in a folder are opened, as the kernel reports them.
class OpenCounter {
 public:
  explicit OpenCounter(const QString& file) {
    // Non-blocking, so that Opens() gets an error instead of waiting forever once no events are
    // left. The watch begins here: openings before the counter exists are not seen. The tests pass
    // the path of a single file, so only that file is counted.
    FDescriptor = inotify_init1(IN_NONBLOCK);
    if (FDescriptor >= 0)
      inotify_add_watch(FDescriptor, QFile::encodeName(file).constData(), IN_OPEN);
  }
  ~OpenCounter() {
    // A failed inotify_init1 leaves -1, which must not be closed.
    if (FDescriptor >= 0) ::close(FDescriptor);
  }
  bool Valid() const { return FDescriptor >= 0; }
  // Reading removes the events from the queue, so each call returns the openings since the
  // previous call, not a total.
  int Opens() {
    int opens = 0;
    // The buffer is read as inotify_event structures and needs their alignment, which a plain char
    // array does not promise.
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(FDescriptor, buffer, sizeof buffer)) > 0;) {
      // One read can deliver several events, so the loop walks through all the bytes received.
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->mask & IN_OPEN) ++opens;
        // Events vary in length: the fixed header is followed by len bytes of name. Stepping by
        // the header alone would land inside a name.
        at += sizeof(inotify_event) + event->len;
      }
    }
    return opens;
  }

 private:
  int FDescriptor = -1;
};

// Started and translated but not shown; tests that depend on visibility or focus call show()
// themselves. The window is declared last so that it is destroyed before the folders it works
// with.
struct SavingWindow {
  ProgramFolder Folder;
  QTemporaryDir Files;
  std::unique_ptr<WindowUnderTest> Window;
  explicit SavingWindow(const QString& code = QStringLiteral("de")) {
    Window = std::make_unique<WindowUnderTest>(Folder.Path());
    (*Window)->Start();
    (*Window)->SetLanguage(code);
  }
  TFormMain* operator->() const { return Window->Window.get(); }
  ScriptedPresenter& Presenter() const { return *Window->Presenter; }
  // Writes the document anew on each call, so the returned path names an existing file. Tests use
  // this with another name when they need an output that is already there.
  QString Source(const QString& name = QStringLiteral("Vertrag.pdf")) const {
    const QString path = Files.filePath(name);
    Write(path, HandWrittenPages(1));
    return path;
  }
  // Looks the text up through the window, so it follows the language that is set at the time of
  // the call.
  QString Text(const char* name) const {
    return LanguageText(*Window->Window, QString::fromLatin1(name));
  }
};

}  // namespace

// No test depends on another's window or files. Expected texts are either spelled out or read from
// the same language file the window uses.
class TestWindowSaving : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
  void init() { ClearSettings(); }

  void suggestedName_data() {
    QTest::addColumn<FunctionPageKind>("kind");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("name");
    // The umlauts in the expected names are decoded as UTF-8, so this source file has to be saved
    // in that encoding.
    QTest::newRow("protect de") << FunctionPageKind::Encrypt << "de"
                                << "Vertrag (geschützt).pdf";
    QTest::newRow("sign de") << FunctionPageKind::Sign << "de"
                             << "Vertrag (signiert).pdf";
    QTest::newRow("watermark de") << FunctionPageKind::Watermark << "de"
                                  << "Vertrag (mit Wasserzeichen).pdf";
    QTest::newRow("info de") << FunctionPageKind::Info << "de"
                             << "Vertrag (mit Eigentümer-Infos).pdf";
    QTest::newRow("protect en") << FunctionPageKind::Encrypt << "en"
                                << "Vertrag (protected).pdf";
    QTest::newRow("sign en") << FunctionPageKind::Sign << "en"
                             << "Vertrag (signed).pdf";
  }
  void suggestedName() {
    QFETCH(FunctionPageKind, kind);
    QFETCH(QString, code);
    QFETCH(QString, name);
    SavingWindow window(code);
    // An earlier output elsewhere must not be offered again.
    window->SaveDialogPDF()->SetFileName(QStringLiteral("/elsewhere/old.pdf"));
    const QString source = window.Source();
    window->OpenSourceFile(kind, source);
    QCOMPARE(window->SourceFile(kind), source);
    QString output;
    // No answer was queued, hence false. The request is recorded all the same, and the suggestion
    // can be read from it.
    QVERIFY(!window->ChooseOutputFile(kind, &output));  // the dialog is cancelled
    const FileDialogRequest& asked = window.Presenter().FileRequests.back();
    QCOMPARE(asked.DialogMode, FileDialogRequest::Save);
    QCOMPARE(asked.Directory, window.Files.path());
    // The suggested name carries the full path, so name and folder are compared separately: the
    // output is offered beside the source, not in /elsewhere.
    QCOMPARE(QFileInfo(asked.FileName).fileName(), name);
    QCOMPARE(QFileInfo(asked.FileName).absolutePath(), window.Files.path());
  }

  void replacingAsks_data() {
    QTest::addColumn<QString>("code");
    QTest::newRow("de") << "de";
    QTest::newRow("en") << "en";
  }
  void replacingAsks() {
    QFETCH(QString, code);
    SavingWindow window(code);
    window->OpenSourceFile(FunctionPageKind::Watermark, window.Source());
    // Source() really creates old.pdf, while new.pdf below is only a path; that difference decides
    // whether the question comes.
    const QString existing = window.Source(QStringLiteral("old.pdf"));
    const QString fresh = window.Files.filePath(QStringLiteral("new.pdf"));
    // "Nein" shows the dialog again; the new name is taken without a question.
    window.Presenter().FileAnswers << existing << fresh;
    // The second button of the question; its position counts, not its caption.
    window.Presenter().TaskAnswers.enqueue({kFirstButton + 1, QString()});
    QString output;
    QVERIFY(window->ChooseOutputFile(FunctionPageKind::Watermark, &output));
    QCOMPARE(output, fresh);
    // Two file dialogs but one question: the refused name led back to the dialog, the fresh one
    // was taken directly.
    QCOMPARE(window.Presenter().TaskRequests.size(), 1);
    // Refers into the presenter's list, so it is read before the next call can add another
    // request.
    const TaskDialogRequest& question = window.Presenter().TaskRequests.front();
    const QHash<QString, QString> file =
        ReadLanguageFile(window.Folder.File(code + QStringLiteral(".ini")));
    // The placeholder takes the bare file name, without its folder.
    QCOMPARE(question.Instruction, file.value(QStringLiteral("TextReplaceInstruction_Caption"))
                                       .arg(QStringLiteral("old.pdf")));
    QCOMPARE(question.Content, file.value(QStringLiteral("TextReplaceContent_Caption")));
    QCOMPARE(question.Buttons.size(), 2);
    // "Ja" replaces.
    window.Presenter().FileAnswers << existing;
    window.Presenter().TaskAnswers.enqueue({kFirstButton, QString()});
    QVERIFY(window->ChooseOutputFile(FunctionPageKind::Watermark, &output));
    QCOMPARE(output, existing);
  }

  void protectingWithoutPasswordsWarns() {
    SavingWindow window;
    window->OpenSourceFile(FunctionPageKind::Encrypt, window.Source());
    FunctionPage* page = window->Page(FunctionPageKind::Encrypt);
    QVERIFY(page->ActionButton()->isEnabled());
    window.Presenter().TaskAnswers.enqueue({kFirstButton + 1, QString()});  // "Nein"
    page->ActionButton()->click();
    QCOMPARE(window.Presenter().TaskRequests.size(), 1);
    QCOMPARE(window.Presenter().TaskRequests.front().Instruction,
             LanguageText(*page, QStringLiteral("TextEncryptNoPasswordInstruction")));
    // After "Nein" the action must stop before the save dialog. Either no file dialog was
    // recorded, or the last one was of another kind.
    QVERIFY(window.Presenter().FileRequests.size() == 0 ||
            window.Presenter().FileRequests.back().DialogMode != FileDialogRequest::Save);
    // With a password there is nothing to warn about: the save dialog comes at once.
    page->findChild<QLineEdit*>(QStringLiteral("CurvyEditEncryptMaster"))
        ->setText(QStringLiteral("m"));
    page->ActionButton()->click();
    // Still 1, the question from the first click; the second click added none.
    QCOMPARE(window.Presenter().TaskRequests.size(), 1);
    QCOMPARE(window.Presenter().FileRequests.back().DialogMode, FileDialogRequest::Save);
  }

  void qtTextsFollowTheLanguage() {
    SavingWindow window(QStringLiteral("de"));
    // Builds a new dialog on each call so that it picks up the current translation, and returns
    // the text of its "Look in" label. The native dialog is turned off because it has no Qt label
    // to find; a missing label gives an empty string.
    const auto cancelText = [] {
      QFileDialog dialog;
      dialog.setOption(QFileDialog::DontUseNativeDialog, true);
      QLabel* lookIn = dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"));
      return lookIn ? lookIn->text() : QString();
    };
    const QString german = cancelText();
    // "Look in:" is Qt's untranslated text, so getting it here means that no German translation
    // was loaded.
    QVERIFY2(!german.isEmpty() && german != QStringLiteral("Look in:"), qPrintable(german));
    QCOMPARE(QDialogButtonBox(QDialogButtonBox::Cancel).button(QDialogButtonBox::Cancel)->text(),
             QStringLiteral("Abbrechen"));
    QCOMPARE(QLocale().language(), QLocale::German);
    QVERIFY(window->SetLanguage(QStringLiteral("en")));
    QCOMPARE(cancelText(), QStringLiteral("Look in:"));
    QCOMPARE(QLocale().language(), QLocale::English);
    QVERIFY(window->SetLanguage(QStringLiteral("de")));
    // Going back must give the first text again, which shows that the English step left nothing
    // behind.
    QCOMPARE(cancelText(), german);
  }

  void noProgramIsSaid_data() {
    QTest::addColumn<bool>("folder");
    QTest::newRow("output folder") << true;
    QTest::newRow("output document") << false;
  }
  void noProgramIsSaid() {
    QFETCH(bool, folder);
    SavingWindow window;
    FunctionPage* page = window->Page(FunctionPageKind::Info);
    window->OpenSourceFile(FunctionPageKind::Info, window.Source());
    window.Presenter().FileAnswers << window.Files.filePath(QStringLiteral("out.pdf"));
    QString output;
    // An output has to be chosen first, since the folder link and the document button both refer
    // to it.
    QVERIFY(window->ChooseOutputFile(FunctionPageKind::Info, &output));
    // Plays a system on which no program accepts the address.
    window.Presenter().OpenUrlResult = false;
    page->ProgressPanel()->show();
    if (folder)
      page->OpenFolderLink()->click();
    else
      page->OpenDocumentButton()->click();
    // The opening was tried exactly once, and the message came as a result of it.
    QCOMPARE(window.Presenter().OpenedUrls.size(), 1);
    QCOMPARE(window.Presenter().TaskRequests.size(), 1);
    const TaskDialogRequest& said = window.Presenter().TaskRequests.front();
    QCOMPARE(said.Instruction, window.Text("TextNoProgramInstruction"));
    QVERIFY(said.Content.contains(folder ? window.Files.path()
                                         : window.Files.filePath(QStringLiteral("out.pdf"))));
    // A program that opens it: nothing is said.
    window.Presenter().OpenUrlResult = true;
    page->OpenDocumentButton()->click();
    // The count stays at the one message from the failed attempt.
    QCOMPARE(window.Presenter().TaskRequests.size(), 1);
  }

  void droppedDocumentBecomesTheSource_data() {
    QTest::addColumn<QString>("target");
    QTest::newRow("on the password field") << "CurvyEditEncryptMaster";
    QTest::newRow("on the preview") << "ImageEncryptPreview";
    QTest::newRow("on the page") << "RzPanelEncrypt";
  }
  void droppedDocumentBecomesTheSource() {
    QFETCH(QString, target);
    SavingWindow window;
    window->show();
    window->ShowFunctionPage(FunctionPageKind::Encrypt);
    const QString source = window.Source();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(source)});
    // The window takes the file wherever it lands; a password field stays empty.
    auto* field = window->findChild<QLineEdit*>(QStringLiteral("CurvyEditEncryptMaster"));
    // A QLineEdit normally accepts drops and would insert the path as text, here into a password.
    // With drops off, Qt offers the event to the parents in turn until one accepts it.
    QVERIFY(!field->acceptDrops());
    auto* onto = window->findChild<QWidget*>(target);
    QVERIFY(onto);
    const QPoint at = onto->rect().center();
    // The enter event has to come before the drop: Qt remembers the widget that accepted it and
    // delivers the drop there.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(onto, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(onto, &drop);
    QVERIFY(drop.isAccepted());
    // Waits, because the source may be taken over only after the drop event has returned.
    QTRY_COMPARE(window->SourceFile(FunctionPageKind::Encrypt), source);
    QVERIFY(field->text().isEmpty());
    QVERIFY(window->Page(FunctionPageKind::Encrypt)->ActionButton()->isEnabled());
    // Not a PDF, or on the main page: refused.
    QMimeData other;
    other.setUrls({QUrl::fromLocalFile(window.Files.filePath(QStringLiteral("picture.png")))});
    QDragEnterEvent refused(at, Qt::CopyAction, &other, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.Window->Window.get(), &refused);
    QVERIFY(!refused.isAccepted());
    window->ShowMainPage();
    // Carries the same PDF that was accepted above, so the page alone is the reason for the
    // refusal.
    QDragEnterEvent onMain(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.Window->Window.get(), &onMain);
    QVERIFY(!onMain.isAccepted());
  }

  void recentFoldersAreOffered() {
    SavingWindow window;
    const QString source = window.Source();
    window.Presenter().FileAnswers << source;
    window->ChooseSourceDocument(FunctionPageKind::Sign);
    QCOMPARE(window->SourceFile(FunctionPageKind::Sign), source);
    // value(0) gives an empty string for an empty list, so a missing entry fails the comparison
    // instead of stopping the program.
    QCOMPARE(AppSettings().recentFiles().value(0), source);
    QCOMPARE(AppSettings().recentFolders().value(0), window.Files.path());
    // A new window (a new run) offers them and starts there.
    SavingWindow next;
    // The second window has no answer queued; its dialog is cancelled and only the request
    // matters. The first window is still alive, so its folder and document still exist when the
    // recent entries are read.
    next->ChooseSourceDocument(FunctionPageKind::Info);
    const FileDialogRequest& asked = next.Presenter().FileRequests.back();
    QCOMPARE(asked.History.value(0), window.Files.path());
    QCOMPARE(asked.Directory, window.Files.path());
    QCOMPARE(asked.FileName, source);
  }

  void recentListIsBounded() {
    QTemporaryDir folder;
    AppSettings settings;
    // Five more files than the list may hold. The last one, with index kMaxRecent + 4, ends up in
    // front, and the five oldest drop out.
    for (int i = 0; i < AppSettings::kMaxRecent + 5; ++i) {
      const QString path = folder.filePath(QStringLiteral("%1.pdf").arg(i));
      // The files must really exist, because the list leaves out those that are gone, as the end
      // of this test shows.
      QVERIFY(Write(path, "x"));
      settings.addRecentFile(path);
      settings.addRecentFile(path);  // no repeats
    }
    QCOMPARE(settings.recentFiles().size(), AppSettings::kMaxRecent);
    QCOMPARE(settings.recentFiles().front(),
             folder.filePath(QStringLiteral("%1.pdf").arg(AppSettings::kMaxRecent + 4)));
    QVERIFY(QFile::remove(settings.recentFiles().front()));
    // One less than the limit: an entry that fell off the end earlier does not move back up.
    QCOMPARE(settings.recentFiles().size(), AppSettings::kMaxRecent - 1);  // gone: not offered
  }

  void fieldsShowTheStartOfLongValues() {
    SavingWindow window;
    window->show();
    window->ShowFunctionPage(FunctionPageKind::Info);
    const QString longTitle =
        QStringLiteral("Beginning of a title ") + QString(300, QLatin1Char('x'));
    // Goes through every field of the page, so a field added later is tested too.
    for (QLineEdit* field : window->Page(FunctionPageKind::Info)->findChildren<QLineEdit*>()) {
      field->clearFocus();
      field->setText(longTitle);
      // A plain QLineEdit puts the cursor at the end after setText() and scrolls there, which
      // would show only the x's of this text.
      QCOMPARE(field->cursorPosition(), 0);
    }
  }

  void languageFileOpenedOnce() {
    ProgramFolder folder;
    // Both counters are set up before the window exists, otherwise the openings during its
    // construction would be missed.
    OpenCounter german(folder.File(QStringLiteral("de.ini")));
    OpenCounter english(folder.File(QStringLiteral("en.ini")));
    QVERIFY(german.Valid() && english.Valid());
    // The locale is passed in so that the start chooses German whatever the machine's own language
    // is.
    WindowUnderTest window(folder.Path(), QLocale::German);
    QVERIFY(window->Start());
    QCOMPARE(german.Opens(), 1);
    QCOMPARE(english.Opens(), 0);
    QVERIFY(window->SetLanguage(QStringLiteral("en")));
    QCOMPARE(english.Opens(), 1);
    // The count above emptied the queue, so 0 means that the change to English did not open the
    // German file again.
    QCOMPARE(german.Opens(), 0);
  }
};

// Defines main(), so this file has to be built as a test program of its own.
QTEST_MAIN(TestWindowSaving)
#include "test_window_saving.moc"
