// Texts a part of the window needs only at run time (a composed line, a question), kept in
// the language files like the controls' texts: each is a named, invisible object of the
// window with a "Caption" property, so the key "<name>_Caption" sets it when a language
// is applied, and the built-in German text stays when the file lacks the key.
#pragma once

#include <QString>
#include <span>

class QObject;

namespace tessaly::app {

// Adds the text object `name` with its built-in text as a child of `window`.
void AddLanguageText(QObject& window, const QString& name, const QString& builtIn);

// One text of a part of the window: its name and its built-in German text.
struct LanguageTextDefault {
  const char* Name;
  const char* BuiltIn;  // UTF-8
};
// AddLanguageText for each text of a part's table.
void AddLanguageTexts(QObject& window, std::span<const LanguageTextDefault> texts);

// The current text of `name`; empty when no such object exists.
QString LanguageText(const QObject& window, const QString& name);

}  // namespace tessaly::app
