/*
 * Walks the form fields of a PDF, checks the signature dictionaries it meets against the raw bytes
 * of the file, and builds a report for each. The inner Check opens the reader, settles decryption,
 * loads trust anchors when asked to, and starts TSignatureFinder, which hands dictionaries to one
 * shared TSignatureChecker. The checker settles the byte range first, because the digest, time
 * stamp, later-change and trust steps that follow all rest on it. Objects come through one
 * TObjectFetcher whose arena is emptied between fields, so the walk carries object numbers, not
 * pointers, from field to field. The stored /Contents has to be taken before a dictionary is
 * decrypted.
 */
#include "signing/DovudiPDFLibrarySignatureCheck.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <unordered_set>

#include "core/DovudiPDFLibraryStreamReader.h"
#include "core/DovudiPDFLibraryStructure.h"
#include "core/DovudiPDFLibraryText.h"
#include "platform/CertificateTrust.h"
#include "platform/CmsVerifier.h"
#include "platform/TimeStampToken.h"
#include "security/DovudiPDFLibraryFileCrypt.h"
#include "signing/DovudiPDFLibraryRangeDigest.h"

namespace tessaly {

namespace {

// The largest piece of a signed range read at once.
constexpr int64_t kPieceSize = 8000;
// Parsed objects kept in the scratch arena before it is emptied.
constexpr size_t kScratchObjects = 100;

// Null, or an object that is not a string, gives an empty string, so callers can pass a lookup
// result straight in. References are not followed here.
std::string TextOf(const TPDFObject* value) {
  if (!value || !value->IsString()) return {};
  return WideToUTF8(DecodeTextString(static_cast<const TPDFString*>(value)->FValue));
}

// As with TextOf, a missing entry and one of the wrong type both come back empty and so match none
// of the names that callers compare with.
std::string NameOf(const TPDFObject* value) {
  return value && value->IsName() ? static_cast<const TPDFName*>(value)->FValue : std::string();
}

// White space counts as no digit and gives -1, so HexString refuses text with blanks or line
// breaks between its digits.
int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of "<hex digits>" (an odd last digit is followed by 0, as in any PDF hex
// string); none when `text` is anything else.
std::optional<std::string> HexString(std::string_view text) {
  // The size is tested first because front() and back() need a character to look at. "<>" passes
  // and yields an empty string, which is not the same as none.
  if (text.size() < 2 || text.front() != '<' || text.back() != '>') return std::nullopt;
  text = text.substr(1, text.size() - 2);
  std::string bytes;
  bytes.reserve(text.size() / 2 + 1);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexValue(static_cast<unsigned char>(text[i]));
    // For "<4A7>" the last round has high = 7 and no second digit, so the result is the two bytes
    // 4A 70.
    const int low = i + 1 < text.size() ? HexValue(static_cast<unsigned char>(text[i + 1])) : 0;
    if (high < 0 || low < 0) return std::nullopt;
    bytes += char(high * 16 + low);
  }
  return bytes;
}

// The length of the DER element at the start of `bytes` (tag and length included); 0 when
// it is not one with a definite length inside `bytes` (BER's indefinite form included).
size_t DerLength(std::string_view bytes) {
  // A tag and one length byte are the least an element can have. The header is kept at or below
  // bytes.size() throughout, so the subtraction in the last line cannot wrap.
  if (bytes.size() < 2) return 0;
  const unsigned char first = static_cast<unsigned char>(bytes[1]);
  size_t header = 2;
  uint64_t length = first;
  // With the high bit set, the low seven bits count the length bytes that follow. For 30 82 01 0A,
  // count is 2, length is 1 * 256 + 10 = 266 and header is 4, so the element takes 270 bytes.
  // Without that bit the byte is the length itself: 30 05 gives 7.
  if (first & 0x80) {
    const size_t count = first & 0x7F;
    // A count of 0 is the indefinite form. Stopping at four bytes keeps the length below 2^32, so
    // the 64-bit sum cannot overflow.
    if (count == 0 || count > 4 || bytes.size() < 2 + count) return 0;
    length = 0;
    for (size_t i = 0; i < count; ++i)
      length = length * 256 + static_cast<unsigned char>(bytes[2 + i]);
    header += count;
  }
  return length <= bytes.size() - header ? size_t(header + length) : 0;
}

// A PDF date "D:YYYYMMDDHHmmSS" with its zone ("Z", "+HH'mm'", "-HH'mm'"; none is UTC), or
// "YYYY-MM-DD HH:MM:SS UTC"; 0 when it is neither.
std::time_t ParseTime(std::string text) {
  std::tm parts{};
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  long zone = 0;
  // The suffix picks the form: "2024-01-02 03:04:05 UTC" has exactly 23 characters. This form must
  // give all six numbers, while a PDF date may stop after the year.
  if (text.size() >= 23 && text.compare(text.size() - 4, 4, " UTC") == 0) {
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &year, &month, &day, &hour, &minute,
                    &second) != 6)
      return 0;
  } else {
    if (text.compare(0, 2, "D:") == 0) text.erase(0, 2);
    size_t digits = 0;
    // Counts the leading digits, at most the 14 of a full date. The count decides below which
    // fields are present and where the zone sign would be.
    while (digits < text.size() && digits < 14 &&
           std::isdigit(static_cast<unsigned char>(text[digits])))
      ++digits;
    if (digits < 4) return 0;
    // A field counts only when it lies wholly within the digits, so std::stoi gets nothing but
    // digits and cannot throw. "D:202403" has six digits and becomes 1 March 2024, 00:00:00;
    // "D:20243" has five, so its month falls back to 1.
    auto field = [&text, digits](size_t at, size_t length, int fallback) {
      return at + length <= digits ? std::stoi(text.substr(at, length)) : fallback;
    };
    year = field(0, 4, 0), month = field(4, 2, 1), day = field(6, 2, 1);
    hour = field(8, 2, 0), minute = field(10, 2, 0), second = field(12, 2, 0);
    // The zone is how far local time is ahead of UTC, so it is subtracted at the end: 12:00 with
    // +02'00' gives zone = 7200 and 10:00 UTC.
    if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) {
      int zh = 0, zm = 0;
      std::sscanf(text.c_str() + digits + 1, "%2d'%2d", &zh, &zm);
      zone = (text[digits] == '+' ? 1 : -1) * (zh * 3600L + zm * 60L);
    }
  }
  parts.tm_year = year - 1900, parts.tm_mon = month - 1, parts.tm_mday = day;
  parts.tm_hour = hour, parts.tm_min = minute, parts.tm_sec = second;
  // timegm reads the fields as UTC whatever the machine's own zone is; mktime would shift the
  // result by that zone.
  const std::time_t utc = timegm(&parts);
  // 0 stands for "no time" to the callers, so dates that come out at or before the start of 1970
  // are treated as missing.
  return utc > 0 ? utc - zone : 0;
}

// How often the key /ByteRange occurs in the object text starting at `offset` (up to its
// "endobj"): strings and comments are skipped, so only keys count.
int CountByteRangeKeys(TPDFByteSource& source, int64_t offset, uint64_t limit) {
  constexpr std::string_view kKey = "/ByteRange";
  int count = 0;
  int64_t pos = offset;
  // The scan ends at the limit or the end of the file, whichever comes first, even when no
  // "endobj" turns up.
  const int64_t end = std::min<int64_t>(source.Size(), offset + int64_t(limit));
  std::string_view piece;
  int64_t pieceAt = -1;
  // Gives the byte at a position from a cached piece of up to 64 KiB and reads a new piece when
  // the position lies outside it. It answers -1 when nothing can be read there.
  auto at = [&](int64_t p) -> int {
    if (pieceAt < 0 || p < pieceAt || p >= pieceAt + int64_t(piece.size())) {
      piece = source.Read(p, 64 * 1024);
      pieceAt = p;
      if (piece.empty()) return -1;
    }
    return static_cast<unsigned char>(piece[size_t(p - pieceAt)]);
  };
  while (pos < end) {
    const int c = at(pos);
    if (c < 0) break;
    // Parentheses nest inside a PDF string, so the string ends only when the depth is back at 0.
    // Without this skip, the text "/ByteRange" inside a string would count as a key.
    if (c == '(') {
      int nesting = 1;
      for (++pos; pos < end && nesting > 0; ++pos) {
        const int d = at(pos);
        // The character after a backslash is passed over, so "\)" does not close the string and
        // "\(" does not open a level.
        if (d == '\\')
          ++pos;
        else if (d == '(')
          ++nesting;
        else if (d == ')')
          --nesting;
      }
      continue;
    }
    if (c == '%') {
      while (pos < end && at(pos) != '\n' && at(pos) != '\r') ++pos;
      continue;
    }
    // This must come before the hex string case: the "<<" of a nested dictionary would otherwise
    // be taken for a hex string, and the text up to the next '>' would be skipped, keys included.
    if ((c == '<' || c == '>') && at(pos + 1) == c) {  // a dictionary's delimiters
      pos += 2;
      continue;
    }
    if (c == '<') {
      while (pos < end && at(pos) != '>') ++pos;
      ++pos;
      continue;
    }
    // At most one character more than kKey is collected. "/ByteRangeX" therefore reaches 11
    // characters and differs from the 10 of the key, while a very long name costs no more than
    // that.
    if (c == '/') {
      std::string name = "/";
      for (++pos; pos < end && name.size() <= kKey.size(); ++pos) {
        const int d = at(pos);
        if (d < 0 || IsPDFWhiteSpace(static_cast<unsigned char>(d)) || std::strchr("/<>[](){}%", d))
          break;
        name += char(d);
      }
      if (name == kKey) ++count;
      continue;
    }
    // Only an 'e' outside strings, comments and names gets here, so "endobj" inside a string does
    // not end the scan early.
    if (c == 'e' && pos + 6 <= end) {
      std::string word;
      for (int64_t k = 0; k < 6; ++k) word += char(at(pos + k));
      if (word == "endobj") break;
    }
    ++pos;
  }
  return count;
}

// Objects of the file by number, decrypted when the file is encrypted, parsed into one
// scratch arena that the walk empties between fields.
class TObjectFetcher {
 public:
  TObjectFetcher(TRevadIZOReader& reader, const TRevadIZOInfo* crypt, const TPDFLimits& limits)
      : FReader(reader), FCrypt(crypt), FScratch(limits) {}

  // The object as stored (strings still encrypted); none when it cannot be read.
  TPDFObject* Raw(int32_t objNum) {
    // Object number 0 heads the list of free objects in a PDF and never names a real one, so it
    // and negative numbers are turned away before the reader is asked.
    return objNum > 0 ? FReader.GetObject(objNum, &FScratch) : nullptr;
  }
  // Decrypts an object read by Raw. Objects of object streams were decrypted with their stream.
  void Decrypt(TPDFObject& obj, int32_t objNum) const {
    // Works in place on the object given. A caller that needs the stored bytes, as Visit does for
    // /Contents, must copy them before this call.
    if (FCrypt && !FReader.IsCompact(objNum))
      FCrypt->DecryptObject(obj, objNum, FReader.GetGenNum(objNum));
  }
  TPDFObject* Decrypted(int32_t objNum) {
    TPDFObject* obj = Raw(objNum);
    if (obj) Decrypt(*obj, objNum);
    return obj;
  }
  // `value` itself, or the object it refers to (decrypted).
  TPDFObject* Follow(TPDFObject* value) {
    // Takes one step, not a chain of references. A direct value is returned untouched, as it is
    // decrypted together with the object that holds it. The result is null for a null value or an
    // unreadable object.
    if (value && value->IsIndRef()) return Decrypted(static_cast<TPDFIndRef*>(value)->ObjNum);
    return value;
  }
  // Lets go of everything parsed since the last call.
  void Release() {
    // Emptying waits until more than kScratchObjects objects have piled up. Pointers got from Raw,
    // Decrypted or Follow may be dead once this has run.
    if (FScratch.GetObjectCount() > kScratchObjects) FScratch.Clear();
  }
  bool Encrypted() const { return FCrypt != nullptr; }
  TRevadIZOReader& Reader() { return FReader; }
  const TRevadIZOInfo* Crypt() const { return FCrypt; }

 private:
  TRevadIZOReader& FReader;
  // Null when the file is not encrypted; Decrypt then does nothing.
  const TRevadIZOInfo* FCrypt;
  TPDFStructure FScratch;
};

// The checks of one signature dictionary against the bytes of the file.
class TSignatureChecker {
 public:
  TSignatureChecker(TPDFByteSource& source, TObjectFetcher& fetcher, const TCertificateTrust* trust,
                    const TPDFLimits& limits)
      : FSource(source), FFetcher(fetcher), FTrust(trust), FLimits(limits) {}

  // `storedContents` is the dictionary's /Contents as parsed before decryption, when known;
  // `objNum` the number of the object that holds the dictionary.
  TPDFSignatureReport Check(TPDFDictionary& signature,
                            const std::optional<std::string>& storedContents, int32_t objNum) {
    TPDFSignatureReport report;
    // One checker serves all signatures of the file. A time left from the previous signature would
    // otherwise be taken as the proven time of this one.
    FStampTime = 0;
    report.SubFilter = NameOf(signature.FindValueByKeyName("SubFilter", false));
    report.SigningTime = TextOf(signature.FindValueByKeyName("M", false));
    // Read ahead of the byte range, so the report has the certification level and field lock even
    // when the range is refused.
    TPDFSignaturePermissions permissions = ReadPermissions(signature, report);
    std::string contents;
    // Without sound ranges there is nothing to digest, so the report goes back here with Problem
    // set.
    if (!ReadByteRange(signature, storedContents, report, contents)) return report;
    // The raw text of the object is scanned, since the parsed dictionary can no longer show a
    // repeated key. The bound allows two hex digits for each byte of the largest signature value,
    // plus 65536 bytes for the other entries.
    if (const TPDFXRefEntry* entry = FFetcher.Reader().Entry(objNum); entry && entry->InUse()) {
      // A parser keeps one of two equal keys; which one differs between readers.
      if (CountByteRangeKeys(FSource, entry->Offset, 2 * FLimits.MaxSignatureSize + 65536) > 1) {
        report.ByteRangeWellFormed = false;
        report.Problem = "the signature dictionary has more than one /ByteRange entry";
        return report;
      }
    }
    // Declared outside the branches because JudgeTrust later takes certificates from whichever of
    // the two was filled.
    TCmsSignedData message;
    TTimeStampToken documentStamp;
    // The sub-filter decides how the value is read: as a time stamp token over the file itself, or
    // as a signed message that may carry a time stamp of its own.
    if (report.SubFilter == "ETSI.RFC3161") {
      CheckDocumentTimeStamp(contents, report, documentStamp);
    } else {
      CheckValue(contents, report, message);
      CheckSignatureTimeStamp(message, report);
    }
    // Has to follow the branches above, which fill in the digest name, key algorithm and key size
    // that it judges.
    JudgeAlgorithms(report);
    // Bytes behind the signed end are not covered by the digest, so they are examined separately,
    // against what the permissions read earlier allow.
    if (report.BytesAfter > 0) {
      const int64_t signedEnd = report.ByteRange[2] + report.ByteRange[3];
      report.Changes = FindLaterChanges(FSource, FFetcher.Reader(), FFetcher.Crypt(), signedEnd,
                                        objNum, permissions, FLimits);
    }
    // Trust is judged for intact signatures alone, as a good certificate says nothing about a file
    // that does not match. FTrust is null when no trust verdict was asked for.
    if (FTrust && report.Intact()) {
      if (report.IsDocumentTimeStamp)
        JudgeTrust(documentStamp.Signer(), documentStamp.Certificates(), {}, {}, report,
                   tpTimeStamping);
      else
        JudgeTrust(message.SignerCertificate(), message.Certificates(), message.RevocationLists(),
                   message.OcspResponses(), report, tpDocumentSigning);
    }
    return report;
  }

 private:
  // The signature's DocMDP and FieldMDP transforms (/Reference).
  TPDFSignaturePermissions ReadPermissions(TPDFDictionary& signature, TPDFSignatureReport& report) {
    TPDFSignaturePermissions permissions;
    TPDFObject* value = FFetcher.Follow(signature.FindValueByKeyName("Reference", false));
    TPDFArray* references = value ? value->AsArray() : nullptr;
    // At most 16 references are looked at, which bounds the work on a file with an overlong array.
    for (size_t i = 0; references && i < references->Count() && i < 16; ++i) {
      TPDFObject* item = FFetcher.Follow(references->Item(i));
      TPDFDictionary* reference = item ? item->AsDictionary() : nullptr;
      if (!reference) continue;
      const std::string method = NameOf(reference->FindValueByKeyName("TransformMethod", false));
      TPDFObject* paramsValue =
          FFetcher.Follow(reference->FindValueByKeyName("TransformParams", false));
      TPDFDictionary* params = paramsValue ? paramsValue->AsDictionary() : nullptr;
      if (method == "DocMDP") {
        int level = 2;  // the default of a DocMDP transform
        if (params) {
          TPDFObject* p = FFetcher.Follow(params->FindValueByKeyName("P", false));
          if (p && p->IsNumeric()) level = int(p->AsNumeric()->FValue);
        }
        // A level outside 1 to 3 is pulled to the nearer end: 0 becomes 1 and 7 becomes 3.
        permissions.CertificationLevel = std::clamp(level, 1, 3);
        report.CertificationLevel = permissions.CertificationLevel;
      } else if (method == "FieldMDP" && params) {
        // An action that is none of the three known ones, or is missing, ends as lkNone.
        const std::string action = NameOf(params->FindValueByKeyName("Action", false));
        permissions.Lock = action == "All"       ? TPDFSignaturePermissions::lkAll
                           : action == "Include" ? TPDFSignaturePermissions::lkInclude
                           : action == "Exclude" ? TPDFSignaturePermissions::lkExclude
                                                 : TPDFSignaturePermissions::lkNone;
        TPDFObject* fieldsValue = FFetcher.Follow(params->FindValueByKeyName("Fields", false));
        TPDFArray* fields = fieldsValue ? fieldsValue->AsArray() : nullptr;
        for (size_t k = 0; fields && k < fields->Count() && k < size_t(FLimits.MaxFormFields); ++k)
          permissions.LockFields.push_back(TextOf(fields->Item(k)));
        std::string names;
        for (const std::string& name : permissions.LockFields)
          names += (names.empty() ? "" : ", ") + name;
        // With the action Include and the fields "A" and "B.C" this reads "Include: A, B.C".
        report.FieldLock = action == "All" ? "all fields" : action + ": " + names;
      }
    }
    return permissions;
  }

  // Keeps the description of a weakness apart from the verdict, since SHA-1 can be reported and
  // still be accepted. With SHA-1 and a 1024-bit RSA key under adbe.pkcs7.detached, the text is
  // "the digest SHA-1 (accepted for adbe.pkcs7.detached); an RSA key of 1024 bits", and the key
  // alone makes WeakFails true.
  void JudgeAlgorithms(TPDFSignatureReport& report) {
    const std::string& digest = report.DigestAlgorithm;
    std::string weak;
    bool fails = false;
    if (digest == "MD5" || digest == "MD2" || digest == "MD4") {
      weak = "the digest " + digest, fails = true;
    } else if (digest == "SHA-1") {
      // The two PKCS #7 forms are made with SHA-1 (this engine makes both so), so there it
      // is weak but stands; a PAdES signature (or any other form) must use SHA-2.
      weak = "the digest SHA-1";
      fails = report.SubFilter != "adbe.pkcs7.sha1" && report.SubFilter != "adbe.pkcs7.detached";
      if (!fails) weak += " (accepted for " + report.SubFilter + ")";
    }
    // A size of 0 means that no key size is known and is not held against the signature. RSA and
    // DSA keys need 2048 bits, EC keys 224; other algorithms have no lower bound here.
    const bool shortKey =
        report.KeyBits > 0 && (((report.KeyAlgorithm == "RSA" || report.KeyAlgorithm == "DSA") &&
                                report.KeyBits < 2048) ||
                               (report.KeyAlgorithm == "EC" && report.KeyBits < 224));
    if (shortKey) {
      weak += std::string(weak.empty() ? "" : "; ") + "an " + report.KeyAlgorithm + " key of " +
              std::to_string(report.KeyBits) + " bits";
      fails = true;
    }
    report.Weakness = weak;
    report.WeakFails = fails;
  }

  // A document time stamp: the value is a time stamp token over the signed ranges.
  void CheckDocumentTimeStamp(const std::string& der, TPDFSignatureReport& report,
                              TTimeStampToken& token) {
    // Set before parsing, so that a token that cannot be read is still reported as a document time
    // stamp.
    report.IsDocumentTimeStamp = true;
    report.HasTimeStamp = true;
    if (!token.Parse(der, FLimits.MaxSignatureSize)) {
      report.Problem = report.TimeStampProblem = token.Problem();
      return;
    }
    report.Verifiable = true;
    report.SignerSubject = token.SignerSubject();
    report.DigestAlgorithm = DigestName(token.ImprintAlgorithm());
    report.KeyAlgorithm = KeyAlgorithmOf(token.Signer());
    report.KeyBits = KeyBitsOf(token.Signer());
    report.TimeStampTime = token.TimeText();
    // The digest algorithm is the one the token names, so the token must be parsed before hashing
    // can begin.
    if (!token.BeginImprint()) {
      report.Problem = report.TimeStampProblem =
          "the time stamp's digest " + token.ImprintAlgorithm() + " is not available";
      return;
    }
    const int64_t firstLength = report.ByteRange[1], secondOffset = report.ByteRange[2];
    const int64_t secondLength = report.ByteRange[3];
    // Both ranges go into one running digest in file order, with the gap that holds the token left
    // out. If the first range cannot be read, the second is not tried.
    const bool read = FeedRange(
                          [&token](std::string_view piece) {
                            token.AddImprint(piece);
                            return true;
                          },
                          0, firstLength) &&
                      FeedRange(
                          [&token](std::string_view piece) {
                            token.AddImprint(piece);
                            return true;
                          },
                          secondOffset, secondLength);
    // The imprint is compared only after a complete read; a digest over part of the file is never
    // taken for a match.
    report.DigestMatches = read && token.ImprintMatches();
    report.SignatureVerifies = token.SignatureVerifies();
    // Both halves are needed: the matching imprint ties the token to this file, and the signature
    // ties the token to its signer.
    report.TimeStampVerifies = report.DigestMatches && report.SignatureVerifies;
    if (!report.TimeStampVerifies) report.TimeStampProblem = "the time stamp does not verify";
  }

  // A signature time stamp (an unsigned attribute) stamps the signature value.
  void CheckSignatureTimeStamp(TCmsSignedData& message, TPDFSignatureReport& report) {
    const std::string der = message.TimeStampToken();
    // Having no time stamp is not a problem, so the report is left as it was.
    if (der.empty()) return;
    report.HasTimeStamp = true;
    TTimeStampToken token;
    if (!token.Parse(der, FLimits.MaxSignatureSize)) {
      report.TimeStampProblem = token.Problem();
      return;
    }
    report.TimeStampTime = token.TimeText();
    // The comma expression feeds the signature value between starting and comparing the digest,
    // and is skipped when the digest cannot be started. The imprint is over the signature value,
    // not over the file's ranges.
    const bool imprint = token.BeginImprint() &&
                         (token.AddImprint(message.SignatureValue()), token.ImprintMatches());
    const bool verifies = token.SignatureVerifies();
    report.TimeStampVerifies = imprint && verifies;
    if (!imprint)
      report.TimeStampProblem = "the time stamp is not over this signature's value";
    else if (!verifies)
      report.TimeStampProblem = "the time stamp's signature does not verify";
    // With trust settings, the stamp's time counts only if its authority was trusted at that very
    // time. If not, FStampTime stays 0 and JudgeTrust falls back on a claimed time, while
    // TimeStampVerifies remains true because the token itself is sound.
    if (report.TimeStampVerifies && FTrust) {
      const TTrustVerdict tsa =
          FTrust->Judge(token.Signer(), token.Certificates(), token.Time(), tpTimeStamping);
      if (tsa.State != TTrustVerdict::Trusted) {
        report.TimeStampProblem = "the time stamp authority is not trusted: " + tsa.Reason;
        FStampTime = 0;
      } else {
        FStampTime = token.Time();
      }
    } else {
      FStampTime = report.TimeStampVerifies ? token.Time() : 0;
    }
  }

  // Tries the sources of time from strongest to weakest, takes the first that gives one, and
  // records in CheckedAt which it was. ParseTime answers 0 for a missing or unreadable date, which
  // moves the choice on to the next source.
  void JudgeTrust(X509* certificate, STACK_OF(X509) * carried, const std::vector<std::string>& crls,
                  const std::vector<std::string>& ocsp, TPDFSignatureReport& report,
                  TTrustPurpose purpose) {
    // The time the chain must be valid at: a verified time stamp's, else the time claimed.
    std::time_t at = 0;
    if (report.IsDocumentTimeStamp) {
      at = ParseTime(report.TimeStampTime);
      report.CheckedAt = report.TimeStampTime + " (the time stamp's time)";
    } else if (FStampTime > 0) {
      at = FStampTime;
      report.CheckedAt = report.TimeStampTime + " (the time stamp's time)";
    } else if ((at = ParseTime(report.SigningTime)) > 0) {
      report.CheckedAt = UtcText(at) + " (the signing time, as claimed)";
    } else if ((at = ParseTime(report.SignedAttributeTime)) > 0) {
      report.CheckedAt = UtcText(at) + " (the signed attribute's time, as claimed)";
    } else {
      at = std::time(nullptr);
      report.CheckedAt = UtcText(at) + " (now: the signature names no time)";
    }
    // The lists and responses carried by the message must be added before Judge runs to have any
    // effect on it. They go into the trust object shared by the whole run, and nothing here takes
    // them out again.
    for (const std::string& crl : crls)
      const_cast<TCertificateTrust*>(FTrust)->AddRevocationList(crl);
    for (const std::string& response : ocsp)
      const_cast<TCertificateTrust*>(FTrust)->AddOcspResponse(response);
    // Tells Judge whether the time comes from a time stamp or is merely claimed by the signer or
    // taken from the clock.
    const bool proven = report.IsDocumentTimeStamp || FStampTime > 0;
    const TTrustVerdict verdict = FTrust->Judge(certificate, carried, at, purpose, proven);
    // Any state other than trusted or revoked is reported as not trusted.
    report.Trust = verdict.State == TTrustVerdict::Trusted   ? TPDFSignatureReport::tsTrusted
                   : verdict.State == TTrustVerdict::Revoked ? TPDFSignatureReport::tsRevoked
                                                             : TPDFSignatureReport::tsNotTrusted;
    report.TrustAnchor = verdict.Anchor;
    report.TrustReason = verdict.Reason;
    report.RevokedAt = verdict.RevokedAt;
  }

  // Turns OpenSSL's names into the spelling JudgeAlgorithms compares with. Without it "SHA1" would
  // not equal "SHA-1", and the rule on SHA-1 would pass over document time stamps. Names not
  // listed, such as "MD5", go through unchanged.
  static std::string DigestName(const std::string& openssl) {
    if (openssl == "SHA1") return "SHA-1";
    if (openssl == "SHA2-256") return "SHA-256";
    if (openssl == "SHA2-384") return "SHA-384";
    if (openssl == "SHA2-512") return "SHA-512";
    return openssl;
  }
  // Fills the byte-range facts; answers whether the ranges are well formed, with the DER
  // bytes of the signature value (the gap's hex string, zero padding cut off) in `der`.
  bool ReadByteRange(TPDFDictionary& signature, const std::optional<std::string>& storedContents,
                     TPDFSignatureReport& report, std::string& der) {
    auto fail = [&report](std::string why) {
      report.Problem = "the /ByteRange is not well formed: " + std::move(why);
      return false;
    };
    // Given by reference, the array is read once through it.
    TPDFObject* value = FFetcher.Follow(signature.FindValueByKeyName("ByteRange", false));
    TPDFArray* array = value ? value->AsArray() : nullptr;
    if (!array) return fail("it is not an array");
    // Up to eight numbers are kept for the report before the count is judged, so a range of the
    // wrong length can still be shown.
    for (size_t i = 0; i < array->Count() && i < 8; ++i) {
      TPDFNumeric* number = array->Item(i) ? array->Item(i)->AsNumeric() : nullptr;
      // The numbers are held as doubles. Below 9.0e15, which is under 2^53, each integer has an
      // exact double, so the conversion loses nothing. Infinity fails the bound, and a NaN fails
      // the comparison with its own floor.
      if (!number || number->FValue != std::floor(number->FValue) ||
          std::fabs(number->FValue) > 9.0e15)
        return fail("it holds something other than integers");
      report.ByteRange.push_back(number->AsInt64());
    }
    // The indexing below needs exactly four entries.
    if (array->Count() != 4)
      return fail("it holds " + std::to_string(array->Count()) + " numbers, not 4");
    if (TPDFObject* contents = signature.FindValueByKeyName("Contents", false);
        !contents || !contents->IsString()) {
      report.Problem = "the signature dictionary has no /Contents string";
      return false;
    }
    const int64_t start = report.ByteRange[0], firstLength = report.ByteRange[1];
    const int64_t secondOffset = report.ByteRange[2], secondLength = report.ByteRange[3];
    const int64_t size = FSource.Size();
    // Negative numbers go first, so the sums and differences below work on values from 0 to 9.0e15
    // and cannot overflow.
    if (start < 0 || firstLength < 0 || secondOffset < 0 || secondLength < 0)
      return fail("a number is negative");
    if (start != 0) return fail("the first range does not start at 0");
    // The two characters are the least a hex string can have, its "<" and ">".
    if (secondOffset < firstLength + 2)
      return fail("the ranges overlap or leave no room for /Contents");
    // The order matters: once secondOffset is known to lie within the file, size - secondOffset is
    // not negative and can bound the length.
    if (secondOffset > size || secondLength > size - secondOffset)
      return fail("a range runs past the end of the file");
    // For the ranges 0 1000 3000 500 in a file of 4000 bytes, the signed part ends at 3500 and
    // BytesAfter is 500. Only 0 counts as covering the whole file.
    report.BytesAfter = size - (secondOffset + secondLength);
    report.CoversWholeFile = report.BytesAfter == 0;

    // The gap holds two hex digits for each byte and the two delimiters, hence the bound of twice
    // the largest value plus 2. It is tested before the gap is read into memory.
    const int64_t gapLength = secondOffset - firstLength;
    if (uint64_t(gapLength) > 2 * FLimits.MaxSignatureSize + 2)
      return fail("the gap between the ranges is larger than any signature value read");
    const std::string gap(FSource.Read(firstLength, size_t(gapLength)));
    if (int64_t(gap.size()) != gapLength) return fail("the gap between the ranges cannot be read");
    std::optional<std::string> bytes = HexString(gap);
    if (!bytes) return fail("the gap between the ranges is not one hex string");
    // A hex string alone proves little, as the gap could lie over some other string in the file;
    // the key in front of it must be /Contents.
    if (!FollowsContentsKey(firstLength))
      return fail("the gap between the ranges is not the value of /Contents");
    // Ties the gap to this dictionary rather than to another signature's. The decoded bytes are
    // compared, so the case of the hex digits does not matter. Without a stored copy this
    // comparison is left out.
    if (storedContents && *storedContents != *bytes)
      return fail("the gap between the ranges is not this signature's /Contents");
    // Set ahead of the padding check, so the ranges can be reported as well formed even when the
    // value is refused below.
    report.ByteRangeWellFormed = true;

    // The value is reserved larger than needed and padded with zero bytes.
    const size_t used = DerLength(*bytes);
    // If an 8192-byte value starts with 30 82 0F A0, the element takes 4 + 4000 = 4004 bytes, and
    // the other 4188 must be zero before they are cut off. When DerLength answers 0, the value is
    // passed on whole and the parser decides.
    if (used > 0) {
      if (bytes->find_first_not_of('\0', used) != std::string::npos) {
        report.Problem = "bytes other than zero padding follow the signature value";
        return false;
      }
      bytes->resize(used);
    }
    der = std::move(*bytes);
    return true;
  }

  // Whether the key /Contents (then white space) comes just before `position`.
  bool FollowsContentsKey(int64_t position) {
    constexpr std::string_view kKey = "/Contents";
    // Looks back at most 64 bytes. The key takes 9 of them, so up to 55 bytes of white space may
    // stand between it and the value.
    const int64_t from = std::max<int64_t>(0, position - 64);
    std::string_view before = FSource.Read(from, size_t(position - from));
    while (!before.empty() && IsPDFWhiteSpace(static_cast<unsigned char>(before.back())))
      before.remove_suffix(1);
    return before.size() >= kKey.size() && before.substr(before.size() - kKey.size()) == kKey;
  }

  void CheckValue(const std::string& der, TPDFSignatureReport& report, TCmsSignedData& message) {
    const std::string& subFilter = report.SubFilter;
    const bool sha1 = subFilter == "adbe.pkcs7.sha1";
    const bool detached = subFilter == "adbe.pkcs7.detached" || subFilter == "ETSI.CAdES.detached";
    // The result is kept, not acted on at once, so that the signer, digest and key found in the
    // message reach the report even for a sub-filter that is not verified.
    const bool parsed = message.Parse(der, FLimits.MaxSignatureSize);
    report.SignerSubject = message.SignerSubject();
    report.DigestAlgorithm = message.DigestAlgorithm();
    report.SignedAttributeTime = message.SigningTime();
    report.KeyAlgorithm = message.KeyAlgorithm();
    report.KeyBits = message.KeyBits();
    if (!sha1 && !detached) {
      report.Problem = subFilter.empty()
                           ? "the signature names no /SubFilter"
                           : "the sub-filter " + subFilter + " is not one Tessaly verifies";
      return;
    }
    // Verifiable stays unset on this path: without a readable message and the signer's certificate
    // there is no key to check with.
    if (!parsed || !message.HasSignerCertificate()) {
      report.Problem = message.Problem();
      return;
    }
    report.Verifiable = true;
    const int64_t firstLength = report.ByteRange[1];
    const int64_t secondOffset = report.ByteRange[2], secondLength = report.ByteRange[3];
    if (sha1) {
      // The signer signed the SHA-1 of the ranges as the message's content.
      const std::string& signedDigest = message.EmbeddedContent();
      if (!message.ContentEmbedded() || signedDigest.size() != 20)
        report.Problem =
            "an adbe.pkcs7.sha1 signature must embed the 20-byte SHA-1 of the signed ranges";
      // Two links are checked here: the file must hash to the embedded digest, and the signature
      // must cover that digest. An empty digest is never a match, not even against empty content.
      const std::string digest = RangeDigest(FSource, firstLength, secondOffset, secondLength);
      report.DigestMatches = !digest.empty() && digest == signedDigest;
      report.SignatureVerifies = message.VerifyEmbedded();
      report.SignerSubject = message.SignerSubject();
      report.KeyAlgorithm = message.KeyAlgorithm();
      report.KeyBits = message.KeyBits();
      return;
    }
    // Embedded content would be data other than the file's ranges, so a signature over it would
    // say nothing about the file.
    if (message.ContentEmbedded()) {
      report.Problem = "a detached signature must not embed content";
      return;
    }
    // The calls have a fixed order: BeginContent, the two ranges in file order through AddContent,
    // then FinishContent for the verdict. A failed read leaves before the verdict, so
    // DigestMatches is not set from part of the data.
    if (!message.BeginContent()) {
      report.Problem = "the digest " + message.DigestAlgorithm() + " is not available";
      return;
    }
    auto feed = [&message](std::string_view piece) { return message.AddContent(piece); };
    if (!FeedRange(feed, 0, firstLength) || !FeedRange(feed, secondOffset, secondLength)) {
      report.Problem = "the signed ranges cannot be read";
      return;
    }
    const TCmsVerdict verdict = message.FinishContent();
    report.DigestMatches = verdict.DigestMatches;
    report.SignatureVerifies = verdict.SignatureVerifies;
    // The key that verified may be another certificate of the same issuer and serial.
    report.SignerSubject = message.SignerSubject();
    report.KeyAlgorithm = message.KeyAlgorithm();
    report.KeyBits = message.KeyBits();
  }

  // Passes a range to the sink in pieces, so a large file is never held whole: 20000 bytes go as
  // 8000, 8000 and 4000. A short read or a sink answering false stops it with false. An empty
  // range reads nothing and succeeds.
  template <typename Sink>
  bool FeedRange(Sink&& sink, int64_t offset, int64_t length) {
    for (int64_t position = offset; position < offset + length; position += kPieceSize) {
      const size_t want = size_t(std::min(kPieceSize, offset + length - position));
      const std::string_view piece = FSource.Read(position, want);
      if (piece.size() != want || !sink(piece)) return false;
    }
    return true;
  }

  TPDFByteSource& FSource;
  TObjectFetcher& FFetcher;
  // Null when no trust verdict was asked for.
  const TCertificateTrust* FTrust;
  const TPDFLimits& FLimits;
  std::time_t FStampTime = 0;  // the verified time stamp's time of the signature at hand
};

// The walk over the form's field tree: parents before their kids, kids in order.
class TSignatureFinder {
 public:
  TSignatureFinder(TObjectFetcher& fetcher, TSignatureChecker& checker, const TPDFLimits& limits)
      : FFetcher(fetcher), FChecker(checker), FLimits(limits) {}

  // Answers whether the walk stopped at the bound on signatures with more to come.
  bool Run(TPDFDictionary& catalog, std::vector<TPDFSignatureReport>& found) {
    TPDFDictionary* form = nullptr;
    if (TPDFObject* value = FFetcher.Follow(catalog.FindValueByKeyName("AcroForm", false)))
      form = value->AsDictionary();
    TPDFArray* fields = nullptr;
    if (form) {
      if (TPDFObject* value = FFetcher.Follow(form->FindValueByKeyName("Fields", false)))
        fields = value->AsArray();
    }
    if (!fields) return false;
    // The top fields get an empty parent, so Visit can read From without testing it for null.
    PushKids(*fields, 0, std::make_shared<const Parent>());
    FFetcher.Release();
    while (!FPending.empty() && FVisited.size() < size_t(FLimits.MaxFormFields)) {
      // Moved out before the pop because Visit pushes kids onto the same vector, which may
      // reallocate; a reference into it would dangle.
      const Pending field = std::move(FPending.back());
      FPending.pop_back();
      if (!FVisited.insert(field.ObjNum).second) continue;  // a field reached twice, or a loop
      if (!Visit(field, found)) return true;
      FFetcher.Release();
    }
    return false;
  }

 private:
  // What a field passes on to its kids; shared by all of them rather than copied.
  struct Parent {
    std::string Name;
    std::string Type;  // the /FT of the nearest field that has one
  };
  // Holds an object number, not a pointer, because the arena may be emptied before this field's
  // turn comes.
  struct Pending {
    int32_t ObjNum;
    int Depth;
    std::shared_ptr<const Parent> From;
  };

  void PushKids(TPDFArray& kids, int depth, const std::shared_ptr<const Parent>& from) {
    if (depth > FLimits.MaxFormFieldDepth) return;
    // Last kid first, so that the stack gives them back in order.
    for (size_t i = kids.Count(); i-- > 0;) {
      // Only kids given by reference are taken, as the walk finds and recognises fields by object
      // number.
      TPDFObject* kid = kids.Item(i);
      if (kid && kid->IsIndRef() && FPending.size() < size_t(FLimits.MaxFormFields))
        FPending.push_back({static_cast<TPDFIndRef*>(kid)->ObjNum, depth, from});
    }
  }

  // The full name of a field: its parents' names and its own, cut to the limit (at a
  // character boundary).
  std::string FullName(const std::string& parent, const std::string& own) const {
    // "a" and "b" give "a.b". If one of them is empty the other stands alone, so a kid without a
    // /T keeps its parent's name and no stray dot appears.
    std::string name = parent.empty() ? own : own.empty() ? parent : parent + "." + own;
    if (name.size() > FLimits.MaxFormFieldNameBytes) {
      // UTF-8 continuation bytes have the form 10xxxxxx, and the cut moves back past them. With a
      // limit of 4, the name "abcé" (61 62 63 C3 A9) has A9 at index 4, so the cut moves to 3 and
      // leaves "abc".
      size_t cut = FLimits.MaxFormFieldNameBytes;
      while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
      name.resize(cut);
    }
    return name;
  }

  // Answers false when a signature was found beyond the bound on signatures.
  bool Visit(const Pending& field, std::vector<TPDFSignatureReport>& found) {
    TPDFObject* raw = FFetcher.Raw(field.ObjNum);
    TPDFDictionary* dict = raw ? raw->AsDictionary() : nullptr;
    // An unreadable field is passed over and the walk goes on; false is kept for the bound on
    // signatures.
    if (!dict) return true;
    // /Contents is never encrypted: its stored form is kept before the field is decrypted.
    TPDFObject* value = dict->FindValueByKeyName("V", false);
    std::optional<std::string> storedContents;
    int32_t valueNum = 0;
    // A value given by reference is an object of its own and is decrypted under its own number. A
    // direct one is decrypted with the field below, and valueNum stays 0 to mark it.
    if (value && value->IsIndRef()) {
      valueNum = static_cast<TPDFIndRef*>(value)->ObjNum;
      value = FFetcher.Raw(valueNum);
      storedContents = ContentsOf(value);
      if (value) FFetcher.Decrypt(*value, valueNum);
    } else {
      storedContents = ContentsOf(value);
    }
    // This also decrypts a direct /V, so it has to come after ContentsOf. It has to come before
    // the lookup of /T, whose text would otherwise still be encrypted.
    FFetcher.Decrypt(*dict, field.ObjNum);

    auto self = std::make_shared<Parent>();
    self->Name = FullName(field.From->Name, TextOf(dict->FindValueByKeyName("T", false)));
    self->Type = NameOf(dict->FindValueByKeyName("FT", false));
    if (self->Type.empty()) self->Type = field.From->Type;

    TPDFDictionary* signature = value ? value->AsDictionary() : nullptr;
    // A value with both entries is checked even when the field's type is missing or is not Sig.
    const bool looksSigned = signature && signature->Has("ByteRange") && signature->Has("Contents");
    // The insert stands last, so a number is recorded only once the value is accepted as a
    // signature; a second field pointing to the same dictionary then gives no second report. A
    // direct dictionary needs no such mark, as its field is visited once.
    if (signature && (self->Type == "Sig" || looksSigned) &&
        (valueNum == 0 || FSignatures.insert(valueNum).second)) {
      // Tested before the check, so the bound reports only what really exceeds it: with a limit of
      // 2, two signatures end the walk normally and a third makes Run answer true.
      if (found.size() >= size_t(FLimits.MaxSignaturesPerFile)) return false;
      TPDFSignatureReport report =
          FChecker.Check(*signature, storedContents, valueNum ? valueNum : field.ObjNum);
      report.FieldName = self->Name;
      found.push_back(std::move(report));
    }
    // The field's dictionary is still in the arena here because the checker never calls Release;
    // that call is left to Run, after this method returns.
    if (TPDFObject* kids = FFetcher.Follow(dict->FindValueByKeyName("Kids", false));
        kids && kids->IsArray())
      PushKids(*kids->AsArray(), field.Depth + 1, std::move(self));
    return true;
  }

  // The /Contents of a signature dictionary as stored; none when the file is encrypted and
  // the dictionary was not at hand before decryption, or there is no such string.
  std::optional<std::string> ContentsOf(TPDFObject* value) const {
    TPDFDictionary* dict = value ? value->AsDictionary() : nullptr;
    TPDFObject* contents = dict ? dict->FindValueByKeyName("Contents", false) : nullptr;
    if (!contents || !contents->IsString()) return std::nullopt;
    return static_cast<TPDFString*>(contents)->FValue;
  }

  TObjectFetcher& FFetcher;
  TSignatureChecker& FChecker;
  const TPDFLimits& FLimits;
  std::vector<Pending> FPending;
  // Also serves as the count of fields visited, which Run holds against MaxFormFields.
  std::unordered_set<int32_t> FVisited;
  std::unordered_set<int32_t> FSignatures;  // signature dictionaries already reported
};

// The document security store's certificates, CRLs and OCSP responses, for chains and
// revocation.
void ReadValidationData(TObjectFetcher& fetcher, TPDFDictionary& catalog, TCertificateTrust& trust,
                        const TPDFLimits& limits) {
  TPDFObject* value = fetcher.Follow(catalog.FindValueByKeyName("DSS", false));
  TPDFDictionary* store = value ? value->AsDictionary() : nullptr;
  if (!store) return;
  for (const char* key : {"Certs", "CRLs", "OCSPs"}) {
    TPDFObject* listValue = fetcher.Follow(store->FindValueByKeyName(key, false));
    TPDFArray* list = listValue ? listValue->AsArray() : nullptr;
    // The numbers are copied out first because Release in the loop below may empty the arena that
    // holds the list.
    std::vector<int32_t> numbers;
    for (size_t i = 0; list && i < list->Count() && i < size_t(limits.MaxValidationDataItems); ++i)
      if (list->Item(i) && list->Item(i)->IsIndRef())
        numbers.push_back(static_cast<TPDFIndRef*>(list->Item(i))->ObjNum);
    for (int32_t num : numbers) {
      TPDFObject* item = fetcher.Decrypted(num);
      if (!item || !item->IsStream()) continue;
      const std::string der = static_cast<TPDFStream*>(item)->GetDecodedStream();
      // Oversized items are passed over, and the rest of the list is still read.
      if (der.size() > limits.MaxSignatureSize) continue;
      // Certificates from the document join as intermediates, not through AddAnchorFile: they can
      // help to complete a chain but are not what the user chose to trust.
      if (std::strcmp(key, "Certs") == 0)
        trust.AddIntermediate(der);
      else if (std::strcmp(key, "CRLs") == 0)
        trust.AddRevocationList(der);
      else
        trust.AddOcspResponse(der);
      fetcher.Release();
    }
    fetcher.Release();
  }
}

TPDFSignatureCheck Check(TPDFByteSource& source, std::u16string_view password,
                         const TPDFLimits& limits, const TPDFTrustSettings& trust) {
  TPDFSignatureCheck result;
  TRevadIZOReader reader(source, limits);
  // A file the reader cannot open gives the result as constructed, and so does one without a
  // catalog further down.
  if (reader.FErrorCode != ecNone) return result;
  TRevadIZOInfo crypt(reader, password);
  // Tested before the password, as a password cannot be checked under a scheme that is not
  // supported.
  if (crypt.Encrypted() == peUnknownEncryption) {
    result.Status = scUnsupportedEncryption;
    result.UnsupportedEncryption = crypt.Handler().UnsupportedMethod();
    return result;
  }
  const bool encrypted = crypt.Encrypted() == peEncrypted;
  if (encrypted) {
    if (!crypt.CheckPassword(password)) {
      result.Status = scWrongPassword;
      return result;
    }
    crypt.SetPassword(password);
  }
  TObjectFetcher fetcher(reader, encrypted ? &crypt : nullptr, limits);
  TPDFDictionary* catalog = nullptr;
  if (const TPDFIndRef* root = reader.FindDictRef("Root")) {
    if (TPDFObject* obj = fetcher.Decrypted(root->ObjNum)) catalog = obj->AsDictionary();
  } else {
    catalog = reader.FindDict("Root");  // held in the trailer itself
  }
  if (!catalog) return result;
  std::unique_ptr<TCertificateTrust> anchors;
  // If no verdict is wanted, anchors stays null, and the checker takes that as the sign to leave
  // trust out.
  if (trust.Judge) {
    anchors = std::make_unique<TCertificateTrust>();
    for (const std::string& file : trust.AnchorFiles) {
      std::string problem;
      // One anchor file that fails ends the run before any signature is looked at: the status is
      // scChecked, TrustProblem names the file and the list of signatures is empty.
      if (!anchors->AddAnchorFile(file, problem)) {
        result.TrustProblem = file + ": " + problem;
        result.Status = scChecked;
        return result;
      }
    }
    if (trust.SystemStore) anchors->AddSystemStore(trust.SystemStorePath);
    anchors->SetOnline(trust.Online);
    // Loaded before the walk, so that the first signature can already be judged with it.
    ReadValidationData(fetcher, *catalog, *anchors, limits);
  }
  // The checker and the finder keep references and bare pointers, so the reader, crypt, fetcher
  // and anchors declared above must outlive them.
  TSignatureChecker checker(source, fetcher, anchors.get(), limits);
  TSignatureFinder finder(fetcher, checker, limits);
  result.MoreSignatures = finder.Run(*catalog, result.Signatures);
  result.Status = scChecked;
  return result;
}

}  // namespace

// The boundary that keeps standard exceptions from reaching the caller. If one is thrown midway,
// the reports gathered so far are dropped and a default result is returned.
TPDFSignatureCheck CheckSignatures(TPDFByteSource& source, std::u16string_view password,
                                   const TPDFLimits& limits, const TPDFTrustSettings& trust) {
  try {
    return Check(source, password, limits, trust);
  } catch (const std::exception&) {
    return {};  // a read error of the system, or no memory: the file could not be read
  }
}

}  // namespace tessaly
