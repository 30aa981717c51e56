// A small INI file reader and writer for the language files.
//
// The files are read the way Windows profile files are: one "[Section]" header per
// section, "Key=Value" lines, section and key names compared without regard to letter
// case, blanks around names and values dropped, one pair of enclosing quotes (" or ')
// dropped from a value, lines starting with ";" ignored, the first occurrence of a
// section or key winning. The text may be UTF-8 (with or without a byte-order mark) or
// UTF-16 little- or big-endian with a byte-order mark; bytes that are not valid UTF-8
// are read as Latin-1 so that no byte is lost on rewriting.
//
// Nothing is cached: every call opens the file, reads or rewrites it and closes it.
// A write replaces the file atomically (temporary file + rename) and keeps its
// encoding, line ends and every other line. Files larger than MaxFileSize are read as
// empty and never written, so a huge or hostile file costs nothing.
//
// Usage:
//   IniFile ini(folder + "/de.ini");
//   QString text = IniFile::DecodeValue(ini.readValue("FormMain", "LabelMainInfo_Caption"));
//   ini.writeValue("FormMain", "Str1", IniFile::EncodeValue(" padded "));
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

class IniFile {
 public:
  enum class Encoding { Utf8, Utf8WithBom, Utf16LittleEndian, Utf16BigEndian, Latin1 };

  static constexpr qint64 MaxFileSize = 4 * 1024 * 1024;

  explicit IniFile(QString path);

  const QString& path() const { return m_path; }

  // The raw (not decoded) value of a key; an empty string when the file, the section
  // or the key is missing, or the value is empty. Callers treat empty as absent.
  QString readValue(const QString& section, const QString& key) const;

  // Sets a key, adding the section or key when missing, and creates the file (UTF-8)
  // when it does not exist. Line breaks in the value are replaced by blanks so that a
  // value cannot add lines of its own. False when the section or key name is not
  // usable (empty, with outer blanks, holding "=" or a line break, starting
  // with ";" or "[", or a section name holding "]"), the file is too large,
  // or it cannot be written.
  bool writeValue(const QString& section, const QString& key, const QString& value);

  // The section names in file order (first occurrence of each), and the key names of
  // one section in file order. Both empty for a missing or oversized file.
  QStringList sections() const;
  QStringList keys(const QString& section) const;

  // Every raw value of one section at once, keyed by the case-folded key name (the
  // first occurrence of a key wins, as readValue reads it). One read of the file for
  // all the keys a caller needs; empty for a missing section or file.
  QHash<QString, QString> readSection(const QString& section) const;

  // The encoding the file is in now (Utf8 for a missing or oversized file).
  Encoding encoding() const;

  // A value longer than one character enclosed in "<" and ">" loses these two, so
  // that a text can keep leading and trailing blanks; EncodeValue encloses a text.
  static QString DecodeValue(const QString& value);
  static QString EncodeValue(const QString& text);

 private:
  QString m_path;
};
