// Translation components: they set the texts of a window's widgets, and a list of
// program messages, from a language file (see IniFile.h for the format).
//
// All keys stand in one section named after the owner's objectName ("FormMain").
//
//   auto* formLang = new TsmlFormLangRes(this);            // this: the window
//   formLang->setStringProperties({"Caption", "Text", "Hint", "HeaderCaption",
//                                  "Filter", "Title", "TextHint"});
//   formLang->setStringsProperties({"Tabs", "Items", "CustomButtons"});
//   formLang->setIgnoreFormCaption(true);
//   formLang->setIgnoreEmptyString(true);
//   formLang->setAutoCreateMode(false);
//   formLang->setIgnoreControls({"RzLabelUpdateInfo"});
//   formLang->setActive(true);
//   formLang->setLangFileName("en.ini");                   // applies en.ini beside the program
//
// Every setter applies the file again when the component is active. Each pass reads
// the file once (its owner's section); a write opens and closes it. A caller that
// applies several components from one file reads the section itself and hands it to
// each (ApplySection), so the file is opened once for all of them.
//
// Key forms and the Qt properties they map to (object = the owner window or one of its
// named descendants, walked depth-first in child order; names starting with "qt_",
// unnamed objects, QTimer, QAction and the translation components are skipped):
//
//   Name_Caption         window itself: windowTitle; QLabel, QAbstractButton: text;
//                        QGroupBox, QMenu: title; QDockWidget: windowTitle
//   Name_Text            QLineEdit: text; QTextEdit, QPlainTextEdit: plainText
//   Name_Hint            any QWidget: toolTip
//   Name_TextHint        QLineEdit, QTextEdit, QPlainTextEdit, QComboBox: placeholderText
//   Name_Title           QDialog: windowTitle
//   Name_Items[i]        QComboBox item text i; QListWidget item text i
//   Name_Tabs[i]         QTabWidget, QTabBar: tab text i
//   Name_<Prop>          otherwise, for any property name listed: a dynamic string
//                        property of that name (e.g. "Filter" on a QObject named like
//                        OpenDialogPDF, "Title", "HeaderCaption", "Caption")
//   Name_<Prop>[i]       otherwise, a dynamic QStringList property of that name
//                        (e.g. "CustomButtons" on a task dialog)
//   Name_ColumnCaption[i]          QTableWidget (list view): horizontal header item i
//   Name_ItemCaption[i]            QTableWidget, with IncludeListViewItems: item (i, 0)
//   Name_SubItem[i]Caption[j]      QTableWidget, with IncludeListViewItems: item (i, j+1)
//   Name_ItemText[i]               QTreeWidget, with IncludeTreeViewItems: text of node i
//                                  (column 0, depth-first node order)
//   Name_SectionsText[i]           QHeaderView: header section i of its model
//   Name_ColumnsCaption[i]         other QTableView (data grid): horizontal header i
//   Str<i>                         message i of TsmlMsgLangRes
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

class IniFile;

// The common part: file name and switches. The owner is a window (a QWidget that is a
// window) or any QObject that is not a widget (the "data module" case); any other
// owner, or none, throws std::invalid_argument("Owner must be a Form or a DataModule!").
// The component becomes a child of its owner, so the owner deletes it.
class TsmlLangRes : public QObject {
  Q_OBJECT

 public:
  explicit TsmlLangRes(QObject* owner);
  ~TsmlLangRes() override;

  bool Active() const { return m_Active; }
  void setActive(bool active);

  // The file name only; setLangFileName stores langFolder() + the name (any folder part
  // of the given name is dropped, so a name cannot point elsewhere).
  QString LangFileName() const;
  void setLangFileName(const QString& fileName);
  const QString& langFilePath() const { return m_FileName; }

  bool IgnoreEmptyString() const { return m_IgnoreEmptyString; }
  void setIgnoreEmptyString(bool ignore);
  bool AutoCreateMode() const { return m_AutoCreateMode; }
  void setAutoCreateMode(bool autoCreate);

  // The folder the language files are in: the program's folder unless set (tests).
  // Changing it keeps the file name and applies again.
  QString langFolder() const { return m_Folder; }
  void setLangFolder(const QString& folder);

  // Applies the file when active.
  void UpdateLangRes();
  // Applies the values of the owner's section as IniFile::readSection gave them, active
  // or not (the file is not opened for reading).
  void ApplySection(const QHash<QString, QString>& section);

  // The owner, when it is a window / when it is a non-widget object.
  QWidget* form() const { return m_Form; }
  QObject* dataModule() const { return m_DataModule; }

 protected:
  virtual void ApplyLanguage() = 0;

  // The owner's objectName: the section of every key.
  QString sectionName() const;

  // The decoded value of a key; none when the key is missing or its value is empty
  // (a value of just "<>" gives an empty text, which is not none).
  std::optional<QString> readText(const QString& key) const;

  // Writes the current text enclosed in angle brackets when auto-create mode is on and
  // the text is not empty (or IgnoreEmptyString is off).
  void autoCreate(const QString& key, const QString& currentText) const;

 private:
  static QObject* checkedOwner(QObject* owner);

  bool m_Active = false;
  // The section being applied: read once per pass.
  QHash<QString, QString> m_Section;
  QString m_FileName;
  QString m_Folder;
  bool m_IgnoreEmptyString = false;
  bool m_AutoCreateMode = true;
  QWidget* m_Form = nullptr;
  QObject* m_DataModule = nullptr;
};

// Sets the texts of the owner window and its named descendants.
class TsmlFormLangRes : public TsmlLangRes {
  Q_OBJECT

 public:
  explicit TsmlFormLangRes(QObject* owner);
  ~TsmlFormLangRes() override;

  QStringList StringProperties() const { return m_Properties; }
  void setStringProperties(const QStringList& names);
  QStringList StringsProperties() const { return m_StrsProperties; }
  void setStringsProperties(const QStringList& names);
  QStringList IgnoreControls() const { return m_IgnoreControls; }
  void setIgnoreControls(const QStringList& names);
  bool IgnoreFormCaption() const { return m_IgnoreFormCaption; }
  void setIgnoreFormCaption(bool ignore);
  bool IncludeListViewItems() const { return m_IncludeListViewItems; }
  void setIncludeListViewItems(bool include);
  bool IncludeTreeViewItems() const { return m_IncludeTreeViewItems; }
  void setIncludeTreeViewItems(bool include);

  // The most objects one pass looks at, so that a runaway object tree stays bounded.
  static constexpr int MaxObjects = 20000;

 protected:
  void ApplyLanguage() override;

 private:
  void translateObject(QObject* object, const QString& name, bool isOwner);
  void TranslateProperty(QObject* object, const QString& name, const QString& property,
                         bool isOwner);
  void TranslateStringsProperty(QObject* object, const QString& name, const QString& property);
  void TranslateListColumns(QObject* object, const QString& name);
  void TranslateListItems(QObject* object, const QString& name);
  void TranslateTreeNodes(QObject* object, const QString& name);
  void TranslateHeaderSections(QObject* object, const QString& name);
  void TranslateGridColumns(QObject* object, const QString& name);

  QStringList m_Properties{QStringLiteral("Caption")};
  QStringList m_StrsProperties{QStringLiteral("Tabs"), QStringLiteral("Items")};
  QStringList m_IgnoreControls;
  bool m_IgnoreFormCaption = false;
  bool m_IncludeListViewItems = false;
  bool m_IncludeTreeViewItems = false;
};

// Holds the program messages as "name=value" items ("Str0=" .. "Str90=" on the main
// window). Applying a file replaces each value the file has; a key the file lacks (or
// holds empty) leaves the item's previous value, so a message missing from the newly
// chosen language keeps the previous language's text.
class TsmlMsgLangRes : public TsmlLangRes {
  Q_OBJECT

 public:
  explicit TsmlMsgLangRes(QObject* owner);

  QStringList MsgList() const { return m_MsgList; }
  // Replaces the list and applies the file when active.
  void setMsgList(const QStringList& items);

  // The value of the item named strName (letter case ignored); empty when none.
  QString GetResString(const QString& strName) const;
  // The text after the first "=" of item nID (from 0); empty when out of range.
  QString GetResString(int nID) const;

  // The main window's list: "Str0=" to "Str90=", all empty.
  static QStringList mainWindowMessageList();

  static constexpr int MaxMessages = 10000;

 protected:
  void ApplyLanguage() override;

 private:
  QString ReadEntry(const QString& name, const QString& defaultValue) const;

  QStringList m_MsgList;
  bool m_bSelfModify = false;
};
