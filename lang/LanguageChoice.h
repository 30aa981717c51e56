// Which language file the program uses: the start language, the language menu's
// entries, and resolving a chosen code to a file beside the program.
//
//   LanguageChoice choice;                               // files beside the program
//   QString code = choice.startLanguage(settings.language());
//   LanguageChoice::Resolution r = choice.resolve(code);
//   if (r.outcome == LanguageChoice::Outcome::NoLanguageFiles) {
//     show LanguageChoice::missingFilesText() with caption "Tessaly"; end the program
//   }
//   settings.setLanguage(r.code); formLang->setLangFileName(r.fileName); ...
//   menu: for (const QString& caption : choice.menuEntries()) add caption;
//   on a click: resolve(LanguageChoice::codeFromMenuCaption(action->text()))
#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

class LanguageChoice {
 public:
  enum class Outcome {
    Found,             // the code's own file exists
    FellBackToGerman,  // no file for the code; "de" is used
    NoLanguageFiles,   // neither the code's file nor de.ini exists
  };

  struct Resolution {
    Outcome outcome = Outcome::NoLanguageFiles;
    QString code;      // lower-case code in use ("de" after a fallback); empty when none
    QString fileName;  // code + ".ini"; empty when none
  };

  // The most *.ini files the menu lists.
  static constexpr int MaxMenuEntries = 100;

  // folder: where the language files are; the program's folder when empty.
  explicit LanguageChoice(QString folder = QString());

  const QString& folder() const { return m_folder; }

  // The language at start: the stored code when it is usable (two lower-case ASCII
  // letters naming an existing file), else the system default.
  QString startLanguage(const QString& storedCode) const;
  QString startLanguage(const QString& storedCode, QLocale::Language systemLanguage) const;

  // "de" on a German system, else "en".
  static QString systemDefaultLanguage(QLocale::Language systemLanguage);

  // Exactly two lower-case ASCII letters with a <code>.ini file beside the program.
  bool isUsableStoredCode(const QString& code) const;

  // One caption per *.ini file (directories excluded), in directory order: the first
  // two characters of the file name in upper case. Not deduplicated; at most
  // MaxMenuEntries.
  QStringList menuEntries() const;

  // Lower-cases the code; a code that is not two ASCII letters or has no file falls
  // back to "de"; without de.ini the outcome is NoLanguageFiles.
  Resolution resolve(const QString& code) const;

  // A menu caption without the "&" accelerator marks.
  static QString codeFromMenuCaption(const QString& caption);

  // The text of the warning shown before the program ends when no language file exists.
  static QString missingFilesText();

 private:
  bool hasFile(const QString& code) const;

  QString m_folder;
};
