/*
 * Reads a TIFF in two ways. LoadFromBytes checks the header and follows the chain of directories,
 * and ReadPage turns each one into a page record with its geometry, sample layout, palette and
 * views of the still compressed strips or tiles. DecodePage opens the bytes again through libtiff,
 * with callbacks over memory, and fills FBitmap and a TBitmapSource. It finds its page by the
 * directory positions that LoadFromBytes stored, so that call must come first. The block views
 * point into the caller's bytes, which have to outlive the pages.
 */
#include "content/DovudiPDFLibraryTIFFReader.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_set>

namespace tessaly {

namespace {

// ------------------------------------------------------------------ directory entries

enum TTIFFTag : uint16_t {
  tagImageWidth = 256,
  tagImageLength = 257,
  tagBitsPerSample = 258,
  tagCompression = 259,
  tagPhotometric = 262,
  tagFillOrder = 266,
  tagStripOffsets = 273,
  tagSamplesPerPixel = 277,
  tagRowsPerStrip = 278,
  tagStripByteCounts = 279,
  tagXResolution = 282,
  tagYResolution = 283,
  tagPlanarConfig = 284,
  tagT4Options = 292,
  tagT6Options = 293,
  tagResolutionUnit = 296,
  tagPredictor = 317,
  tagColorMap = 320,
  tagTileWidth = 322,
  tagTileLength = 323,
  tagTileOffsets = 324,
  tagTileByteCounts = 325,
  tagExtraSamples = 338,
  tagSampleFormat = 339,
  tagJPEGTables = 347,
};

// One 12-byte directory entry; its values lie at ValuesAt (inside the entry when they fit
// in four bytes). Valid is false for a type this reader does not know or values that
// would lie outside the file.
struct TEntry {
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint32_t Count = 0;
  uint64_t ValuesAt = 0;
  bool Valid = false;
};

// Bytes taken by one value of a field type. 0 marks a type not known here, which Entry turns into
// Valid = false.
size_t TypeSize(uint16_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
      return 1;  // BYTE, ASCII, SBYTE, UNDEFINED
    case 3:
    case 8:
      return 2;  // SHORT, SSHORT
    case 4:
    case 9:
    case 11:
    case 13:
      return 4;  // LONG, SLONG, FLOAT, IFD
    case 5:
    case 10:
    case 12:
      return 8;  // RATIONAL, SRATIONAL, DOUBLE
    default:
      return 0;
  }
}

// Reads numbers at absolute file positions in the file's own byte order. U16, U32 and Entry do not
// check the range, so the caller has to prove it with Has first.
class TTIFFBytes {
 public:
  TTIFFBytes(std::string_view bytes, bool bigEndian) : FBytes(bytes), FBigEndian(bigEndian) {}

  bool Has(uint64_t at, uint64_t length) const {
    // Comparing with what is left, instead of adding, keeps huge values from wrapping round. In a
    // file of 100 bytes, position 96 with length 8 fails because only 4 bytes remain.
    return at <= FBytes.size() && length <= FBytes.size() - at;
  }
  uint16_t U16(uint64_t at) const {
    const auto b0 = uint8_t(FBytes[at]), b1 = uint8_t(FBytes[at + 1]);
    return FBigEndian ? uint16_t(b0 << 8 | b1) : uint16_t(b1 << 8 | b0);
  }
  uint32_t U32(uint64_t at) const {
    // The order decides which half comes first. Little-endian bytes 2A 00 01 00 give hi = 1 and lo
    // = 42, so 65578.
    const uint32_t hi = U16(FBigEndian ? at : at + 2), lo = U16(FBigEndian ? at + 2 : at);
    return hi << 16 | lo;
  }

  TEntry Entry(uint64_t at) const {
    TEntry entry;
    entry.Tag = U16(at);
    entry.Type = U16(at + 2);
    entry.Count = U32(at + 4);
    const uint64_t total = uint64_t(entry.Count) * TypeSize(entry.Type);
    // Two SHORTs take 4 bytes and sit in the entry itself at at + 8; three take 6, so the field
    // holds their file position instead.
    entry.ValuesAt = total <= 4 ? at + 8 : U32(at + 8);
    // An unknown type makes `total` 0, which could pass Has, so it is refused by its size as well.
    entry.Valid = TypeSize(entry.Type) != 0 && Has(entry.ValuesAt, total);
    return entry;
  }

  // Value `i` of an integer entry (BYTE, SHORT, LONG and their signed forms read as
  // unsigned); 0 for other types.
  uint64_t Value(const TEntry& entry, uint32_t i) const {
    // Nothing is checked here: the entry must be Valid and `i` below its Count, or the read leaves
    // the file.
    const uint64_t at = entry.ValuesAt + uint64_t(i) * TypeSize(entry.Type);
    switch (entry.Type) {
      case 1:
      case 6:
      case 7:
        return uint8_t(FBytes[at]);
      case 3:
      case 8:
        return U16(at);
      case 4:
      case 9:
      case 13:
        return U32(at);
      default:
        return 0;
    }
  }
  bool IsInteger(const TEntry& entry) const {
    // A count above 0 is part of the test so that callers may read value 0 straight away.
    return entry.Valid && entry.Count > 0 &&
           (entry.Type == 1 || entry.Type == 3 || entry.Type == 4 || entry.Type == 6 ||
            entry.Type == 8 || entry.Type == 9 || entry.Type == 13);
  }
  // A RATIONAL value as a real; 0 when it is not one or its denominator is 0.
  double Rational(const TEntry& entry) const {
    if (!entry.Valid || entry.Count == 0 || (entry.Type != 5 && entry.Type != 10)) return 0;
    const uint32_t numerator = U32(entry.ValuesAt), denominator = U32(entry.ValuesAt + 4);
    return denominator == 0 ? 0 : double(numerator) / double(denominator);
  }

 private:
  std::string_view FBytes;
  bool FBigEndian;
};

TTIFFCompression CompressionOf(uint64_t value, uint64_t t4Options) {
  switch (value) {
    case 1:
      return ttNone;
    case 3:
      // Code 3 covers both Group 3 forms; bit 0 of the T.4 options selects the two-dimensional
      // one.
      return (t4Options & 1) ? ttCCITT32d : ttCCITT31d;
    case 4:
      return ttCCITT4;
    case 5:
      return ttComp;
    case 6:
    case 7:
      return ttJPEG;
    case 8:
    case 32946:
      return ttDeflate;  // Adobe Deflate and the older code for it
    case 32773:
      return ttPackbits;
    default:
      return ttUnknown;
  }
}

TTIFFPhotometricInterpretation PhotometricOf(uint64_t value) {
  switch (value) {
    case 0:
      return piWhiteIsZero;
    case 1:
      return piBlackIsZero;
    case 2:
      return piRGB;
    case 3:
      return piRGBPalette;
    case 4:
      return piTransparencyMask;
    case 5:
      return piCMYK;
    case 6:
      return piYCbCr;
    case 8:
      return piCIELab;
    default:
      return piOther;
  }
}

int32_t RoundResolution(double value, bool centimetres) {
  // Results are per inch: 118.11 dots per centimetre become 299.9994, which rounds to 300.
  if (centimetres) value *= 2.54;
  // The upper bound keeps the rounded value within int32_t. 0 stands for no usable resolution, and
  // TIFFFirstPageResolution answers false for it.
  if (!(value > 0) || value > 1e9) return 0;
  return int32_t(std::lround(value));
}

// Views of the blocks an offsets entry and a byte-counts entry name; empty when either
// is missing, has fewer than `needed` values or names bytes outside the file.
std::vector<std::string_view> BlocksOf(const TTIFFBytes& file, std::string_view bytes,
                                       const TEntry* offsets, const TEntry* counts,
                                       uint64_t needed) {
  if (!offsets || !counts || !file.IsInteger(*offsets) || !file.IsInteger(*counts)) return {};
  // Holding `needed` against the 32-bit counts also bounds the reserve below and lets the 32-bit
  // loop index reach the end. Values beyond `needed` are ignored.
  if (needed == 0 || offsets->Count < needed || counts->Count < needed) return {};
  std::vector<std::string_view> blocks;
  blocks.reserve(size_t(needed));
  for (uint32_t i = 0; i < needed; ++i) {
    const uint64_t at = file.Value(*offsets, i), length = file.Value(*counts, i);
    // One bad block discards the whole list, so a caller gets either every needed block or none.
    if (!file.Has(at, length)) return {};
    blocks.push_back(bytes.substr(size_t(at), size_t(length)));
  }
  return blocks;
}

// Reads the page whose directory starts at `at` (its entry count already checked to
// lie in the file). Answers the page; `tooShortTables` tells of a JPEGTables tag that
// cannot hold tables.
TTIFFPage ReadPage(const TTIFFBytes& file, std::string_view bytes, uint64_t at, bool bigEndian,
                   bool& tooShortTables) {
  TTIFFPage page;
  page.BigEndian = bigEndian;
  const uint16_t count = file.U16(at);
  const TEntry* stripOffsets = nullptr;
  const TEntry* stripCounts = nullptr;
  const TEntry* tileOffsets = nullptr;
  const TEntry* tileCounts = nullptr;
  std::vector<TEntry> entries;
  entries.reserve(count);
  // All entries are stored before the loop below takes pointers to some of them; adding to the
  // vector later could move them and leave the pointers dangling.
  for (uint32_t i = 0; i < count; ++i) entries.push_back(file.Entry(at + 2 + 12 * uint64_t(i)));

  // These are the values TIFF assumes when a tag is absent: no compression, and resolution in
  // inches.
  uint64_t compression = 1, t4Options = 0, t6Options = 0, resolutionUnit = 2;
  bool hasPhotometric = false;
  double xResolution = 0, yResolution = 0;
  const TEntry* colorMap = nullptr;
  for (const TEntry& entry : entries) {
    // Resolutions are RATIONAL and JPEG tables are normally UNDEFINED, so these tags are handled
    // before the line that lets only integer entries through.
    if (entry.Tag == tagXResolution) xResolution = file.Rational(entry);
    if (entry.Tag == tagYResolution) yResolution = file.Rational(entry);
    if (entry.Tag == tagJPEGTables && entry.Count < 3) tooShortTables = true;
    // Past this line the entry has at least one value inside the file, which makes reading value 0
    // valid for every case below.
    if (!file.IsInteger(entry)) continue;
    const uint64_t first = file.Value(entry, 0);
    switch (entry.Tag) {
      case tagImageWidth:
        page.Width = uint32_t(first);
        break;
      case tagImageLength:
        page.Height = uint32_t(first);
        break;
      case tagBitsPerSample:
        page.BitsPerSample = uint16_t(first);
        // One depth is kept for the whole page. A mix such as 5, 6, 5 clears BitsUniform, and
        // CanEmbedTIFFStrips then refuses the page.
        for (uint32_t i = 1; i < entry.Count; ++i)
          if (file.Value(entry, i) != first) page.BitsUniform = false;
        break;
      case tagCompression:
        compression = first;
        break;
      case tagPhotometric:
        page.PhotometricInterpretation = PhotometricOf(first);
        hasPhotometric = true;
        break;
      case tagFillOrder:
        page.FillOrder = uint16_t(first);
        break;
      case tagStripOffsets:
        stripOffsets = &entry;
        break;
      case tagSamplesPerPixel:
        page.SamplesPerPixel = uint16_t(first);
        break;
      case tagRowsPerStrip:
        page.RowsPerStrip = uint32_t(first);
        break;
      case tagStripByteCounts:
        stripCounts = &entry;
        break;
      case tagPlanarConfig:
        page.PlanarConfiguration = first == 2 ? pcPlanar : pcChunky;
        break;
      case tagT4Options:
        t4Options = first;
        break;
      case tagT6Options:
        t6Options = first;
        break;
      case tagResolutionUnit:
        resolutionUnit = first;
        break;
      case tagPredictor:
        page.Predictor = uint16_t(first);
        break;
      case tagColorMap:
        colorMap = &entry;
        break;
      case tagTileWidth:
        page.ColumnsPerTile = uint32_t(first);
        break;
      case tagTileLength:
        page.RowsPerTile = uint32_t(first);
        break;
      case tagTileOffsets:
        tileOffsets = &entry;
        break;
      case tagTileByteCounts:
        tileCounts = &entry;
        break;
      case tagExtraSamples:
        // The number of extra samples is kept, not their kinds. Without the limit a count of 65536
        // would turn into 0 and look like a page with none.
        page.ExtraSamples = uint16_t(std::min<uint32_t>(entry.Count, UINT16_MAX));
        break;
      case tagSampleFormat:
        // Format 1 is unsigned integer. A single sample in another format is enough to keep the
        // strips from being embedded.
        for (uint32_t i = 0; i < entry.Count; ++i)
          if (file.Value(entry, i) != 1) page.SamplesUnsigned = false;
        break;
      default:
        break;
    }
  }
  // Without the tag nothing tells how samples map to colours; piOther makes CanEmbedTIFFStrips
  // refuse the page.
  if (!hasPhotometric) page.PhotometricInterpretation = piOther;
  page.Compression = CompressionOf(compression, t4Options);
  // T.4 option bit 2: fill bits before each end of line, so every line starts on a byte.
  page.EncodedByteAlign = page.Compression == ttCCITT31d || page.Compression == ttCCITT32d
                              ? (t4Options & 4) != 0
                              : false;
  // Bit 1 of the options that belong to the compression in use permits uncompressed runs in the
  // CCITT data. CanEmbedTIFFStrips turns such pages down.
  page.CCITTUncompressed =
      (compression == 3 && (t4Options & 2)) || (compression == 4 && (t6Options & 2));
  page.Reversed = page.PhotometricInterpretation == piBlackIsZero;
  page.XRes = RoundResolution(xResolution, resolutionUnit == 3);
  page.YRes = RoundResolution(yResolution, resolutionUnit == 3);

  // Colour map: 2^bits red values, then as many green and blue, 16 bits each.
  if (colorMap && file.IsInteger(*colorMap) && page.BitsPerSample >= 1 && page.BitsPerSample <= 8) {
    const uint32_t entries = 1u << page.BitsPerSample;
    if (colorMap->Count >= 3 * entries) {
      page.PaletteValues.reserve(3 * entries);
      // TIFF keeps the three colour planes one after another, while the palette is written as RGB
      // triplets. With 4 bits there are 16 colours, so colour 5 is taken from values 5, 21 and 37,
      // each cut to its high byte.
      for (uint32_t i = 0; i < entries; ++i)
        for (uint32_t plane = 0; plane < 3; ++plane)
          page.PaletteValues += char(file.Value(*colorMap, plane * entries + i) >> 8);
    }
  }

  // Tile offsets decide the layout even when strip tags are present too. CanEmbedTIFFStrips
  // refuses tiled pages, so these are left to DecodePage.
  if (tileOffsets) {
    page.StripsAreTiles = true;
    if (page.ColumnsPerTile > 0 && page.RowsPerTile > 0) {
      // Partly used tiles at the edges count as whole ones: a width of 1000 with 256-column tiles
      // gives (1000 + 255) / 256 = 4 across. Planar pages repeat the grid for each sample.
      const uint64_t across =
          (uint64_t(page.Width) + page.ColumnsPerTile - 1) / page.ColumnsPerTile;
      const uint64_t down = (uint64_t(page.Height) + page.RowsPerTile - 1) / page.RowsPerTile;
      const uint64_t planes = page.PlanarConfiguration == pcPlanar ? page.SamplesPerPixel : 1;
      page.Strips = BlocksOf(file, bytes, tileOffsets, tileCounts, across * down * planes);
    }
  } else if (page.Height > 0) {
    // A missing or oversized strip height means one strip for the whole page, and `rows` is never
    // 0 in the division below.
    const uint32_t rows =
        page.RowsPerStrip == 0 ? page.Height : std::min(page.RowsPerStrip, page.Height);
    const uint64_t planes = page.PlanarConfiguration == pcPlanar ? page.SamplesPerPixel : 1;
    // 1000 rows in strips of 300 need 1299 / 300 = 4 strips, the last with 100 rows. A planar page
    // with 3 samples needs 12.
    const uint64_t needed = (uint64_t(page.Height) + rows - 1) / rows * planes;
    page.Strips = BlocksOf(file, bytes, stripOffsets, stripCounts, needed);
    // BlocksOf answers all or nothing, so a list that is not empty is complete.
    page.StripsComplete = !page.Strips.empty();
  }
  return page;
}

// ------------------------------------------------------------------ libtiff over memory

struct TMemoryFile {
  std::string_view Bytes;
  uint64_t Position = 0;
};

tmsize_t MemoryRead(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<TMemoryFile*>(handle);
  // Testing the position first keeps the subtraction below from wrapping after a seek past the
  // end. Near the end fewer bytes than asked for are answered.
  if (size <= 0 || file->Position >= file->Bytes.size()) return 0;
  const uint64_t n = std::min<uint64_t>(uint64_t(size), file->Bytes.size() - file->Position);
  std::memcpy(buffer, file->Bytes.data() + file->Position, size_t(n));
  file->Position += n;
  return tmsize_t(n);
}
tmsize_t MemoryWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t MemorySeek(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<TMemoryFile*>(handle);
  uint64_t base = whence == SEEK_CUR ? file->Position : whence == SEEK_END ? file->Bytes.size() : 0;
  // Offsets come from the file: a position past the end is kept, and reads there give nothing.
  const int64_t signedOffset = int64_t(offset);
  if (signedOffset < 0 && uint64_t(-signedOffset) > base) return toff_t(-1);
  // Adding a negative offset as unsigned wraps round to a subtraction: base 100 with offset -20
  // gives 80.
  file->Position = base + uint64_t(signedOffset);
  return file->Position;
}
// There is nothing to release, since the TMemoryFile is a local of DecodePage.
int MemoryClose(thandle_t) { return 0; }
toff_t MemorySize(thandle_t handle) { return static_cast<TMemoryFile*>(handle)->Bytes.size(); }
// Answering 0 tells libtiff that no mapping is available, so data comes through MemoryRead.
int MemoryMap(thandle_t, void**, toff_t*) { return 0; }
void MemoryUnmap(thandle_t, void*, toff_t) {}

// libtiff's messages have no reader here; a failure shows in the answer of the call.
int SilentHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// With these two deleters each early return in DecodePage still frees what libtiff allocated.
struct TTIFFCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct TOptionsFreer {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// How a page's decoded samples are laid into the bitmap.
enum TDecodeKind { dkGray1, dkGray8, dkPalette, dkCMYK, dkRGBA };

}  // namespace

// ------------------------------------------------------------------ the reader

bool TPDFTIFF::LoadFromBytes(std::string_view bytes, const TPDFLimits& limits) {
  *this = TPDFTIFF();
  FBytes = bytes;
  // The header takes 8 bytes: the byte-order mark, the number 42 and the 4-byte position of the
  // first directory.
  if (bytes.size() < 8) return false;
  const bool bigEndian = bytes.substr(0, 2) == "MM";
  if (!bigEndian && bytes.substr(0, 2) != "II") return false;
  const TTIFFBytes file(bytes, bigEndian);
  if (file.U16(2) != 42) return false;  // BigTIFF (43) is not read
  FFirstIFDPosition = file.U32(4);

  // Follow the chain of directories; a pointer seen before or one outside the file ends it.
  std::unordered_set<uint64_t> seen;
  uint64_t at = FFirstIFDPosition;
  // A limit of 0 or less reads no page, and the file then counts as invalid. The set of seen
  // positions stops a chain that points back to itself.
  while (at != 0 && FPages.size() < size_t(std::max(limits.MaxTIFFPages, 0)) &&
         seen.insert(at).second) {
    // A damaged directory ends the chain, but the pages read before it stay usable.
    if (!file.Has(at, 2)) break;
    const uint64_t entries = file.U16(at);
    // A directory is its entry count, its entries and the pointer to the next one.
    if (!file.Has(at + 2, entries * 12 + 4)) break;
    // ReadPage only ever sets the flag, so one page with too short JPEG tables marks the whole
    // file, and ImportTIFF then refuses it.
    FPages.push_back(ReadPage(file, bytes, at, bigEndian, FHasJPEGTags));
    FIFDPointers.push_back(at);
    at = file.U32(at + 2 + entries * 12);
  }
  // The count is limited to 16 bits, and both lists are cut to it so that one index fits pages and
  // positions alike.
  FPageCount = uint16_t(std::min<size_t>(FPages.size(), UINT16_MAX));
  FPages.resize(FPageCount);
  FIFDPointers.resize(FPageCount);
  FValidTIFF = FPageCount > 0;
  return FValidTIFF;
}

// Decodes page `index` into FBitmap and describes the result in `source`. Untiled gray, palette
// and CMYK pages in the layouts tested below keep their own samples and are read line by line;
// other pages, and every page when `rgbOnly` is set, go through libtiff's RGBA conversion. After
// false, FBitmap may be empty or partly filled and must not be used.
bool TPDFTIFF::DecodePage(size_t index, const TPDFImage& image, bool rgbOnly,
                          TBitmapSource& source) {
  FBitmap = TPDFBitmap();
  source = TBitmapSource{};
  source.FromTIFF = true;
  if (index >= FIFDPointers.size()) return false;

  std::unique_ptr<TIFFOpenOptions, TOptionsFreer> options(TIFFOpenOptionsAlloc());
  if (!options) return false;
  // The handler's non-zero answer also keeps libtiff from passing the message on to its global
  // handlers.
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), SilentHandler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), SilentHandler, nullptr);
  // libtiff's own buffers (strips, tiles, tables) stay under the picture limit too.
  const uint64_t maxAlloc = std::min<uint64_t>(image.Limits().MaxImageBytes, uint64_t(INT64_MAX));
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(maxAlloc));
  // Declared before `tif` so that it is destroyed after it: the TIFF handle keeps a pointer to
  // this object until it is closed.
  TMemoryFile memory{FBytes, 0};
  std::unique_ptr<TIFF, TTIFFCloser> tif(
      TIFFClientOpenExt("memory", "rm", &memory, MemoryRead, MemoryWrite, MemorySeek, MemoryClose,
                        MemorySize, MemoryMap, MemoryUnmap, options.get()));
  // Going by file position instead of page number makes libtiff open the very directory that
  // ReadPage read for this index.
  if (!tif || !TIFFSetSubDirectory(tif.get(), FIFDPointers[index])) return false;

  uint32_t width = 0, height = 0;
  uint16_t photometric = 0, samples = 1, bits = 1, inkSet = INKSET_CMYK, extraCount = 0;
  uint16_t* extraTypes = nullptr;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height))
    return false;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_INKSET, &inkSet);
  // The substitute value matches none of the photometric tests below, so a page without the tag
  // stays with the RGBA conversion.
  if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric)) photometric = UINT16_MAX;
  if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return false;
  const int32_t w = int32_t(width), h = int32_t(height);

  TDecodeKind kind = dkRGBA;
  // libtiff's scanline calls do not work on tiled pages, so those always take the RGBA route.
  const bool scanlines = !TIFFIsTiled(tif.get());
  if (!rgbOnly && scanlines && samples == 1) {
    const bool gray =
        photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
    if (gray && bits == 1) kind = dkGray1;
    if (gray && bits == 8) kind = dkGray8;
    if (photometric == PHOTOMETRIC_PALETTE && (bits == 1 || bits == 2 || bits == 4 || bits == 8))
      kind = dkPalette;
  }
  if (!rgbOnly && scanlines && photometric == PHOTOMETRIC_SEPARATED && inkSet == INKSET_CMYK &&
      samples == 4 && bits == 8 && extraCount == 0)
    kind = dkCMYK;

  if (kind != dkRGBA) {
    const TPDFPixelFormat format = kind == dkGray1  ? pfIndexed1
                                   : kind == dkCMYK ? pfCMYK32
                                                    : pfIndexed8;
    const int bitsPerPixel = kind == dkGray1 ? 1 : kind == dkCMYK ? 32 : 8;
    if (!image.SizeAllowed(w, h, bitsPerPixel)) return false;
    const tmsize_t lineSize = TIFFScanlineSize(tif.get());
    const size_t stride = TPDFBitmap::StrideOf(w, format);
    // Palette lines arrive packed and are widened to a byte per pixel here: 10 pixels of 4 bits
    // need only 5 bytes. The other kinds are copied as they are and need a full stride.
    const size_t needed = kind == dkPalette ? (size_t(w) * bits + 7) / 8 : stride;
    // Without this check a line shorter than the row would be read past its end by the copy or the
    // unpacking below.
    if (lineSize <= 0 || size_t(lineSize) < needed) return false;
    if (!FBitmap.Allocate(w, h, format, image.Limits().MaxImageBytes)) return false;
    std::vector<uint8_t> line(static_cast<size_t>(lineSize));
    for (int32_t y = 0; y < h; ++y) {
      if (TIFFReadScanline(tif.get(), line.data(), uint32_t(y), 0) < 0) return false;
      uint8_t* row = FBitmap.Row(y);
      if (kind == dkPalette) {
        for (int32_t x = 0; x < w; ++x) {
          const size_t bit = size_t(x) * bits;
          // Pixels are packed from the high bit down. With 2 bits, pixel 5 starts at bit 10, so
          // byte 1 is shifted right by 8 - 2 - 2 = 4 and masked with 3.
          row[x] = uint8_t((line[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1));
        }
      } else {
        std::memcpy(row, line.data(), stride);
        // White-is-zero gray is turned over here so that 0 means black in the bitmap: a stored 0
        // becomes 255.
        if (kind == dkGray8 && photometric == PHOTOMETRIC_MINISWHITE)
          for (size_t x = 0; x < stride; ++x) row[x] = uint8_t(255 - row[x]);
      }
    }
    if (kind == dkPalette) {
      uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
      if (!TIFFGetField(tif.get(), TIFFTAG_COLORMAP, &red, &green, &blue)) return false;
      // libtiff hands out 16-bit planes; the high bytes are packed as 0xRRGGBB, one entry for each
      // of the 2^bits indexes.
      for (uint32_t i = 0; i < (1u << bits); ++i)
        FBitmap.Palette.push_back(uint32_t(red[i] >> 8) << 16 | uint32_t(green[i] >> 8) << 8 |
                                  (blue[i] >> 8));
    }
    // One-bit rows keep their stored bits whichever colour 0 means; the flag carries the
    // difference instead.
    source.Reversed = kind == dkGray1 && photometric == PHOTOMETRIC_MINISBLACK;
    // Gray pages share pfIndexed8 with palette pages but get no palette entries here, so the flag
    // tells the two apart.
    source.DeclaredGray = kind == dkGray8;
    return true;
  }

  // Everything else through libtiff's RGBA conversion, composited over white. An RGB
  // page with a fourth sample keeps its 32-bit layout; the fourth byte is not colour.
  if (!image.SizeAllowed(w, h, 32)) return false;
  std::vector<uint32_t> raster;
  raster.resize(size_t(w) * size_t(h));
  // The top-left orientation puts the top row first, so rows can be copied in order. The final 1
  // makes libtiff stop at the first error, and a damaged page fails instead of coming out partly
  // drawn.
  if (TIFFReadRGBAImageOriented(tif.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 1) !=
      1)
    return false;
  const bool rgbx = !rgbOnly && photometric == PHOTOMETRIC_RGB && samples == 4 && bits == 8;
  if (!FBitmap.Allocate(w, h, rgbx ? pfRGBX32 : pfRGB24, image.Limits().MaxImageBytes))
    return false;
  const size_t step = rgbx ? 4 : 3;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = FBitmap.Row(y);
    const uint32_t* pixels = raster.data() + size_t(y) * size_t(w);
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t pixel = pixels[x];
      // libtiff's colours are premultiplied by alpha, so white shows through as 255 - alpha.
      const uint32_t uncovered = 255 - TIFFGetA(pixel);
      uint8_t* out = row + size_t(x) * step;
      // Half-covered red arrives as 128, 0, 0 with alpha 128; adding the uncovered 127 gives 255,
      // 127, 127. The limit keeps a colour larger than its alpha from wrapping round to a dark
      // value.
      out[0] = uint8_t(std::min<uint32_t>(TIFFGetR(pixel) + uncovered, 255));
      out[1] = uint8_t(std::min<uint32_t>(TIFFGetG(pixel) + uncovered, 255));
      out[2] = uint8_t(std::min<uint32_t>(TIFFGetB(pixel) + uncovered, 255));
      if (rgbx) out[3] = 255;
    }
  }
  return true;
}

}  // namespace tessaly
