// The window from the keyboard and for screen readers: the Tab order of every page,
// Enter and Space on tiles and links, Escape, Ctrl+O, Enter in a field, the mnemonics of
// both language files, the accessible names, and the contrast of the tiles' faces.
#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QtTest>
#include <cmath>

#include "HandWrittenPdf.h"
#include "WindowTestSupport.h"
#include "placement/PlacementPage.h"
#include "window/Artwork.h"
#include "window/ClickableLabel.h"
#include "window/FunctionPage.h"
#include "window/MetroTile.h"

using namespace tessaly::app;

// Drives a main window with simulated keys and reads back where the focus, the visible page and
// the scripted dialogs end up. Each test builds its own ShownWindow, which starts, translates,
// shows and activates the window, since keys go to the focus widget and that needs an active
// window. The test then acts on the form through the arrow operator and compares the presenter's
// request lists before and after a key. Tab order is recorded by pressing Tab until the focus
// returns; captions and colours are compared through the small helpers. Declaring the metatype
// lets a FunctionPageKind travel through a data column.
Q_DECLARE_METATYPE(tessaly::app::FunctionPageKind)

namespace {

// The contrast of two colours as WCAG 2 defines it.
double Luminance(const QColor& colour) {
  // Undoes the sRGB curve of one channel after scaling 0..255 to 0..1. Dark values take the
  // straight part: 10 becomes 0.039 and then about 0.003, while 11 (0.043) already takes the power
  // curve. 0 stays 0 and 255 becomes 1.
  const auto channel = [](double value) {
    value /= 255.0;
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
  };
  // The three weights add up to 1, so black gives 0 and white gives 1.
  return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) +
         0.0722 * channel(colour.blue());
}
// The lighter colour is always the dividend, so the order of the arguments does not matter and the
// result is never below 1. Black and white give 1.05 / 0.05 = 21, two equal colours give 1.
double Contrast(const QColor& a, const QColor& b) {
  const double x = Luminance(a), y = Luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The mnemonic letter of a caption ("&&" is an ampersand), empty when it has none.
QString Mnemonic(const QString& text) {
  // Ends one character early so that text[i + 1] exists; an ampersand at the very end marks no
  // letter.
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != QLatin1Char('&')) continue;
    if (text[i + 1] == QLatin1Char('&')) {
      // Skips the second half of the pair. In "A && &B" the scan goes on behind both ampersands
      // and finds "b"; without the skip the second one would count as a marker and the space as
      // its letter.
      ++i;
      continue;
    }
    // Folded to one case, because Alt+S and Alt+s are the same key and must collide in the
    // duplicate check.
    return text.mid(i + 1, 1).toCaseFolded();
  }
  return {};
}

// The members' order matters: the window is built from the folder's path, and members are
// destroyed in reverse, so the window goes before the folders it uses.
struct ShownWindow {
  ProgramFolder Folder;
  QTemporaryDir Files;
  std::unique_ptr<WindowUnderTest> Window;
  explicit ShownWindow(const QString& code = QStringLiteral("de")) {
    Window = std::make_unique<WindowUnderTest>(Folder.Path());
    (*Window)->Start();
    (*Window)->SetLanguage(code);
    (*Window)->show();
    (*Window)->activateWindow();
    // activateWindow() only asks the window system; this sets the active window inside Qt as well.
    // Tests that send keys still wait with qWaitForWindowActive.
    QApplication::setActiveWindow(Window->Window.get());
  }
  // An arrow on a ShownWindow reaches the form itself, a dot reaches the helpers of this struct.
  // The pointer is good only as long as the struct lives.
  TFormMain* operator->() const { return Window->Window.get(); }
  ScriptedPresenter& Presenter() const { return *Window->Presenter; }
  QString Pdf() const {
    const QString path = Files.filePath(QStringLiteral("contract.pdf"));
    QFile file(path);
    // Opening for writing truncates, so repeated calls leave one document under the same path.
    if (file.open(QIODevice::WriteOnly)) file.write(HandWrittenPages(1));
    return path;
  }
  // Presses Tab until the focus comes back; the controls in the order reached.
  QList<QWidget*> TabRound() const {
    QList<QWidget*> reached;
    // Some control must have the focus before the call. It is the mark at which the round ends,
    // and after a complete round it has the focus again.
    QWidget* first = QApplication::focusWidget();
    // The limit ends the loop if the focus gets caught in a circle that leaves out the first
    // control; a list cut off this way then fails the caller's comparison.
    for (int i = 0; i < 100; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QWidget* now = QApplication::focusWidget();
      if (now == first) break;
      reached << now;
    }
    // The starting control comes first, although Tab reaches it last. If Tab does not move the
    // focus at all, the list is empty and does not hold the starting control alone.
    return reached.isEmpty() ? reached : (QList<QWidget*>{first} + reached);
  }
};

constexpr FunctionPageKind kKinds[] = {FunctionPageKind::Encrypt, FunctionPageKind::Sign,
                                       FunctionPageKind::Watermark, FunctionPageKind::Info};

}  // namespace

// Qt Test finds the private slots by itself. A slot ending in _data fills the table for the slot
// of the same name, which then runs once for each row.
class TestWindowKeyboard : public QObject {
  Q_OBJECT
 private slots:
  // Points QStandardPaths at separate test locations before the first window is built.
  void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
  // Runs before each test function and again before each data row, so that a row does not start
  // from what the one before it stored.
  void init() { ClearSettings(); }

  void mainPageTabOrder() {
    ShownWindow window;
    QVERIFY(QTest::qWaitForWindowActive(window.Window->Window.get()));
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("AdvMetroTileEncrypt"));
    window->ShowMainPage();
    const QStringList expected = {
        "AdvMetroTileEncrypt",        "AdvMetroTileSign",    "AdvMetroTileWatermark",
        "AdvMetroTileInfo",           "LabelLanguage",       "AdvMetroTileHelp",
        "AdvMetroTileMinimizeWindow", "AdvMetroTileMinimize"};
    QStringList reached;
    for (QWidget* control : window.TabRound()) reached << control->objectName();
    // Comparing whole lists catches a wrong order as well as a control that is missing or should
    // not take the focus.
    QCOMPARE(reached, expected);
    // Shift+Tab goes back the same way.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    // The round ended on the first tile, so one step back must wrap to the last entry.
    QCOMPARE(QApplication::focusWidget()->objectName(), expected.back());
  }

  void functionPageTabOrder_data() {
    QTest::addColumn<FunctionPageKind>("kind");
    QTest::addColumn<QString>("code");
    // Two languages times four pages give eight rows; the code becomes part of the row's name, so
    // a failure names both.
    for (const char* code : {"de", "en"}) {
      QTest::addRow("protect %s", code) << FunctionPageKind::Encrypt << code;
      QTest::addRow("sign %s", code) << FunctionPageKind::Sign << code;
      QTest::addRow("watermark %s", code) << FunctionPageKind::Watermark << code;
      QTest::addRow("info %s", code) << FunctionPageKind::Info << code;
    }
  }
  void functionPageTabOrder() {
    QFETCH(FunctionPageKind, kind);
    QFETCH(QString, code);
    ShownWindow window(code);
    QVERIFY(QTest::qWaitForWindowActive(window.Window->Window.get()));
    window->ShowFunctionPage(kind);
    FunctionPage* page = window->Page(kind);
    // The source is opened before the round because a disabled control is skipped by Tab, and the
    // action button has to be part of the round.
    window->OpenSourceFile(kind, window.Pdf());
    QVERIFY(page->ActionButton()->isEnabled());
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(page->SelectLink()));
    const QList<QWidget*> round = window.TabRound();
    // Every control of the page that takes the focus is reached once ...
    QList<QWidget*> onPage;
    // The round also passes through the title area, which lies outside the page; only the page's
    // own controls are compared below.
    for (QWidget* control : round) {
      if (page->isAncestorOf(control)) onPage << control;
    }
    for (QWidget* control : page->findChildren<QWidget*>()) {
      // Left out are Qt's internal children, the scroll area of the preview and the inner widgets
      // of a combo box, for which the box itself stands. A count of exactly 1 finds skipped
      // controls as well as repeated ones.
      const bool takesFocus = (control->focusPolicy() & Qt::TabFocus) == Qt::TabFocus &&
                              control->isVisible() && control->isEnabled() &&
                              !control->objectName().startsWith(QStringLiteral("qt_")) &&
                              control != static_cast<QWidget*>(page->PreviewScrollBox()) &&
                              !qobject_cast<QComboBox*>(control->parentWidget());
      if (takesFocus) QVERIFY2(onPage.count(control) == 1, qPrintable(control->objectName()));
    }
    QVERIFY(onPage.contains(page->ActionButton()));
    QVERIFY(onPage.contains(page->BackButton()));
    // ... in reading order: the preview column, then the options row by row.
    for (qsizetype i = 1; i < onPage.size(); ++i) {
      // Positions are mapped to the page because controls with different parents have geometries
      // that cannot be compared directly.
      const QRect a(onPage[i - 1]->mapTo(page, QPoint()), onPage[i - 1]->size());
      const QRect b(onPage[i]->mapTo(page, QPoint()), onPage[i]->size());
      // A control belongs to the preview column when its centre lies left of x = 320.
      const bool aLeft = a.center().x() < 320, bLeft = b.center().x() < 320;
      const QString pair =
          onPage[i - 1]->objectName() + QStringLiteral(" -> ") + onPage[i]->objectName();
      // Fails only for a step from the options back to the preview column; once the order has left
      // that column it may not return.
      QVERIFY2(aLeft || !bLeft, qPrintable(pair));
      if (aLeft == bLeft) {
        // Tops up to 8 pixels apart count as one row. After a control at top 100, one at 94 is in
        // the same row and must lie further right, one at 130 starts a new row at any x, and one
        // at 90 is an error.
        QVERIFY2(b.top() >= a.top() - 8, qPrintable(pair));
        if (std::abs(b.top() - a.top()) <= 8) QVERIFY2(b.left() > a.left(), qPrintable(pair));
      }
    }
    // The title area follows the page.
    QCOMPARE(round.back()->objectName(), QStringLiteral("AdvMetroTileMinimize"));
  }

  void completionPanelCoversTheOptions() {
    ShownWindow window;
    QVERIFY(QTest::qWaitForWindowActive(window.Window->Window.get()));
    window->ShowFunctionPage(FunctionPageKind::Encrypt);
    FunctionPage* page = window->Page(FunctionPageKind::Encrypt);
    // Raised above the option controls and then shown, as it has to cover them: FocusChain() is
    // expected to drop what lies beneath the panel and to keep the panel's own buttons.
    page->ProgressPanel()->raise();
    page->ProgressPanel()->show();
    for (QWidget* control : window->FocusChain()) {
      QVERIFY2(!control->objectName().startsWith(QStringLiteral("RzCheckBoxEncrypt")),
               qPrintable(control->objectName()));
    }
    QVERIFY(window->FocusChain().contains(page->OpenDocumentButton()));
  }

  void enterAndSpaceActivate_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("Space") << int(Qt::Key_Space);
  }
  void enterAndSpaceActivate() {
    QFETCH(int, key);
    ShownWindow window;
    QVERIFY(QTest::qWaitForWindowActive(window.Window->Window.get()));
    for (FunctionPageKind kind : kKinds) {
      window->ShowMainPage();
      const QList<QWidget*> chain = window->FocusChain();
      // The enum's value serves as the index, so the chain must begin with the four tiles in the
      // order of FunctionPageKind. A control placed before them in the Tab order breaks this test
      // too.
      QWidget* tile = chain[int(kind)];
      tile->setFocus();
      QTest::keyClick(tile, Qt::Key(key));
      QTRY_COMPARE(window->VisiblePage(), static_cast<QWidget*>(window->Page(kind)));
      // The link chooses the source: the open dialog is asked for.
      const qsizetype asked = window.Presenter().FileRequests.size();
      window->Page(kind)->SelectLink()->setFocus();
      QTest::keyClick(window->Page(kind)->SelectLink(), Qt::Key(key));
      // Exactly one more request: a key that is handled twice asks twice and fails here.
      QTRY_COMPARE(window.Presenter().FileRequests.size(), asked + 1);
      QCOMPARE(window.Presenter().FileRequests.back().DialogMode, FileDialogRequest::Open);
    }
  }

  void escapeGoesBack() {
    ShownWindow window;
    QVERIFY(QTest::qWaitForWindowActive(window.Window->Window.get()));
    window->ShowFunctionPage(FunctionPageKind::Sign);
    // Sets up the state by hand: only the placement page of Sign is visible. The first Escape must
    // lead to the page it belongs to, the second to the main page.
    window->HideAllPages();
    window->SignPlacementPage()->show();
    QTest::keyClick(window.Window->Window.get(), Qt::Key_Escape);
    QCOMPARE(window->VisiblePage(), static_cast<QWidget*>(window->Page(FunctionPageKind::Sign)));
    QTest::keyClick(window.Window->Window.get(), Qt::Key_Escape);
    QCOMPARE(window->VisiblePage(), window->MainPage());
  }

  void controlOChoosesTheSource() {
    ShownWindow window;
    QVERIFY(QTest::qWaitForWindowActive(window.Window->Window.get()));
    for (FunctionPageKind kind : kKinds) {
      window->ShowFunctionPage(kind);
      const qsizetype asked = window.Presenter().FileRequests.size();
      // Sent to whatever has the focus after the page change, so the shortcut has to work without
      // a click into the page first.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::ControlModifier);
      QCOMPARE(window.Presenter().FileRequests.size(), asked + 1);
      // The title tells the dialog for the source from other file dialogs.
      QCOMPARE(window.Presenter().FileRequests.back().Title, window->OpenDialogPDF()->Title());
    }
    // Not on the main page: there is no source to choose.
    window->ShowMainPage();
    const qsizetype asked = window.Presenter().FileRequests.size();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(window.Presenter().FileRequests.size(), asked);
  }

  void enterInAFieldRunsTheAction() {
    ShownWindow window;
    QVERIFY(QTest::qWaitForWindowActive(window.Window->Window.get()));
    for (FunctionPageKind kind : kKinds) {
      window->ShowFunctionPage(kind);
      window->OpenSourceFile(kind, window.Pdf());
      QLineEdit* field = window->Page(kind)->findChild<QLineEdit*>();
      QVERIFY(field);
      // A disabled field can take neither focus nor keys, so the field is enabled whatever the
      // page's options say.
      field->setEnabled(true);
      field->setFocus();
      // Both lists are added up because the first dialog differs by page: protecting without a
      // password begins with a question, other actions may begin with the save dialog.
      const qsizetype asked =
          window.Presenter().FileRequests.size() + window.Presenter().TaskRequests.size();
      QTest::keyClick(field, Qt::Key_Return);
      // The action starts: its first dialog (a question or the save dialog) is shown.
      QVERIFY2(
          window.Presenter().FileRequests.size() + window.Presenter().TaskRequests.size() > asked,
          qPrintable(field->objectName()));
    }
  }

  void mnemonicsOfBothLanguages_data() {
    QTest::addColumn<QString>("code");
    QTest::newRow("de") << "de";
    QTest::newRow("en") << "en";
  }
  void mnemonicsOfBothLanguages() {
    QFETCH(QString, code);
    ShownWindow window(code);
    QVERIFY(QTest::qWaitForWindowActive(window.Window->Window.get()));
    QList<QWidget*> pages = {window->SignPlacementPage(), window->WatermarkPlacementPage()};
    for (FunctionPageKind kind : kKinds) pages << window->Page(kind);
    for (QWidget* page : pages) {
      // Starts empty for each page, since a letter has to be unique only among the buttons of one
      // page.
      QHash<QString, QString> letters;
      for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
        if (LetterCount(button->text()) < 3) continue;  // "...": named by its hint
        const QString letter = Mnemonic(button->text());
        // Buttons and links have one; a box may go without, but never shares one.
        const bool pressable =
            qobject_cast<QPushButton*>(button) || qobject_cast<ClickableLabel*>(button);
        QVERIFY2(!letter.isEmpty() || !pressable,
                 qPrintable(page->objectName() + ": " + button->text()));
        if (letter.isEmpty()) continue;
        // When two buttons share a letter, Qt only moves the focus between them and presses
        // neither.
        QVERIFY2(!letters.contains(letter), qPrintable(button->text() + " / " + letters[letter]));
        letters.insert(letter, button->text());
      }
      // Guards against a page whose loop found no buttons and would therefore pass.
      QVERIFY(letters.size() >= 2);
    }
    // Alt + the back button's letter leaves the page.
    window->ShowFunctionPage(FunctionPageKind::Info);
    const QString back = Mnemonic(window->Page(FunctionPageKind::Info)->BackButton()->text());
    QTest::keyClick(QApplication::focusWidget(), back.at(0).toLatin1(), Qt::AltModifier);
    // Qt answers a mnemonic with an animated click that ends a moment later, so the check has to
    // wait.
    QTRY_COMPARE(window->VisiblePage(), window->MainPage());
  }

  void accessibleNames_data() { mnemonicsOfBothLanguages_data(); }
  void accessibleNames() {
    QFETCH(QString, code);
    ShownWindow window(code);
    // The expected texts come from the language file itself, under the object name plus _Caption,
    // _Hint or _TextHint; changed wording does not break the test.
    const QHash<QString, QString> file =
        ReadLanguageFile(window.Folder.File(code + QStringLiteral(".ini")));
    auto* tile = window->findChild<MetroTile*>(QStringLiteral("AdvMetroTileSign"));
    QAccessibleInterface* tileAccess = QAccessible::queryAccessibleInterface(tile);
    QCOMPARE(tileAccess->role(), QAccessible::Button);
    QVERIFY(file.value(QStringLiteral("AdvMetroTileSign_Caption"))
                .contains(tileAccess->text(QAccessible::Name)));
    // An empty string is contained in every string, so the check above needs a minimum length
    // beside it. The description below is treated the same way.
    QVERIFY(tileAccess->text(QAccessible::Name).size() > 3);
    QVERIFY(file.value(QStringLiteral("AdvMetroTileSign_Caption"))
                .contains(tileAccess->text(QAccessible::Description)));
    QVERIFY(tileAccess->text(QAccessible::Description).size() > 10);
    // Links are buttons named by their text; picture buttons by their hint.
    QAccessibleInterface* link = QAccessible::queryAccessibleInterface(
        window->Page(FunctionPageKind::Encrypt)->SelectLink());
    QCOMPARE(link->role(), QAccessible::Button);
    QCOMPARE(
        link->text(QAccessible::Name),
        QString(file.value(QStringLiteral("LabelEncryptSelect_Caption"))).remove(QLatin1Char('&')));
    QCOMPARE(window->findChild<QWidget*>(QStringLiteral("LabelLanguage"))->accessibleName(),
             file.value(QStringLiteral("LabelLanguage_Hint")));
    QCOMPARE(window->findChild<QWidget*>(QStringLiteral("AdvMetroTileHelp"))->accessibleName(),
             file.value(QStringLiteral("AdvMetroTileHelp_Hint")));
    // Fields: the placeholder names them, the line beside explains them.
    auto* master = window->findChild<QLineEdit*>(QStringLiteral("CurvyEditEncryptMaster"));
    QCOMPARE(master->accessibleName(),
             file.value(QStringLiteral("CurvyEditEncryptMaster_TextHint")));
    QCOMPARE(master->accessibleDescription(),
             file.value(QStringLiteral("LabelEncryptMasterInfo_Caption")));
  }

  void tileContrast() {
    ShownWindow window;
    for (const char* name :
         {"AdvMetroTileEncrypt", "AdvMetroTileSign", "AdvMetroTileWatermark", "AdvMetroTileInfo"}) {
      // The face must carry white text. Darkening only raises the contrast with white, so the face
      // at rest is the hardest case; 4.5 is the WCAG AA minimum for normal text.
      const QColor face = window->findChild<MetroTile*>(QString::fromLatin1(name))->Face();
      // At rest, hovered and pressed.
      for (const QColor& shown : {face, face.darker(110), face.darker(125)})
        QVERIFY2(Contrast(shown, Qt::white) >= 4.5,
                 qPrintable(QStringLiteral("%1: %2").arg(name).arg(Contrast(shown, Qt::white))));
    }
    // The links' colour on the white page, and white titles on the top bars.
    QVERIFY(Contrast(palette::kAccent, Qt::white) >= 4.5);
    // Ties the ratio above to the window: it counts only if the link is really painted in that
    // colour.
    QCOMPARE(
        window->Page(FunctionPageKind::Sign)->SelectLink()->palette().color(QPalette::WindowText),
        palette::kAccent);
  }

  void minimises() {
    ShownWindow window;
    QVERIFY(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    window->MinimizeTile()->click();
    QVERIFY(window->isMinimized());
  }

 private:
  // Counts letters and digits only: "..." gives 0 and is skipped by the mnemonic test, "&Open"
  // gives 4.
  static int LetterCount(const QString& text) {
    return int(
        std::count_if(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); }));
  }
};

// The macro supplies main() with a QApplication. Because the Q_OBJECT class is defined in a source
// file, its generated moc code has to be included after it.
QTEST_MAIN(TestWindowKeyboard)
#include "test_window_keyboard.moc"
