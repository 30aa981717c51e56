/*
 * Reads and edits INI text as a list of lines. Each query loads the whole file, finds the first
 * matching section and walks its lines, so nothing but the path lives between calls. A write takes
 * the same route, changes or inserts lines in the list, then joins and encodes them with the line
 * end and encoding noted at load. The helpers share one notion of what a header, a comment and an
 * entry is, so reading and writing agree on where a section ends.
 */
#include "lang/IniFile.h"

#include <QFile>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>
#include <utility>

namespace {

// The text of a file with what is needed to write it back the same way.
struct IniText {
  // These defaults also stand for a file that cannot be opened, so a first write produces UTF-8
  // with plain line feeds.
  IniFile::Encoding encoding = IniFile::Encoding::Utf8;
  QString lineEnd = QStringLiteral("\n");
  QStringList lines;
  bool tooLarge = false;
};

// Marks are tested before the UTF-8 probe, because a UTF-8 mark is itself valid UTF-8 and would go
// unnoticed. An empty file counts as Utf8.
IniFile::Encoding detectEncoding(const QByteArray& bytes) {
  if (bytes.startsWith("\xFF\xFE")) return IniFile::Encoding::Utf16LittleEndian;
  if (bytes.startsWith("\xFE\xFF")) return IniFile::Encoding::Utf16BigEndian;
  if (bytes.startsWith("\xEF\xBB\xBF")) return IniFile::Encoding::Utf8WithBom;
  // Stateless makes a sequence cut off at the end of the data an error instead of something held
  // for a next call; a last byte E9 alone therefore gives Latin1.
  QStringDecoder probe(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The decoder works lazily: only the conversion to QString runs it, and hasError means nothing
  // before that.
  QString decoded = probe.decode(bytes);
  Q_UNUSED(decoded);
  return probe.hasError() ? IniFile::Encoding::Latin1 : IniFile::Encoding::Utf8;
}

QString decodeText(const QByteArray& bytes, IniFile::Encoding encoding) {
  switch (encoding) {
    case IniFile::Encoding::Utf16LittleEndian:
      return QStringDecoder(QStringDecoder::Utf16LE).decode(bytes.mid(2));
    case IniFile::Encoding::Utf16BigEndian:
      return QStringDecoder(QStringDecoder::Utf16BE).decode(bytes.mid(2));
    case IniFile::Encoding::Utf8WithBom:
      return QString::fromUtf8(bytes.mid(3));
    case IniFile::Encoding::Latin1:
      return QString::fromLatin1(bytes);
    case IniFile::Encoding::Utf8:
      break;
  }
  return QString::fromUtf8(bytes);
}

QByteArray encodeText(const QString& text, IniFile::Encoding encoding) {
  switch (encoding) {
    case IniFile::Encoding::Utf16LittleEndian:
      // The encoder writes no byte-order mark by default, so it is put in front by hand, matching
      // the two bytes decodeText cuts off.
      return QByteArray("\xFF\xFE", 2) + QStringEncoder(QStringEncoder::Utf16LE).encode(text);
    case IniFile::Encoding::Utf16BigEndian:
      return QByteArray("\xFE\xFF", 2) + QStringEncoder(QStringEncoder::Utf16BE).encode(text);
    case IniFile::Encoding::Utf8WithBom:
      return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case IniFile::Encoding::Latin1:
      // Only characters that came from the file or fit Latin-1 can be kept as they are;
      // others would be lost, so such a file is written as UTF-8 instead (see below).
      return text.toLatin1();
    case IniFile::Encoding::Utf8:
      break;
  }
  return text.toUtf8();
}

bool fitsLatin1(const QString& text) {
  for (QChar c : text) {
    if (c.unicode() > 0xFF) return false;
  }
  return true;
}

IniText load(const QString& path) {
  IniText text;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return text;
  if (file.size() > IniFile::MaxFileSize) {
    text.tooLarge = true;
    return text;
  }
  // Read one byte more than allowed: the size may have changed since it was checked.
  QByteArray bytes = file.read(IniFile::MaxFileSize + 1);
  if (bytes.size() > IniFile::MaxFileSize) {
    text.tooLarge = true;
    return text;
  }
  text.encoding = detectEncoding(bytes);
  QString content = decodeText(bytes, text.encoding);
  // A single CRLF anywhere makes CRLF the end of every line when the text is written back.
  if (content.contains(QLatin1String("\r\n"))) text.lineEnd = QStringLiteral("\r\n");
  // Pairs go first; replacing lone CRs first would turn one CRLF into two line feeds and add an
  // empty line.
  content.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  content.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  text.lines = content.split(QLatin1Char('\n'));
  // A final line end leaves one empty item behind; it is added back when writing.
  if (!text.lines.isEmpty() && text.lines.last().isEmpty()) text.lines.removeLast();
  return text;
}

// The section name of a "[name]" line, or a null string for other lines.
QString sectionOf(const QString& line) {
  // Text after the first "]" is ignored: "[ FormMain ] x" gives "FormMain".
  QString trimmed = line.trimmed();
  if (!trimmed.startsWith(QLatin1Char('['))) return QString();
  qsizetype close = trimmed.indexOf(QLatin1Char(']'));
  if (close < 0) return QString();
  QString name = trimmed.mid(1, close - 1).trimmed();
  // "[]" is a header with an empty name, so it must not come back null, which callers take as "no
  // header".
  return name.isNull() ? QStringLiteral("") : name;
}

bool isComment(const QString& line) {
  QString trimmed = line.trimmed();
  return trimmed.startsWith(QLatin1Char(';'));
}

// Splits a "key=value" line; false for lines without "=".
bool splitEntry(const QString& line, QString* key, QString* value) {
  // The first "=" divides the line, so "A=b=c" has the key "A" and the value "b=c". A header such
  // as "[a=b]" is not an entry.
  qsizetype equals = line.indexOf(QLatin1Char('='));
  if (equals < 0 || isComment(line) || !sectionOf(line).isNull()) return false;
  *key = line.left(equals).trimmed();
  *value = line.mid(equals + 1).trimmed();
  // Profile files drop one pair of enclosing quotes, single or double.
  if (value->size() > 1 &&
      (value->front() == QLatin1Char('"') || value->front() == QLatin1Char('\'')) &&
      value->back() == value->front())
    *value = value->mid(1, value->size() - 2);
  return true;
}

bool sameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// The line range [begin, end) of the first section of that name; begin is the header.
bool findSection(const QStringList& lines, const QString& section, qsizetype* begin,
                 qsizetype* end) {
  for (qsizetype i = 0; i < lines.size(); ++i) {
    QString name = sectionOf(lines[i]);
    if (name.isNull() || !sameName(name, section)) continue;
    // The section runs to the next header of whatever name, or to the end of the file. A later
    // section with the same name is never looked into.
    qsizetype j = i + 1;
    while (j < lines.size() && sectionOf(lines[j]).isNull()) ++j;
    *begin = i;
    *end = j;
    return true;
  }
  return false;
}

// Names that read back as what was written: no line breaks, no "=", no outer blanks,
// not starting like a comment or a section header. A section name cannot hold "]".
bool usableName(const QString& name, bool isSection) {
  if (name.isEmpty() || name.trimmed() != name) return false;
  for (QChar c : name) {
    if (c == QLatin1Char('=') || c == QLatin1Char('\n') || c == QLatin1Char('\r') ||
        c == QLatin1Char('\0') || (isSection && c == QLatin1Char(']')))
      return false;
  }
  return !name.startsWith(QLatin1Char(';')) && !name.startsWith(QLatin1Char('['));
}

}  // namespace

IniFile::IniFile(QString path) : m_path(std::move(path)) {}

QString IniFile::readValue(const QString& section, const QString& key) const {
  IniText text = load(m_path);
  qsizetype begin = 0;
  qsizetype end = 0;
  if (!findSection(text.lines, section, &begin, &end)) return QString();
  for (qsizetype i = begin + 1; i < end; ++i) {
    QString name;
    QString value;
    // The first match ends the search even when its value is empty; a later duplicate is not
    // consulted.
    if (splitEntry(text.lines[i], &name, &value) && sameName(name, key)) return value;
  }
  return QString();
}

bool IniFile::writeValue(const QString& section, const QString& key, const QString& value) {
  // Names are checked before the file is touched, since a bad one would be read back as a
  // different key, a comment or a header.
  if (!usableName(section, true) || !usableName(key, false)) return false;
  QString cleanValue = value;
  cleanValue.replace(QLatin1Char('\r'), QLatin1Char(' '));
  cleanValue.replace(QLatin1Char('\n'), QLatin1Char(' '));

  IniText text = load(m_path);
  if (text.tooLarge) return false;
  const QString entry = key + QLatin1Char('=') + cleanValue;

  qsizetype begin = 0;
  qsizetype end = 0;
  if (!findSection(text.lines, section, &begin, &end)) {
    // A blank line sets the new section apart, unless the file is empty or already ends in one.
    if (!text.lines.isEmpty() && !text.lines.last().trimmed().isEmpty())
      text.lines.append(QString());
    text.lines.append(QLatin1Char('[') + section + QLatin1Char(']'));
    text.lines.append(entry);
  } else {
    bool replaced = false;
    // Only the first matching entry changes, the one readValue returns. The whole line is rebuilt,
    // so "Key = old" becomes "Key=new".
    for (qsizetype i = begin + 1; i < end && !replaced; ++i) {
      QString name;
      QString old;
      if (splitEntry(text.lines[i], &name, &old) && sameName(name, key)) {
        text.lines[i] = entry;
        replaced = true;
      }
    }
    if (!replaced) {
      // After the section's last non-blank line, so blank separators stay in place.
      qsizetype at = end;
      while (at > begin + 1 && text.lines[at - 1].trimmed().isEmpty()) --at;
      // With "[A]", "x=1", "" and "[B]", end is 3 and at stops at 2, so the entry lands right
      // below "x=1".
      text.lines.insert(at, entry);
    }
  }

  QString content = text.lines.join(text.lineEnd) + text.lineEnd;
  Encoding encoding = text.encoding;
  // The whole file changes encoding, not just the new entry. Earlier Latin-1 characters survive
  // because the content is already decoded text.
  if (encoding == Encoding::Latin1 && !fitsLatin1(content)) encoding = Encoding::Utf8;
  QByteArray bytes = encodeText(content, encoding);
  // Measured after encoding, as the byte count depends on it. A larger file would be read as empty
  // by the next call.
  if (bytes.size() > MaxFileSize) return false;

  // Until commit succeeds the old file stays as it was, so each early return below leaves it
  // intact.
  QSaveFile file(m_path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  if (file.write(bytes) != bytes.size()) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

QStringList IniFile::sections() const {
  IniText text = load(m_path);
  QStringList names;
  QSet<QString> seen;
  for (const QString& line : std::as_const(text.lines)) {
    QString name = sectionOf(line);
    if (name.isNull()) continue;
    // Case folding makes "[Main]" and "[MAIN]" one section; the spelling met first is the one
    // returned.
    if (seen.contains(name.toCaseFolded())) continue;
    seen.insert(name.toCaseFolded());
    names.append(name);
  }
  return names;
}

QStringList IniFile::keys(const QString& section) const {
  IniText text = load(m_path);
  QStringList names;
  QSet<QString> seen;
  qsizetype begin = 0;
  qsizetype end = 0;
  if (!findSection(text.lines, section, &begin, &end)) return names;
  for (qsizetype i = begin + 1; i < end; ++i) {
    QString name;
    QString value;
    // An entry like "=x" has no key name and is left out here, though readSection stores it under
    // an empty key.
    if (!splitEntry(text.lines[i], &name, &value) || name.isEmpty()) continue;
    if (seen.contains(name.toCaseFolded())) continue;
    seen.insert(name.toCaseFolded());
    names.append(name);
  }
  return names;
}

QHash<QString, QString> IniFile::readSection(const QString& section) const {
  IniText text = load(m_path);
  QHash<QString, QString> values;
  qsizetype begin = 0;
  qsizetype end = 0;
  if (!findSection(text.lines, section, &begin, &end)) return values;
  for (qsizetype i = begin + 1; i < end; ++i) {
    QString name;
    QString value;
    if (!splitEntry(text.lines[i], &name, &value)) continue;
    const QString folded = name.toCaseFolded();
    // insert would overwrite an earlier value, hence the test. Callers must fold a key the same
    // way before looking it up.
    if (!values.contains(folded)) values.insert(folded, value);
  }
  return values;
}

IniFile::Encoding IniFile::encoding() const { return load(m_path).encoding; }

QString IniFile::DecodeValue(const QString& value) {
  // The size test keeps a lone "<" or ">" whole, while "<>" becomes an empty text.
  if (value.size() > 1 && value.startsWith(QLatin1Char('<')) && value.endsWith(QLatin1Char('>')))
    return value.mid(1, value.size() - 2);
  return value;
}

// Encloses without looking at the text, so "<b>" becomes "<<b>>" and DecodeValue, which takes off
// one pair, restores it. An empty text becomes "<>", which readValue callers can tell from a
// missing key.
QString IniFile::EncodeValue(const QString& text) {
  return QLatin1Char('<') + text + QLatin1Char('>');
}
