/*
 * Keeps run-time texts as named child objects whose "Caption" property holds the wording.
 * LanguageText reads that property on each call and searches direct children only, so a text must
 * be added to the same object it is later read from.
 */
#include "workflows/LanguageText.h"

#include <QObject>
#include <QVariant>

namespace tessaly::app {

void AddLanguageText(QObject& window, const QString& name, const QString& builtIn) {
  auto* text = new QObject(&window);
  text->setObjectName(name);
  text->setProperty("Caption", builtIn);
}

void AddLanguageTexts(QObject& window, std::span<const LanguageTextDefault> texts) {
  for (const LanguageTextDefault& text : texts)
    AddLanguageText(window, QString::fromLatin1(text.Name), QString::fromUtf8(text.BuiltIn));
}

QString LanguageText(const QObject& window, const QString& name) {
  const QObject* text = window.findChild<QObject*>(name, Qt::FindDirectChildrenOnly);
  return text ? text->property("Caption").toString() : QString();
}

}  // namespace tessaly::app
