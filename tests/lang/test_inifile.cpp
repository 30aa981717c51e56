#include <QFile>
#include <QRandomGenerator>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

#include "lang/IniFile.h"

// Lets the enum be stored in a test data column, as addColumn and QFETCH need. It has to stand
// outside the unnamed namespace, since the macro specialises a Qt template.
Q_DECLARE_METATYPE(IniFile::Encoding)

namespace {

// Builds the expected bytes without help from IniFile, so that an error there cannot cancel itself
// out. The byte-order marks are put in front by hand because QStringEncoder writes none by
// default.
QByteArray encoded(const QString& text, IniFile::Encoding encoding) {
  switch (encoding) {
    case IniFile::Encoding::Utf16LittleEndian:
      return QByteArray("\xFF\xFE", 2) + QStringEncoder(QStringEncoder::Utf16LE).encode(text);
    case IniFile::Encoding::Utf16BigEndian:
      return QByteArray("\xFE\xFF", 2) + QStringEncoder(QStringEncoder::Utf16BE).encode(text);
    case IniFile::Encoding::Utf8WithBom:
      return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case IniFile::Encoding::Latin1:
      return text.toLatin1();
    case IniFile::Encoding::Utf8:
      break;
  }
  return text.toUtf8();
}

// A file that cannot be opened gives an empty array, the same as an empty file. Comparisons with
// non-empty expected bytes still fail then.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void because QVERIFY and QCOMPARE leave the enclosing function with a plain return on
// failure. Truncating matters, as data rows write to the same path again and again.
void writeAll(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(file.write(bytes), bytes.size());
}

}  // namespace

class TestIniFile : public QObject {
  Q_OBJECT

 private slots:
  void roundTripKeepsEncodingAndOtherLines_data();
  void roundTripKeepsEncodingAndOtherLines();
  void readsMissingAndEmptyValuesAsEmpty_data();
  void readsMissingAndEmptyValuesAsEmpty();
  void createsMissingFileAsUtf8();
  void rewriteKeepsPermissions();
  void decodesAngleBrackets_data();
  void decodesAngleBrackets();
  void encodeThenDecodeKeepsBlanks();
  void refusesOversizedFile();
  void survivesBinaryFileAndKeepsItsBytes();
  void valueCannotAddLines();
  void refusesUnusableNames_data();
  void refusesUnusableNames();
  void firstOccurrenceWins();
  void sectionReadAtOnceAgreesWithSingleReads();

 private:
  // One directory for the lifetime of the test object, removed with it. Files stay from one test
  // or row to the next, which is why each test uses its own file name.
  QTemporaryDir m_dir;
};

// Latin1 has no row because the sample text holds characters it cannot represent, such as Ω and
// 漢字. The line end varies too, since added lines must use the one the file already has.
void TestIniFile::roundTripKeepsEncodingAndOtherLines_data() {
  QTest::addColumn<IniFile::Encoding>("encoding");
  QTest::addColumn<QString>("lineEnd");
  QTest::newRow("utf-8") << IniFile::Encoding::Utf8 << QStringLiteral("\n");
  QTest::newRow("utf-8 bom crlf") << IniFile::Encoding::Utf8WithBom << QStringLiteral("\r\n");
  QTest::newRow("utf-16 le bom crlf")
      << IniFile::Encoding::Utf16LittleEndian << QStringLiteral("\r\n");
  QTest::newRow("utf-16 be bom") << IniFile::Encoding::Utf16BigEndian << QStringLiteral("\n");
}

void TestIniFile::roundTripKeepsEncodingAndOtherLines() {
  QFETCH(IniFile::Encoding, encoding);
  QFETCH(QString, lineEnd);
  const QString path = m_dir.filePath(QStringLiteral("round.ini"));
  const QStringList original = {
      QStringLiteral("; Sprachdatei"),
      QStringLiteral("[FormMain]"),
      QStringLiteral("LabelMainInfo_Caption=Größe – 漢字"),
      QStringLiteral("  Str1 =  <  zwei Blanks  >  "),
      QString(),
      QStringLiteral("[Other]"),
      QStringLiteral("Str1=anderer Abschnitt"),
  };
  // The file ends with a line end, so the last line is complete before anything is added.
  writeAll(path, encoded(original.join(lineEnd) + lineEnd, encoding));

  IniFile ini(path);
  QCOMPARE(ini.encoding(), encoding);
  // Section and key are found regardless of case.
  QCOMPARE(ini.readValue(QStringLiteral("formmain"), QStringLiteral("labelmaininfo_caption")),
           QStringLiteral("Größe – 漢字"));
  // Blanks around the key and the value are dropped, but the angle brackets and the blanks inside
  // them come back as stored. Removing the brackets is left to DecodeValue.
  QCOMPARE(ini.readValue(QStringLiteral("FormMain"), QStringLiteral("Str1")),
           QStringLiteral("<  zwei Blanks  >"));
  QCOMPARE(ini.readValue(QStringLiteral("Other"), QStringLiteral("STR1")),
           QStringLiteral("anderer Abschnitt"));

  // Three kinds of write: replacing an existing key, adding a key to an existing section and
  // adding a whole section.
  QVERIFY(
      ini.writeValue(QStringLiteral("FORMMAIN"), QStringLiteral("str1"), QStringLiteral("Ω neu")));
  QVERIFY(
      ini.writeValue(QStringLiteral("FormMain"), QStringLiteral("Str2"), QStringLiteral("<x>")));
  QVERIFY(ini.writeValue(QStringLiteral("New"), QStringLiteral("Key"), QStringLiteral("v")));

  // The replaced line takes the caller's spelling, str1, and loses its indentation, while the
  // header keeps [FormMain]. Str2 goes before the blank line that closes the section, not after
  // it, and the new section is set off by a blank line. Str1 in [Other] must stay untouched.
  const QStringList expected = {
      QStringLiteral("; Sprachdatei"),
      QStringLiteral("[FormMain]"),
      QStringLiteral("LabelMainInfo_Caption=Größe – 漢字"),
      QStringLiteral("str1=Ω neu"),
      QStringLiteral("Str2=<x>"),
      QString(),
      QStringLiteral("[Other]"),
      QStringLiteral("Str1=anderer Abschnitt"),
      QString(),
      QStringLiteral("[New]"),
      QStringLiteral("Key=v"),
  };
  QCOMPARE(readAll(path), encoded(expected.join(lineEnd) + lineEnd, encoding));
  QCOMPARE(ini.encoding(), encoding);
  // Sections and keys are listed in file order with the spelling found in the file, so a caller
  // asking for formmain still gets the names as written.
  QCOMPARE(ini.sections(), (QStringList{QStringLiteral("FormMain"), QStringLiteral("Other"),
                                        QStringLiteral("New")}));
  QCOMPARE(ini.keys(QStringLiteral("formmain")),
           (QStringList{QStringLiteral("LabelMainInfo_Caption"), QStringLiteral("str1"),
                        QStringLiteral("Str2")}));
}

void TestIniFile::readsMissingAndEmptyValuesAsEmpty_data() {
  QTest::addColumn<QString>("section");
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("expected");
  QTest::newRow("present") << "FormMain"
                           << "Present"
                           << "da";
  QTest::newRow("empty value") << "FormMain"
                               << "Empty"
                               << "";
  QTest::newRow("blank value") << "FormMain"
                               << "Blank"
                               << "";
  QTest::newRow("missing key") << "FormMain"
                               << "Missing"
                               << "";
  // The key exists, but only under [Second]; the search must stop at the next section header.
  QTest::newRow("key of another section") << "FormMain"
                                          << "Elsewhere"
                                          << "";
  QTest::newRow("missing section") << "Nowhere"
                                   << "Present"
                                   << "";
  QTest::newRow("commented key") << "FormMain"
                                 << "Commented"
                                 << "";
  QTest::newRow("line without equals") << "FormMain"
                                       << "NoEquals"
                                       << "";
  // Only the outermost pair goes: the stored text \" a \"b\" \" keeps its inner quotes and the
  // blanks next to the removed ones.
  QTest::newRow("double quotes dropped") << "FormMain"
                                         << "Quoted"
                                         << " a \"b\" ";
  QTest::newRow("single quotes dropped") << "FormMain"
                                         << "Single"
                                         << "x";
  // The first and last characters must be the same quote for the pair to be dropped.
  QTest::newRow("mixed quotes kept") << "FormMain"
                                     << "Mixed"
                                     << "\"x'";
  // A single character cannot serve as both opening and closing quote, so a length check is needed
  // before stripping.
  QTest::newRow("lone quote kept") << "FormMain"
                                   << "Lone"
                                   << "\"";
}

void TestIniFile::readsMissingAndEmptyValuesAsEmpty() {
  QFETCH(QString, section);
  QFETCH(QString, key);
  QFETCH(QString, expected);
  const QString path = m_dir.filePath(QStringLiteral("missing.ini"));
  // Every row reads this one file. The trailing blanks after Blank= and the missing equals sign in
  // NoEquals are deliberate input.
  writeAll(path,
           "[FormMain]\nPresent=da\nEmpty=\nBlank=   \n;Commented=x\nNoEquals\n"
           "Quoted=\" a \"b\" \"\nSingle='x'\nMixed=\"x'\nLone=\"\n"
           "[Second]\nElsewhere=y\n");
  QCOMPARE(IniFile(path).readValue(section, key), expected);
  // A file that does not exist reads like a missing key. No test creates absent.ini, so this holds
  // whatever order the tests run in.
  QCOMPARE(IniFile(m_dir.filePath(QStringLiteral("absent.ini"))).readValue(section, key),
           QString());
}

void TestIniFile::rewriteKeepsPermissions() {
  const QString path = m_dir.filePath(QStringLiteral("mode.ini"));
  writeAll(path, "[S]\nK=v\n");
  const QFileDevice::Permissions mode =
      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
  QVERIFY(QFile::setPermissions(path, mode));
  QVERIFY(IniFile(path).writeValue(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("w")));
  QCOMPARE(int(QFile::permissions(path) & 0x0777), 0x0640);  // user rw, group r
  QCOMPARE(IniFile(path).readValue(QStringLiteral("S"), QStringLiteral("K")), QStringLiteral("w"));
}

void TestIniFile::createsMissingFileAsUtf8() {
  const QString path = m_dir.filePath(QStringLiteral("created.ini"));
  // Without this a file from elsewhere would turn the creation into an update.
  QFile::remove(path);
  QVERIFY(IniFile(path).writeValue(QStringLiteral("FormMain"), QStringLiteral("Str1"),
                                   QStringLiteral("Übersicht")));
  // A new file gets no byte-order mark and plain line feeds, and its first section has no blank
  // line before it, unlike a section added to existing text.
  QCOMPARE(readAll(path), QStringLiteral("[FormMain]\nStr1=Übersicht\n").toUtf8());
}

// Brackets count only as a complete outer pair, and just one pair is removed: <<Text>> gives
// <Text>. A lone < or > is kept, so a text of one character must not be taken for a pair.
void TestIniFile::decodesAngleBrackets_data() {
  QTest::addColumn<QString>("stored");
  QTest::addColumn<QString>("decoded");
  QTest::newRow("two blanks each side") << "<  Text  >"
                                        << "  Text  ";
  QTest::newRow("just the brackets") << "<>"
                                     << "";
  QTest::newRow("only an opening bracket") << "<"
                                           << "<";
  QTest::newRow("only a closing bracket") << ">"
                                          << ">";
  QTest::newRow("no closing bracket") << "<Text"
                                      << "<Text";
  QTest::newRow("no opening bracket") << "Text>"
                                      << "Text>";
  QTest::newRow("doubled brackets lose one pair") << "<<Text>>"
                                                  << "<Text>";
  QTest::newRow("bracket inside") << "a<b>c"
                                  << "a<b>c";
  QTest::newRow("plain") << "Text"
                         << "Text";
  QTest::newRow("empty") << ""
                         << "";
}

void TestIniFile::decodesAngleBrackets() {
  QFETCH(QString, stored);
  QFETCH(QString, decoded);
  QCOMPARE(IniFile::DecodeValue(stored), decoded);
}

void TestIniFile::encodeThenDecodeKeepsBlanks() {
  const QString path = m_dir.filePath(QStringLiteral("blanks.ini"));
  QFile::remove(path);
  const QString text = QStringLiteral("  vier Blanks  ");
  IniFile ini(path);
  // EncodeValue protects the outer blanks before the write, and DecodeValue must undo it after the
  // read; readValue alone would return the encoded form.
  QVERIFY(ini.writeValue(QStringLiteral("S"), QStringLiteral("K"), IniFile::EncodeValue(text)));
  QCOMPARE(IniFile::DecodeValue(ini.readValue(QStringLiteral("S"), QStringLiteral("K"))), text);
  // Without the brackets the blanks are lost, as in every profile file.
  QVERIFY(ini.writeValue(QStringLiteral("S"), QStringLiteral("K"), text));
  QCOMPARE(ini.readValue(QStringLiteral("S"), QStringLiteral("K")), text.trimmed());
}

void TestIniFile::refusesOversizedFile() {
  const QString path = m_dir.filePath(QStringLiteral("huge.ini"));
  QByteArray bytes = "[FormMain]\nStr1=eins\n";
  // The two lines before the filler take 21 bytes, so the file is 21 bytes over the limit. The
  // filler is one long comment line, which adds no keys.
  bytes.append(QByteArray(IniFile::MaxFileSize, ';'));
  writeAll(path, bytes);
  IniFile ini(path);
  QCOMPARE(ini.readValue(QStringLiteral("FormMain"), QStringLiteral("Str1")), QString());
  QVERIFY(ini.sections().isEmpty());
  // The write must be refused as well: the content was not read, so writing it back would lose it.
  // The size check below confirms that the file was left alone.
  QVERIFY(!ini.writeValue(QStringLiteral("FormMain"), QStringLiteral("Str2"), QStringLiteral("x")));
  QCOMPARE(QFileInfo(path).size(), qint64(bytes.size()));

  // Exactly at the limit is still read.
  bytes.resize(IniFile::MaxFileSize);
  // The cut removes only filler, so the key survives. The same object now finds the value, which
  // means that an earlier refusal must not stick.
  writeAll(path, bytes);
  QCOMPARE(ini.readValue(QStringLiteral("FormMain"), QStringLiteral("Str1")),
           QStringLiteral("eins"));
}

void TestIniFile::survivesBinaryFileAndKeepsItsBytes() {
  const QString path = m_dir.filePath(QStringLiteral("binary.ini"));
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  QRandomGenerator random(4711);
  QByteArray bytes;
  for (int i = 0; i < 64 * 1024; ++i) {
    char c = char(random.bounded(256));
    // Without line breaks the whole content is a single line, so no line end can be altered on
    // rewriting and the comparison at the end stays simple.
    if (c == '\n' || c == '\r') c = '\0';
    bytes.append(c);
  }
  bytes[0] = 'x';  // no byte-order mark
  writeAll(path, bytes);
  IniFile ini(path);
  // Random bytes are not valid UTF-8, so the reader falls back to Latin1. That maps each byte to
  // one character and back, which is what lets the content survive a rewrite.
  QCOMPARE(ini.encoding(), IniFile::Encoding::Latin1);
  (void)ini.readValue(QStringLiteral("FormMain"), QStringLiteral("Str1"));
  (void)ini.sections();
  QVERIFY(
      ini.writeValue(QStringLiteral("FormMain"), QStringLiteral("Str1"), QStringLiteral("neu")));
  QCOMPARE(ini.readValue(QStringLiteral("FormMain"), QStringLiteral("Str1")),
           QStringLiteral("neu"));
  // The old content had no final line end, so one must be added before the new section; otherwise
  // the header would be glued to the binary line.
  QVERIFY(readAll(path).startsWith(bytes + '\n'));
}

void TestIniFile::valueCannotAddLines() {
  const QString path = m_dir.filePath(QStringLiteral("lines.ini"));
  QFile::remove(path);
  IniFile ini(path);
  // If the line breaks reached the file, Evil would become a key of its own and [Other] a section.
  // The test does not fix what becomes of them, only that one key and one section result.
  QVERIFY(ini.writeValue(QStringLiteral("S"), QStringLiteral("K"),
                         QStringLiteral("a\nEvil=1\r\n[Other]")));
  QCOMPARE(ini.keys(QStringLiteral("S")), QStringList{QStringLiteral("K")});
  QCOMPARE(ini.sections(), QStringList{QStringLiteral("S")});
}

// Each name here would be read back as something else or not be found: a=b would split at the
// equals sign, ;a would be a comment, and a blank before the key would be trimmed away.
void TestIniFile::refusesUnusableNames_data() {
  QTest::addColumn<QString>("section");
  QTest::addColumn<QString>("key");
  QTest::newRow("empty key") << "S"
                             << "";
  QTest::newRow("key with equals") << "S"
                                   << "a=b";
  QTest::newRow("key with line break") << "S"
                                       << "a\nb";
  QTest::newRow("key starting a comment") << "S"
                                          << ";a";
  QTest::newRow("key starting a section") << "S"
                                          << "[a";
  QTest::newRow("key with outer blanks") << "S"
                                         << " a";
  QTest::newRow("empty section") << ""
                                 << "K";
  QTest::newRow("section with bracket") << "a]b"
                                        << "K";
  // Built from a QChar because a string literal would end at the NUL and merely repeat the empty
  // key row.
  QTest::newRow("nul in key") << "S" << QString(QChar(0));
}

void TestIniFile::refusesUnusableNames() {
  QFETCH(QString, section);
  QFETCH(QString, key);
  const QString path = m_dir.filePath(QStringLiteral("names.ini"));
  writeAll(path, "[S]\nK=v\n");
  QVERIFY(!IniFile(path).writeValue(section, key, QStringLiteral("x")));
  // A refusal must come before anything is written, so the file is compared byte for byte.
  QCOMPARE(readAll(path), QByteArray("[S]\nK=v\n"));
}

void TestIniFile::firstOccurrenceWins() {
  const QString path = m_dir.filePath(QStringLiteral("twice.ini"));
  // All three keys have the same name once case is ignored, and so do both sections.
  writeAll(path, "[S]\nK=first\nk=second\n[s]\nK=third\n");
  IniFile ini(path);
  QCOMPARE(ini.readValue(QStringLiteral("S"), QStringLiteral("K")), QStringLiteral("first"));
  QVERIFY(ini.writeValue(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("new")));
  // Reading and writing must pick the same line, or a written value would not be read back. Only
  // the first match changes, taking the caller's spelling k, while the later duplicates stay.
  QCOMPARE(readAll(path), QByteArray("[S]\nk=new\nk=second\n[s]\nK=third\n"));
  // Indexed keys hold brackets.
  QVERIFY(ini.writeValue(QStringLiteral("S"), QStringLiteral("Items[1]"), QStringLiteral("b")));
  // A bracket is refused only at the start of a key, where the line would look like a section
  // header.
  QCOMPARE(ini.readValue(QStringLiteral("s"), QStringLiteral("items[1]")), QStringLiteral("b"));
}

void TestIniFile::sectionReadAtOnceAgreesWithSingleReads() {
  const QString path = m_dir.filePath(QStringLiteral("section.ini"));
  writeAll(path,
           "; comment=no\n[Other]\nA=other\n[Main]\nA = one \nb=\"quoted\"\nA=again\n"
           "Items[0]=<padded >\n;C=commented\n[main]\nD=later\n");
  IniFile ini(path);
  const QHash<QString, QString> section = ini.readSection(QStringLiteral("MAIN"));
  QCOMPARE(section.size(), 3);
  for (const QString& key : {QStringLiteral("A"), QStringLiteral("b"), QStringLiteral("Items[0]"),
                             QStringLiteral("C"), QStringLiteral("D")})
    QCOMPARE(section.value(key.toCaseFolded()), ini.readValue(QStringLiteral("Main"), key));
  QCOMPARE(section.value(QStringLiteral("a")), QStringLiteral("one"));
  QVERIFY(ini.readSection(QStringLiteral("Missing")).isEmpty());
  QVERIFY(IniFile(m_dir.filePath(QStringLiteral("none.ini")))
              .readSection(QStringLiteral("Main"))
              .isEmpty());
}

// Supplies main. The moc file is included after it because the class with Q_OBJECT is defined in
// this source and not in a header.
QTEST_MAIN(TestIniFile)
#include "test_inifile.moc"
