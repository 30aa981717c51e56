// The update description the server publishes and how versions compare.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// The running version and what the server announced. `NetVersion` equals `ThisVersion`
// until a description announces another, so a missing or broken description announces
// nothing.
struct TUpdateInfo {
  QString ThisVersion;
  QString NetVersion;
  // The download size the server announces; kept for display, never trusted as a limit.
  QString NetVersionSize;
};

// Reads the "[data full]" block of an update description: the first line holding that
// marker, then a line whose text from its ninth character on is the version, then a line
// whose text from its sixth character on is the size. Lines end with line feeds; carriage
// returns are dropped and a last line without a line feed is ignored; blanks around the
// two values are trimmed. A description of
// two lines or fewer, or one whose block lacks its two lines, leaves the defaults.
TUpdateInfo ParseUpdateInfo(const QString &thisVersion, const QByteArray &description);

// The numbers of a version text of dotted decimal numbers ("2.013" gives 2, 13); empty
// when the text has another shape, is empty, or has absurdly many or long parts.
std::optional<QList<quint32>> parseVersionNumbers(const QString &version);

// Compares two versions number by number, a missing number counting as 0, so "2.10",
// "2.010" and "2.10.0" are equal and "3.0.1" is newer than "2.013". Answers -1, 0 or 1;
// no answer when either text is not a dotted number.
std::optional<int> compareVersions(const QString &left, const QString &right);

// True only when both texts are versions and `announced` is newer than `running`.
bool isNewerVersion(const QString &announced, const QString &running);
