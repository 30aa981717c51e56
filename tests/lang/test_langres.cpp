/*
 * Runs the form translator and the message translator against real widgets and small ini files,
 * checking which texts change and which stay. Typically a test writes an ini file into the shared
 * temporary folder, builds a window with German texts, attaches a translator to it, sets the
 * options, then names the file and activates the translator. Results are read back from the
 * widgets or, when missing keys are to be created, from the ini file. Sections and keys are built
 * from object names, so the names in the window and in the ini texts have to agree.
 */
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <memory>
#include <stdexcept>

#include "lang/IniFile.h"
#include "lang/LangRes.h"

namespace {

// A small window with one part for every key form.
struct TestWindow {
  // Owns the whole tree: each part below is a child of this widget, directly or through the group
  // box. The raw pointers are valid as long as it lives and must not be deleted by hand.
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  QLabel* label = nullptr;
  QPushButton* button = nullptr;
  QGroupBox* group = nullptr;
  QLineEdit* edit = nullptr;
  QPlainTextEdit* memo = nullptr;
  QComboBox* combo = nullptr;
  QListWidget* list = nullptr;
  QTabWidget* tabs = nullptr;
  QDialog* dialog = nullptr;
  QObject* openDialog = nullptr;
  QObject* taskDialog = nullptr;
  QObject* panel = nullptr;
  QLabel* ignored = nullptr;
  QTableWidget* listView = nullptr;
  QTreeWidget* tree = nullptr;
  QTableView* grid = nullptr;
  QHeaderView* header = nullptr;
  QTimer* timer = nullptr;

  // The object name given to a part is the first half of its keys: LabelMainInfo and Caption make
  // LabelMainInfo_Caption. Renaming a part therefore means changing the keys and probes in the
  // tests too. The German texts differ from the translations, so an applied key shows up as a
  // change.
  TestWindow() {
    QWidget* w = window.get();
    w->setObjectName(QStringLiteral("FormMain"));
    w->setWindowTitle(QStringLiteral("Tessaly"));
    w->setToolTip(QStringLiteral("Fensterhinweis"));
    label = named(new QLabel(QStringLiteral("Hallo"), w), "LabelMainInfo");
    button = named(new QPushButton(QStringLiteral("Öffnen"), w), "ButtonOpen");
    button->setToolTip(QStringLiteral("Datei öffnen"));
    group = named(new QGroupBox(QStringLiteral("Optionen"), w), "GroupOptions");
    // The edit and the memo sit inside the group box, not directly in the window, so their rows in
    // translatesEveryKeyForm_data() also prove that nested parts are reached.
    edit = named(new QLineEdit(QStringLiteral("Titel"), group), "EditTitle");
    edit->setPlaceholderText(QStringLiteral("Titel eingeben"));
    memo = named(new QPlainTextEdit(QStringLiteral("Notiz"), group), "MemoNotes");
    combo = named(new QComboBox(w), "ComboStrength");
    combo->addItems({QStringLiteral("40 Bit"), QStringLiteral("128 Bit")});
    list = named(new QListWidget(w), "ListFiles");
    list->addItems({QStringLiteral("eins"), QStringLiteral("zwei")});
    tabs = named(new QTabWidget(w), "TabsMain");
    tabs->addTab(new QWidget, QStringLiteral("Seite 1"));
    dialog = named(new QDialog(w), "DialogAsk");
    dialog->setWindowTitle(QStringLiteral("Frage"));
    // QObject declares neither Filter nor Title, so setProperty() creates dynamic properties with
    // exactly these names. The same trick gives the plain objects for the task dialog and the
    // panel, and the timer, their texts.
    openDialog = named(new QObject(w), "OpenDialogPDF");
    openDialog->setProperty("Filter", QStringLiteral("PDF-Dokumente (*.pdf)"));
    openDialog->setProperty("Title", QStringLiteral("PDF-Dokument auswählen"));
    taskDialog = named(new QObject(w), "TaskDialogYesNo");
    // Has to be stored as a QStringList, because text() picks one element with toStringList().
    taskDialog->setProperty("CustomButtons",
                            QStringList{QStringLiteral("Ja"), QStringLiteral("Nein")});
    panel = named(new QObject(w), "PanelTop");
    panel->setProperty("HeaderCaption", QStringLiteral("Kopf"));
    ignored = named(new QLabel(QStringLiteral("Version 1"), w), "RzLabelUpdateInfo");
    listView = named(new QTableWidget(2, 2, w), "ListViewFiles");
    listView->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Größe")});
    listView->setItem(0, 0, new QTableWidgetItem(QStringLiteral("a.pdf")));
    listView->setItem(0, 1, new QTableWidgetItem(QStringLiteral("1 KB")));
    tree = named(new QTreeWidget(w), "TreeViewPages");
    // Giving the parent to the constructor already inserts the item. The child continues the
    // numbering of its root, so the ItemText keys use 0 for the root and 1 for the child.
    auto* root = new QTreeWidgetItem(tree, {QStringLiteral("Dokument")});
    new QTreeWidgetItem(root, {QStringLiteral("Seite")});
    // setModel() does not take ownership, so the window is the parent that frees the model. Zero
    // rows are enough because only the column headers are read.
    auto* model = new QStandardItemModel(0, 2, w);
    model->setHorizontalHeaderLabels({QStringLiteral("Feld"), QStringLiteral("Wert")});
    grid = named(new QTableView(w), "GridInfo");
    grid->setModel(model);
    // A header view on its own has no table to supply sections, so it gets a separate model with
    // one column.
    header = named(new QHeaderView(Qt::Horizontal, w), "HeaderColumns");
    auto* headerModel = new QStandardItemModel(0, 1, w);
    headerModel->setHorizontalHeaderLabels({QStringLiteral("Spalte")});
    header->setModel(headerModel);
    timer = named(new QTimer(w), "TimerUpdate");
    timer->setProperty("Caption", QStringLiteral("Zeitgeber"));
  }

  // Returns the object it was given with its concrete type kept, so a part can be created, named
  // and stored in its member in one expression.
  template <typename T>
  static T* named(T* object, const char* name) {
    object->setObjectName(QString::fromLatin1(name));
    return object;
  }

  // The text a probe names: "object:property" or "object:item:i" and the like.
  QString text(const QString& probe) const {
    // QStringList::value() gives an empty string past the end, and toInt() turns that into 0. So
    // "LabelMainInfo:text" yields index 0 without naming one, while "GridInfo:header:1" yields 1.
    const QStringList parts = probe.split(QLatin1Char(':'));
    const QString name = parts.value(0);
    const QString what = parts.value(1);
    const int i = parts.value(2).toInt();
    // Indexed texts are not plain string properties, so these parts are read through their own
    // getters. The middle word of such a probe counts only for ListViewFiles;
    // "ComboStrength:items:1" uses just the name and the 1. The index has to name an existing
    // item, since item pointers are dereferenced directly.
    if (name == QLatin1String("ComboStrength")) return combo->itemText(i);
    if (name == QLatin1String("ListFiles")) return list->item(i)->text();
    if (name == QLatin1String("TabsMain")) return tabs->tabText(i);
    if (name == QLatin1String("TaskDialogYesNo"))
      return taskDialog->property("CustomButtons").toStringList().value(i);
    if (name == QLatin1String("ListViewFiles") && what == QLatin1String("header"))
      return listView->horizontalHeaderItem(i)->text();
    // Reads row 0 with the index as column: 0 is the item's caption, 1 its first sub-item.
    if (name == QLatin1String("ListViewFiles")) return listView->item(0, i)->text();
    if (name == QLatin1String("TreeViewPages"))
      return i == 0 ? tree->topLevelItem(0)->text(0) : tree->topLevelItem(0)->child(0)->text(0);
    if (name == QLatin1String("GridInfo"))
      return grid->model()->headerData(i, Qt::Horizontal).toString();
    if (name == QLatin1String("HeaderColumns"))
      return header->model()->headerData(i, Qt::Horizontal).toString();
    // findChild() searches below the window and never returns the window itself, so its name is
    // compared first. An unknown object or property ends in an empty string, which
    // translatesEveryKeyForm() rejects before it translates anything.
    QObject* object =
        name == window->objectName() ? window.get() : window->findChild<QObject*>(name);
    return object ? object->property(what.toUtf8().constData()).toString() : QString();
  }
};

// Replaces the file with a single FormMain section, which must equal the window's object name.
// Truncating matters because the folder is shared: en.ini is written anew for each row of
// translatesEveryKeyForm(). Only the section line gets its line end here, so the caller ends each
// key line.
void writeLanguageFile(const QString& path, const QByteArray& keys) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write("[FormMain]\n" + keys);
}

// Returns the raw bytes, so a test can show that a file was left exactly as written. A file that
// cannot be opened gives the same empty result as an empty one.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The main window's settings, for a file in the given folder.
void configureLikeMainWindow(TsmlFormLangRes& lang, const QString& folder) {
  // Leaves the file name and the activation to the caller. Auto-creation is switched off here, so
  // a test that wants it must switch it on after this call, as autoCreateWritesEnclosedTexts()
  // does.
  lang.setLangFolder(folder);
  lang.setIgnoreEmptyString(true);
  lang.setAutoCreateMode(false);
  // These are the second halves of keys, not necessarily Qt property names. Caption shows up as
  // text or title, Hint as toolTip, TextHint as placeholderText, and Title as the windowTitle of a
  // QDialog; on the plain objects the property carries the key's own name.
  lang.setStringProperties({QStringLiteral("Caption"), QStringLiteral("Text"),
                            QStringLiteral("Hint"), QStringLiteral("HeaderCaption"),
                            QStringLiteral("Filter"), QStringLiteral("Title"),
                            QStringLiteral("TextHint")});
  // Values of these properties are lists, so their keys carry an index, as in
  // ComboStrength_Items[1]. Column and section captions appear in neither list, yet their keys are
  // translated as well.
  lang.setStringsProperties(
      {QStringLiteral("Tabs"), QStringLiteral("Items"), QStringLiteral("CustomButtons")});
  lang.setIgnoreFormCaption(true);
  lang.setIgnoreControls({QStringLiteral("RzLabelUpdateInfo")});
}

}  // namespace

// One instance runs all the tests, so files in m_dir outlive the test that wrote them. A test that
// needs a missing file removes it first. No test may leave a DefLang.ini there, because
// translatesEveryKeyForm() relies on its absence.
class TestLangRes : public QObject {
  Q_OBJECT

 private slots:
  void translatesEveryKeyForm_data();
  void translatesEveryKeyForm();
  void listAndTreeItemsNeedTheirSwitches();
  void ignoresListedControlsAndTheWindowCaption();
  void missingOrEmptyKeyKeepsText_data();
  void missingOrEmptyKeyKeepsText();
  void autoCreateWritesEnclosedTexts();
  void autoCreateWritesEmptyTextsUnlessIgnored();
  void fileNameKeepsOnlyTheName();
  void ownerMustBeWindowOrDataModule();
  void messagesKeepPreviousValueWhenAbsent();
  void messagesAutoCreateTheirDefaults();
  void resStringByNameAndNumber_data();
  void resStringByNameAndNumber();

 private:
  QTemporaryDir m_dir;
};

// Each row pairs one key with the probe that makes its effect visible. A new row needs a part
// whose starting text is not empty, or the test fails before the translation starts.
void TestLangRes::translatesEveryKeyForm_data() {
  QTest::addColumn<QByteArray>("key");
  QTest::addColumn<QString>("probe");
  QTest::newRow("label caption") << QByteArray("LabelMainInfo_Caption") << "LabelMainInfo:text";
  QTest::newRow("button caption") << QByteArray("ButtonOpen_Caption") << "ButtonOpen:text";
  QTest::newRow("group caption") << QByteArray("GroupOptions_Caption") << "GroupOptions:title";
  QTest::newRow("window hint") << QByteArray("FormMain_Hint") << "FormMain:toolTip";
  QTest::newRow("button hint") << QByteArray("ButtonOpen_Hint") << "ButtonOpen:toolTip";
  QTest::newRow("edit text") << QByteArray("EditTitle_Text") << "EditTitle:text";
  QTest::newRow("memo text") << QByteArray("MemoNotes_Text") << "MemoNotes:plainText";
  QTest::newRow("edit text hint") << QByteArray("EditTitle_TextHint")
                                  << "EditTitle:placeholderText";
  QTest::newRow("dialog title") << QByteArray("DialogAsk_Title") << "DialogAsk:windowTitle";
  QTest::newRow("file dialog title") << QByteArray("OpenDialogPDF_Title") << "OpenDialogPDF:Title";
  QTest::newRow("file dialog filter")
      << QByteArray("OpenDialogPDF_Filter") << "OpenDialogPDF:Filter";
  QTest::newRow("header caption") << QByteArray("PanelTop_HeaderCaption")
                                  << "PanelTop:HeaderCaption";
  QTest::newRow("combo item") << QByteArray("ComboStrength_Items[1]") << "ComboStrength:items:1";
  QTest::newRow("list item") << QByteArray("ListFiles_Items[0]") << "ListFiles:items:0";
  QTest::newRow("tab") << QByteArray("TabsMain_Tabs[0]") << "TabsMain:tabs:0";
  QTest::newRow("custom button") << QByteArray("TaskDialogYesNo_CustomButtons[1]")
                                 << "TaskDialogYesNo:buttons:1";
  QTest::newRow("list view column")
      << QByteArray("ListViewFiles_ColumnCaption[1]") << "ListViewFiles:header:1";
  QTest::newRow("grid column") << QByteArray("GridInfo_ColumnsCaption[1]") << "GridInfo:header:1";
  QTest::newRow("header section") << QByteArray("HeaderColumns_SectionsText[0]")
                                  << "HeaderColumns:section:0";
}

void TestLangRes::translatesEveryKeyForm() {
  QFETCH(QByteArray, key);
  QFETCH(QString, probe);
  const QString path = m_dir.filePath(QStringLiteral("en.ini"));
  // The outer brackets mark where the value begins and ends, and they are removed. Blanks inside
  // them count: "<  Übersetzt >" arrives with two blanks in front and one behind.
  writeLanguageFile(path, key + "=<  Übersetzt >\n");
  TestWindow w;
  const QString before = w.text(probe);
  QVERIFY(!before.isEmpty());

  // The window becomes the translator's parent and deletes it, even when a failed check leaves the
  // test early. The other tests that create a translator with new rely on this too.
  auto* lang = new TsmlFormLangRes(w.window.get());
  configureLikeMainWindow(*lang, m_dir.path());
  // Activated while the default file name is still set, so the texts must not move. The new file
  // name alone then has to trigger the translation. Other tests name the file first and activate
  // afterwards, which covers the opposite order.
  lang->setActive(true);
  QCOMPARE(w.text(probe), before);  // DefLang.ini does not exist
  lang->setLangFileName(QStringLiteral("en.ini"));
  QCOMPARE(w.text(probe), QStringLiteral("  Übersetzt "));
}

// Keys for rows and nodes are present from the start, but must have no effect until their switches
// are on. Sub-items are counted from 0 after the caption column, so SubItem[0]Caption[0] puts "2
// KB" into column 1.
void TestLangRes::listAndTreeItemsNeedTheirSwitches() {
  const QString path = m_dir.filePath(QStringLiteral("items.ini"));
  writeLanguageFile(path,
                    "ListViewFiles_ItemCaption[0]=b.pdf\n"
                    "ListViewFiles_SubItem[0]Caption[0]=2 KB\n"
                    "TreeViewPages_ItemText[0]=Document\n"
                    "TreeViewPages_ItemText[1]=Page\n");
  TestWindow w;
  auto* lang = new TsmlFormLangRes(w.window.get());
  lang->setLangFolder(m_dir.path());
  lang->setAutoCreateMode(false);
  lang->setLangFileName(QStringLiteral("items.ini"));
  lang->setActive(true);
  QCOMPARE(w.text(QStringLiteral("ListViewFiles:item:0")), QStringLiteral("a.pdf"));
  QCOMPARE(w.text(QStringLiteral("TreeViewPages:item:0")), QStringLiteral("Dokument"));

  // Both switches are set on an active translator and must work at once, without a second
  // setActive() or a new file name.
  lang->setIncludeListViewItems(true);
  lang->setIncludeTreeViewItems(true);
  QCOMPARE(w.text(QStringLiteral("ListViewFiles:item:0")), QStringLiteral("b.pdf"));
  QCOMPARE(w.text(QStringLiteral("ListViewFiles:item:1")), QStringLiteral("2 KB"));
  QCOMPARE(w.text(QStringLiteral("TreeViewPages:item:0")), QStringLiteral("Document"));
  QCOMPARE(w.text(QStringLiteral("TreeViewPages:item:1")), QStringLiteral("Page"));
}

void TestLangRes::ignoresListedControlsAndTheWindowCaption() {
  const QString path = m_dir.filePath(QStringLiteral("ignore.ini"));
  writeLanguageFile(path,
                    "FormMain_Caption=Fremd\n"
                    "RzLabelUpdateInfo_Caption=Fremd\n"
                    "TimerUpdate_Caption=Fremd\n"
                    "LabelMainInfo_Caption=Translated\n");
  TestWindow w;
  auto* lang = new TsmlFormLangRes(w.window.get());
  configureLikeMainWindow(*lang, m_dir.path());
  lang->setLangFileName(QStringLiteral("ignore.ini"));
  lang->setActive(true);
  QCOMPARE(w.window->windowTitle(), QStringLiteral("Tessaly"));
  QCOMPARE(w.ignored->text(), QStringLiteral("Version 1"));
  // The timer is not on the ignore list and its Caption is a listed property with a key in the
  // file, yet the text must stay. Timers are passed over regardless of their name.
  QCOMPARE(w.timer->property("Caption").toString(), QStringLiteral("Zeitgeber"));
  QCOMPARE(w.label->text(), QStringLiteral("Translated"));

  // The ignore list compares names exactly.
  lang->setIgnoreControls({QStringLiteral("rzlabelupdateinfo")});
  // The lower-case name replaces the old entry and no longer matches RzLabelUpdateInfo, so the key
  // already in the file is applied immediately. Lifting the caption rule below acts at once in the
  // same way.
  QCOMPARE(w.ignored->text(), QStringLiteral("Fremd"));
  lang->setIgnoreFormCaption(false);
  QCOMPARE(w.window->windowTitle(), QStringLiteral("Fremd"));
}

// An absent key, an empty value and a value of blanks all leave "Hallo" in place. Only "<>" asks
// for an empty text, so a translator can blank a caption on purpose. Messages differ: there "<>"
// counts as absent.
void TestLangRes::missingOrEmptyKeyKeepsText_data() {
  QTest::addColumn<QByteArray>("line");
  QTest::addColumn<QString>("expected");
  QTest::newRow("missing key") << QByteArray("Other_Caption=x") << "Hallo";
  QTest::newRow("empty value") << QByteArray("LabelMainInfo_Caption=") << "Hallo";
  QTest::newRow("blank value") << QByteArray("LabelMainInfo_Caption=   ") << "Hallo";
  QTest::newRow("just the brackets empties the text")
      << QByteArray("LabelMainInfo_Caption=<>") << "";
}

void TestLangRes::missingOrEmptyKeyKeepsText() {
  QFETCH(QByteArray, line);
  QFETCH(QString, expected);
  const QString path = m_dir.filePath(QStringLiteral("keep.ini"));
  writeLanguageFile(path, line + "\n");
  TestWindow w;
  auto* lang = new TsmlFormLangRes(w.window.get());
  configureLikeMainWindow(*lang, m_dir.path());
  lang->setLangFileName(QStringLiteral("keep.ini"));
  lang->setActive(true);
  QCOMPARE(w.label->text(), expected);
  QCOMPARE(readAll(path), "[FormMain]\n" + line + "\n");  // never written
}

// An existing key wins and a missing one is filled from the window. LabelMainInfo_Caption keeps
// "Vorhanden" in the file and changes the label, while the button's "Öffnen" is written as
// "<Öffnen>" and stays on screen.
void TestLangRes::autoCreateWritesEnclosedTexts() {
  const QString path = m_dir.filePath(QStringLiteral("auto.ini"));
  writeLanguageFile(path, "LabelMainInfo_Caption=Vorhanden\n");
  TestWindow w;
  auto* lang = new TsmlFormLangRes(w.window.get());
  configureLikeMainWindow(*lang, m_dir.path());
  lang->setAutoCreateMode(true);
  lang->setLangFileName(QStringLiteral("auto.ini"));
  lang->setActive(true);

  // Opened after the activation, so the created keys must have reached the disk by then.
  // readValue() returns the stored value with its brackets, unlike the text that ends up in a
  // widget.
  IniFile ini(path);
  const QString s = QStringLiteral("FormMain");
  QCOMPARE(ini.readValue(s, QStringLiteral("LabelMainInfo_Caption")), QStringLiteral("Vorhanden"));
  QCOMPARE(ini.readValue(s, QStringLiteral("ButtonOpen_Caption")), QStringLiteral("<Öffnen>"));
  QCOMPARE(ini.readValue(s, QStringLiteral("ButtonOpen_Hint")), QStringLiteral("<Datei öffnen>"));
  QCOMPARE(ini.readValue(s, QStringLiteral("FormMain_Hint")), QStringLiteral("<Fensterhinweis>"));
  QCOMPARE(ini.readValue(s, QStringLiteral("ComboStrength_Items[1]")), QStringLiteral("<128 Bit>"));
  QCOMPARE(ini.readValue(s, QStringLiteral("TaskDialogYesNo_CustomButtons[0]")),
           QStringLiteral("<Ja>"));
  QCOMPARE(ini.readValue(s, QStringLiteral("OpenDialogPDF_Filter")),
           QStringLiteral("<PDF-Dokumente (*.pdf)>"));
  QCOMPARE(ini.readValue(s, QStringLiteral("FormMain_Caption")), QString());
  QCOMPARE(ini.readValue(s, QStringLiteral("RzLabelUpdateInfo_Caption")), QString());
  // Empty tooltips are left out while IgnoreEmptyString is on.
  QCOMPARE(ini.readValue(s, QStringLiteral("LabelMainInfo_Hint")), QString());
  // An empty result from readValue() would also fit a key with an empty value, so the key list has
  // to confirm that nothing was written.
  QVERIFY(!ini.keys(s).contains(QStringLiteral("LabelMainInfo_Hint")));
  // The texts stay as they were.
  QCOMPARE(w.button->text(), QStringLiteral("Öffnen"));
  QCOMPARE(w.label->text(), QStringLiteral("Vorhanden"));
}

// Creation is on without a setAutoCreateMode() call, so this also pins the default. With only Hint
// listed, the label's empty tooltip must be stored as "<>", which reads back as a deliberate empty
// text.
void TestLangRes::autoCreateWritesEmptyTextsUnlessIgnored() {
  const QString path = m_dir.filePath(QStringLiteral("empty.ini"));
  // Starts without the file, so activation has to create both the file and its section.
  QFile::remove(path);
  TestWindow w;
  auto* lang = new TsmlFormLangRes(w.window.get());
  lang->setLangFolder(m_dir.path());
  lang->setStringProperties({QStringLiteral("Hint")});
  lang->setIgnoreEmptyString(false);
  lang->setLangFileName(QStringLiteral("empty.ini"));
  lang->setActive(true);
  IniFile ini(path);
  QVERIFY(ini.keys(QStringLiteral("FormMain")).contains(QStringLiteral("LabelMainInfo_Hint")));
  QCOMPARE(ini.readValue(QStringLiteral("FormMain"), QStringLiteral("LabelMainInfo_Hint")),
           QStringLiteral("<>"));
}

void TestLangRes::fileNameKeepsOnlyTheName() {
  TestWindow w;
  auto* lang = new TsmlFormLangRes(w.window.get());
  // Before any setter is called, the name is DefLang.ini and the folder is the program's own.
  QCOMPARE(lang->LangFileName(), QStringLiteral("DefLang.ini"));
  QCOMPARE(lang->langFilePath(), QCoreApplication::applicationDirPath() + "/DefLang.ini");
  lang->setLangFolder(m_dir.path());
  // Only the last path segment is kept, so "../../elsewhere/de.ini" becomes de.ini and the
  // resulting path cannot leave the language folder.
  lang->setLangFileName(QStringLiteral("../../elsewhere/de.ini"));
  QCOMPARE(lang->LangFileName(), QStringLiteral("de.ini"));
  QCOMPARE(lang->langFilePath(), m_dir.path() + "/de.ini");
}

void TestLangRes::ownerMustBeWindowOrDataModule() {
  QWidget window;
  auto* child = new QWidget(&window);
  // Covers no owner at all and a widget inside another widget. Only a top-level widget or a plain
  // QObject is accepted; otherwise the constructor throws. The casts give both list elements one
  // type.
  for (QObject* owner : {static_cast<QObject*>(nullptr), static_cast<QObject*>(child)}) {
    try {
      TsmlFormLangRes lang(owner);
      QFAIL("an unusable owner was accepted");
    } catch (const std::invalid_argument& error) {
      QCOMPARE(QString::fromLatin1(error.what()),
               QStringLiteral("Owner must be a Form or a DataModule!"));
    }
  }
  QVERIFY(window.children().size() == 1);

  // A QObject that is no widget counts as a data module, in which case form() is null.
  QObject dataModule;
  auto* messages = new TsmlMsgLangRes(&dataModule);
  QCOMPARE(messages->dataModule(), &dataModule);
  QCOMPARE(messages->form(), nullptr);
  auto* formLang = new TsmlFormLangRes(&window);
  QCOMPARE(formLang->form(), &window);
  QCOMPARE(formLang->parent(), &window);
}

void TestLangRes::messagesKeepPreviousValueWhenAbsent() {
  writeLanguageFile(m_dir.filePath(QStringLiteral("en.ini")),
                    "Str1=Version\nStr12=Source file\nStr13=<  padded  >\nStr90=Last\n");
  writeLanguageFile(m_dir.filePath(QStringLiteral("xx.ini")),
                    "Str1=Fassung\nStr13=<>\nStr90=\nStr91=too far\n");
  QWidget window;
  window.setObjectName(QStringLiteral("FormMain"));
  auto* messages = new TsmlMsgLangRes(&window);
  messages->setLangFolder(m_dir.path());
  messages->setAutoCreateMode(false);
  // The list holds 91 entries, Str0 to Str90. Str90 is therefore the last one a file can fill, and
  // Str91 in xx.ini must not make the list grow.
  messages->setMsgList(TsmlMsgLangRes::mainWindowMessageList());
  messages->setLangFileName(QStringLiteral("en.ini"));
  messages->setActive(true);
  QCOMPARE(messages->MsgList().size(), 91);
  QCOMPARE(messages->GetResString(1), QStringLiteral("Version"));
  QCOMPARE(messages->GetResString(12), QStringLiteral("Source file"));
  QCOMPARE(messages->GetResString(13), QStringLiteral("  padded  "));
  QCOMPARE(messages->GetResString(2), QString());

  // Values pile up across files: whatever xx.ini does not supply keeps the text loaded from
  // en.ini, not the built-in default. The checks below depend on en.ini having been loaded first.
  messages->setLangFileName(QStringLiteral("xx.ini"));
  QCOMPARE(messages->GetResString(1), QStringLiteral("Fassung"));
  QCOMPARE(messages->GetResString(12), QStringLiteral("Source file"));  // Str12 missing
  QCOMPARE(messages->GetResString(13), QStringLiteral("  padded  "));   // "<>" counts as absent
  QCOMPARE(messages->GetResString(90), QStringLiteral("Last"));         // empty counts as absent
  QCOMPARE(messages->MsgList().size(), 91);
}

void TestLangRes::messagesAutoCreateTheirDefaults() {
  const QString path = m_dir.filePath(QStringLiteral("messages.ini"));
  QFile::remove(path);
  QWidget window;
  window.setObjectName(QStringLiteral("FormMain"));
  auto* messages = new TsmlMsgLangRes(&window);
  messages->setLangFolder(m_dir.path());
  messages->setIgnoreEmptyString(true);
  // Str0 has an empty default and is skipped because empty strings are ignored, so Str1 is the
  // only key created. The blanks around "Standard" belong to the value, and the brackets preserve
  // them in the file.
  messages->setMsgList({QStringLiteral("Str0="), QStringLiteral("Str1= Standard ")});
  messages->setLangFileName(QStringLiteral("messages.ini"));
  messages->setActive(true);
  IniFile ini(path);
  QCOMPARE(ini.keys(QStringLiteral("FormMain")), QStringList{QStringLiteral("Str1")});
  QCOMPARE(ini.readValue(QStringLiteral("FormMain"), QStringLiteral("Str1")),
           QStringLiteral("< Standard >"));
  QCOMPARE(messages->GetResString(1), QStringLiteral(" Standard "));
}

void TestLangRes::resStringByNameAndNumber_data() {
  QTest::addColumn<int>("id");
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("expected");
  // The word null is an ordinary text here and comes back unchanged.
  QTest::newRow("first") << 0 << "Str0"
                         << "null";
  // Only the first equals sign separates name and value, so "Str1=a=b" gives "a=b". The lower-case
  // str1 shows that lookup by name ignores case, unlike the ignore list for controls.
  QTest::newRow("value with equals") << 1 << "str1"
                                     << "a=b";
  QTest::newRow("item without equals") << 2 << "Plain"
                                       << "";
  QTest::newRow("negative") << -1 << ""
                            << "";
  // The list has three entries, so 3 is the first number outside it. Numbers out of range on
  // either side, and names not found, give an empty string rather than an error.
  QTest::newRow("one past the end") << 3 << "Str3"
                                    << "";
  QTest::newRow("far out") << 1000000 << "Str1000000"
                           << "";
}

void TestLangRes::resStringByNameAndNumber() {
  QFETCH(int, id);
  QFETCH(QString, name);
  QFETCH(QString, expected);
  QObject owner;
  // Declared after its owner, so it is destroyed first and leaves the owner's child list; in the
  // reverse order the owner would try to delete a stack object. Lookups work on the list alone,
  // without activation.
  TsmlMsgLangRes messages(&owner);
  messages.setMsgList(
      {QStringLiteral("Str0=null"), QStringLiteral("Str1=a=b"), QStringLiteral("Plain")});
  QCOMPARE(messages.GetResString(id), expected);
  QCOMPARE(messages.GetResString(name), expected);
}

// Supplies main() with the application object that widgets and applicationDirPath() need. The moc
// include must follow because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestLangRes)
#include "test_langres.moc"
