// Text conversions shared by the engine: PDF text strings (PDFDocEncoding or UTF-16),
// UTF-8, the 8-bit "ANSI" code page (Windows-1252 on every platform) and PDF date
// strings. All routines are pure and reentrant except those that read the clock or the
// process's time zone.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace tessaly {

// ---------------------------------------------------------------------------------------
// Length-marked values
//
// A caller may hand in a wide string whose first unit has the high byte E7 and whose
// second unit has the high byte F8; the low bytes of these two units carry a length
// (first + 256 * second). Such a value stands for the units after the two markers, cut to
// that length (or to what is there when fewer follow).

// The content of a length-marked value, or value itself when it carries no marks.
// The answer views into value.
std::u16string_view LengthMarkedContent(std::u16string_view value);

// ---------------------------------------------------------------------------------------
// PDF text strings

// The character that PDFDocEncoding gives the byte code.
char16_t PDFDocEncodingChar(unsigned char code);

// Bytes of a PDF text string for value. A length-marked value is reduced to its content
// first. When every unit has a PDFDocEncoding code the answer is one byte per unit;
// otherwise it is FE FF followed by the whole value in UTF-16BE, with lone surrogates and
// noncharacters replaced by U+FFFD (surrogate pairs stay pairs). Empty in, empty out.
std::string EncodeTextString(std::u16string_view value);

// The text of a PDF text string: FE FF introduces UTF-16BE (lone surrogates and
// noncharacters become U+FFFD; an odd last byte is the high byte of a final unit), FF FE
// introduces UTF-16LE taken unchanged (an odd last byte is dropped), anything else is
// PDFDocEncoding. Never fails.
std::u16string DecodeTextString(std::string_view bytes);

// ---------------------------------------------------------------------------------------
// UTF-8

// Appends the UTF-8 bytes of one code point (push_back only: a buffer reserved large
// enough never reallocates).
void AppendUTF8(std::string& out, char32_t cp);

// UTF-8 without a byte-order mark. A length-marked value is reduced to its content first;
// lone surrogates and noncharacters become U+FFFD.
std::string WideToUTF8(std::u16string_view value);

// UTF-16 of UTF-8 text. A leading byte-order mark is dropped; each maximal ill-formed
// subsequence (overlong forms, encoded surrogates, values above U+10FFFF, stray or
// missing continuation bytes) becomes one U+FFFD. Noncharacters are kept.
std::u16string UTF8ToWide(std::string_view text);

// Well-formed UTF-8 equal to UTF8ToWide(text) re-encoded, without the length-mark
// reduction and without replacing noncharacters: the leading byte-order mark is dropped
// and ill-formed sequences become U+FFFD. For feeding untrusted text to strict parsers.
std::string RepairUTF8(std::string_view text);

// ---------------------------------------------------------------------------------------
// File names
//
// The file system's names are bytes; the facade takes them as UTF-16. Bytes that are not
// UTF-8 travel as lone low surrogates, byte B as U+DC00 + B (U+DC80 to U+DCFF), which UTF-8
// text never yields, so every name the file system can hold converts back byte for byte.
// These two are the only conversions of file names.

// The UTF-16 form of a file name's bytes (a leading byte-order mark is kept: it is part of
// the name).
std::u16string FileNameToWide(std::string_view name);

// The bytes of a file name given as UTF-16: the inverse of FileNameToWide. A length-marked
// value is reduced to its content first; other lone surrogates become U+FFFD.
std::string WideToFileName(std::u16string_view name);

// ---------------------------------------------------------------------------------------
// The ANSI code page (Windows-1252)

// One byte per UTF-16 unit; a unit without a Windows-1252 code becomes '?'. The five
// bytes that Windows-1252 leaves undefined (81 8D 8F 90 9D) stand for the C1 controls of
// the same value, as the Windows converter treats them.
std::string WideToAnsi(std::u16string_view value);

// The characters of Windows-1252 bytes (see WideToAnsi for the five undefined bytes).
std::u16string AnsiToWide(std::string_view bytes);

// ---------------------------------------------------------------------------------------
// PDF dates

// "D:", the local date and time of t as yyyymmddhhmmss and the zone: "Z" at UTC, else a
// sign, two digits of hours, an apostrophe, two digits of minutes and an apostrophe
// (+01'00'). Uses the process's time zone (TZ). When the local time cannot be computed
// the answer is the UTC time with "Z".
std::u16string PDFDateFromTime(std::time_t t);

// PDFDateFromTime of the current time.
std::u16string CurrentPDFDate();

// Completes a stored date for reading back: "D:" is put in front when missing, and a
// value of 6 to 22 characters gains the tail of "0101000000-00'00'" that makes it 23
// long. Answers true and sets out to the 23-character result; answers false (out
// cleared) when the value cannot be completed to exactly 23 characters.
bool CompletePDFDate(std::u16string_view value, std::u16string& out);

// A header version "major.minor" as one comparable number (1.4 < 1.5 < 1.10 < 2.0); -1
// for anything else.
int PDFVersionRank(std::string_view version);

}  // namespace tessaly
