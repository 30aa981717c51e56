// The main window: its controls, navigation, language switching, the language files
// and help.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "WindowTestSupport.h"
#include "lang/LanguageChoice.h"
#include "support/VersionText.h"
#include "update/UpdateCheck.h"
#include "window/ClickableLabel.h"
#include "window/FunctionPage.h"

using namespace tessaly::app;

// Drives a real main window through simulated clicks, keys and settings and compares the result
// with fixed values or with the language files themselves. A test builds a program folder and a
// window on it, usually calls Start to pick a language, then acts and checks. Page names, message
// texts and language codes are read back from the window, while dialogs and opened documents are
// read from the recording Presenter. The chosen language is also written to the settings, state
// that outlives a window and is therefore cleared before each run. One helper walks the control
// tree to rebuild the keys that a language file must hold.
Q_DECLARE_METATYPE(tessaly::app::FunctionPageKind)

namespace {

// The texts the language files must hold for a window: key -> the control's current text.
QHash<QString, QString> TranslatableTexts(const TFormMain& window) {
  // Walks every descendant of the window and derives keys from object names, such as
  // LabelLanguage_Hint or LabelMainTop_Caption. The window itself is not among its own children,
  // so its title is not collected. If two objects shared a name, the later one would overwrite the
  // earlier entry.
  QHash<QString, QString> texts;
  const QStringList runtime = TFormMain::RuntimeTextControls();
  // These two names are skipped completely, unlike the runtime controls, which still contribute
  // their tooltip.
  const QStringList ignored = {QStringLiteral("CurvySpinSignImagePage"),
                               QStringLiteral("CurvySpinWatermarkImagePage")};
  QList<QObject*> objects = window.findChildren<QObject*>();
  for (QObject* object : objects) {
    const QString name = object->objectName();
    // Unnamed objects cannot form a key, and names starting with qt_ belong to helper objects that
    // Qt creates inside its own widgets.
    if (name.isEmpty() || name.startsWith(QStringLiteral("qt_")) || ignored.contains(name))
      continue;
    if (auto* widget = qobject_cast<QWidget*>(object); widget && !widget->toolTip().isEmpty())
      texts.insert(name + QStringLiteral("_Hint"), widget->toolTip());
    // The order matters: the tooltip has already been taken, and everything after this line is
    // left out for controls whose text is set while the program runs. Moving the test up would
    // lose their _Hint keys.
    if (runtime.contains(name)) continue;
    QString caption;
    if (auto* label = qobject_cast<QLabel*>(object)) caption = label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(object)) caption = button->text();
    if (!caption.isEmpty()) texts.insert(name + QStringLiteral("_Caption"), caption);
    if (auto* edit = qobject_cast<QLineEdit*>(object); edit && !edit->placeholderText().isEmpty())
      texts.insert(name + QStringLiteral("_TextHint"), edit->placeholderText());
    // Title and Filter are read as Qt properties, so any object that carries them is covered,
    // whatever its class. An object without the property yields an invalid QVariant, which becomes
    // an empty string and adds nothing.
    for (const char* property : {"Title", "Filter"}) {
      const QString value = object->property(property).toString();
      if (!value.isEmpty())
        texts.insert(name + QLatin1Char('_') + QString::fromLatin1(property), value);
    }
    const QStringList buttons = object->property("CustomButtons").toStringList();
    // The index is part of the key and counts from zero: a list of "Ja" and "Nein" gives
    // _CustomButtons[0] and _CustomButtons[1]. Reordering the buttons therefore changes which
    // translation each one needs.
    for (int i = 0; i < buttons.size(); ++i)
      texts.insert(name + QStringLiteral("_CustomButtons[%1]").arg(i), buttons[i]);
  }
  return texts;
}

}  // namespace

// Qt Test runs the private slots in order and calls a test once per row of the slot with the same
// name plus _data. The folder is declared before the window in the tests, so it is destroyed after
// it and the files stay in place for the window's whole life. A failing QVERIFY or QCOMPARE
// returns from its function at once.
class TestWindow : public QObject {
  Q_OBJECT
 private slots:
  // Runs once before all tests and redirects QStandardPaths to test locations, so that paths
  // resolved through it are not the user's own.
  void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
  // Runs before every test function and every data row. Without it the language stored by one row
  // would decide the start language of the next.
  void init() { ClearSettings(); }

  void windowShape() {
    ProgramFolder folder;
    WindowUnderTest window(folder.Path());
    QVERIFY(window->Start());
    QCOMPARE(window->objectName(), QStringLiteral("FormMain"));
    QCOMPARE(window->size(), QSize(800, 600));
    QVERIFY(window->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(window->windowTitle(), QStringLiteral("Tessaly"));
    QCOMPARE(window->VisiblePage(), window->MainPage());
    // The window is not shown here, so isVisible would be false for any control. isHidden tells
    // whether the control itself was hidden.
    QVERIFY(window->UpdateLabel()->isHidden());
    QVERIFY(window->UpdateIcon()->isHidden());
  }

  // Each rectangle is x, y, width and height relative to the control's parent. The numbers depend
  // on each other: a page at 3 with width 794 ends at 797 and leaves three pixels on both sides of
  // the 800 wide window.
  void controlPlaces_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place");
    QTest::newRow("language") << "LabelLanguage" << QRect(654, 4, 22, 19);
    QTest::newRow("help") << "AdvMetroTileHelp" << QRect(678, 4, 38, 19);
    QTest::newRow("minimise") << "AdvMetroTileMinimizeWindow" << QRect(718, 4, 38, 19);
    // The object names mislead: AdvMetroTileMinimize is the tile that closes the window, and
    // AdvMetroTileMinimizeWindow is the one that minimises it.
    QTest::newRow("close") << "AdvMetroTileMinimize" << QRect(758, 4, 38, 19);
    QTest::newRow("version") << "LabelVersion" << QRect(7, 576, 133, 17);
    for (const char* page : {"RzPanelMain", "RzPanelEncrypt", "RzPanelSign", "RzPanelWatermark",
                             "RzPanelInfo", "RzPanelSignImagePos", "RzPanelWatermarkImagePos"})
      QTest::newRow(page) << page << QRect(3, 68, 794, 498);
    QTest::newRow("tile encrypt") << "AdvMetroTileEncrypt" << QRect(22, 129, 362, 162);
    QTest::newRow("tile sign") << "AdvMetroTileSign" << QRect(410, 129, 362, 162);
    QTest::newRow("tile watermark") << "AdvMetroTileWatermark" << QRect(22, 316, 362, 162);
    QTest::newRow("tile info") << "AdvMetroTileInfo" << QRect(410, 316, 362, 162);
    QTest::newRow("info line") << "LabelEncryptInfo" << QRect(22, 85, 750, 27);
    QTest::newRow("frame") << "ShapeSign" << QRect(59, 128, 239, 326);
    // Two pixels inside the frame of the row above on all four sides: 59 + 2 = 61, 128 + 2 = 130,
    // 239 - 4 = 235 and 326 - 4 = 322.
    QTest::newRow("scroll box") << "ScrollBoxWatermark" << QRect(61, 130, 235, 322);
    QTest::newRow("select") << "LabelInfoSelect" << QRect(59, 456, 239, 20);
    QTest::newRow("protect action") << "RzBmpButtonEncrypt" << QRect(547, 434, 198, 42);
    QTest::newRow("protect back") << "RzBmpButtonEncryptCancel" << QRect(343, 434, 198, 42);
    QTest::newRow("sign action") << "RzBmpButtonSign" << QRect(413, 382, 262, 42);
    QTest::newRow("info back") << "RzBmpButtonInfoCancel" << QRect(413, 434, 262, 42);
    // The width spans the two buttons below: 198 + 6 + 198 = 402, from x 343 to 745. Moving either
    // button means adjusting this row as well.
    QTest::newRow("progress") << "RzPanelWatermarkProgress" << QRect(343, 128, 402, 296);
  }
  // Start is not called, so the places must already hold once the window is constructed.
  void controlPlaces() {
    QFETCH(QString, name);
    QFETCH(QRect, place);
    ProgramFolder folder;
    WindowUnderTest window(folder.Path());
    auto* control = window->findChild<QWidget*>(name);
    QVERIFY2(control, qPrintable(name));
    QCOMPARE(control->geometry(), place);
  }

  void tilesAndBack_data() {
    QTest::addColumn<QString>("tile");
    // An enum can be a column only because it is registered as a metatype at the top; QFETCH reads
    // the value back through QVariant.
    QTest::addColumn<FunctionPageKind>("kind");
    QTest::addColumn<QString>("page");
    QTest::newRow("protect") << "AdvMetroTileEncrypt" << FunctionPageKind::Encrypt
                             << "RzPanelEncrypt";
    QTest::newRow("sign") << "AdvMetroTileSign" << FunctionPageKind::Sign << "RzPanelSign";
    QTest::newRow("watermark") << "AdvMetroTileWatermark" << FunctionPageKind::Watermark
                               << "RzPanelWatermark";
    QTest::newRow("info") << "AdvMetroTileInfo" << FunctionPageKind::Info << "RzPanelInfo";
  }
  void tilesAndBack() {
    QFETCH(QString, tile);
    QFETCH(FunctionPageKind, kind);
    QFETCH(QString, page);
    ProgramFolder folder;
    WindowUnderTest window(folder.Path());
    QVERIFY(window->Start());
    // Needed for the count below, because isVisible is true only when the widget and all its
    // parents are shown.
    window->show();
    // Attached after Start, so that the single expected signal can come only from the click on the
    // tile.
    QSignalSpy opened(window.Window.get(), &TFormMain::functionPageOpened);
    QTest::mouseClick(window->findChild<QAbstractButton*>(tile), Qt::LeftButton);
    QCOMPARE(window->VisiblePage()->objectName(), page);
    QCOMPARE(opened.size(), 1);
    int visible = 0;
    // Counts direct children only, since the pages are children of the window itself. The count
    // proves that the main page was hidden when the function page opened, which VisiblePage alone
    // would not show.
    for (QWidget* child : window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (child->objectName().startsWith(QStringLiteral("RzPanel")) && child->isVisible())
        ++visible;
    }
    QCOMPARE(visible, 1);

    FunctionPage* functionPage = window->Page(kind);
    // Puts the page into the state of a running job by hand, so that the checks after the Back
    // click prove a reset and not merely the initial state.
    functionPage->ProgressPanel()->show();
    functionPage->ActionButton()->setEnabled(true);
    QTest::mouseClick(functionPage->BackButton(), Qt::LeftButton);
    QCOMPARE(window->VisiblePage(), window->MainPage());
    // isHidden is the right question here: the page has been left, so isVisible would be false for
    // the panel even if nobody had hidden it.
    QVERIFY(functionPage->ProgressPanel()->isHidden());
    QVERIFY(!functionPage->ActionButton()->isEnabled());
    QVERIFY(window->SourceFile(kind).isEmpty());
  }

  void hideAllPages() {
    ProgramFolder folder;
    WindowUnderTest window(folder.Path());
    window->HideAllPages();
    QCOMPARE(window->VisiblePage(), nullptr);
  }

  // An empty stored value means that nothing is written to the settings. A stored code counts only
  // if it fits a language file exactly; otherwise the system language decides, German giving de
  // and French giving en. So fr without a file and EN in upper case both end at de on a German
  // system.
  void startLanguage_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("system");
    QTest::addColumn<QString>("code");
    QTest::newRow("German system") << "" << int(QLocale::German) << "de";
    QTest::newRow("other system") << "" << int(QLocale::French) << "en";
    QTest::newRow("stored en") << "en" << int(QLocale::German) << "en";
    QTest::newRow("stored without file") << "fr" << int(QLocale::German) << "de";
    QTest::newRow("stored path") << "../en" << int(QLocale::French) << "en";
    QTest::newRow("stored upper case") << "EN" << int(QLocale::German) << "de";
  }
  void startLanguage() {
    QFETCH(QString, stored);
    QFETCH(int, system);
    QFETCH(QString, code);
    if (!stored.isEmpty()) AppSettings().setLanguage(stored);
    ProgramFolder folder;
    WindowUnderTest window(folder.Path(), QLocale::Language(system));
    QVERIFY(window->Start());
    QCOMPARE(window->findChild<QAbstractButton*>(QStringLiteral("LabelLanguage"))->text(),
             code.toUpper());
    // The language actually used is written back, so an unusable stored code such as fr is
    // replaced by de.
    QCOMPARE(AppSettings().language(), code);
  }

  void switchingLanguages_data() {
    QTest::addColumn<QString>("code");
    QTest::newRow("de") << "de";
    QTest::newRow("en") << "en";
  }
  void switchingLanguages() {
    QFETCH(QString, code);
    ProgramFolder folder;
    // Starts in the opposite language, so that the switch has to change the texts; starting in the
    // requested one would let a SetLanguage that does nothing pass.
    WindowUnderTest window(folder.Path(),
                           code == QStringLiteral("de") ? QLocale::English : QLocale::German);
    QVERIFY(window->Start());
    QVERIFY(window->SetLanguage(code));
    const QHash<QString, QString> file =
        ReadLanguageFile(folder.File(code + QStringLiteral(".ini")));
    const QHash<QString, QString> shown = TranslatableTexts(*window.Window);
    // One key or more for every kind that the helper collects, apart from the placeholder text:
    // captions, a hint, a dialog button, a filter and a title.
    const QStringList sample = {QStringLiteral("LabelMainTop_Caption"),
                                QStringLiteral("LabelMainInfo_Caption"),
                                QStringLiteral("AdvMetroTileSign_Caption"),
                                QStringLiteral("LabelEncryptTop_Caption"),
                                QStringLiteral("LabelInfoSelect_Caption"),
                                QStringLiteral("RzBmpButtonWatermark_Caption"),
                                QStringLiteral("RzBmpButtonSignCancel_Caption"),
                                QStringLiteral("GaugeInfoProgress_Caption"),
                                QStringLiteral("RzBmpButtonSignImageApply_Caption"),
                                QStringLiteral("LabelLanguage_Hint"),
                                QStringLiteral("AdvMetroTaskDialogYesNo_CustomButtons[1]"),
                                QStringLiteral("OpenDialogWatermark_Filter"),
                                QStringLiteral("SaveDialogPDF_Title")};
    for (const QString& key : sample) {
      // Must come before the comparison: QHash::value gives an empty string for an absent key, so
      // a key missing on both sides would compare as equal.
      QVERIFY2(file.contains(key), qPrintable(key));
      QCOMPARE(shown.value(key), file.value(key));
    }
    // Messages are numbered from 1 to 90 to match Str1 to Str90. Slot 0 has no key in the file and
    // must stay empty.
    for (int i = 1; i <= 90; ++i)
      QCOMPARE(window->LangStrings[size_t(i)], file.value(QStringLiteral("Str%1").arg(i)));
    QVERIFY(window->LangStrings[0].isEmpty());
    // The version line is composed from Str1, a space and the program version, so it has to be
    // rebuilt on each switch.
    QCOMPARE(window->VersionLabel()->text(),
             file.value(QStringLiteral("Str1")) + QLatin1Char(' ') + ProgramVersionText());
    QCOMPARE(window->findChild<QAbstractButton*>(QStringLiteral("LabelLanguage"))->text(),
             code.toUpper());
    QCOMPARE(AppSettings().language(), code);
    // The window's caption never changes with the language.
    QCOMPARE(window->windowTitle(), QStringLiteral("Tessaly"));
  }

  void languageFilesAreComplete_data() {
    QTest::addColumn<QString>("code");
    QTest::newRow("de") << "de";
    QTest::newRow("en") << "en";
  }
  void languageFilesAreComplete() {
    QFETCH(QString, code);
    ProgramFolder folder(false);  // the built-in texts, untouched by any file
    // Start is left out on purpose: it fails without language files, and the texts wanted here are
    // those set at construction.
    WindowUnderTest window(folder.Path());
    const QHash<QString, QString> file = ReadLanguageFile(SourceLanguageFile(code));
    const QHash<QString, QString> texts = TranslatableTexts(*window.Window);
    // Guards against a loop that checks nothing, for example if the object names were lost.
    QVERIFY(texts.size() > 60);
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
      // A missing key and an empty value both read as empty here, so either one fails, and the
      // message names the language and the key.
      QVERIFY2(!file.value(it.key()).isEmpty(), qPrintable(code + QStringLiteral(": ") + it.key()));
      // The German file holds the built-in texts.
      if (code == QStringLiteral("de")) QCOMPARE(file.value(it.key()), it.value());
    }
    for (int i = 1; i <= 90; ++i)
      QVERIFY2(!file.value(QStringLiteral("Str%1").arg(i)).isEmpty(),
               qPrintable(code + QStringLiteral(" Str%1").arg(i)));
  }

  void brokenLanguageFileKeepsTheTexts_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("topKept");
    QTest::newRow("empty") << QByteArray() << true;
    // The keys are valid but stand outside the [FormMain] section, so neither may be taken over.
    QTest::newRow("no section") << QByteArray("LabelMainTop_Caption=Nope\nStr9=Nope\n") << true;
    // The length is given explicitly because the data holds zero bytes, at which the constructor
    // for plain C strings would stop.
    QTest::newRow("binary") << QByteArray("\xff\xfe\x00\x01[\x00\x00=\xc3\x28\n", 12) << true;
    // Two brackets are an empty text: a control shows it, a message keeps its old value.
    QTest::newRow("only brackets")
        << QByteArray("[FormMain]\nLabelMainTop_Caption=<>\nStr9=<>\n") << false;
  }
  void brokenLanguageFileKeepsTheTexts() {
    QFETCH(QByteArray, content);
    QFETCH(bool, topKept);
    ProgramFolder folder;
    QFile broken(folder.File(QStringLiteral("en.ini")));
    // Truncate replaces the usable en.ini in the folder, so that nothing of its former content
    // remains behind the new bytes.
    QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write(content);
    broken.close();
    WindowUnderTest window(folder.Path());
    QVERIFY(window->Start());
    const QString germanTop = window->findChild<QLabel*>(QStringLiteral("LabelMainTop"))->text();
    const QString germanMessage = window->Msg(9);
    // A file without a usable text still counts as a successful switch: the call returns true and
    // the language button shows EN while the old texts stay.
    QVERIFY(window->SetLanguage(QStringLiteral("en")));
    QCOMPARE(window->findChild<QLabel*>(QStringLiteral("LabelMainTop"))->text(),
             topKept ? germanTop : QString());
    QCOMPARE(window->Msg(9), germanMessage);
    QCOMPARE(window->findChild<QAbstractButton*>(QStringLiteral("LabelLanguage"))->text(),
             QStringLiteral("EN"));
  }

  void missingKeyKeepsThePreviousLanguage() {
    ProgramFolder folder;
    // A third language without Str12 and without the main page's headline.
    QFile english(SourceLanguageFile(QStringLiteral("en")));
    QVERIFY(english.open(QIODevice::ReadOnly));
    QByteArray partial;
    for (const QByteArray& line : english.readAll().split('\n')) {
      // The equals sign belongs to the prefix, so that only the exact key is dropped and a longer
      // one such as Str120 would be kept.
      if (line.startsWith("Str12=") || line.startsWith("LabelMainTop_Caption=")) continue;
      partial += line + '\n';
    }
    QFile third(folder.File(QStringLiteral("xx.ini")));
    QVERIFY(third.open(QIODevice::WriteOnly));
    // Puts an X in front of the English text of message 13. That mark exists in no other file, so
    // finding it later proves that xx.ini was read.
    third.write(partial.replace("Str13=", "Str13=X"));
    third.close();

    WindowUnderTest window(folder.Path(), QLocale::English);
    QVERIFY(window->Start());
    const QHash<QString, QString> en = ReadLanguageFile(folder.File(QStringLiteral("en.ini")));
    // The detour through German makes the outcome clear. The window starts in English, so a
    // fallback to the start language would show English for the dropped keys, while keeping the
    // previous text shows German.
    QVERIFY(window->SetLanguage(QStringLiteral("de")));
    const QString germanTop = window->findChild<QLabel*>(QStringLiteral("LabelMainTop"))->text();
    const QString german12 = window->Msg(12);
    QVERIFY(window->SetLanguage(QStringLiteral("xx")));
    QCOMPARE(window->Msg(12), german12);
    QCOMPARE(window->findChild<QLabel*>(QStringLiteral("LabelMainTop"))->text(), germanTop);
    QCOMPARE(window->Msg(13), QStringLiteral("X") + en.value(QStringLiteral("Str13")));
    QCOMPARE(window->Msg(11), en.value(QStringLiteral("Str11")));
  }

  void noLanguageFilesEndsTheProgram() {
    ProgramFolder folder(false);
    WindowUnderTest window(folder.Path());
    QVERIFY(!window->Start());
    // Both effects must occur exactly once: one warning box, and one request to end the program,
    // which the test window counts instead of quitting.
    QCOMPARE(window.Presenter->WarningBoxes.size(), 1);
    QCOMPARE(window.Presenter->WarningBoxes.front().first, QStringLiteral("Tessaly"));
    QCOMPARE(window.Presenter->WarningBoxes.front().second, LanguageChoice::missingFilesText());
    QCOMPARE(window.EndProgramCalls, 1);
  }

  void unreadableSettingsFallBack() {
    // A folder where the settings file should be: nothing can be read or written.
    const QString store =
        QSettings(QStringLiteral("Brannock"), QStringLiteral("Tessaly")).fileName();
    // The result is ignored because the file may not exist after clearing. It has to go first,
    // since mkpath cannot create a folder where a file stands.
    QFile::remove(store);
    QVERIFY(QDir().mkpath(store));
    ProgramFolder folder;
    WindowUnderTest window(folder.Path(), QLocale::French);
    QVERIFY(window->Start());
    QCOMPARE(window->findChild<QAbstractButton*>(QStringLiteral("LabelLanguage"))->text(),
             QStringLiteral("EN"));
    // Switching must succeed in this session even though the choice cannot be stored.
    QVERIFY(window->SetLanguage(QStringLiteral("de")));
    // Clears the way for the following tests, which need a settings file at this path again.
    QVERIFY(QDir(store).removeRecursively());
  }

  void languageMenu() {
    ProgramFolder folder;
    // The menu entry is made from the first two letters of the file name, so fr_extra.ini appears
    // as FR although no fr.ini exists.
    QFile extra(folder.File(QStringLiteral("fr_extra.ini")));
    QVERIFY(extra.open(QIODevice::WriteOnly));
    extra.close();
    QVERIFY(QDir().mkpath(folder.File(QStringLiteral("zz.ini"))));  // a folder: no entry
    WindowUnderTest window(folder.Path());
    QVERIFY(window->Start());
    window->RebuildLanguageMenu();
    QStringList captions;
    for (QAction* action : window->LanguageMenu()->actions()) captions << action->text();
    // Sorted so that the check does not depend on the order in which the menu lists the files.
    captions.sort();
    QCOMPARE(captions,
             (QStringList{QStringLiteral("DE"), QStringLiteral("EN"), QStringLiteral("FR")}));
    for (QAction* action : window->LanguageMenu()->actions()) {
      if (action->text() == QStringLiteral("EN")) {
        // An ampersand marks the shortcut letter in Qt menu texts. The language code is expected
        // to come out as EN even when the caption contains one.
        action->setText(QStringLiteral("&EN"));
        action->trigger();
      }
    }
    QCOMPARE(window->findChild<QAbstractButton*>(QStringLiteral("LabelLanguage"))->text(),
             QStringLiteral("EN"));
    for (QAction* action : window->LanguageMenu()->actions()) {
      if (action->text() == QStringLiteral("FR")) action->trigger();
    }
    // fr.ini does not exist: German.
    QCOMPARE(window->findChild<QAbstractButton*>(QStringLiteral("LabelLanguage"))->text(),
             QStringLiteral("DE"));
  }

  // The search order is the current language, then English, then German. With de chosen and only
  // en.pdf present, en.pdf opens; with en chosen and only de.pdf present, de.pdf opens. A trailing
  // slash in a name asks the test to create a folder.
  void manual_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("manuals");
    QTest::addColumn<QString>("opened");
    QTest::newRow("own language") << "de" << QStringList{"de.pdf", "en.pdf"} << "de.pdf";
    QTest::newRow("English first") << "de" << QStringList{"en.pdf"} << "en.pdf";
    QTest::newRow("English") << "en" << QStringList{"de.pdf", "en.pdf"} << "en.pdf";
    QTest::newRow("German last") << "en" << QStringList{"de.pdf"} << "de.pdf";
    QTest::newRow("none") << "en" << QStringList{} << "";
    QTest::newRow("a folder is no manual") << "en" << QStringList{"en.pdf/"} << "";
  }
  void manual() {
    QFETCH(QString, language);
    QFETCH(QStringList, manuals);
    QFETCH(QString, opened);
    ProgramFolder folder;
    for (const QString& name : manuals) {
      if (name.endsWith(QLatin1Char('/'))) {
        QVERIFY(QDir().mkpath(folder.File(name)));
        continue;
      }
      QFile manual(folder.File(name));
      // Opening for writing is enough to create an empty file; the destructor closes it at the end
      // of the loop pass.
      QVERIFY(manual.open(QIODevice::WriteOnly));
    }
    WindowUnderTest window(folder.Path());
    QVERIFY(window->Start());
    QVERIFY(window->SetLanguage(language));
    // The help tile and F1 anywhere in the window.
    QTest::mouseClick(window->findChild<QAbstractButton*>(QStringLiteral("AdvMetroTileHelp")),
                      Qt::LeftButton);
    window->show();
    window->activateWindow();
    // Qt matches window shortcuts in the active window only, so the key must not be sent before
    // activation has completed.
    QVERIFY(QTest::qWaitForWindowActive(window.Window.get()));
    window->ShowFunctionPage(FunctionPageKind::Sign);
    // F1 goes to a button deep inside a function page, to show that help does not depend on where
    // the focus is.
    QTest::keyClick(window->Page(FunctionPageKind::Sign)->BackButton(), Qt::Key_F1);
    if (opened.isEmpty()) {
      QVERIFY(window.Presenter->OpenedUrls.isEmpty());
      return;
    }
    const QUrl expected = QUrl::fromLocalFile(QFileInfo(folder.File(opened)).absoluteFilePath());
    // Two equal entries are expected, one from the tile and one from F1.
    QCOMPARE(window.Presenter->OpenedUrls, (QList<QUrl>{expected, expected}));
  }

  void draggingTheTitleAreaMovesAndSnaps() {
    ProgramFolder folder;
    WindowUnderTest window(folder.Path());
    QVERIFY(window->Start());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.Window.get()));
    const QRect screen = window->screen()->availableGeometry();
    // Starts well away from the edges, so that the first drag is not altered by snapping.
    window->move(screen.topLeft() + QPoint(100, 100));
    const QPoint start = window->pos();
    QTest::mousePress(window.Window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 30));
    QTest::mouseMove(window.Window.get(), QPoint(340, 50));
    QCOMPARE(window->pos(), start + QPoint(40, 20));
    // Within five pixels of the left and top edges the window sticks to them.
    QTest::mouseMove(window.Window.get(), QPoint(300 - 97, 30 - 103) - (window->pos() - start));
    QCOMPARE(window->pos(), screen.topLeft());
    QTest::mouseRelease(window.Window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 30));
    // Below the title area a press does not move the window.
    const QPoint resting = window->pos();
    QTest::mousePress(window.Window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 300));
    QTest::mouseMove(window.Window.get(), QPoint(60, 330));
    QTest::mouseRelease(window.Window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(60, 330));
    QCOMPARE(window->pos(), resting);
  }

  void closeTileClosesTheWindow() {
    ProgramFolder folder;
    WindowUnderTest window(folder.Path());
    QVERIFY(window->Start());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.Window.get()));
    QTest::mouseClick(window->findChild<QAbstractButton*>(QStringLiteral("AdvMetroTileMinimize")),
                      Qt::LeftButton);
    QVERIFY(!window->isVisible());
  }

  // The window starts the update check with what the settings name; a server announcing
  // a newer version shows the notice in the status line, and no settings ask nothing.
  void startUpCheckShowsTheNotice_data() {
    QTest::addColumn<bool>("configured");
    QTest::newRow("server announces 99.0") << true;
    QTest::newRow("no update settings") << false;
  }
  void startUpCheckShowsTheNotice() {
    QFETCH(bool, configured);
    QTcpServer server;
    // No port is given, so the system picks a free one, which is why the settings below ask the
    // server for its number.
    QVERIFY(server.listen(QHostAddress::LocalHost));
    int requests = 0;
    connect(&server, &QTcpServer::newConnection, &server, [&] {
      while (QTcpSocket* socket = server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, socket, [&requests, socket] {
          if (!socket->readAll().contains("\r\n\r\n")) return;
          ++requests;
          // The answer follows the update file's layout. Its version only has to be higher than
          // the program's own, which is what makes the notice appear.
          const QByteArray body = "[Info]\nName=Tessaly\n[data full]\nVersion=99.0\nSize=123456\n";
          socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body);
          // Closes only after the pending bytes have been written, so the answer is not cut off.
          socket->disconnectFromHost();
        });
      }
    });
    // The settings must be saved before the window is built and started, because the check begins
    // during start-up. Without them the store stays empty after init.
    if (configured) {
      AppSettings store;
      UpdateSettings update;
      update.server = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()));
      update.user = QStringLiteral("reader");
      update.password = QStringLiteral("secret");
      update.expectedSigner = QStringLiteral("Tessaly Releases");
      QVERIFY(update.save(store));
    }
    ProgramFolder folder;
    WindowUnderTest window(folder.Path());
    QVERIFY(window->Start());
    window->show();
    QVERIFY(window->Update());
    // A spy counts only signals emitted after its creation, so it is attached before wait lets the
    // event loop run. checkFinished is expected in both rows, also when no server is asked.
    QSignalSpy finished(window->Update(), &UpdateCheck::checkFinished);
    QVERIFY(finished.count() > 0 || finished.wait(20000));
    QCOMPARE(requests, configured ? 1 : 0);
    // The notice and the version text take turns in the status line, so exactly one of the two is
    // visible in either row.
    QCOMPARE(window->UpdateLabel()->isVisible(), configured);
    QCOMPARE(window->VersionLabel()->isVisible(), !configured);
  }

  void dialogsHaveTheirSettings() {
    ProgramFolder folder;
    WindowUnderTest window(folder.Path());
    QVERIFY(window->Start());
    window->ShowError(QStringLiteral("I"), QStringLiteral("C"), QString());
    // No answer is queued yet, and the question then counts as declined. With the first button
    // queued, the same question returns true.
    QVERIFY(!window->AskQuestion(QStringLiteral("I"), QStringLiteral("C"), QStringLiteral("F")));
    window.Presenter->TaskAnswers.enqueue({kFirstButton, {}});
    QVERIFY(window->AskQuestion(QStringLiteral("I"), QStringLiteral("C"), QStringLiteral("F")));
    const QList<TaskDialogRequest>& shown = window.Presenter->TaskRequests;
    // The requests are kept in call order: index 0 is the error, 1 and 2 are the two questions.
    QCOMPARE(shown.size(), 3);
    QCOMPARE(shown[0].Buttons, QStringList{QStringLiteral("OK")});
    QCOMPARE(shown[0].Footer, QString());
    QCOMPARE(shown[1].Buttons, (QStringList{QStringLiteral("Ja"), QStringLiteral("Nein")}));
    QCOMPARE(shown[1].Title, QStringLiteral("Tessaly"));
  }
};

// Supplies main with an application object that exists before any window is built. The moc file
// has to be included below because the class with Q_OBJECT is defined in a source file and not in
// a header.
QTEST_MAIN(TestWindow)
#include "test_window.moc"
