#include "dialogs/FileDialogRequest.h"

#include <QStringList>

namespace tessaly::app {

QString QtNameFilters(const QString& filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    // Qt reads brackets in a description as the start of the pattern list.
    QString description = parts[i];
    description.remove(QLatin1Char('(')).remove(QLatin1Char(')'));
    filters << description.trimmed() + QStringLiteral(" (") + patterns.simplified() +
                   QLatin1Char(')');
  }
  return filters.join(QStringLiteral(";;"));
}

}  // namespace tessaly::app
