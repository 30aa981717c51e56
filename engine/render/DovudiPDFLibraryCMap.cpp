// Reading CMaps: predefined names, embedded CMap streams and the PostScript-like
// program text both hold.
#include "render/DovudiPDFLibraryCMap.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/DovudiPDFLibraryFilterPipeline.h"

namespace tessaly {

TPDFCMapBounds TPDFCMapBounds::From(const TPDFLimits& limits) {
  TPDFCMapBounds bounds;
  bounds.MaxMappings = limits.MaxCMapMappings;
  bounds.MaxUseDepth = limits.MaxCMapUseDepth;
  bounds.MaxCodespaceRanges = limits.MaxCMapCodespaceRanges;
  bounds.MaxProgramBytes = limits.MaxCMapProgramBytes;
  return bounds;
}

// ---------------------------------------------------------------- range map

bool TPDFCodeRangeMap::Add(uint64_t low, uint64_t high, uint32_t value, bool counts) {
  // An inverted range is ignored and still reported as success, since false tells callers that the
  // map is full.
  if (low > high) return true;
  // Painting a range over others can split one of them in two.
  if (FRanges.size() + 2 > FMaxRanges) return false;
  // Stored ranges never overlap, so just one range that starts before low can reach into the new
  // one. With 10 to 20 counting from 100, adding 13 to 15 leaves 10 to 12 in place and puts back
  // 16 to 20 with the value 100 + (15 + 1 - 10) = 106, so codes outside the new range keep their
  // values.
  auto it = FRanges.lower_bound(low);
  if (it != FRanges.begin()) {
    auto before = std::prev(it);
    if (before->second.High >= low) {
      // The copy is taken before the end is trimmed, because the tail past high needs the old end.
      // low - 1 cannot wrap: this range starts below low, so low is at least 1.
      TRange old = before->second;
      uint64_t oldLow = before->first;
      before->second.High = low - 1;
      if (old.High > high) {
        uint32_t rest = old.Counts ? uint32_t(old.Value + (high + 1 - oldLow)) : old.Value;
        FRanges.emplace(high + 1, TRange{old.High, rest, old.Counts});
      }
    }
  }
  // Ranges that start inside the new one are removed. The last may stick out past high; its rest
  // is stored before the erase, while the reference to it is still valid. That rest starts at high
  // + 1, which also ends the loop.
  it = FRanges.lower_bound(low);
  while (it != FRanges.end() && it->first <= high) {
    if (it->second.High > high) {
      const TRange& old = it->second;
      uint32_t rest = old.Counts ? uint32_t(old.Value + (high + 1 - it->first)) : old.Value;
      FRanges.emplace(high + 1, TRange{old.High, rest, old.Counts});
    }
    it = FRanges.erase(it);
  }
  FRanges.emplace(low, TRange{high, value, counts});
  return true;
}

// Since ranges do not overlap, the last one that starts at or before the key is the only one that
// can hold it. A counting range adds the distance from its start: key 13 in a range from 10 with
// value 100 gives 103.
bool TPDFCodeRangeMap::Find(uint64_t key, uint32_t& value) const {
  auto it = FRanges.upper_bound(key);
  if (it == FRanges.begin()) return false;
  --it;
  if (key > it->second.High) return false;
  value = it->second.Counts ? uint32_t(it->second.Value + (key - it->first)) : it->second.Value;
  return true;
}

// Of the ranges that start at or before high, the last also ends last, so if it ends before low
// none of the others can reach it.
bool TPDFCodeRangeMap::Overlaps(uint64_t low, uint64_t high) const {
  auto it = FRanges.upper_bound(high);
  if (it == FRanges.begin()) return false;
  --it;
  return it->second.High >= low;
}

// The other map's ranges replace this map's where both cover a key. When false comes back, the
// ranges added up to then stay.
bool TPDFCodeRangeMap::AddAll(const TPDFCodeRangeMap& other) {
  for (const auto& [low, range] : other.FRanges)
    if (!Add(low, range.High, range.Value, range.Counts)) return false;
  return true;
}

// ---------------------------------------------------------------- program text

namespace {

// A fresh token has the kind End, which is what the lexer returns when the text runs out. Number
// has a meaning for Integer tokens alone.
struct TToken {
  enum TKind { End, Hex, Integer, Name, Keyword, Other } Kind = End;
  std::string Text;  // the bytes of a hex string, a name without its slash, a keyword
  int64_t Number = 0;
};

// The closing marks are excluded here by name, so a name or number written right against a closing
// bracket stops before it.
bool IsRegular(unsigned char c) {
  return !IsPDFWhiteSpace(c) && !IsPDFDelimiter(c) && c != '}' && c != '>' && c != ']';
}

int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The tokens of a CMap program. Every call consumes at least one byte until the end.
class TLexer {
 public:
  explicit TLexer(std::string_view text) : FText(text) {}

  TToken Next() {
    SkipSpaceAndComments();
    TToken token;
    if (FPos >= FText.size()) return token;
    unsigned char c = FText[FPos];
    // This test has to come before the one for a single angle bracket, or the start of a
    // dictionary would be read as a hex string.
    if (c == '<' && FPos + 1 < FText.size() && FText[FPos + 1] == '<') {
      FPos += 2;
      token.Kind = TToken::Other;
      return token;
    }
    if (c == '<') return ReadHex();
    if (c == '(') {
      SkipLiteralString();
      token.Kind = TToken::Other;
      return token;
    }
    if (c == '/') {
      ++FPos;
      token.Kind = TToken::Name;
      token.Text = ReadRegular();
      return token;
    }
    // A stray mark, such as a bracket, is taken as a token of its own. Without this step
    // ReadRegular would return an empty text and the position would never move on. It also means
    // that ReadInteger below gets at least one character.
    if (!IsRegular(c)) {
      ++FPos;
      token.Kind = TToken::Other;
      return token;
    }
    token.Text = ReadRegular();
    token.Kind = ReadInteger(token.Text, token.Number) ? TToken::Integer : TToken::Keyword;
    return token;
  }

 private:
  void SkipSpaceAndComments() {
    while (FPos < FText.size()) {
      unsigned char c = FText[FPos];
      if (IsPDFWhiteSpace(c)) {
        ++FPos;
      } else if (c == '%') {
        while (FPos < FText.size() && FText[FPos] != '\n' && FText[FPos] != '\r') ++FPos;
      } else {
        break;
      }
    }
  }

  std::string ReadRegular() {
    size_t start = FPos;
    while (FPos < FText.size() && IsRegular(FText[FPos])) ++FPos;
    return std::string(FText.substr(start, FPos - start));
  }

  // Codes have at most four bytes; longer strings (Unicode targets) are kept short.
  TToken ReadHex() {
    // Bytes past this bound are dropped, but their digits are still consumed up to the closing
    // bracket, so the next token starts in the right place.
    constexpr size_t kMaxHexBytes = 64;
    TToken token;
    token.Kind = TToken::Hex;
    ++FPos;
    // Holds the first digit of a pair, or -1 while none is waiting. Characters that are no hex
    // digits, such as line breaks within the string, are passed over without upsetting the
    // pairing.
    int high = -1;
    while (FPos < FText.size() && FText[FPos] != '>') {
      int digit = HexDigit(FText[FPos++]);
      if (digit < 0) continue;
      if (high < 0) {
        high = digit;
      } else {
        if (token.Text.size() < kMaxHexBytes) token.Text += char(high * 16 + digit);
        high = -1;
      }
    }
    // An odd last digit counts as if a 0 followed it: <123> gives the bytes 0x12 and 0x30.
    if (high >= 0 && token.Text.size() < kMaxHexBytes) token.Text += char(high * 16);
    if (FPos < FText.size()) ++FPos;
    return token;
  }

  // Starts on the opening parenthesis itself, so depth becomes 1 first and returns to 0 at the
  // matching close. A backslash takes the next character with it, so escaped parentheses are not
  // counted. A string left open runs to the end of the text.
  void SkipLiteralString() {
    int depth = 0;
    while (FPos < FText.size()) {
      char c = FText[FPos++];
      if (c == '\\') {
        if (FPos < FText.size()) ++FPos;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (--depth == 0) return;
      }
    }
  }

  // The text must not be empty. At most 18 characters are accepted, which keeps the result within
  // 64 bits. A lone sign, a decimal number or a longer one fails, and Next then returns it as a
  // keyword.
  static bool ReadInteger(const std::string& text, int64_t& value) {
    size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (i >= text.size() || text.size() > 18) return false;
    int64_t result = 0;
    for (; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      result = result * 10 + (text[i] - '0');
    }
    value = text[0] == '-' ? -result : result;
    return true;
  }

  std::string_view FText;
  size_t FPos = 0;
};

// The first byte is the highest: <8140> gives 0x8140. More than four bytes would push the leading
// ones out, so callers test the token with IsCode first.
uint32_t CodeOf(const std::string& bytes) {
  uint32_t code = 0;
  for (unsigned char b : bytes) code = (code << 8) | b;
  return code;
}

bool IsCode(const TToken& token) {
  return token.Kind == TToken::Hex && !token.Text.empty() && token.Text.size() <= 4;
}

bool IsCID(const TToken& token) {
  return token.Kind == TToken::Integer && token.Number >= 0 && token.Number <= int64_t(UINT32_MAX);
}

}  // namespace

// Reads one program into a CMap, operator by operator; operands that do not fit an
// operator are skipped.
class TPDFCMap::TParser {
 public:
  TParser(TPDFCMap& cmap, std::string_view program, const TPDFCMapBounds& bounds,
          const TProgramSource& source, int depth, std::string& problem)
      : FCMap(cmap),
        FLexer(program),
        FBounds(bounds),
        FSource(source),
        FDepth(depth),
        FProblem(problem) {}

  // Operands come before their operator in this language, so the last two tokens are kept. At the
  // def of "/WMode 1 def", previous is the 1 and beforePrevious the name. The block operators
  // instead read on from the lexer themselves, up to their end keyword.
  void Run() {
    TToken previous, beforePrevious;
    while (!FFull) {
      TToken token = FLexer.Next();
      if (token.Kind == TToken::End) break;
      if (token.Kind == TToken::Keyword) {
        if (token.Text == "begincodespacerange")
          ReadCodespaceRanges();
        else if (token.Text == "begincidrange")
          ReadRanges(FCMap.FCIDs, "endcidrange", true);
        else if (token.Text == "beginnotdefrange")
          ReadRanges(FCMap.FNotdefs, "endnotdefrange", false);
        else if (token.Text == "begincidchar")
          ReadChars(FCMap.FCIDs, "endcidchar");
        else if (token.Text == "beginnotdefchar")
          ReadChars(FCMap.FNotdefs, "endnotdefchar");
        else if (token.Text == "usecmap" && previous.Kind == TToken::Name)
          UseCMap(previous.Text);
        else if (token.Text == "def")
          Define(beforePrevious, previous);
      }
      beforePrevious = std::move(previous);
      previous = std::move(token);
    }
  }

 private:
  // The end of the text closes a block too, so one without its end keyword cannot keep its reader
  // looping.
  bool IsEnd(const TToken& token, std::string_view endKeyword) const {
    return token.Kind == TToken::End || (token.Kind == TToken::Keyword && token.Text == endKeyword);
  }

  void ReadCodespaceRanges() {
    while (true) {
      TToken low = FLexer.Next();
      if (IsEnd(low, "endcodespacerange")) return;
      TToken high = FLexer.Next();
      if (IsEnd(high, "endcodespacerange")) return;
      if (!IsCode(low) || !IsCode(high) || low.Text.size() != high.Text.size()) continue;
      // Ranges past the limit are still read and then dropped, which keeps the lexer in step until
      // the end keyword.
      if (FCMap.FCodespace.size() >= FBounds.MaxCodespaceRanges) continue;
      TCodespace range{int(low.Text.size()), {}, {}};
      for (size_t i = 0; i < 4 && i < low.Text.size(); ++i) {
        range.Low[i] = uint8_t(low.Text[i]);
        range.High[i] = uint8_t(high.Text[i]);
      }
      FCMap.FCodespace.push_back(range);
    }
  }

  // CID ranges count up from their first CID; notdef ranges give every code the same one.
  void ReadRanges(TPDFCodeRangeMap& map, std::string_view endKeyword, bool counts) {
    while (!FFull) {
      TToken low = FLexer.Next();
      if (IsEnd(low, endKeyword)) return;
      TToken high = FLexer.Next();
      if (IsEnd(high, endKeyword)) return;
      TToken cid = FLexer.Next();
      if (IsEnd(cid, endKeyword)) return;
      if (!IsCode(low) || !IsCode(high) || low.Text.size() != high.Text.size() || !IsCID(cid))
        continue;
      // The byte length is part of the lookup key along with the code, so lookups must use the
      // same length. A CID range <8140> <817E> 633 maps 0x8140 to 633 and 0x817E to 633 + 62 =
      // 695.
      int bytes = int(low.Text.size());
      Map(map, Key(CodeOf(low.Text), bytes), Key(CodeOf(high.Text), bytes), uint32_t(cid.Number),
          counts);
    }
  }

  void ReadChars(TPDFCodeRangeMap& map, std::string_view endKeyword) {
    while (!FFull) {
      TToken code = FLexer.Next();
      if (IsEnd(code, endKeyword)) return;
      TToken cid = FLexer.Next();
      if (IsEnd(cid, endKeyword)) return;
      if (!IsCode(code) || !IsCID(cid)) continue;
      uint64_t key = Key(CodeOf(code.Text), int(code.Text.size()));
      Map(map, key, key, uint32_t(cid.Number), true);
    }
  }

  // Either limit, the one on both maps together or the map's own, sets FFull. That ends the block
  // being read and Run as well, while the mappings already stored stay in use.
  void Map(TPDFCodeRangeMap& map, uint64_t low, uint64_t high, uint32_t cid, bool counts) {
    if (FCMap.FCIDs.Count() + FCMap.FNotdefs.Count() >= FBounds.MaxMappings ||
        !map.Add(low, high, cid, counts)) {
      FFull = true;
      FProblem = "the CMap holds more mappings than are read; the rest map to CID 0";
    }
  }

  void Define(const TToken& key, const TToken& value) {
    if (key.Kind != TToken::Name) return;
    if (key.Text == "WMode" && value.Kind == TToken::Integer)
      FCMap.FWMode = value.Number == 1 ? 1 : 0;
    else if (key.Text == "CMapName" && value.Kind == TToken::Name)
      FCMap.FName = value.Text;
  }

  // The named CMap's mappings replace those read so far where they overlap, and its writing mode
  // replaces the current one, so what follows usecmap in the program has the last word. The
  // identity CMaps are built in and skip the depth test. For the others that test also ends chains
  // of CMaps that name each other in a circle.
  void UseCMap(const std::string& name) {
    std::shared_ptr<const TPDFCMap> parent;
    if (name == "Identity-H" || name == "Identity-V") {
      parent = Identity(name == "Identity-V");
    } else if (FDepth + 1 > FBounds.MaxUseDepth) {
      FProblem = "usecmap goes deeper than is followed";
      return;
    } else {
      std::string program = FSource ? FSource(name) : std::string();
      if (program.empty()) {
        FProblem = "the CMap " + name + " that usecmap names is not installed";
        return;
      }
      parent = Parse(program, FBounds, FSource, FDepth + 1, FProblem);
    }
    if (!FCMap.TakeOver(*parent, FBounds)) {
      FFull = true;
      FProblem = "the CMap holds more mappings than are read; the rest map to CID 0";
    }
  }

  TPDFCMap& FCMap;
  TLexer FLexer;
  const TPDFCMapBounds& FBounds;
  const TProgramSource& FSource;
  int FDepth;
  std::string& FProblem;
  bool FFull = false;
};

// ---------------------------------------------------------------- the CMap

bool TPDFCMap::TakeOver(const TPDFCMap& parent, const TPDFCMapBounds& bounds) {
  // Codespace ranges and the writing mode are taken over even when the mappings turn out to be too
  // many and false is returned.
  for (const TCodespace& range : parent.FCodespace)
    if (FCodespace.size() < bounds.MaxCodespaceRanges) FCodespace.push_back(range);
  FWMode = parent.FWMode;
  if (FCIDs.Count() + parent.FCIDs.Count() > bounds.MaxMappings) return false;
  return FCIDs.AddAll(parent.FCIDs) && FNotdefs.AddAll(parent.FNotdefs);
}

// Must run after the program has been read, since it looks at which code lengths the stored
// mappings use.
void TPDFCMap::FinishCodespace() {
  if (!FCodespace.empty()) return;
  // Without codespace ranges, the lengths the mappings use stand in; two bytes when
  // there are none.
  for (int bytes = 1; bytes <= 4; ++bytes) {
    // The highest code is worked out in 64 bits because four bytes need a shift by 32, which a
    // 32-bit value does not allow. Two bytes give 0xFFFF.
    uint64_t low = Key(0, bytes), high = Key(uint32_t((uint64_t(1) << (8 * bytes)) - 1), bytes);
    if (!FCIDs.Overlaps(low, high) && !FNotdefs.Overlaps(low, high)) continue;
    TCodespace range{bytes, {}, {0xFF, 0xFF, 0xFF, 0xFF}};
    FCodespace.push_back(range);
  }
  if (FCodespace.empty()) FCodespace.push_back(TCodespace{2, {}, {0xFF, 0xFF, 0xFF, 0xFF}});
}

std::shared_ptr<const TPDFCMap> TPDFCMap::Identity(bool vertical) {
  auto make = [](bool isVertical) {
    std::shared_ptr<TPDFCMap> cmap(new TPDFCMap(2));
    cmap->FName = isVertical ? "Identity-V" : "Identity-H";
    cmap->FWMode = isVertical ? 1 : 0;
    cmap->FIdentity = true;
    cmap->FCodespace.push_back(TCodespace{2, {0, 0}, {0xFF, 0xFF}});
    // CID returns the code itself for an identity CMap and never looks here. The range is for
    // CMaps built on this one: TakeOver copies the mappings but not FIdentity.
    cmap->FCIDs.Add(Key(0, 2), Key(0xFFFF, 2), 0, true);
    return std::shared_ptr<const TPDFCMap>(std::move(cmap));
  };
  static const std::shared_ptr<const TPDFCMap> horizontal = make(false);
  static const std::shared_ptr<const TPDFCMap> verticalMap = make(true);
  return vertical ? verticalMap : horizontal;
}

std::shared_ptr<TPDFCMap> TPDFCMap::Parse(std::string_view program, const TPDFCMapBounds& bounds,
                                          const TProgramSource& source, int depth,
                                          std::string& problem) {
  std::shared_ptr<TPDFCMap> cmap(new TPDFCMap(bounds.MaxMappings));
  if (program.size() > bounds.MaxProgramBytes) {
    problem = "the CMap program is larger than is read";
    program = program.substr(0, bounds.MaxProgramBytes);
  }
  // The parser keeps a view of the program and references to the other arguments, so it lives for
  // this one statement only.
  TParser(*cmap, program, bounds, source, depth, problem).Run();
  cmap->FinishCodespace();
  return cmap;
}

namespace {

// Declared ahead because LoadAt and ParseStream call each other: a stream's /UseCMap may be
// another stream. The depth passed along bounds that recursion.
std::shared_ptr<const TPDFCMap> LoadAt(TPDFObject* encoding, const TPDFCMapBounds& bounds,
                                       const TPDFCMap::TProgramSource& source, int depth,
                                       std::string& problem);

}  // namespace

std::shared_ptr<TPDFCMap> TPDFCMap::ParseStream(TPDFStream& stream, const TPDFCMapBounds& bounds,
                                                const TProgramSource& source, int depth,
                                                std::string& problem) {
  std::shared_ptr<TPDFCMap> cmap(new TPDFCMap(bounds.MaxMappings));
  TPDFDictionary* dict = stream.Dictionary();
  // The parent is taken over before the stream's own program is parsed, so the program's mappings
  // replace inherited ones.
  if (TPDFObject* use = dict ? dict->FindValueByKeyName("UseCMap") : nullptr) {
    if (depth + 1 > bounds.MaxUseDepth) {
      problem = "/UseCMap goes deeper than is followed";
    } else {
      // LoadAt gives a CMap on every path, falling back to the identity one, so the result can be
      // used without a null test.
      std::shared_ptr<const TPDFCMap> parent = LoadAt(use, bounds, source, depth + 1, problem);
      cmap->TakeOver(*parent, bounds);
    }
  }
  // Comes after TakeOver, which would overwrite it with the parent's mode. A WMode defined in the
  // program is read later still and wins.
  if (dict && dict->IntValue("WMode", 0) == 1) cmap->FWMode = 1;
  bool truncated = false;
  std::string program = DecodeStreamData(stream, nullptr, &truncated, bounds.MaxProgramBytes);
  if (truncated) problem = "the CMap stream is larger than is read";
  TParser(*cmap, program, bounds, source, depth, problem).Run();
  cmap->FinishCodespace();
  return cmap;
}

namespace {

std::shared_ptr<const TPDFCMap> LoadAt(TPDFObject* encoding, const TPDFCMapBounds& bounds,
                                       const TPDFCMap::TProgramSource& source, int depth,
                                       std::string& problem) {
  TPDFObject* value = encoding ? encoding->Resolve() : nullptr;
  if (TPDFName* name = value ? value->AsName() : nullptr) {
    const std::string& text = name->FValue;
    if (text == "Identity-H" || text == "Identity") return TPDFCMap::Identity(false);
    if (text == "Identity-V") return TPDFCMap::Identity(true);
    std::string program = source ? source(text) : std::string();
    if (program.empty()) {
      problem = "the CMap " + text + " is not installed; its codes are read as Identity-H";
      return TPDFCMap::Identity(false);
    }
    return TPDFCMap::Parse(program, bounds, source, depth, problem);
  }
  if (TPDFStream* stream = value ? value->AsStream() : nullptr)
    return TPDFCMap::ParseStream(*stream, bounds, source, depth, problem);
  problem = "the font has no readable CMap; its codes are read as Identity-H";
  return TPDFCMap::Identity(false);
}

}  // namespace

std::shared_ptr<const TPDFCMap> TPDFCMap::Load(TPDFObject* encoding, const TPDFCMapBounds& bounds,
                                               const TProgramSource& source, std::string& problem) {
  return LoadAt(encoding, bounds, source, 0, problem);
}

std::string TPDFCMap::InstalledProgram(std::string_view name, uint64_t maxBytes) {
  // A resource name, never a path.
  if (name.empty() || name.size() > 64 || name[0] == '.') return {};
  // A slash fails this test, so the name stays a single path component when it is joined to a
  // folder below.
  for (char c : name) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == '.';
    if (!plain) return {};
  }
  namespace fs = std::filesystem;
  static const char* const kFolders[] = {"/usr/share/poppler/cMap"};
  constexpr int kMaxCollections = 64;
  for (const char* folder : kFolders) {
    std::error_code error;
    fs::directory_iterator it(folder, error), end;
    // The file is looked for one level down, in each entry of the folder, and the first that can
    // be read whole is returned. Errors go into error codes instead of exceptions, so a folder
    // that does not exist just gives no entries.
    for (int seen = 0; !error && it != end && seen < kMaxCollections; it.increment(error), ++seen) {
      fs::path candidate = it->path() / std::string(name);
      std::error_code sizeError;
      uint64_t size = fs::file_size(candidate, sizeError);
      // An empty file is passed over because callers take an empty result to mean that the CMap is
      // not installed.
      if (sizeError || size == 0 || size > maxBytes) continue;
      std::ifstream file(candidate, std::ios::binary);
      std::string data(size, '\0');
      if (file.read(data.data(), std::streamsize(size))) return data;
    }
  }
  return {};
}

// ---------------------------------------------------------------- codes

bool TPDFCMap::Matches(const TCodespace& range, const uint8_t* bytes, int count) const {
  // Each byte is compared within its own bounds, not the code as one number. The range <8140> to
  // <9FFC> rejects 0x82FD, although it lies between the two, because 0xFD is above 0xFC.
  for (int i = 0; i < count; ++i)
    if (bytes[i] < range.Low[i] || bytes[i] > range.High[i]) return false;
  return true;
}

// False means the end of the text and nothing else. Otherwise at least one byte is consumed, even
// for bytes outside the codespace, so a loop over a string comes to an end. Shorter codes are
// tried first.
bool TPDFCMap::NextCode(std::string_view text, size_t& pos, uint32_t& code, int& byteCount) const {
  if (pos >= text.size()) return false;
  uint8_t bytes[4] = {};
  int available = int(std::min<size_t>(4, text.size() - pos));
  for (int i = 0; i < 4 && i < available; ++i) bytes[i] = uint8_t(text[pos + i]);
  int length = 0;
  for (int n = 1; n <= available && length == 0; ++n)
    for (const TCodespace& range : FCodespace)
      if (range.Bytes == n && Matches(range, bytes, n)) {
        length = n;
        break;
      }
  if (length == 0) {
    // No range holds the bytes: the range whose leading bytes they match longest says
    // how many make the code.
    int bestMatched = 0, shortest = 4;
    for (const TCodespace& range : FCodespace) {
      shortest = std::min(shortest, range.Bytes);
      int matched = 0;
      while (matched < std::min(range.Bytes, available) && bytes[matched] >= range.Low[matched] &&
             bytes[matched] <= range.High[matched])
        ++matched;
      // With the ranges <00> to <80> and <8140> to <9FFC>, the bytes 81 20 match neither, but 81
      // fits the start of the second, so both bytes are taken as one code. When ranges match
      // equally far, the shorter one decides.
      if (matched > bestMatched ||
          (matched == bestMatched && matched > 0 && range.Bytes < length)) {
        bestMatched = matched;
        length = range.Bytes;
      }
    }
    if (bestMatched == 0) length = FCodespace.empty() ? 1 : shortest;
    // A code cut off by the end of the string takes just the bytes that are left.
    length = std::min(length, available);
  }
  code = 0;
  for (int i = 0; i < length; ++i) code = (code << 8) | bytes[i];
  byteCount = length;
  pos += size_t(length);
  return true;
}

// Notdef mappings count only for codes without a CID mapping, and CID 0 stands for codes that have
// neither. byteCount should be the length NextCode gave, since it is part of the key.
uint32_t TPDFCMap::CID(uint32_t code, int byteCount) const {
  if (FIdentity) return code;
  uint32_t cid = 0;
  if (FCIDs.Find(Key(code, byteCount), cid)) return cid;
  if (FNotdefs.Find(Key(code, byteCount), cid)) return cid;
  return 0;
}

int TPDFCMap::CodeLength(uint32_t code) const {
  int smallest = 4;
  for (int n = 1; n <= 4; ++n) {
    // Lengths too short to hold the code are skipped. The test for n < 4 comes first because
    // shifting a 32-bit value by 32 is undefined.
    if (n < 4 && code >> (8 * n) != 0) continue;
    smallest = std::min(smallest, n);
    uint8_t bytes[4];
    for (int i = 0; i < n; ++i) bytes[i] = uint8_t(code >> (8 * (n - 1 - i)));
    // The shortest length that a codespace range accepts wins. With two-byte ranges only, 0x41 is
    // tried as 00 41 and gives 2. If no range accepts the code, the result is the fewest bytes
    // that hold it.
    for (const TCodespace& range : FCodespace)
      if (range.Bytes == n && Matches(range, bytes, n)) return n;
  }
  return smallest;
}

uint32_t TPDFCMap::CID(uint32_t code) const {
  if (FIdentity) return code;
  return CID(code, CodeLength(code));
}

}  // namespace tessaly

namespace tessaly {

namespace {

// The first character of a UTF-16BE text (a surrogate pair read as one), 0 when none.
char32_t FirstCharacter(const std::string& utf16) {
  if (utf16.size() < 2) return 0;
  char32_t unit = (char32_t(uint8_t(utf16[0])) << 8) | uint8_t(utf16[1]);
  if (unit >= 0xD800 && unit < 0xDC00 && utf16.size() >= 4) {
    char32_t low = (char32_t(uint8_t(utf16[2])) << 8) | uint8_t(utf16[3]);
    // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    if (low >= 0xDC00 && low < 0xE000) return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  }
  // Half a surrogate pair on its own is no character and gives 0, which ReadToUnicode does not
  // store.
  return unit >= 0xD800 && unit < 0xE000 ? 0 : unit;
}

}  // namespace

// The result is keyed by the code's value without its byte length, so <41> and <0041> share one
// entry and the later one wins. Reading stops once maxCodes entries are stored.
std::map<uint32_t, char32_t> ReadToUnicode(std::string_view program, size_t maxCodes) {
  std::map<uint32_t, char32_t> characters;
  TLexer lexer(program);
  auto put = [&](uint32_t code, char32_t character) {
    if (character && characters.size() < maxCodes) characters[code] = character;
  };
  auto isEnd = [](const TToken& token, std::string_view keyword) {
    return token.Kind == TToken::End || (token.Kind == TToken::Keyword && token.Text == keyword);
  };
  while (characters.size() < maxCodes) {
    TToken token = lexer.Next();
    if (token.Kind == TToken::End) break;
    if (token.Kind != TToken::Keyword) continue;
    if (token.Text == "beginbfchar") {
      while (characters.size() < maxCodes) {
        TToken code = lexer.Next();
        if (isEnd(code, "endbfchar")) break;
        TToken text = lexer.Next();
        if (isEnd(text, "endbfchar")) break;
        if (IsCode(code) && text.Kind == TToken::Hex)
          put(CodeOf(code.Text), FirstCharacter(text.Text));
      }
    } else if (token.Text == "beginbfrange") {
      while (characters.size() < maxCodes) {
        TToken low = lexer.Next();
        if (isEnd(low, "endbfrange")) break;
        TToken high = lexer.Next();
        if (isEnd(high, "endbfrange")) break;
        TToken target = lexer.Next();
        if (isEnd(target, "endbfrange")) break;
        // A range with unusable or inverted bounds is not skipped at once: its target still has to
        // be read, or the tokens after it would be taken in the wrong roles.
        bool codes = IsCode(low) && IsCode(high) && CodeOf(low.Text) <= CodeOf(high.Text);
        uint32_t first = codes ? CodeOf(low.Text) : 0, last = codes ? CodeOf(high.Text) : 0;
        if (target.Kind == TToken::Hex) {
          // Each code after the first adds one to the last character of the text.
          char32_t start = FirstCharacter(target.Text);
          // The counter has 64 bits because last can be 0xFFFFFFFF, which a 32-bit counter could
          // never pass. For <0041> <0043> <0061> the codes 0x41 to 0x43 become a, b and c.
          for (uint64_t code = first;
               codes && start && code <= last && characters.size() < maxCodes; ++code)
            put(uint32_t(code), start + char32_t(code - first));
        } else if (target.Kind == TToken::Other) {
          // An array of texts, one a code: the next token that is no text closes it.
          uint64_t code = first;
          // A text without a usable character still uses up its code, so the later ones stay lined
          // up. Texts beyond the last code are read and dropped.
          for (TToken item = lexer.Next(); item.Kind == TToken::Hex; item = lexer.Next())
            if (codes && code <= last) put(uint32_t(code++), FirstCharacter(item.Text));
        }
      }
    }
  }
  return characters;
}

}  // namespace tessaly
