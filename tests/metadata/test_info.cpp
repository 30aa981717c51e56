// Document information: the facade's key table, custom entries, raw entries, saving with the
// modification date stamp, and the XMP packet kept in step with the information dictionary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"
#include "metadata/DovudiPDFLibraryInfo.h"
#include "platform/XmlDom.h"

namespace tessaly {
namespace {

using tessaly_test::BuildPdf;

using namespace std::string_literals;

// These three bodies refer to each other by object number, so they have to be passed to BuildPdf
// first and in this order: catalog 1, pages 2, page 3. Bodies a test adds start at object 4.
const std::string kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
const std::string kPages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
const std::string kPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";

// A one-page file whose information dictionary (object 4) has the given entries.
std::string PdfWithInfo(const std::string& infoEntries) {
  return BuildPdf({kCatalog, kPages, kPage, "<< " + infoEntries + " >>"}, "/Info 4 0 R");
}

// The length counts the data bytes alone, not the line break before endstream: Stream("", "kw")
// writes /Length 2.
std::string Stream(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

// A facade with the given file loaded and selected.
struct Loaded {
  // The load result is kept instead of asserted, because gtest's fatal assertions cannot be used
  // in a constructor. A test therefore checks loaded before it goes on.
  explicit Loaded(const std::string& pdf, const std::u16string& password = u"") {
    loaded = facade.LoadFromString(pdf, password);
  }
  // The selected document is dereferenced without a test, so this may be called only after a load
  // that answered 1.
  TPDFDocument& Doc() { return *facade.SelectedDocumentObject(); }
  // With false the dictionary is looked up but not made, so a file without one gives null here.
  // The tests rely on that to see when the dictionary comes into being.
  TPDFDictionary* Info() { return Doc().InfoDict(false); }
  TDovudiPDFLibrary1112 facade;
  int32_t loaded = 0;
};

// The stored entry of a key, as its file text ("(Gr\374\337e)"), or "<absent>".
std::string EntryText(TPDFDictionary* info, const std::string& key) {
  // The true argument follows an indirect reference to the object behind it; with false the
  // reference itself comes back. A null dictionary reads the same as a missing key.
  TPDFObject* value = info ? info->FindValueByKeyName(key, true) : nullptr;
  return value ? value->Output() : "<absent>";
}

// Gives the bytes the string holds, without delimiters or escapes, so literal and hexadecimal
// strings compare alike. An entry that exists but is not a string also answers "<absent>".
std::string RawEntry(TPDFDictionary* info, const std::string& key) {
  TPDFObject* value = info ? info->FindValueByKeyName(key, true) : nullptr;
  return value && value->IsString() ? static_cast<TPDFString*>(value)->FValue : "<absent>";
}

// Value of an XPath in a packet, with the XMP prefixes bound; "<absent>" when not found.
std::string PacketValue(const std::string& packet, const std::string& xpath) {
  TXmlDocument xml;
  // A packet that does not parse gets its own answer, so a test that expects "<absent>" cannot
  // pass on broken XML.
  if (!xml.Parse(packet)) return "<unparsed>";
  xml.SetSelectionNamespaces({{"x", std::string(kXMPNamespaceX)},
                              {"rdf", std::string(kXMPNamespaceRDF)},
                              {"dc", std::string(kXMPNamespaceDC)},
                              {"xmp", std::string(kXMPNamespaceXMP)},
                              {"pdf", std::string(kXMPNamespacePDF)}});
  TXmlNode node = xml.SelectSingleNode(xpath);
  return node ? node.Text() : "<absent>";
}

// The trailing slash lets a test append a property path directly. The prefixes work only with the
// bindings PacketValue sets up.
const std::string kDesc = "/x:xmpmeta/rdf:RDF/rdf:Description/";

// Sets TZ for one scope.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& zone) {
    // The old value is copied at once, since the pointer from getenv may no longer hold after
    // setenv. An empty optional records that TZ was not set at all, which differs from being set
    // to an empty text.
    if (const char* old = std::getenv("TZ")) FOld = old;
    setenv("TZ", zone.c_str(), 1);
    // The C library picks up a changed TZ reliably only after tzset. The setting belongs to the
    // whole process, so it affects other threads too.
    tzset();
  }
  // Runs also when a failed ASSERT leaves the test early, so the zone does not leak into later
  // tests.
  ~ScopedTimeZone() {
    if (FOld) {
      setenv("TZ", FOld->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> FOld;
};

// ------------------------------------------------------------------ key table

TEST(Information, TextEntriesStoreEncodedStringsAndReadBack) {
  // Text that fits PDFDocEncoding is stored one byte per character, the euro sign as A0. A single
  // character outside it turns the whole text into big-endian UTF-16 after FE FF: A and omega
  // become 00 41 03 A9. The s suffix keeps the zero bytes in the expected strings, and the split
  // literal stops the hex escape from swallowing the letter e.
  const struct {
    int32_t Key;
    std::string Entry;
    std::u16string Value;
    std::string Stored;  // bytes of the entry
  } cases[] = {
      {2, "Title", u"Gr\u00FC\u00DFe",
       "Gr\xFC\xDF"
       "e"},
      {2, "Title", u"\u20AC", "\xA0"},
      {1, "Author", u"A\u03A9", "\xFE\xFF\0A\x03\xA9"s},
      {1, "Author", u"", ""},
      {3, "Subject", u"(x) \\ y", "(x) \\ y"},
      {4, "Keywords", u"\u6F22\u5B57", "\xFE\xFFo\"[W"},
      {5, "Creator", u"\u2022 \u2122", "\x80 \x92"},
      {6, "Producer", u"P\U0001F600", "\xFE\xFF\0P\xD8=\xDE\0"s},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh file with a title, so the Title cases overwrite an entry while
    // the others add one.
    Loaded pdf(PdfWithInfo("/Title (old)"));
    ASSERT_EQ(pdf.loaded, 1);
    EXPECT_EQ(pdf.facade.SetInformation(c.Key, c.Value), 1) << c.Entry;
    EXPECT_EQ(pdf.facade.LastErrorCode(), 0);
    EXPECT_EQ(RawEntry(pdf.Info(), c.Entry), c.Stored) << c.Entry;
    EXPECT_EQ(EntryText(pdf.Info(), c.Entry).front(), '(') << c.Entry;  // literal form
    EXPECT_EQ(pdf.facade.GetInformation(c.Key), c.Value) << c.Entry;
  }
}

// Reading a key of a file without an information dictionary makes an empty one and hangs it into
// the trailer as an indirect object. A missing text is no error: the answer is empty and the code
// stays 0.
TEST(Information, ReadingMakesTheInformationDictionary) {
  Loaded pdf(BuildPdf({kCatalog, kPages, kPage}));
  ASSERT_EQ(pdf.loaded, 1);
  ASSERT_EQ(pdf.Info(), nullptr);
  EXPECT_EQ(pdf.facade.GetInformation(3), u"");
  EXPECT_EQ(pdf.facade.LastErrorCode(), 0);
  ASSERT_NE(pdf.Info(), nullptr);
  EXPECT_EQ(pdf.Info()->Count(), 0u);
  // Asking with false returns the reference instead of the dictionary, so its object number can be
  // checked to lead to the same object that Info() gives.
  TPDFObject* ref = pdf.Doc().FTrailer->FindValueByKeyName("Info", false);
  ASSERT_TRUE(ref && ref->IsIndRef());
  EXPECT_EQ(pdf.Doc().GetObject(static_cast<TPDFIndRef*>(ref)->ObjNum), pdf.Info());
  // The next save writes it out.
  TDovudiPDFLibrary1112 again;
  ASSERT_EQ(again.LoadFromString(pdf.facade.SaveToString(), u""), 1);
  ASSERT_NE(again.SelectedDocumentObject()->InfoDict(false), nullptr);
}

TEST(Information, VersionAcceptsOnlyTheEightVersions) {
  Loaded pdf(PdfWithInfo(""));
  ASSERT_EQ(pdf.loaded, 1);
  EXPECT_EQ(pdf.facade.GetInformation(0), u"1.4");
  // The text must match exactly: surrounding blanks are not trimmed and "1" is not completed. A
  // refusal answers 0 but leaves the error code at 0, so the answer is the sole sign of it.
  for (const std::u16string refused : {u"2.0", u"1.8", u" 1.5", u"1.5 ", u"", u"1"}) {
    EXPECT_EQ(pdf.facade.SetInformation(0, refused), 0);
    EXPECT_EQ(pdf.facade.LastErrorCode(), 0);
    EXPECT_EQ(pdf.Doc().FVersion, "1.4");
  }
  // A version may go down as well as up, here from 1.4 to 1.0 and from 1.7 to 1.6. The header
  // check below depends on 1.6 being last in the list.
  for (const std::u16string accepted : {u"1.0", u"1.7", u"1.6"}) {
    EXPECT_EQ(pdf.facade.SetInformation(0, accepted), 1);
    EXPECT_EQ(pdf.facade.GetInformation(0), accepted);
  }
  EXPECT_EQ(pdf.facade.SaveToString().substr(0, 9), "%PDF-1.6\n");
  // Header bytes beyond ASCII read as U+FFFD.
  pdf.Doc().FVersion = "1.\xE9";
  EXPECT_EQ(pdf.facade.GetInformation(0), u"1.\uFFFD");
}

// Writing and reading differ for unknown keys: setting one answers 0 with code 202, while getting
// one answers an empty text with code 0.
TEST(Information, KeysOutsideTheTable) {
  Loaded pdf(PdfWithInfo("/Title (T)"));
  ASSERT_EQ(pdf.loaded, 1);
  // The dictionary's whole output is kept so that the comparison at the end shows neither the
  // refused keys nor key 9 changed it.
  const std::string before = pdf.Info()->Output();
  for (int32_t key : {10, -1, 1000}) {
    EXPECT_EQ(pdf.facade.SetInformation(key, u"x"), 0) << key;
    EXPECT_EQ(pdf.facade.LastErrorCode(), 202) << key;
  }
  for (int32_t key : {9, 10, -1}) {
    EXPECT_EQ(pdf.facade.GetInformation(key), u"") << key;
    EXPECT_EQ(pdf.facade.LastErrorCode(), 0) << key;
  }
  // Key 9 reaches only the packet's subject list.
  EXPECT_EQ(pdf.facade.SetInformation(9, u"one, two"), 1);
  EXPECT_EQ(pdf.facade.LastErrorCode(), 0);
  EXPECT_EQ(pdf.Info()->Output(), before);
  EXPECT_EQ(DocumentInfo(pdf.Doc()).GetXMPInformation(u"dc:subject", u","), u"one, two");
}

// Missing parts are filled in from the left: month and day become 01, the time becomes zeros and
// the zone -00'00', so D:2020 reads as D:20200101000000-00'00'. A lone Z gains 00'00', and a
// missing D: prefix is added. An absent entry, a year cut short and trailing characters all give
// an empty text with 999.
TEST(Information, DatesAreCompletedOnReading) {
  const struct {
    std::string Stored;  // entry text, empty for no entry
    std::u16string Read;
    int32_t Code;
  } cases[] = {
      {"(D:20200102030405+01'00')", u"D:20200102030405+01'00'", 0},
      {"(D:2020)", u"D:20200101000000-00'00'", 0},
      {"(2020)", u"D:20200101000000-00'00'", 0},
      {"(D:20200102030405Z)", u"D:20200102030405Z00'00'", 0},
      {"<443A32303230303130323033>", u"D:20200102030000-00'00'", 0},
      {"", u"", 999},
      {"(D:2)", u"", 999},
      {"(D:20200102030405+01'00'X)", u"", 999},
  };
  for (const auto& c : cases) {
    // An empty Stored leaves both entries out, which tests the missing entry. Otherwise both get
    // the same text, because keys 7 and 8 have to complete dates alike.
    const std::string entries =
        c.Stored.empty() ? "" : "/CreationDate " + c.Stored + " /ModDate " + c.Stored;
    Loaded pdf(PdfWithInfo(entries));
    ASSERT_EQ(pdf.loaded, 1);
    for (int32_t key : {7, 8}) {
      EXPECT_EQ(pdf.facade.GetInformation(key), c.Read) << c.Stored;
      EXPECT_EQ(pdf.facade.LastErrorCode(), c.Code) << c.Stored;
    }
  }
}

// The setter's answer comes from reading the entry back and comparing. An answer of 0 for a date
// therefore does not mean nothing was stored: the raw entry holds the caller's text in all three
// cases here.
TEST(Information, SettingDatesStoresThemUnchanged) {
  Loaded pdf(PdfWithInfo(""));
  ASSERT_EQ(pdf.loaded, 1);
  // A full date reads back equal.
  EXPECT_EQ(pdf.facade.SetInformation(7, u"D:20210304050607+01'00'"), 1);
  EXPECT_EQ(RawEntry(pdf.Info(), "CreationDate"), "D:20210304050607+01'00'");
  // A partial date is stored, reads back completed, and so answers 0.
  EXPECT_FALSE(pdf.Doc().FUserModDate);
  EXPECT_EQ(pdf.facade.SetInformation(8, u"D:2020"), 0);
  EXPECT_EQ(pdf.facade.LastErrorCode(), 0);
  // Setting key 8 raises this flag, which keeps the next save from replacing ModDate with the
  // current time.
  EXPECT_TRUE(pdf.Doc().FUserModDate);
  EXPECT_EQ(RawEntry(pdf.Info(), "ModDate"), "D:2020");
  EXPECT_EQ(pdf.facade.GetInformation(8), u"D:20200101000000-00'00'");
  // A date that cannot be completed answers 0 with 999 from the read-back.
  EXPECT_EQ(pdf.facade.SetInformation(7, u"D:20"), 0);
  EXPECT_EQ(pdf.facade.LastErrorCode(), 999);
  EXPECT_EQ(RawEntry(pdf.Info(), "CreationDate"), "D:20");

  // The caller's modification date survives saving, twice.
  TDovudiPDFLibrary1112 reread;
  ASSERT_EQ(reread.LoadFromString(pdf.facade.SaveToString(), u""), 1);
  // The second save of the same document shows that the first neither used up the flag nor stamped
  // the date.
  ASSERT_EQ(reread.LoadFromString(pdf.facade.SaveToString(), u""), 1);
  EXPECT_EQ(RawEntry(reread.SelectedDocumentObject()->InfoDict(false), "ModDate"), "D:2020");
  // And its packet carries the date in XMP form: the year alone.
  EXPECT_EQ(PacketValue(DocumentInfo(*reread.SelectedDocumentObject()).GetMetadata(),
                        kDesc + "xmp:ModifyDate"),
            "2020");
}

TEST(Information, ExistingStringsKeepTheirObjectAndForm) {
  // Title hexadecimal, Author UTF-16LE, Subject a number, Keywords a stream (object 5).
  const std::string pdf =
      BuildPdf({kCatalog, kPages, kPage,
                "<< /Title <4F6C64> /Author <FFFE48006900> /Subject 12 /Keywords 5 0 R >>",
                Stream("", "kw")},
               "/Info 4 0 R");
  Loaded doc(pdf);
  ASSERT_EQ(doc.loaded, 1);
  TPDFDocumentInfo& info = DocumentInfo(doc.Doc());
  EXPECT_EQ(info.GetInfo("Title"), u"Old");
  // FF FE marks little-endian text, which is understood on reading although new text is written
  // big-endian.
  EXPECT_EQ(info.GetInfo("Author"), u"Hi");
  // A value that is neither string nor stream reads as empty, whereas a stream gives its data.
  EXPECT_EQ(info.GetRawInfo("Subject"), "");
  EXPECT_EQ(info.GetRawInfo("Keywords"), "kw");

  TPDFObject* title = doc.Info()->FindValueByKeyName("Title", true);
  EXPECT_EQ(doc.facade.SetInformation(2, u"New"), 1);
  // The same pointer before and after shows the string was changed in place. It keeps its
  // hexadecimal form too: N, e and w become 4E, 65 and 77.
  EXPECT_EQ(doc.Info()->FindValueByKeyName("Title", true), title);
  EXPECT_EQ(EntryText(doc.Info(), "Title"), "<4E6577>");

  // A number cannot take text, so the entry is replaced by a new string, which is written in
  // literal form.
  EXPECT_EQ(doc.facade.SetInformation(3, u"S"), 1);
  EXPECT_EQ(EntryText(doc.Info(), "Subject"), "(S)");

  // The pointer is fetched before the change because the entry no longer leads to object 5
  // afterwards. The stream object stays in the document and is emptied, as the last check shows.
  TPDFStream* stream = doc.Doc().GetObject(5)->AsStream();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(doc.facade.SetInformation(4, u"K"), 1);
  EXPECT_EQ(EntryText(doc.Info(), "Keywords"), "(K)");
  EXPECT_EQ(stream->FStream, "");

  // SetRawInfo stores bytes as they are; the mode changes nothing.
  info.SetRawInfo("Raw", "\xFE\xFF\x00"s, smStream);
  EXPECT_EQ(EntryText(doc.Info(), "Raw"), "(\xFE\xFF\x00)"s);
  // The single byte left after the byte order mark is half a UTF-16 unit, yet it still reads as
  // one U+0000 character.
  EXPECT_EQ(info.GetInfo("Raw"), u"\u0000"s);
}

// A custom key is refused when its text occurs anywhere within the joined list of standard names,
// not just when it equals one. So Auth fails because of Author, Keywords/Creator fails because it
// spans two neighbours, and the empty key fails because it occurs in every text.
TEST(Information, CustomEntriesAndTheSubstringTest) {
  Loaded pdf(PdfWithInfo("/Title (T) /Company (C) /Mod (m) /Date (d)"));
  ASSERT_EQ(pdf.loaded, 1);
  for (const std::u16string refused :
       {u"Auth", u"Key", u"Title", u"Producer", u"", u"Keywords/Creator"}) {
    // The refusal covers both directions: nothing is stored, and reading answers empty even for
    // Title, which the file does have.
    EXPECT_EQ(pdf.facade.SetCustomInformation(refused, u"x"), 0);
    EXPECT_EQ(pdf.facade.GetCustomInformation(refused), u"");
  }
  EXPECT_EQ(EntryText(pdf.Info(), "Auth"), "<absent>");
  EXPECT_EQ(pdf.facade.GetCustomInformation(u"Company"), u"C");
  EXPECT_EQ(pdf.facade.SetCustomInformation(u"Company", u"Gr\u00FC\u00DFe \u03A9"), 1);
  EXPECT_EQ(pdf.facade.GetCustomInformation(u"Company"), u"Gr\u00FC\u00DFe \u03A9");
  // The key is taken in Windows-1252.
  EXPECT_EQ(pdf.facade.SetCustomInformation(u"Caf\u00E9", u"v"), 1);
  EXPECT_EQ(RawEntry(pdf.Info(), "Caf\xE9"), "v");

  TPDFDocumentInfo& info = DocumentInfo(pdf.Doc());
  // Keys come quoted, joined by commas and as stored bytes, in dictionary order. Title and Mod are
  // left out while Date is listed.
  EXPECT_EQ(info.GetInfoKeys(), "\"Company\",\"Date\",\"Caf\xE9\"");
  EXPECT_EQ(pdf.facade.RemoveCustomInformation(u"Company"), 1);
  // Removing a key that is not there counts as success.
  EXPECT_EQ(pdf.facade.RemoveCustomInformation(u"Absent"), 1);
  EXPECT_EQ(info.GetInfoKeys(), "\"Date\",\"Caf\xE9\"");
  // Remove has no substring test.
  EXPECT_EQ(pdf.facade.RemoveCustomInformation(u"Title"), 1);
  EXPECT_EQ(EntryText(pdf.Info(), "Title"), "<absent>");

  // ModDate set as a custom entry does not count as the caller's date.
  EXPECT_EQ(pdf.facade.SetCustomInformation(u"ModDate", u"D:19990101000000Z"), 1);
  EXPECT_FALSE(pdf.Doc().FUserModDate);
  // The save has to come before the next check, since it is the save that overwrites ModDate in
  // the loaded dictionary.
  ASSERT_FALSE(pdf.facade.SaveToString().empty());
  EXPECT_NE(RawEntry(pdf.Info(), "ModDate"), "D:19990101000000Z");
}

TEST(Information, TextRoundTripsThroughASavedFile) {
  const std::u16string values[] = {
      u"Gr\u00FC\u00DFe aus K\u00F6ln",   // PDFDocEncoding
      u"Preis: 5 \u20AC",                 // euro sign, byte 160
      u"\u0391\u03B8\u03AE\u03BD\u03B1",  // Greek
      u"\u6F22\u5B57\u304B\u306A",        // CJK
      u"",
      u"(un)balanced ) \\ \r\n\t end",
  };
  TDovudiPDFLibrary1112 pdf;
  ASSERT_EQ(pdf.LoadFromString(PdfWithInfo("/Title (x)"), u""), 1);
  // Key n takes values[n - 1], so the empty text lands on key 5, the creator, and the text with
  // brackets, backslash and line breaks on key 6, the producer. The packet checks below depend on
  // this order.
  for (int32_t key = 1; key <= 6; ++key) EXPECT_EQ(pdf.SetInformation(key, values[key - 1]), 1);
  const std::string saved = pdf.SaveToString();
  TDovudiPDFLibrary1112 reread;
  ASSERT_EQ(reread.LoadFromString(saved, u""), 1);
  for (int32_t key = 1; key <= 6; ++key) EXPECT_EQ(reread.GetInformation(key), values[key - 1]);

  // The packet carries the same values; the empty creator is no property at all.
  const std::string packet = DocumentInfo(*reread.SelectedDocumentObject()).GetMetadata();
  // The author sits in an rdf:Seq, title and description in an rdf:Alt, and the remaining texts
  // directly in their element.
  EXPECT_EQ(PacketValue(packet, kDesc + "dc:creator/rdf:Seq/rdf:li"), WideToUTF8(values[0]));
  EXPECT_EQ(PacketValue(packet, kDesc + "dc:title/rdf:Alt/rdf:li"), WideToUTF8(values[1]));
  EXPECT_EQ(PacketValue(packet, kDesc + "dc:description/rdf:Alt/rdf:li"), WideToUTF8(values[2]));
  EXPECT_EQ(PacketValue(packet, kDesc + "pdf:Keywords"), WideToUTF8(values[3]));
  EXPECT_EQ(PacketValue(packet, kDesc + "xmp:CreatorTool"), "<absent>");
  // This value holds a carriage return. XML parsers turn a bare one into a line feed, so the texts
  // match only if the packet writes it as a character reference.
  EXPECT_EQ(PacketValue(packet, kDesc + "pdf:Producer"), WideToUTF8(values[5]));
}

// ------------------------------------------------------------------ stamping and dates

TEST(Information, SavingStampsModDateInEveryZone) {
  // POSIX zone texts count hours west of Greenwich as positive, so EST5 has to come out as -05 and
  // CET-1 as +01.
  const struct {
    std::string TZ;
    std::string PdfZone;
    std::string XmpZone;
  } cases[] = {
      {"UTC0", "Z", "Z"},
      {"EST5", "-05'00'", "-05:00"},
      {"<+0530>-5:30", "+05'30'", "+05:30"},
      {"CET-1", "+01'00'", "+01:00"},   // Central European winter time
      {"CEST-2", "+02'00'", "+02:00"},  // and summer time
  };
  for (const auto& c : cases) {
    ScopedTimeZone zone(c.TZ);
    // The old date came with the file and was not set by the caller, so saving must replace it.
    Loaded pdf(PdfWithInfo("/ModDate (D:19990101000000Z)"));
    ASSERT_EQ(pdf.loaded, 1);
    const std::time_t before = std::time(nullptr);
    const std::string saved = pdf.facade.SaveToString();
    ASSERT_FALSE(saved.empty());
    const std::string stamped = RawEntry(pdf.Info(), "ModDate");
    // The fixed part is 16 characters: D: and 14 digits from year to second. The zone follows, one
    // character for Z or seven for a form such as -05'00'.
    ASSERT_EQ(stamped.size(), 16 + c.PdfZone.size()) << stamped;
    EXPECT_EQ(stamped.substr(16), c.PdfZone) << c.TZ;
    // The stamp is the local time of the save (seconds may tick over once).
    const std::string expectBefore = WideToUTF8(PDFDateFromTime(before));
    const std::string expectAfter = WideToUTF8(PDFDateFromTime(before + 1));
    EXPECT_TRUE(stamped == expectBefore || stamped == expectAfter) << stamped;
    // The packet follows.
    TDovudiPDFLibrary1112 reread;
    ASSERT_EQ(reread.LoadFromString(saved, u""), 1);
    const std::string packet = DocumentInfo(*reread.SelectedDocumentObject()).GetMetadata();
    EXPECT_EQ(PacketValue(packet, kDesc + "xmp:ModifyDate"),
              WideToUTF8(XMPDateFromPDFDate(UTF8ToWide(stamped))))
        << c.TZ;
    // An XMP date up to the seconds, as in 2020-05-07T13:45:10, takes 19 characters, so the rest
    // is the zone.
    EXPECT_EQ(PacketValue(packet, kDesc + "xmp:ModifyDate").substr(19), c.XmpZone);
  }
}

TEST(Information, BlankDocumentsCarryBannerAndDatesInBothPlaces) {
  // In UTC the stamp ends in Z, which the length check below counts on.
  ScopedTimeZone zone("UTC0");
  TDovudiPDFLibrary1112 pdf;
  // Without the flag the save would stamp ModDate anew, and the packet's modify date could differ
  // from the creation date it is compared with at the end.
  pdf.SelectedDocumentObject()->FUserModDate = true;  // keep the construction date
  const std::u16string producer = pdf.GetInformation(6);
  EXPECT_FALSE(producer.empty());
  EXPECT_EQ(pdf.GetInformation(5), producer);
  const std::u16string created = pdf.GetInformation(7);
  // The stored 17 characters, D: with 14 digits and Z, gain the six of 00'00' when read.
  EXPECT_EQ(created.size(), 23u);  // "Z" completed with 00'00'
  EXPECT_EQ(pdf.GetInformation(8), created);
  TDovudiPDFLibrary1112 reread;
  ASSERT_EQ(reread.LoadFromString(pdf.SaveToString(), u""), 1);
  const std::string packet = DocumentInfo(*reread.SelectedDocumentObject()).GetMetadata();
  // The raw entry is taken because GetInformation would complete the date, while the packet is
  // made from the stored text.
  const std::string rawDate =
      RawEntry(reread.SelectedDocumentObject()->InfoDict(false), "CreationDate");
  EXPECT_EQ(PacketValue(packet, kDesc + "pdf:Producer"), WideToUTF8(producer));
  EXPECT_EQ(PacketValue(packet, kDesc + "xmp:CreatorTool"), WideToUTF8(producer));
  EXPECT_EQ(PacketValue(packet, kDesc + "xmp:CreateDate"),
            WideToUTF8(XMPDateFromPDFDate(UTF8ToWide(rawDate))));
  EXPECT_EQ(PacketValue(packet, kDesc + "xmp:ModifyDate"),
            WideToUTF8(XMPDateFromPDFDate(UTF8ToWide(rawDate))));
}

// ------------------------------------------------------------------ XMP in the document

TEST(DocumentMetadata, NewPacketWhenTheDocumentHasNone) {
  // The new packet holds what the dictionary holds, set before or after it was made, and
  // nothing else.
  Loaded pdf(PdfWithInfo("/Producer (Old producer) /CreationDate (D:201901)"));
  ASSERT_EQ(pdf.loaded, 1);
  EXPECT_EQ(pdf.facade.GetDocumentMetadata(), u"");
  EXPECT_FALSE(DocumentInfo(pdf.Doc()).HasPacket());
  // Reading the information does not make a packet; setting it does.
  pdf.facade.GetInformation(2);
  EXPECT_FALSE(DocumentInfo(pdf.Doc()).HasPacket());
  ASSERT_EQ(pdf.facade.SetInformation(2, u"T"), 1);
  ASSERT_EQ(pdf.facade.SetInformation(1, u"A"), 1);
  ASSERT_EQ(pdf.facade.SetInformation(4, u"K"), 1);
  EXPECT_TRUE(DocumentInfo(pdf.Doc()).HasPacket());
  const std::string saved = pdf.facade.SaveToString();

  TDovudiPDFLibrary1112 reread;
  ASSERT_EQ(reread.LoadFromString(saved, u""), 1);
  TPDFDocument& doc = *reread.SelectedDocumentObject();
  TPDFObject* stream = doc.RootDict()->FindValueByKeyName("Metadata", true);
  ASSERT_TRUE(stream && stream->IsStream());
  TPDFDictionary* dict = stream->AsStream()->Dictionary();
  EXPECT_EQ(dict->DictType(), "Metadata");
  EXPECT_EQ(dict->StringValue("Subtype"), "XML");
  // The packet is stored without compression, so it can be found by scanning the file's bytes.
  EXPECT_FALSE(dict->Has("Filter"));

  const std::string packet = DocumentInfo(doc).GetMetadata();
  // Searching backwards from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(packet.rfind("<?xpacket begin=", 0), 0u);
  // The packet ends with blank padding before its closing instruction, which allows it to be
  // edited in place without growing.
  EXPECT_NE(packet.find(std::string(1023, ' ') + "\n<?xpacket end="), std::string::npos);
  EXPECT_EQ(PacketValue(packet, kDesc + "dc:format"), "application/pdf");
  EXPECT_EQ(PacketValue(packet, kDesc + "dc:title/rdf:Alt/rdf:li"), "T");
  EXPECT_EQ(PacketValue(packet, kDesc + "dc:creator/rdf:Seq/rdf:li"), "A");
  // Subject was never set, so its property must be missing rather than present and empty.
  EXPECT_EQ(PacketValue(packet, kDesc + "dc:description"), "<absent>");
  EXPECT_EQ(PacketValue(packet, kDesc + "pdf:Keywords"), "K");
  EXPECT_EQ(PacketValue(packet, kDesc + "pdf:Producer"), "Old producer");
  EXPECT_EQ(PacketValue(packet, kDesc + "xmp:CreatorTool"), "<absent>");
  // The date keeps the precision of the entry: D:201901 becomes year and month, not a completed
  // date.
  EXPECT_EQ(PacketValue(packet, kDesc + "xmp:CreateDate"), "2019-01");
  EXPECT_EQ(PacketValue(packet, kDesc + "xmp:ModifyDate"),
            WideToUTF8(XMPDateFromPDFDate(UTF8ToWide(RawEntry(doc.InfoDict(false), "ModDate")))));
  EXPECT_EQ(reread.GetDocumentMetadata(), UTF8ToWide(packet));
  // No property is empty.
  TXmlDocument xml;
  ASSERT_TRUE(xml.Parse(packet));
  xml.SetSelectionNamespaces({{"rdf", std::string(kXMPNamespaceRDF)}});
  // The star selects each property element in any namespace, and the name is printed because the
  // loop does not say which one failed.
  for (const TXmlNode& property : xml.SelectNodes("//rdf:Description/*"))
    EXPECT_NE(property.Text(), "") << property.Name();
}

TEST(DocumentMetadata, StoredPacketIsUpdatedInPlace) {
  const std::string stored =
      "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
      "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Old title</rdf:li></rdf:Alt></dc:title>"
      "<dc:creator><rdf:Bag><rdf:li>Old author</rdf:li></rdf:Bag></dc:creator>"
      "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
  // Object 5 spells the key /SubType instead of /Subtype and is still taken as the document's
  // packet.
  const std::string pdf =
      BuildPdf({"<< /Type /Catalog /Pages 2 0 R /Metadata 5 0 R >>", kPages, kPage,
                "<< /Title (Old title) >>", Stream("/Type /Metadata /SubType /XML", stored)},
               "/Info 4 0 R");
  Loaded doc(pdf);
  ASSERT_EQ(doc.loaded, 1);
  EXPECT_EQ(doc.facade.GetDocumentMetadata(), UTF8ToWide(stored));
  // An empty title clears the XMP title too; the author becomes an rdf:Seq.
  ASSERT_EQ(doc.facade.SetInformation(2, u""), 1);
  ASSERT_EQ(doc.facade.SetInformation(1, u"New author"), 1);
  TDovudiPDFLibrary1112 reread;
  ASSERT_EQ(reread.LoadFromString(doc.facade.SaveToString(), u""), 1);
  const std::string packet = DocumentInfo(*reread.SelectedDocumentObject()).GetMetadata();
  EXPECT_EQ(PacketValue(packet, kDesc + "dc:title"), "<absent>");
  EXPECT_EQ(PacketValue(packet, kDesc + "dc:creator/rdf:Seq/rdf:li"), "New author");
  // The old rdf:Bag must be gone, otherwise the packet would name two authors in two containers.
  EXPECT_EQ(PacketValue(packet, kDesc + "dc:creator/rdf:Bag/rdf:li"), "<absent>");
  EXPECT_EQ(reread.GetInformation(2), u"");
  // The same object keeps the packet.
  EXPECT_EQ(
      reread.SelectedDocumentObject()->RootDict()->FindValueByKeyName("Metadata", false)->Output(),
      "5 0 R");
}

// When the stored stream cannot be used as a packet, setting an entry still succeeds and reaches
// the dictionary, but the stream is left alone. The three cases are broken XML, data that does not
// inflate, and well-formed XML that carries a document type declaration.
TEST(DocumentMetadata, UnusableStoredStreamsAreKept) {
  const struct {
    std::string Name;
    std::string Dict;
    std::string Data;
  } cases[] = {
      {"not XML", "/Type /Metadata /Subtype /XML", "<?xpacket begin=''?><x:xmpmeta"},
      {"undecodable", "/Type /Metadata /Subtype /XML /Filter /FlateDecode", "not deflated"},
      {"doctype", "/Type /Metadata /Subtype /XML",
       "<!DOCTYPE x [<!ENTITY a 'b'>]><x:xmpmeta xmlns:x='adobe:ns:meta/'/>"},
  };
  for (const auto& c : cases) {
    const std::string stream = Stream(c.Dict, c.Data);
    const std::string pdf = BuildPdf(
        {"<< /Type /Catalog /Pages 2 0 R /Metadata 5 0 R >>", kPages, kPage, "<< >>", stream},
        "/Info 4 0 R");
    Loaded doc(pdf);
    ASSERT_EQ(doc.loaded, 1);
    ASSERT_EQ(doc.facade.SetInformation(2, u"Title"), 1) << c.Name;
    TDovudiPDFLibrary1112 reread;
    ASSERT_EQ(reread.LoadFromString(doc.facade.SaveToString(), u""), 1);
    EXPECT_EQ(reread.GetInformation(2), u"Title");
    TPDFStream* kept = reread.SelectedDocumentObject()->GetObject(5)->AsStream();
    ASSERT_NE(kept, nullptr) << c.Name;
    // FStream is compared with the bytes put into the file, so even the stream that names a filter
    // has to come through a save unchanged.
    EXPECT_EQ(kept->FStream, c.Data) << c.Name;
  }
}

TEST(DocumentMetadata, SetAndGetThroughTheFacade) {
  Loaded pdf(PdfWithInfo(""));
  ASSERT_EQ(pdf.loaded, 1);
  const std::u16string xmp =
      u"<?xpacket begin=\"\uFEFF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
      u"<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      u"xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      u"<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:subject><rdf:Bag>"
      u"<rdf:li>\u6F22 one</rdf:li></rdf:Bag></dc:subject></rdf:Description></rdf:RDF>"
      u"</x:xmpmeta><?xpacket end=\"w\"?>";
  EXPECT_EQ(pdf.facade.SetDocumentMetadata(xmp), 1);
  EXPECT_EQ(pdf.facade.GetDocumentMetadata(), xmp);
  TPDFDocumentInfo& info = DocumentInfo(pdf.Doc());
  // Setting a packet does not carry its values over into the information dictionary.
  EXPECT_EQ(info.GetRawInfo("Title"), "");
  EXPECT_EQ(info.GetMetadata(), WideToUTF8(xmp));
  // The packet object was reloaded from the new text.
  EXPECT_EQ(info.GetXMPInformation(u"dc:subject", u";"), u"\u6F22 one");
  EXPECT_EQ(info.GetXMPInformation(u"dc:title", u";"), u"");
  // This packet has no dc:title, and the call answers 0 for it. Setting the existing dc:subject to
  // an empty text answers 1 and removes the property, as the saved file shows.
  EXPECT_EQ(info.SetXMPInformation(u"dc:title", u"x", u";"), 0);
  EXPECT_EQ(info.SetXMPInformation(u"dc:subject", u"", u";"), 1);
  TDovudiPDFLibrary1112 reread;
  ASSERT_EQ(reread.LoadFromString(pdf.facade.SaveToString(), u""), 1);
  const std::string packet = DocumentInfo(*reread.SelectedDocumentObject()).GetMetadata();
  EXPECT_EQ(PacketValue(packet, kDesc + "dc:subject"), "<absent>");
  // Saving puts the modification date into a packet supplied by the caller as well.
  EXPECT_NE(PacketValue(packet, kDesc + "xmp:ModifyDate"), "<absent>");

  // A packet stored as UTF-16 reads back as text too.
  std::string utf16le;
  // Each unit is written low byte first, so U+6F22 becomes 22 6F. The U+FEFF in the text sits
  // inside the begin attribute and not at the front, so the encoding has to be recognised without
  // a leading byte order mark.
  for (char16_t unit : xmp) {
    utf16le.push_back(char(unit & 0xFF));
    utf16le.push_back(char(unit >> 8));
  }
  ASSERT_TRUE(info.StoreMetadataStream(utf16le));
  EXPECT_EQ(pdf.facade.GetDocumentMetadata(), xmp);
  // Storing does not look at the content. Text without a packet is accepted here, and it is the
  // reading that answers empty.
  ASSERT_TRUE(info.StoreMetadataStream("no packet here"));
  EXPECT_EQ(pdf.facade.GetDocumentMetadata(), u"");
}

TEST(DocumentMetadata, StreamTypeIsChecked) {
  for (const std::string dict : {"/Type /Metadata /Subtype /XML", "/Type /Metadata /SubType /XML",
                                 "/Subtype /XML", "/Type /Metadata /Subtype (XML)"}) {
    const std::string pdf = BuildPdf({"<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R >>", kPages,
                                      kPage, Stream(dict, "<?xpacket begin=''?>")});
    Loaded doc(pdf);
    ASSERT_EQ(doc.loaded, 1);
    // True for the first two dictionaries. The third lacks /Type, and the fourth gives the subtype
    // as a string instead of a name, so neither is taken as a metadata stream.
    const bool typed =
        dict.find("/Type /Metadata /Sub") == 0 && dict.find("(XML)") == std::string::npos;
    EXPECT_EQ(DocumentInfo(doc.Doc()).GetMetadata(), typed ? "<?xpacket begin=''?>" : "") << dict;
  }
}

TEST(DocumentMetadata, SaveHookIsChainedOnce) {
  TPDFDocument doc;
  doc.MakeBlank();
  int calls = 0;
  // The hook is set before DocumentInfo is first called, so the information object finds it there
  // and has to keep it in the chain when adding its own.
  doc.FOnBeforeSave = [&calls](TPDFDocument&) { ++calls; };
  DocumentInfo(doc).SetInfo("Title", u"T");
  // A new information object (the old one dropped) does not hook the saves a second time.
  doc.FInfo.reset();
  DocumentInfo(doc).SetInfo("Title", u"U");
  ASSERT_FALSE(doc.SaveToString().empty());
  // A count of 0 would mean the caller's hook was lost, and 2 that the second information object
  // had chained the saves again.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(PacketValue(DocumentInfo(doc).GetMetadata(), kDesc + "dc:title/rdf:Alt/rdf:li"), "U");
}

}  // namespace
}  // namespace tessaly
