#include "update/UpdateInfo.h"

#include <QStringList>
#include <algorithm>

namespace {

const QString kBlockMarker = QStringLiteral("[data full]");
constexpr int kVersionKeyLength = 8;  // e.g. "Version="
constexpr int kSizeKeyLength = 5;     // e.g. "Size="

// Bounds that keep a hostile version text from costing anything.
constexpr int kMaxVersionLength = 64;
constexpr int kMaxVersionParts = 8;
constexpr int kMaxDigitsPerPart = 9;  // always fits in 32 bits

// The complete lines of a description: each one ended by a line feed, without carriage
// returns. What follows the last line feed is not a complete line.
QStringList completeLines(const QByteArray &description) {
  QString text = QString::fromUtf8(description);
  text.remove(QLatin1Char('\r'));
  QStringList lines = text.split(QLatin1Char('\n'));
  lines.removeLast();  // the unterminated rest, possibly empty
  return lines;
}

}  // namespace

TUpdateInfo ParseUpdateInfo(const QString &thisVersion, const QByteArray &description) {
  TUpdateInfo info;
  info.ThisVersion = thisVersion;
  info.NetVersion = thisVersion;
  info.NetVersionSize = QStringLiteral("0");

  const QStringList lines = completeLines(description);
  if (lines.size() <= 2) return info;
  for (qsizetype n = 0; n < lines.size(); ++n) {
    if (!lines[n].contains(kBlockMarker)) continue;
    if (n + 2 >= lines.size()) return info;  // the block ends the file
    info.NetVersion = lines[n + 1].mid(kVersionKeyLength).trimmed();
    info.NetVersionSize = lines[n + 2].mid(kSizeKeyLength).trimmed();
    return info;
  }
  return info;
}

std::optional<QList<quint32>> parseVersionNumbers(const QString &version) {
  if (version.isEmpty() || version.size() > kMaxVersionLength) return std::nullopt;
  const QStringList parts = version.split(QLatin1Char('.'));
  if (parts.size() > kMaxVersionParts) return std::nullopt;
  QList<quint32> numbers;
  for (const QString &part : parts) {
    if (part.isEmpty() || part.size() > kMaxDigitsPerPart) return std::nullopt;
    quint32 value = 0;
    for (const QChar c : part) {
      // Only ASCII digits: QChar::isDigit would also take other scripts' digits.
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
      value = value * 10 + static_cast<quint32>(c.unicode() - u'0');
    }
    numbers.append(value);
  }
  return numbers;
}

std::optional<int> compareVersions(const QString &left, const QString &right) {
  const auto a = parseVersionNumbers(left);
  const auto b = parseVersionNumbers(right);
  if (!a || !b) return std::nullopt;
  const qsizetype count = std::max(a->size(), b->size());
  for (qsizetype i = 0; i < count; ++i) {
    const quint32 x = i < a->size() ? a->at(i) : 0;
    const quint32 y = i < b->size() ? b->at(i) : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool isNewerVersion(const QString &announced, const QString &running) {
  const auto order = compareVersions(announced, running);
  return order && *order > 0;
}
