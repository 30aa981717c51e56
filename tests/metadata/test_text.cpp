// Text conversions: PDF text strings, UTF-8, Windows-1252 and PDF dates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "core/DovudiPDFLibraryText.h"

namespace tessaly {
namespace {

using namespace std::string_literals;

// Reading each byte as unsigned char keeps b >> 4 within 0 to 15; a negative char would index
// outside digits. The byte FC gives "FC", and bytes are separated by one space. Comparing in this
// form makes zero bytes and non-ASCII bytes visible in a failure message.
std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Prints UTF-16 code units, not characters, so a lone surrogate or a noncharacter can be compared
// exactly. U+1F600 appears as "D83D DE00".
std::string Units(std::u16string_view text) {
  std::string out;
  // The longest piece is a space, four hex digits and the terminating zero, six bytes in all.
  char buf[8];
  for (char16_t u : text) {
    std::snprintf(buf, sizeof buf, "%s%04X", out.empty() ? "" : " ", unsigned(u));
    out += buf;
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// EncodeTextString

struct EncodeCase {
  const char* Name;
  std::u16string Value;
  // Expected values that contain zero bytes need the s suffix in the table, since a plain literal
  // converted to std::string ends at its first zero. A letter such as e is written \x65 after a
  // hex escape, because the escape would otherwise take it in as another hex digit.
  std::string Bytes;
};

TEST(TextString, EncodeChoosesPDFDocEncodingOrUTF16BE) {
  // The low part of the first unit acts as a length: E703 keeps three units of the content after
  // the two marker units, so "abcdef" is encoded as "abc".
  const std::u16string lengthMarked = std::u16string{0xE703, 0xF800} + u"abcdef";
  // Here the length is 0x10, or 16, but only two units follow, so the result must stop at the real
  // end of the string and give "ab".
  const std::u16string shortMarked = std::u16string{0xE710, 0xF800} + u"ab";
  const EncodeCase cases[] = {
      {"empty", u"", ""},
      {"ascii", u"Report 2024", "Report 2024"},
      {"umlauts", u"Grüße", "Gr\xFC\xDF\x65"},
      {"euro", u"€", "\xA0"},
      {"typographic", u"•–—“”‘’…", "\x80\x85\x84\x8D\x8E\x8F\x90\x83"},
      {"ligatures and caron", u"ﬁﬂŠžŁ", "\x93\x94\x97\x9E\x95"},
      {"breve at 24", u"\u02D8\u02DC", "\x18\x1F"},
      {"replacement char has code 127", u"\uFFFD", "\x7F"},
      {"U+0017 keeps its own code", u"\u0017", "\x17"},
      {"greek omega", u"Ωmega", "\xFE\xFF\x03\xA9\x00m\x00\x65\x00g\x00\x61"s},
      {"cjk", u"中文", "\xFE\xFF\x4E\x2D\x65\x87"},
      {"whole value switches", u"Grüße Ω",
       "\xFE\xFF\x00G\x00r\x00\xFC\x00\xDF\x00\x65\x00 \x03\xA9"s},
      {"nbsp has no code", u"\u00A0", "\xFE\xFF\x00\xA0"s},
      {"U+0016 has no code", u"\u0016", "\xFE\xFF\x00\x16"s},
      {"C1 control has no code", u"\u0080", "\xFE\xFF\x00\x80"s},
      {"surrogate pair stays", u"a\U0001F600", "\xFE\xFF\x00\x61\xD8\x3D\xDE\x00"s},
      {"lone high surrogate", std::u16string{0xD800, u'a'}, "\xFE\xFF\xFF\xFD\x00\x61"s},
      {"lone low surrogate", std::u16string{0xDC00}, "\xFE\xFF\xFF\xFD"},
      {"noncharacter FDD0", u"\uFDD0", "\xFE\xFF\xFF\xFD"},
      {"noncharacter FFFE", std::u16string{0xFFFE}, "\xFE\xFF\xFF\xFD"},
      {"supplementary noncharacter", u"\U0001FFFE", "\xFE\xFF\xFF\xFD"},
      {"length-marked", lengthMarked, "abc"},
      {"length-marked, shorter content", shortMarked, "ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(EncodeTextString(c.Value)), Hex(c.Bytes)) << c.Name;
  }
}

// Decodes each single byte and encodes the result again. Codes 254 and 255 are covered too: a lone
// FE or FF is an ordinary character, as a byte order mark takes two bytes.
TEST(TextString, EveryPDFDocCodeRoundTrips) {
  for (int code = 0; code < 256; ++code) {
    const std::string byte(1, static_cast<char>(code));
    const std::u16string text = DecodeTextString(byte);
    // Stops the test here if decoding gave no unit, because text[0] is read next.
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(text[0], PDFDocEncodingChar(static_cast<unsigned char>(code)));
    int expected = code;
    if (code == 22) expected = 23;  // both codes read as U+0017; 23 is its own code
    if (code == 159 || code == 173) expected = 127;  // U+FFFD is written as 127
    EXPECT_EQ(Hex(EncodeTextString(text)), Hex(std::string(1, char(expected)))) << code;
  }
  // The loop only shows that the table, the decoder and the encoder agree with each other. These
  // fixed values also catch a table entry that is wrong in the same way everywhere.
  EXPECT_EQ(PDFDocEncodingChar(160), u'€');
  EXPECT_EQ(PDFDocEncodingChar(24), u'\u02D8');
  EXPECT_EQ(PDFDocEncodingChar(128), u'\u2022');
  EXPECT_EQ(PDFDocEncodingChar(158), u'\u017E');
  EXPECT_EQ(PDFDocEncodingChar(127), u'\uFFFD');
}

struct DecodeCase {
  const char* Name;
  std::string Bytes;
  std::u16string Text;
};

// The two byte orders follow different rules. Big-endian input replaces lone surrogates and
// noncharacters with U+FFFD and pads an odd last byte with a zero low byte, so 42 becomes U+4200.
// Little-endian input drops the odd byte and passes units through unchanged, even a lone D800.
TEST(TextString, DecodeReadsEachForm) {
  const DecodeCase cases[] = {
      {"pdfdoc", "Gr\xFC\xDF\x65 \xA0", u"Grüße €"},
      {"single FE byte is pdfdoc", "\xFE", u"þ"},
      {"utf16be", "\xFE\xFF\x03\xA9\x4E\x2D"s, u"Ω中"},
      {"utf16be marker only", "\xFE\xFF", u""},
      {"utf16be pair", "\xFE\xFF\xD8\x3D\xDE\x00"s, u"\U0001F600"},
      {"utf16be odd last byte", "\xFE\xFF\x00\x41\x42"s, u"A\u4200"},
      {"utf16be lone surrogate", "\xFE\xFF\xD8\x00\x00\x41"s, u"\uFFFDA"},
      {"utf16be noncharacter", "\xFE\xFF\xFF\xFF", u"\uFFFD"},
      {"utf16be supplementary noncharacter", "\xFE\xFF\xD8\x3F\xDF\xFF", u"\uFFFD"},
      {"utf16le", "\xFF\xFE\x41\x00\xA9\x03"s, u"AΩ"},
      {"utf16le odd byte dropped", "\xFF\xFE\x41\x00\x42"s, u"A"},
      {"utf16le units unchanged", "\xFF\xFE\x00\xD8\xFF\xFF"s, std::u16string{0xD800, 0xFFFF}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Units(DecodeTextString(c.Bytes)), Units(c.Text)) << c.Name;
  }
}

// Covers both stored forms: "Grüße" fits the one-byte encoding, while "mixed Ω and ü" switches to
// UTF-16BE as a whole. Only well-formed text belongs here, since replaced units would not come
// back.
TEST(TextString, UnicodeRoundTrips) {
  for (std::u16string text :
       {u"Grüße", u"€ 100", u"Αθήνα", u"東京 中文", u"emoji \U0001F600", u"mixed Ω and ü"}) {
    EXPECT_EQ(Units(DecodeTextString(EncodeTextString(text))), Units(text));
  }
}

// ---------------------------------------------------------------------------------------
// UTF-8

TEST(UTF8, EncodesWithoutMarkAndCleansUnits) {
  const struct {
    const char* Name;
    std::u16string Value;
    std::string Bytes;
  } cases[] = {
      {"ascii", u"abc", "abc"},
      {"two and three bytes", u"ü€", "\xC3\xBC\xE2\x82\xAC"},
      {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"lone surrogate", std::u16string{u'a', 0xDBFF}, "a\xEF\xBF\xBD"},
      {"noncharacter", std::u16string{0xFFFF}, "\xEF\xBF\xBD"},
      {"length-marked", std::u16string{0xE702, 0xF800} + u"üxyz", "\xC3\xBCx"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(WideToUTF8(c.Value)), Hex(c.Bytes)) << c.Name;
}

// One U+FFFD stands for each longest piece that could still have begun a valid sequence. E2 82 is
// such a beginning, so it gives one replacement and the following x survives. In E0 80 AF the 80
// cannot follow E0, so each byte is replaced separately, giving three.
TEST(UTF8, DecodesAndReplacesEachIllFormedPiece) {
  const struct {
    const char* Name;
    std::string Bytes;
    std::u16string Text;
  } cases[] = {
      {"bom dropped", "\xEF\xBB\xBFx", u"x"},
      {"bom only at start", "x\xEF\xBB\xBF", u"x\uFEFF"},
      {"valid", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80", u"ü€\U0001F600"},
      {"stray byte",
       "a\xFF"
       "b",
       u"a\uFFFDb"},
      {"stray continuation", "\x80", u"\uFFFD"},
      {"overlong two-byte", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated at end", "x\xE2\x82", u"x\uFFFD"},
      {"truncated before ascii", "\xE2\x82x", u"\uFFFDx"},
      {"noncharacter kept", "\xEF\xBF\xBE", std::u16string{0xFFFE}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Units(UTF8ToWide(c.Bytes)), Units(c.Text)) << c.Name;
    // Repairing should equal decoding and encoding again, which also drops a leading byte order
    // mark. The noncharacter case is the exception: WideToUTF8 would turn U+FFFE into EF BF BD,
    // whereas RepairUTF8 must keep the original bytes.
    EXPECT_EQ(Hex(RepairUTF8(c.Bytes)),
              Hex(std::string(c.Name) == "noncharacter kept" ? c.Bytes : WideToUTF8(c.Text)))
        << c.Name;
  }
}

// ---------------------------------------------------------------------------------------
// Windows-1252

TEST(Ansi, Windows1252BothWays) {
  EXPECT_EQ(Hex(WideToAnsi(u"Aü€ŒŸ…™")), Hex("A\xFC\x80\x8C\x9F\x85\x99"));
  EXPECT_EQ(Units(AnsiToWide("A\xFC\x80\x8C\x9F\x85\x99")), Units(u"Aü€ŒŸ…™"));
  EXPECT_EQ(WideToAnsi(u"Ω中"), "??");
  EXPECT_EQ(WideToAnsi(u"x\U0001F600"), "x??");  // one '?' per UTF-16 unit
  EXPECT_EQ(WideToAnsi(u"\u0080"), "?");         // C1 control 80 has no code: 80 is the euro
  // Every byte round-trips, the undefined five through their C1 controls.
  for (int b = 0; b < 256; ++b) {
    // The count constructor gives a one-byte string even for code 0.
    const std::string byte(1, static_cast<char>(b));
    EXPECT_EQ(Hex(WideToAnsi(AnsiToWide(byte))), Hex(byte)) << b;
  }
  // These five bytes decode to the control with the same number, for example 81 to U+0081, which
  // is what lets them round-trip above.
  EXPECT_EQ(AnsiToWide("\x81\x8D\x8F\x90\x9D"), (std::u16string{0x81, 0x8D, 0x8F, 0x90, 0x9D}));
}

// ---------------------------------------------------------------------------------------
// Dates

// Sets TZ for one test and restores the previous value afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& zone) {
    // The value is copied because setenv may invalidate the pointer getenv returned. An empty FOld
    // means TZ was not set, which differs from TZ set to an empty string.
    if (const char* old = std::getenv("TZ")) FOld = old;
    setenv("TZ", zone.c_str(), 1);
    // The C library keeps its own zone state, so tzset has to run after the variable changes. Both
    // are process-wide: no other thread should use local time while this object lives.
    tzset();
  }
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

// The zone by name when the system has its tzdata file, else the equivalent POSIX rule.
std::string Zone(const std::string& name, const std::string& posixRule) {
  // In a POSIX rule the sign counts hours west of Greenwich, the reverse of the PDF offset: EST5
  // yields -05'00' and IST-5:30 yields +05'30'.
  return std::filesystem::exists("/usr/share/zoneinfo/" + name) ? name : posixRule;
}

// Each expected value is the UTC instant moved into the zone, followed by that zone's offset at
// that instant. For Kolkata 12:00 plus 5:30 gives 17:30 and +05'30'. New York and Berlin appear in
// winter and summer so that daylight saving must change both hour and offset. UTC is written as a
// bare Z.
TEST(PDFDate, LocalTimeAndZone) {
  const std::time_t winter = 1610712000;             // 2021-01-15 12:00:00 UTC
  const std::time_t summer = 1626350400;             // 2021-07-15 12:00:00 UTC
  const std::time_t quarterPastTwoCET = 1610716500;  // 2021-01-15 13:15:00 UTC
  const struct {
    std::string TZ;
    std::time_t Time;
    std::u16string Expected;
  } cases[] = {
      {"UTC", winter, u"D:20210115120000Z"},
      {Zone("America/New_York", "EST5EDT,M3.2.0,M11.1.0"), winter, u"D:20210115070000-05'00'"},
      {Zone("America/New_York", "EST5EDT,M3.2.0,M11.1.0"), summer, u"D:20210715080000-04'00'"},
      {Zone("Asia/Kolkata", "IST-5:30"), winter, u"D:20210115173000+05'30'"},
      {Zone("Europe/Berlin", "CET-1CEST,M3.5.0,M10.5.0/3"), winter, u"D:20210115130000+01'00'"},
      {Zone("Europe/Berlin", "CET-1CEST,M3.5.0,M10.5.0/3"), summer, u"D:20210715140000+02'00'"},
      {Zone("Europe/Berlin", "CET-1CEST,M3.5.0,M10.5.0/3"), quarterPastTwoCET,
       u"D:20210115141500+01'00'"},
      {"<-0330>3:30", winter, u"D:20210115083000-03'30'"},
  };
  for (const auto& c : cases) {
    // The object needs a name so that it lives until the end of the iteration; a temporary would
    // restore TZ before the conversion runs.
    ScopedTimeZone zone(c.TZ);
    EXPECT_EQ(Units(PDFDateFromTime(c.Time)), Units(c.Expected)) << c.TZ;
  }
}

TEST(PDFDate, CurrentDateHasTheFixedShape) {
  // The zone is fixed because the length depends on it: under UTC it is 2 for the prefix, 14
  // digits and 1 for Z, while an offset such as -05'00' would take seven units instead of one.
  ScopedTimeZone zone("UTC");
  const std::u16string now = CurrentPDFDate();
  ASSERT_EQ(now.size(), 17u);
  EXPECT_EQ(now.substr(0, 2), u"D:");
  EXPECT_EQ(now.back(), u'Z');
  for (size_t i = 2; i < 16; ++i) EXPECT_TRUE(now[i] >= u'0' && now[i] <= u'9') << i;
}

// Missing month and day become 01, missing time fields 00 and a missing offset -00'00'. The prefix
// and the closing apostrophe are added when absent. A year of three digits or text after a
// complete date is refused.
TEST(PDFDate, Completion) {
  const struct {
    std::u16string In;
    std::u16string Out;  // empty: cannot be completed
  } cases[] = {
      {u"D:2020", u"D:20200101000000-00'00'"},
      {u"2020", u"D:20200101000000-00'00'"},
      {u"D:202012", u"D:20201201000000-00'00'"},
      {u"D:20201231235959", u"D:20201231235959-00'00'"},
      {u"D:20201231235959+01'00", u"D:20201231235959+01'00'"},
      {u"D:20200101120000Z", u"D:20200101120000Z00'00'"},
      {u"D:20201231235959+01'00'", u"D:20201231235959+01'00'"},
      {u"", u""},
      {u"D:", u""},
      {u"D:202", u""},
      {u"D:20201231235959+01'00'x", u""},
  };
  for (const auto& c : cases) {
    // Starting with junk proves that out is overwritten in every case, and that a refused date
    // leaves it empty rather than untouched.
    std::u16string out = u"junk";
    EXPECT_EQ(CompletePDFDate(c.In, out), !c.Out.empty()) << Units(c.In);
    EXPECT_EQ(Units(out), Units(c.Out)) << Units(c.In);
  }
}

}  // namespace
}  // namespace tessaly
