/*
 * Shortens a dotted version for display by reading up to four numbers and joining the last three
 * without separators.
 */
#include "support/VersionText.h"

#include <QStringList>

namespace tessaly::app {

QString VersionText(const QString& dotted) {
  const QStringList parts = dotted.split(QLatin1Char('.'));
  unsigned numbers[4] = {0, 0, 0, 0};
  // Parts beyond the fourth are ignored.
  for (int i = 0; i < 4 && i < parts.size(); ++i) {
    bool ok = false;
    const unsigned value = parts[i].trimmed().toUInt(&ok);
    // The version resource holds 16-bit words.
    numbers[i] = ok && value <= 0xFFFF ? value : 0;
  }
  return QString::number(numbers[0]) + QLatin1Char('.') + QString::number(numbers[1]) +
         QString::number(numbers[2]) + QString::number(numbers[3]);
}

QString ProgramVersionText() { return VersionText(QStringLiteral(TESSALY_VERSION)); }

}  // namespace tessaly::app
