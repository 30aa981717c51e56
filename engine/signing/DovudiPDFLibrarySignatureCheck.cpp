#include "signing/DovudiPDFLibrarySignatureCheck.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <unordered_set>

#include "core/DovudiPDFLibraryStreamReader.h"
#include "core/DovudiPDFLibraryStructure.h"
#include "core/DovudiPDFLibraryText.h"
#include "platform/CmsVerifier.h"
#include "security/DovudiPDFLibraryFileCrypt.h"
#include "signing/DovudiPDFLibraryRangeDigest.h"

namespace tessaly {

namespace {

// The largest piece of a signed range read at once.
constexpr int64_t kPieceSize = 8000;
// Parsed objects kept in the scratch arena before it is emptied.
constexpr size_t kScratchObjects = 100;

std::string TextOf(const TPDFObject* value) {
  if (!value || !value->IsString()) return {};
  return WideToUTF8(DecodeTextString(static_cast<const TPDFString*>(value)->FValue));
}

std::string NameOf(const TPDFObject* value) {
  return value && value->IsName() ? static_cast<const TPDFName*>(value)->FValue : std::string();
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of "<hex digits>" (an odd last digit is followed by 0, as in any PDF hex
// string); none when `text` is anything else.
std::optional<std::string> HexString(std::string_view text) {
  if (text.size() < 2 || text.front() != '<' || text.back() != '>') return std::nullopt;
  text = text.substr(1, text.size() - 2);
  std::string bytes;
  bytes.reserve(text.size() / 2 + 1);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexValue(static_cast<unsigned char>(text[i]));
    const int low = i + 1 < text.size() ? HexValue(static_cast<unsigned char>(text[i + 1])) : 0;
    if (high < 0 || low < 0) return std::nullopt;
    bytes += char(high * 16 + low);
  }
  return bytes;
}

// The length of the DER element at the start of `bytes` (tag and length included); 0 when
// it is not one with a definite length inside `bytes` (BER's indefinite form included).
size_t DerLength(std::string_view bytes) {
  if (bytes.size() < 2) return 0;
  const unsigned char first = static_cast<unsigned char>(bytes[1]);
  size_t header = 2;
  uint64_t length = first;
  if (first & 0x80) {
    const size_t count = first & 0x7F;
    if (count == 0 || count > 4 || bytes.size() < 2 + count) return 0;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = length * 256 + static_cast<unsigned char>(bytes[2 + i]);
    header += count;
  }
  return length <= bytes.size() - header ? size_t(header + length) : 0;
}

// Objects of the file by number, decrypted when the file is encrypted, parsed into one
// scratch arena that the walk empties between fields.
class TObjectFetcher {
 public:
  TObjectFetcher(TRevadIZOReader& reader, const TRevadIZOInfo* crypt, const TPDFLimits& limits)
      : FReader(reader), FCrypt(crypt), FScratch(limits) {}

  // The object as stored (strings still encrypted); none when it cannot be read.
  TPDFObject* Raw(int32_t objNum) { return objNum > 0 ? FReader.GetObject(objNum, &FScratch) : nullptr; }
  // Decrypts an object read by Raw. Objects of object streams were decrypted with their stream.
  void Decrypt(TPDFObject& obj, int32_t objNum) const {
    if (FCrypt && !FReader.IsCompact(objNum)) FCrypt->DecryptObject(obj, objNum, FReader.GetGenNum(objNum));
  }
  TPDFObject* Decrypted(int32_t objNum) {
    TPDFObject* obj = Raw(objNum);
    if (obj) Decrypt(*obj, objNum);
    return obj;
  }
  // `value` itself, or the object it refers to (decrypted).
  TPDFObject* Follow(TPDFObject* value) {
    if (value && value->IsIndRef()) return Decrypted(static_cast<TPDFIndRef*>(value)->ObjNum);
    return value;
  }
  // Lets go of everything parsed since the last call.
  void Release() {
    if (FScratch.GetObjectCount() > kScratchObjects) FScratch.Clear();
  }
  bool Encrypted() const { return FCrypt != nullptr; }

 private:
  TRevadIZOReader& FReader;
  const TRevadIZOInfo* FCrypt;
  TPDFStructure FScratch;
};

// The checks of one signature dictionary against the bytes of the file.
class TSignatureChecker {
 public:
  TSignatureChecker(TPDFByteSource& source, const TPDFLimits& limits) : FSource(source), FLimits(limits) {}

  // `storedContents` is the dictionary's /Contents as parsed before decryption, when known.
  TPDFSignatureReport Check(TPDFDictionary& signature, const std::optional<std::string>& storedContents) {
    TPDFSignatureReport report;
    report.SubFilter = NameOf(signature.FindValueByKeyName("SubFilter", false));
    report.SigningTime = TextOf(signature.FindValueByKeyName("M", false));
    std::string contents;
    if (!ReadByteRange(signature, storedContents, report, contents)) return report;
    CheckValue(contents, report);
    return report;
  }

 private:
  // Fills the byte-range facts; answers whether the ranges are well formed, with the DER
  // bytes of the signature value (the gap's hex string, zero padding cut off) in `der`.
  bool ReadByteRange(TPDFDictionary& signature, const std::optional<std::string>& storedContents,
                     TPDFSignatureReport& report, std::string& der) {
    auto fail = [&report](std::string why) {
      report.Problem = "the /ByteRange is not well formed: " + std::move(why);
      return false;
    };
    TPDFObject* value = signature.FindValueByKeyName("ByteRange", false);
    TPDFArray* array = value ? value->AsArray() : nullptr;
    if (!array) return fail("it is not an array");
    for (size_t i = 0; i < array->Count() && i < 8; ++i) {
      TPDFNumeric* number = array->Item(i) ? array->Item(i)->AsNumeric() : nullptr;
      if (!number || number->FValue != std::floor(number->FValue) || std::fabs(number->FValue) > 9.0e15)
        return fail("it holds something other than integers");
      report.ByteRange.push_back(number->AsInt64());
    }
    if (array->Count() != 4) return fail("it holds " + std::to_string(array->Count()) + " numbers, not 4");
    const int64_t start = report.ByteRange[0], firstLength = report.ByteRange[1];
    const int64_t secondOffset = report.ByteRange[2], secondLength = report.ByteRange[3];
    const int64_t size = FSource.Size();
    if (start < 0 || firstLength < 0 || secondOffset < 0 || secondLength < 0) return fail("a number is negative");
    if (start != 0) return fail("the first range does not start at 0");
    if (secondOffset < firstLength + 2) return fail("the ranges overlap or leave no room for /Contents");
    if (secondOffset > size || secondLength > size - secondOffset) return fail("a range runs past the end of the file");
    report.BytesAfter = size - (secondOffset + secondLength);
    report.CoversWholeFile = report.BytesAfter == 0;

    const int64_t gapLength = secondOffset - firstLength;
    if (uint64_t(gapLength) > 2 * FLimits.MaxSignatureSize + 2)
      return fail("the gap between the ranges is larger than any signature value read");
    const std::string gap(FSource.Read(firstLength, size_t(gapLength)));
    if (int64_t(gap.size()) != gapLength) return fail("the gap between the ranges cannot be read");
    std::optional<std::string> bytes = HexString(gap);
    if (!bytes) return fail("the gap between the ranges is not one hex string");
    if (!FollowsContentsKey(firstLength)) return fail("the gap between the ranges is not the value of /Contents");
    if (storedContents && *storedContents != *bytes)
      return fail("the gap between the ranges is not this signature's /Contents");
    report.ByteRangeWellFormed = true;

    // The value is reserved larger than needed and padded with zero bytes.
    const size_t used = DerLength(*bytes);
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
    const int64_t from = std::max<int64_t>(0, position - 64);
    std::string_view before = FSource.Read(from, size_t(position - from));
    while (!before.empty() && IsPDFWhiteSpace(static_cast<unsigned char>(before.back()))) before.remove_suffix(1);
    return before.size() >= kKey.size() && before.substr(before.size() - kKey.size()) == kKey;
  }

  void CheckValue(const std::string& der, TPDFSignatureReport& report) {
    const std::string& subFilter = report.SubFilter;
    const bool sha1 = subFilter == "adbe.pkcs7.sha1";
    const bool detached = subFilter == "adbe.pkcs7.detached" || subFilter == "ETSI.CAdES.detached";
    TCmsSignedData message;
    const bool parsed = message.Parse(der, FLimits.MaxSignatureSize);
    report.SignerSubject = message.SignerSubject();
    report.DigestAlgorithm = message.DigestAlgorithm();
    report.SignedAttributeTime = message.SigningTime();
    if (!sha1 && !detached) {
      report.Problem = subFilter.empty() ? "the signature names no /SubFilter"
                                         : "the sub-filter " + subFilter + " is not one Tessaly verifies";
      return;
    }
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
        report.Problem = "an adbe.pkcs7.sha1 signature must embed the 20-byte SHA-1 of the signed ranges";
      const std::string digest = RangeDigest(FSource, firstLength, secondOffset, secondLength);
      report.DigestMatches = !digest.empty() && digest == signedDigest;
      report.SignatureVerifies = message.VerifyEmbedded();
      return;
    }
    if (message.ContentEmbedded()) {
      report.Problem = "a detached signature must not embed content";
      return;
    }
    if (!message.BeginContent()) {
      report.Problem = "the digest " + message.DigestAlgorithm() + " is not available";
      return;
    }
    if (!FeedRange(message, 0, firstLength) || !FeedRange(message, secondOffset, secondLength)) {
      report.Problem = "the signed ranges cannot be read";
      return;
    }
    const TCmsVerdict verdict = message.FinishContent();
    report.DigestMatches = verdict.DigestMatches;
    report.SignatureVerifies = verdict.SignatureVerifies;
  }

  bool FeedRange(TCmsSignedData& message, int64_t offset, int64_t length) {
    for (int64_t position = offset; position < offset + length; position += kPieceSize) {
      const size_t want = size_t(std::min(kPieceSize, offset + length - position));
      const std::string_view piece = FSource.Read(position, want);
      if (piece.size() != want || !message.AddContent(piece)) return false;
    }
    return true;
  }

  TPDFByteSource& FSource;
  const TPDFLimits& FLimits;
};

// The walk over the form's field tree: parents before their kids, kids in order.
class TSignatureFinder {
 public:
  TSignatureFinder(TObjectFetcher& fetcher, TSignatureChecker& checker, const TPDFLimits& limits)
      : FFetcher(fetcher), FChecker(checker), FLimits(limits) {}

  // Answers whether the walk stopped at the bound on signatures with more to come.
  bool Run(TPDFDictionary& catalog, std::vector<TPDFSignatureReport>& found) {
    TPDFDictionary* form = nullptr;
    if (TPDFObject* value = FFetcher.Follow(catalog.FindValueByKeyName("AcroForm", false))) form = value->AsDictionary();
    TPDFArray* fields = nullptr;
    if (form) {
      if (TPDFObject* value = FFetcher.Follow(form->FindValueByKeyName("Fields", false))) fields = value->AsArray();
    }
    if (!fields) return false;
    PushKids(*fields, 0, std::make_shared<const Parent>());
    FFetcher.Release();
    while (!FPending.empty() && FVisited.size() < size_t(FLimits.MaxFormFields)) {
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
  struct Pending {
    int32_t ObjNum;
    int Depth;
    std::shared_ptr<const Parent> From;
  };

  void PushKids(TPDFArray& kids, int depth, const std::shared_ptr<const Parent>& from) {
    if (depth > FLimits.MaxFormFieldDepth) return;
    // Last kid first, so that the stack gives them back in order.
    for (size_t i = kids.Count(); i-- > 0;) {
      TPDFObject* kid = kids.Item(i);
      if (kid && kid->IsIndRef() && FPending.size() < size_t(FLimits.MaxFormFields))
        FPending.push_back({static_cast<TPDFIndRef*>(kid)->ObjNum, depth, from});
    }
  }

  // The full name of a field: its parents' names and its own, cut to the limit (at a
  // character boundary).
  std::string FullName(const std::string& parent, const std::string& own) const {
    std::string name = parent.empty() ? own : own.empty() ? parent : parent + "." + own;
    if (name.size() > FLimits.MaxFormFieldNameBytes) {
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
    if (!dict) return true;
    // /Contents is never encrypted: its stored form is kept before the field is decrypted.
    TPDFObject* value = dict->FindValueByKeyName("V", false);
    std::optional<std::string> storedContents;
    int32_t valueNum = 0;
    if (value && value->IsIndRef()) {
      valueNum = static_cast<TPDFIndRef*>(value)->ObjNum;
      value = FFetcher.Raw(valueNum);
      storedContents = ContentsOf(value);
      if (value) FFetcher.Decrypt(*value, valueNum);
    } else {
      storedContents = ContentsOf(value);
    }
    FFetcher.Decrypt(*dict, field.ObjNum);

    auto self = std::make_shared<Parent>();
    self->Name = FullName(field.From->Name, TextOf(dict->FindValueByKeyName("T", false)));
    self->Type = NameOf(dict->FindValueByKeyName("FT", false));
    if (self->Type.empty()) self->Type = field.From->Type;

    TPDFDictionary* signature = value ? value->AsDictionary() : nullptr;
    const bool looksSigned = signature && signature->Has("ByteRange") && signature->Has("Contents");
    if (signature && (self->Type == "Sig" || looksSigned) && (valueNum == 0 || FSignatures.insert(valueNum).second)) {
      if (found.size() >= size_t(FLimits.MaxSignaturesPerFile)) return false;
      TPDFSignatureReport report = FChecker.Check(*signature, storedContents);
      report.FieldName = self->Name;
      found.push_back(std::move(report));
    }
    if (TPDFObject* kids = FFetcher.Follow(dict->FindValueByKeyName("Kids", false)); kids && kids->IsArray())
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
  std::unordered_set<int32_t> FVisited;
  std::unordered_set<int32_t> FSignatures;  // signature dictionaries already reported
};

TPDFSignatureCheck Check(TPDFByteSource& source, std::u16string_view password, const TPDFLimits& limits) {
  TPDFSignatureCheck result;
  TRevadIZOReader reader(source, limits);
  if (reader.FErrorCode != ecNone) return result;
  TRevadIZOInfo crypt(reader, password);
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
  TSignatureChecker checker(source, limits);
  TSignatureFinder finder(fetcher, checker, limits);
  result.MoreSignatures = finder.Run(*catalog, result.Signatures);
  result.Status = scChecked;
  return result;
}

}  // namespace

TPDFSignatureCheck CheckSignatures(TPDFByteSource& source, std::u16string_view password, const TPDFLimits& limits) {
  try {
    return Check(source, password, limits);
  } catch (const std::exception&) {
    return {};  // a read error of the system, or no memory: the file could not be read
  }
}

}  // namespace tessaly
