/*
 * Keeps run-time texts as named child objects of the window and finds them again by name.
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

QString LanguageText(const QObject& window, const QString& name) {
  // Direct children only, so a same-named object deeper in the window never matches.
  const QObject* text = window.findChild<QObject*>(name, Qt::FindDirectChildrenOnly);
  return text ? text->property("Caption").toString() : QString();
}

}  // namespace tessaly::app
