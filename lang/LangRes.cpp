#include "lang/LangRes.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDockWidget>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QWidget>
#include <functional>
#include <stdexcept>

#include "lang/DataFolder.h"
#include "lang/IniFile.h"

namespace {

// The most items of one list, column set or tree a pass looks at.
constexpr int MaxItems = 10000;

// For "List_SubItem" and 2 this gives "List_SubItem[2]". A key with two indexes comes from calling
// it again on the lengthened base.
QString indexed(const QString& base, int i) {
  return base + QLatin1Char('[') + QString::number(i) + QLatin1Char(']');
}

// A dynamic property of that name holding a value of that type, or none.
bool hasDynamicProperty(const QObject* object, const QString& name, QMetaType::Type type) {
  QByteArray propertyName = name.toUtf8();
  // property() also finds properties declared by the class, so the list of dynamic names is asked
  // first; otherwise a built-in property of the same name would pass.
  if (!object->dynamicPropertyNames().contains(propertyName)) return false;
  return object->property(propertyName.constData()).typeId() == type;
}

// The Qt property that holds the text a key form names, or an empty name when the
// object has no such text. The table is in LangRes.h.
QByteArray textPropertyFor(const QObject* object, const QString& form, bool isOwner) {
  if (form == QLatin1String("Caption")) {
    // The owner test stands before the class tests, so a window gets its title set whatever widget
    // class it has.
    if (isOwner || qobject_cast<const QDockWidget*>(object)) return "windowTitle";
    if (qobject_cast<const QLabel*>(object) || qobject_cast<const QAbstractButton*>(object))
      return "text";
    if (qobject_cast<const QGroupBox*>(object) || qobject_cast<const QMenu*>(object))
      return "title";
  } else if (form == QLatin1String("Text")) {
    if (qobject_cast<const QLineEdit*>(object)) return "text";
    if (qobject_cast<const QTextEdit*>(object) || qobject_cast<const QPlainTextEdit*>(object))
      return "plainText";
  } else if (form == QLatin1String("Hint")) {
    if (object->isWidgetType()) return "toolTip";
  } else if (form == QLatin1String("TextHint")) {
    if (qobject_cast<const QLineEdit*>(object) || qobject_cast<const QTextEdit*>(object) ||
        qobject_cast<const QPlainTextEdit*>(object) || qobject_cast<const QComboBox*>(object))
      return "placeholderText";
  } else if (form == QLatin1String("Title")) {
    if (qobject_cast<const QDialog*>(object)) return "windowTitle";
  }
  // Known forms arrive here too when the object's class did not match, such as "Title" on a plain
  // QObject. The form itself is then the property name, letter case included.
  if (hasDynamicProperty(object, form, QMetaType::QString)) return form.toUtf8();
  return QByteArray();
}

// The items of a string-list key form, or none when the object has no such list.
std::optional<QStringList> readStrings(const QObject* object, const QString& form) {
  QStringList items;
  if (form == QLatin1String("Items")) {
    if (auto* combo = qobject_cast<const QComboBox*>(object)) {
      for (int i = 0; i < combo->count() && i < MaxItems; ++i) items.append(combo->itemText(i));
      return items;
    }
    if (auto* list = qobject_cast<const QListWidget*>(object)) {
      for (int i = 0; i < list->count() && i < MaxItems; ++i) items.append(list->item(i)->text());
      return items;
    }
  } else if (form == QLatin1String("Tabs")) {
    if (auto* tabs = qobject_cast<const QTabWidget*>(object)) {
      for (int i = 0; i < tabs->count() && i < MaxItems; ++i) items.append(tabs->tabText(i));
      return items;
    }
    if (auto* bar = qobject_cast<const QTabBar*>(object)) {
      for (int i = 0; i < bar->count() && i < MaxItems; ++i) items.append(bar->tabText(i));
      return items;
    }
  }
  if (hasDynamicProperty(object, form, QMetaType::QStringList)) {
    items = object->property(form.toUtf8().constData()).toStringList();
    // Only this copy is cut. The property keeps its items past the limit, because setStringItem
    // reads the full list again before it writes.
    if (items.size() > MaxItems) items.resize(MaxItems);
    return items;
  }
  // None means that the object has no list of this form, while a combo box without items gives an
  // empty list.
  return std::nullopt;
}

// The class tests must stay in step with readStrings, since i is an index into the list that
// function returned. The widget branches use i unchecked, so it has to lie in that range.
void setStringItem(QObject* object, const QString& form, int i, const QString& text) {
  if (form == QLatin1String("Items")) {
    if (auto* combo = qobject_cast<QComboBox*>(object)) return combo->setItemText(i, text);
    if (auto* list = qobject_cast<QListWidget*>(object)) return list->item(i)->setText(text);
  } else if (form == QLatin1String("Tabs")) {
    if (auto* tabs = qobject_cast<QTabWidget*>(object)) return tabs->setTabText(i, text);
    if (auto* bar = qobject_cast<QTabBar*>(object)) return bar->setTabText(i, text);
  }
  QByteArray propertyName = form.toUtf8();
  // A list property can only be replaced as a whole. Reading it afresh for each item keeps the
  // items already translated in this pass; writing back the caller's earlier copy would undo them.
  QStringList items = object->property(propertyName.constData()).toStringList();
  if (i < items.size()) {
    items[i] = text;
    object->setProperty(propertyName.constData(), items);
  }
}

// Skipping an object does not skip its children: ApplyLanguage walks a flat list of descendants,
// so a named label inside an unnamed panel is still translated. Names in ignoreControls must match
// in letter case.
bool isSkipped(const QObject* object, const QStringList& ignoreControls) {
  const QString name = object->objectName();
  if (name.isEmpty() || name.startsWith(QLatin1String("qt_"))) return true;
  if (qobject_cast<const TsmlLangRes*>(object) || qobject_cast<const QTimer*>(object) ||
      qobject_cast<const QAction*>(object))
    return true;
  return ignoreControls.contains(name, Qt::CaseSensitive);
}

}  // namespace

// ---- TsmlLangRes -------------------------------------------------------------------

QObject* TsmlLangRes::checkedOwner(QObject* owner) {
  bool isForm = owner && owner->isWidgetType() && static_cast<QWidget*>(owner)->isWindow();
  bool isDataModule = owner && !owner->isWidgetType();
  if (!isForm && !isDataModule)
    throw std::invalid_argument("Owner must be a Form or a DataModule!");
  return owner;
}

TsmlLangRes::TsmlLangRes(QObject* owner)
    : QObject(checkedOwner(owner)), m_Folder(programDataFolder()) {
  if (owner->isWidgetType())
    m_Form = static_cast<QWidget*>(owner);
  else
    m_DataModule = owner;
  m_FileName = m_Folder + QStringLiteral("/DefLang.ini");
}

TsmlLangRes::~TsmlLangRes() = default;

// Switching on starts a pass at once, even when the component was active already. Switching off
// leaves the texts as they are.
void TsmlLangRes::setActive(bool active) {
  m_Active = active;
  UpdateLangRes();
}

QString TsmlLangRes::LangFileName() const { return QFileInfo(m_FileName).fileName(); }

void TsmlLangRes::setLangFileName(const QString& fileName) {
  // With the folder "/app", the name "../x/en.ini" is stored as "/app/en.ini".
  m_FileName = m_Folder + QLatin1Char('/') + QFileInfo(fileName).fileName();
  UpdateLangRes();
}

void TsmlLangRes::setIgnoreEmptyString(bool ignore) {
  m_IgnoreEmptyString = ignore;
  UpdateLangRes();
}

void TsmlLangRes::setAutoCreateMode(bool autoCreate) {
  m_AutoCreateMode = autoCreate;
  UpdateLangRes();
}

void TsmlLangRes::setLangFolder(const QString& folder) {
  // m_FileName holds folder and name in one string, so the name has to be taken from the old path
  // before that is rebuilt: "/a/en.ini" with the new folder "/b" becomes "/b/en.ini".
  const QString fileName = LangFileName();
  m_Folder = folder;
  m_FileName = m_Folder + QLatin1Char('/') + fileName;
  UpdateLangRes();
}

void TsmlLangRes::UpdateLangRes() {
  if (m_Active) ApplySection(IniFile(m_FileName).readSection(sectionName()));
}

void TsmlLangRes::ApplySection(const QHash<QString, QString>& section) {
  m_Section = section;
  ApplyLanguage();
  m_Section.clear();
}

// Read from the parent at each call, so renaming the owner makes later passes use another section.
QString TsmlLangRes::sectionName() const { return parent() ? parent()->objectName() : QString(); }

std::optional<QString> TsmlLangRes::readText(const QString& key) const {
  const QString raw = m_Section.value(key.toCaseFolded());
  if (raw.isEmpty()) return std::nullopt;
  return IniFile::DecodeValue(raw);
}

// Callers come here only after readText gave none, so a value present in the file is not
// overwritten. The result of the write is not looked at, and a pass goes on when the file cannot
// be written.
void TsmlLangRes::autoCreate(const QString& key, const QString& currentText) const {
  if (!m_AutoCreateMode) return;
  if (currentText.isEmpty() && m_IgnoreEmptyString) return;
  // The brackets keep outer blanks through the trimming on reading: "OK " is stored as "<OK >" and
  // comes back unchanged.
  IniFile(m_FileName).writeValue(sectionName(), key, IniFile::EncodeValue(currentText));
}

// ---- TsmlFormLangRes ---------------------------------------------------------------

TsmlFormLangRes::TsmlFormLangRes(QObject* owner) : TsmlLangRes(owner) {}

TsmlFormLangRes::~TsmlFormLangRes() = default;

// Names are compared with the key forms in exact letter case: "caption" does not mean "Caption"
// and would only find a dynamic property called "caption".
void TsmlFormLangRes::setStringProperties(const QStringList& names) {
  m_Properties = names;
  UpdateLangRes();
}

void TsmlFormLangRes::setStringsProperties(const QStringList& names) {
  m_StrsProperties = names;
  UpdateLangRes();
}

void TsmlFormLangRes::setIgnoreControls(const QStringList& names) {
  m_IgnoreControls = names;
  UpdateLangRes();
}

void TsmlFormLangRes::setIgnoreFormCaption(bool ignore) {
  m_IgnoreFormCaption = ignore;
  UpdateLangRes();
}

void TsmlFormLangRes::setIncludeListViewItems(bool include) {
  m_IncludeListViewItems = include;
  UpdateLangRes();
}

void TsmlFormLangRes::setIncludeTreeViewItems(bool include) {
  m_IncludeTreeViewItems = include;
  UpdateLangRes();
}

void TsmlFormLangRes::ApplyLanguage() {
  QWidget* owner = form();
  if (!owner || owner->objectName().isEmpty()) return;

  const QString ownerName = owner->objectName();
  for (const QString& property : std::as_const(m_Properties)) {
    if (m_IgnoreFormCaption && property == QLatin1String("Caption")) continue;
    TranslateProperty(owner, ownerName, property, true);
  }
  for (const QString& property : std::as_const(m_StrsProperties))
    TranslateStringsProperty(owner, ownerName, property);

  // Depth-first in child order: the order in which the window created its parts.
  // Setting a text may delete internal objects (a text document's frames), so each
  // object is held by a guarded pointer and skipped once it is gone.
  QList<QPointer<QObject>> descendants;
  const QList<QObject*> found = owner->findChildren<QObject*>();
  for (qsizetype i = 0; i < found.size() && i < MaxObjects; ++i) descendants.append(found[i]);
  for (const QPointer<QObject>& object : std::as_const(descendants)) {
    if (!object || isSkipped(object, m_IgnoreControls)) continue;
    translateObject(object, object->objectName(), false);
  }
}

void TsmlFormLangRes::translateObject(QObject* object, const QString& name, bool isOwner) {
  // QTableWidget derives from QTableView, so it must be tested first; otherwise it would get the
  // "_ColumnsCaption" keys of a grid. Tables, headers and grids return without the property loops,
  // so keys such as "Name_Hint" have no effect on them.
  if (qobject_cast<QTableWidget*>(object)) {
    TranslateListColumns(object, name);
    if (m_IncludeListViewItems) TranslateListItems(object, name);
    return;
  }
  // Without the switch a tree falls through to the property loops below and can still get its
  // "Name_Hint" text.
  if (qobject_cast<QTreeWidget*>(object) && m_IncludeTreeViewItems) {
    TranslateTreeNodes(object, name);
    return;
  }
  if (qobject_cast<QHeaderView*>(object)) {
    TranslateHeaderSections(object, name);
    return;
  }
  if (qobject_cast<QTableView*>(object)) {
    TranslateGridColumns(object, name);
    return;
  }
  for (const QString& property : std::as_const(m_Properties))
    TranslateProperty(object, name, property, isOwner);
  for (const QString& property : std::as_const(m_StrsProperties))
    TranslateStringsProperty(object, name, property);
}

void TsmlFormLangRes::TranslateProperty(QObject* object, const QString& name,
                                        const QString& property, bool isOwner) {
  const QByteArray qtProperty = textPropertyFor(object, property, isOwner);
  // No such text on this object, so no key is read and, above all, none is created in the file.
  if (qtProperty.isEmpty()) return;
  const QString key = name + QLatin1Char('_') + property;
  if (std::optional<QString> text = readText(key))
    object->setProperty(qtProperty.constData(), *text);
  else
    autoCreate(key, object->property(qtProperty.constData()).toString());
}

void TsmlFormLangRes::TranslateStringsProperty(QObject* object, const QString& name,
                                               const QString& property) {
  // The list fixes both the number of keys and the texts autoCreate may write. A combo box with 3
  // items reads "Name_Items[0]" to "[2]"; further entries in the file add no items.
  std::optional<QStringList> items = readStrings(object, property);
  if (!items) return;
  const QString base = name + QLatin1Char('_') + property;
  for (int i = 0; i < items->size(); ++i) {
    const QString key = indexed(base, i);
    if (std::optional<QString> text = readText(key))
      setStringItem(object, property, i, *text);
    else
      autoCreate(key, items->at(i));
  }
}

void TsmlFormLangRes::TranslateListColumns(QObject* object, const QString& name) {
  auto* table = qobject_cast<QTableWidget*>(object);
  const QString base = name + QStringLiteral("_ColumnCaption");
  for (int i = 0; i < table->columnCount() && i < MaxItems; ++i) {
    const QString key = indexed(base, i);
    QTableWidgetItem* header = table->horizontalHeaderItem(i);
    if (std::optional<QString> text = readText(key)) {
      // A column may have no header item, in which case the table shows its number. An item is
      // made only when the file has a text for it.
      if (!header) {
        header = new QTableWidgetItem;
        table->setHorizontalHeaderItem(i, header);  // the table owns it
      }
      header->setText(*text);
    } else {
      autoCreate(key, header ? header->text() : QString());
    }
  }
}

void TsmlFormLangRes::TranslateListItems(QObject* object, const QString& name) {
  auto* table = qobject_cast<QTableWidget*>(object);
  for (int row = 0; row < table->rowCount() && row < MaxItems; ++row) {
    for (int column = 0; column < table->columnCount() && column < MaxItems; ++column) {
      QTableWidgetItem* item = table->item(row, column);
      if (!item) continue;
      const QString key =
          column == 0
              ? indexed(name + QStringLiteral("_ItemCaption"), row)
              : indexed(indexed(name + QStringLiteral("_SubItem"), row) + QStringLiteral("Caption"),
                        column - 1);
      if (std::optional<QString> text = readText(key))
        item->setText(*text);
      else
        autoCreate(key, item->text());
    }
  }
}

void TsmlFormLangRes::TranslateTreeNodes(QObject* object, const QString& name) {
  auto* tree = qobject_cast<QTreeWidget*>(object);
  const QString base = name + QStringLiteral("_ItemText");
  int i = 0;
  // i runs through the whole tree and does not restart per level: a root with one child followed
  // by a second root gives 0, 1 and 2. Inserting a node shifts the keys of all nodes after it.
  for (QTreeWidgetItemIterator it(tree); *it && i < MaxItems; ++it, ++i) {
    const QString key = indexed(base, i);
    if (std::optional<QString> text = readText(key))
      (*it)->setText(0, *text);
    else
      autoCreate(key, (*it)->text(0));
  }
}

namespace {

// Header texts of a model, as header controls and grids show them.
void translateHeaderTexts(QAbstractItemModel* model, Qt::Orientation orientation, int count,
                          const QString& base,
                          const std::function<std::optional<QString>(const QString&)>& read,
                          const std::function<void(const QString&, const QString&)>& create) {
  // Readers and writers are passed in as functions because readText and autoCreate are protected
  // members. The texts belong to the model, so other views on the same model show them too, and a
  // model that does not accept setHeaderData keeps its own.
  if (!model) return;
  for (int i = 0; i < count && i < MaxItems; ++i) {
    const QString key = indexed(base, i);
    if (std::optional<QString> text = read(key))
      model->setHeaderData(i, orientation, *text, Qt::DisplayRole);
    else
      create(key, model->headerData(i, orientation, Qt::DisplayRole).toString());
  }
}

}  // namespace

// Sections are numbered as in the model, so a column the user has dragged elsewhere keeps its key.
// The header's orientation decides whether columns or rows are meant.
void TsmlFormLangRes::TranslateHeaderSections(QObject* object, const QString& name) {
  auto* header = qobject_cast<QHeaderView*>(object);
  translateHeaderTexts(
      header->model(), header->orientation(), header->count(),
      name + QStringLiteral("_SectionsText"), [this](const QString& key) { return readText(key); },
      [this](const QString& key, const QString& text) { autoCreate(key, text); });
}

void TsmlFormLangRes::TranslateGridColumns(QObject* object, const QString& name) {
  auto* grid = qobject_cast<QTableView*>(object);
  // A grid may have no model yet. The column count is worked out before translateHeaderTexts makes
  // its own null test, so it needs one here.
  QAbstractItemModel* model = grid->model();
  translateHeaderTexts(
      model, Qt::Horizontal, model ? model->columnCount() : 0,
      name + QStringLiteral("_ColumnsCaption"),
      [this](const QString& key) { return readText(key); },
      [this](const QString& key, const QString& text) { autoCreate(key, text); });
}

// ---- TsmlMsgLangRes ----------------------------------------------------------------

TsmlMsgLangRes::TsmlMsgLangRes(QObject* owner) : TsmlLangRes(owner) {}

void TsmlMsgLangRes::setMsgList(const QStringList& items) {
  m_MsgList = items.mid(0, MaxMessages);
  // A list set while ApplyLanguage is running is stored without starting a second pass inside the
  // first.
  if (!m_bSelfModify) UpdateLangRes();
}

QString TsmlMsgLangRes::GetResString(const QString& strName) const {
  for (const QString& item : m_MsgList) {
    qsizetype equals = item.indexOf(QLatin1Char('='));
    // An item without "=" is passed over; the first matching item wins. Splitting at the first "="
    // keeps later ones in the text: "Str1=a=b" gives "a=b".
    if (equals >= 0 && item.left(equals).compare(strName, Qt::CaseInsensitive) == 0)
      return item.mid(equals + 1);
  }
  return QString();
}

// nID is the position in the list, not the number in the name. The two agree only while the list
// is ordered like mainWindowMessageList.
QString TsmlMsgLangRes::GetResString(int nID) const {
  if (nID < 0 || nID >= m_MsgList.size()) return QString();
  const QString& item = m_MsgList[nID];
  qsizetype equals = item.indexOf(QLatin1Char('='));
  return equals < 0 ? QString() : item.mid(equals + 1);
}

QStringList TsmlMsgLangRes::mainWindowMessageList() {
  QStringList items;
  // The upper bound is included, which makes 91 items with "Str5=" at position 5, as lookup by
  // number needs.
  for (int i = 0; i <= 90; ++i) items.append(QStringLiteral("Str%1=").arg(i));
  return items;
}

void TsmlMsgLangRes::ApplyLanguage() {
  if (sectionName().isEmpty()) return;
  m_bSelfModify = true;
  // Items are changed in place, so order and positions stay the same for GetResString(int). Lists
  // handed out earlier by MsgList are separate copies and do not change.
  for (QString& item : m_MsgList) {
    qsizetype equals = item.indexOf(QLatin1Char('='));
    if (equals <= 0) continue;
    const QString name = item.left(equals);
    const QString value = ReadEntry(name, item.mid(equals + 1));
    // A value of "<>" also decodes to empty and so leaves the old message standing, unlike in a
    // window, where it clears the text.
    if (!value.isEmpty()) item = name + QLatin1Char('=') + value;
  }
  m_bSelfModify = false;
}

// Despite its name, defaultValue is not returned: it is the item's current text and serves only as
// what autoCreate may write. The empty result tells ApplyLanguage to leave the item alone.
QString TsmlMsgLangRes::ReadEntry(const QString& name, const QString& defaultValue) const {
  if (std::optional<QString> text = readText(name)) return *text;
  autoCreate(name, defaultValue);
  return QString();
}
