#include "content/DovudiPDFLibraryPNG.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "core/DovudiPDFLibraryByteOrder.h"
#include "core/DovudiPDFLibraryFilters.h"

namespace tessaly {

namespace {

constexpr std::string_view kSignature("\x89PNG\r\n\x1A\n", 8);

// Samples per pixel in the file; 0 for a colour type PNG does not define.
uint32_t ChannelsOf(uint8_t colorType) {
  switch (colorType) {
    case 0:
      return 1;  // grey
    case 2:
      return 3;  // RGB
    case 3:
      return 1;  // palette index
    case 4:
      return 2;  // grey, alpha
    case 6:
      return 4;  // RGB, alpha
    default:
      return 0;
  }
}

// Colour samples per pixel of the colour plane (the alpha sample split off).
uint32_t ColourChannelsOf(uint8_t colorType) { return colorType == 2 || colorType == 6 ? 3 : 1; }

bool DepthAllowed(uint8_t colorType, uint32_t depth) {
  switch (colorType) {
    case 0:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

// Where the pixels of one interlace pass lie in the picture.
struct TPass {
  uint32_t X0, Y0, DX, DY;
};
constexpr TPass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                             {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr TPass kWholePicture[1] = {{0, 0, 1, 1}};

// Pixels of a pass along one side of `full` pixels.
uint32_t PassExtent(uint32_t full, uint32_t start, uint32_t step) {
  return full > start ? (full - start + step - 1) / step : 0;
}

size_t RowBytes(uint64_t pixels, uint64_t bitsPerPixel) {
  return size_t((pixels * bitsPerPixel + 7) / 8);
}

// Inflates zlib data in exact portions. It never produces more than it is asked for,
// so the header's picture size bounds what a hostile stream can make us inflate.
class TRowInflater {
 public:
  explicit TRowInflater(std::string_view data) : FData(data) {
    FOpen = inflateInit(&FStream) == Z_OK;
  }
  ~TRowInflater() {
    if (FOpen) inflateEnd(&FStream);
  }
  TRowInflater(const TRowInflater&) = delete;
  TRowInflater& operator=(const TRowInflater&) = delete;

  // Fills `out` with the next `count` bytes; false when the data gives fewer.
  bool Read(uint8_t* out, size_t count) {
    while (count > 0) {
      if (!FOpen || FEnded) return false;
      if (FStream.avail_in == 0 && FUsed < FData.size()) {
        const size_t chunk = std::min<size_t>(FData.size() - FUsed, UINT_MAX);
        FStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(FData.data() + FUsed));
        FStream.avail_in = uInt(chunk);
        FUsed += chunk;
      }
      const size_t space = std::min<size_t>(count, UINT_MAX);
      const uInt inBefore = FStream.avail_in;
      FStream.next_out = out;
      FStream.avail_out = uInt(space);
      const int result = inflate(&FStream, Z_NO_FLUSH);
      const size_t produced = space - FStream.avail_out;
      out += produced;
      count -= produced;
      if (result == Z_STREAM_END)
        FEnded = true;
      else if (result != Z_OK && result != Z_BUF_ERROR)
        FEnded = true;  // damaged data
      else if (produced == 0 && FStream.avail_in == inBefore)
        FEnded = true;  // no progress: the data ran out
    }
    return true;
  }

  // Reads and drops the next `count` bytes; false when the data gives fewer.
  bool Skip(uint64_t count) {
    uint8_t scratch[16384];
    while (count > 0) {
      const size_t piece = size_t(std::min<uint64_t>(count, sizeof scratch));
      if (!Read(scratch, piece)) return false;
      count -= piece;
    }
    return true;
  }

 private:
  z_stream FStream{};
  std::string_view FData;
  size_t FUsed = 0;
  bool FOpen = false;
  bool FEnded = false;
};

uint8_t Paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int p = int(a) + int(b) - int(c);
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes a row's PNG filter in place. `above` is the unfiltered row above (zeros for a
// pass's first row); `distance` is the bytes of one pixel, at least 1. An unknown filter
// type leaves the row as it is, as the engine's Flate predictor does.
void Unfilter(uint8_t type, uint8_t* row, const uint8_t* above, size_t length, size_t distance) {
  const size_t lead = std::min(distance, length);
  switch (type) {
    case 1:  // Sub
      for (size_t i = distance; i < length; ++i) row[i] = uint8_t(row[i] + row[i - distance]);
      break;
    case 2:  // Up
      for (size_t i = 0; i < length; ++i) row[i] = uint8_t(row[i] + above[i]);
      break;
    case 3:  // Average
      for (size_t i = 0; i < lead; ++i) row[i] = uint8_t(row[i] + (above[i] >> 1));
      for (size_t i = distance; i < length; ++i)
        row[i] = uint8_t(row[i] + ((unsigned(row[i - distance]) + unsigned(above[i])) >> 1));
      break;
    case 4:  // Paeth
      for (size_t i = 0; i < lead; ++i) row[i] = uint8_t(row[i] + above[i]);
      for (size_t i = distance; i < length; ++i)
        row[i] = uint8_t(row[i] + Paeth(row[i - distance], above[i], above[i - distance]));
      break;
    default:  // None
      break;
  }
}

// The decoded samples of the picture: colour and alpha planes, rows packed to whole
// bytes as PDF image data wants them. Missing data stays 255 in every byte.
struct TPlanes {
  std::vector<uint8_t> Colour;
  std::vector<uint8_t> Alpha;
  size_t ColourRow = 0;
  size_t AlphaRow = 0;
  uint32_t ColourDepth = 0;
  uint32_t AlphaDepth = 0;
};

// Copies the pixels of one unfiltered row of a pass into the planes.
class TRowSplitter {
 public:
  TRowSplitter(uint8_t colorType, uint32_t depth, TPlanes& planes)
      : FChannels(ChannelsOf(colorType)),
        FColourChannels(ColourChannelsOf(colorType)),
        FDepth(depth),
        FAlphaInSource(colorType == 4 || colorType == 6),
        FPlanes(planes) {}

  void Put(const uint8_t* row, uint32_t count, const TPass& pass, uint32_t y) {
    if (FDepth < 8) {
      PutPacked(row, count, pass, y);
    } else {
      PutBytes(row, count, pass, y);
    }
  }

 private:
  // Depths below 8: one sample per pixel (grey or index), packing kept.
  void PutPacked(const uint8_t* row, uint32_t count, const TPass& pass, uint32_t y) {
    if (FPlanes.Colour.empty()) return;
    uint8_t* out = FPlanes.Colour.data() + size_t(y) * FPlanes.ColourRow;
    if (pass.DX == 1 && pass.X0 == 0) {
      std::memcpy(out, row, RowBytes(count, FDepth));
      return;
    }
    const uint32_t mask = (1u << FDepth) - 1;
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t fromBit = uint64_t(i) * FDepth;
      const uint32_t value = (row[fromBit >> 3] >> (8 - FDepth - (fromBit & 7))) & mask;
      const uint64_t toBit = (uint64_t(pass.X0) + uint64_t(i) * pass.DX) * FDepth;
      const uint32_t shift = 8 - FDepth - uint32_t(toBit & 7);
      uint8_t& target = out[toBit >> 3];
      target = uint8_t((target & ~(mask << shift)) | (value << shift));
    }
  }

  // Depths 8 and 16: samples are whole bytes; colour and alpha split, 16-bit samples
  // reduced to their high byte where the plane's depth is 8.
  void PutBytes(const uint8_t* row, uint32_t count, const TPass& pass, uint32_t y) {
    const size_t sampleBytes = FDepth / 8;
    const size_t pixelBytes = FChannels * sampleBytes;
    uint8_t* colour =
        FPlanes.Colour.empty() ? nullptr : FPlanes.Colour.data() + size_t(y) * FPlanes.ColourRow;
    uint8_t* alpha =
        FPlanes.Alpha.empty() ? nullptr : FPlanes.Alpha.data() + size_t(y) * FPlanes.AlphaRow;
    const bool colourAsIs = FPlanes.ColourDepth == FDepth;
    const bool alphaAsIs = FPlanes.AlphaDepth == FDepth;
    if (colour && !FAlphaInSource && colourAsIs && pass.DX == 1 && pass.X0 == 0) {
      std::memcpy(colour, row, size_t(count) * pixelBytes);
      return;
    }
    const size_t colourOut = FColourChannels * (colourAsIs ? sampleBytes : 1);
    const size_t alphaOut = alphaAsIs ? sampleBytes : 1;
    const size_t colourIn = FColourChannels * sampleBytes;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* pixel = row + size_t(i) * pixelBytes;
      const size_t x = size_t(pass.X0) + size_t(i) * pass.DX;
      if (colour) {
        uint8_t* to = colour + x * colourOut;
        if (colourAsIs) {
          std::memcpy(to, pixel, colourIn);
        } else {
          for (uint32_t c = 0; c < FColourChannels; ++c) to[c] = pixel[2 * c];
        }
      }
      if (alpha) {
        uint8_t* to = alpha + x * alphaOut;
        to[0] = pixel[colourIn];
        if (alphaAsIs && sampleBytes == 2) to[1] = pixel[colourIn + 1];
      }
    }
  }

  uint32_t FChannels;
  uint32_t FColourChannels;
  uint32_t FDepth;
  bool FAlphaInSource;
  TPlanes& FPlanes;
};

// Inflates and unfilters the IDAT data into `planes` (which hold the picture's size,
// filled with 255). False when not a single row could be read.
bool Unpack(std::string_view idat, uint32_t width, uint32_t height, uint8_t colorType,
            uint32_t depth, bool interlaced, TPlanes& planes) {
  const uint32_t bitsPerPixel = ChannelsOf(colorType) * depth;
  const size_t distance = std::max<size_t>(1, bitsPerPixel / 8);
  const size_t widestRow = RowBytes(width, bitsPerPixel);
  // Each buffer: the filter byte, then the row.
  std::vector<uint8_t> current(widestRow + 1), above(widestRow + 1);
  TRowInflater inflater(idat);
  TRowSplitter splitter(colorType, depth, planes);
  bool anyRow = false;
  const TPass* passes = interlaced ? kAdam7 : kWholePicture;
  const size_t passCount = interlaced ? 7 : 1;
  for (size_t p = 0; p < passCount; ++p) {
    const TPass& pass = passes[p];
    const uint32_t passWidth = PassExtent(width, pass.X0, pass.DX);
    const uint32_t passHeight = PassExtent(height, pass.Y0, pass.DY);
    if (passWidth == 0 || passHeight == 0)
      continue;  // an empty pass has no rows, not even filter bytes
    const size_t rowBytes = RowBytes(passWidth, bitsPerPixel);
    std::fill(above.begin(), above.begin() + std::ptrdiff_t(rowBytes + 1), uint8_t(0));
    for (uint32_t r = 0; r < passHeight; ++r) {
      // The rest of the picture keeps its 255 bytes.
      if (!inflater.Read(current.data(), rowBytes + 1)) return anyRow;
      Unfilter(current[0], current.data() + 1, above.data() + 1, rowBytes, distance);
      splitter.Put(current.data() + 1, passWidth, pass, pass.Y0 + r * pass.DY);
      std::swap(current, above);
      anyRow = true;
    }
  }
  return anyRow;
}

// zlib data of a decoded plane. Pixel planes of photographs take five times as long at
// zlib's default level as at level 3 and shrink by a tenth at most, so planes use level 3.
std::string Deflated(const std::vector<uint8_t>& plane) {
  constexpr int kPlaneLevel = 3;
  z_stream stream{};
  if (plane.empty() || deflateInit(&stream, kPlaneLevel) != Z_OK) return {};
  // Output goes through a small chunk, so only what deflate produces is ever touched
  // (a worst-case buffer would be zeroed and paged in for nothing).
  std::string out;
  out.reserve(plane.size() / 4 + 1024);
  std::vector<char> chunk(256 * 1024);
  size_t inLeft = plane.size();
  const uint8_t* next = plane.data();
  int result = Z_OK;
  while (result == Z_OK) {
    const uInt inGiven = uInt(std::min<size_t>(inLeft, 1u << 30));
    stream.next_in = const_cast<Bytef*>(next);
    stream.avail_in = inGiven;
    stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
    stream.avail_out = uInt(chunk.size());
    result = deflate(&stream, inLeft == inGiven ? Z_FINISH : Z_NO_FLUSH);
    const size_t consumed = inGiven - stream.avail_in, produced = chunk.size() - stream.avail_out;
    next += consumed;
    inLeft -= consumed;
    out.append(chunk.data(), produced);
    if (result == Z_BUF_ERROR && (consumed > 0 || produced > 0)) result = Z_OK;  // progress: go on
  }
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return {};
  return out;
}

// Components of an ICC profile by its header's colour space (3 RGB, 1 grey), 0 when
// the zlib data does not give a profile header.
int ProfileComponents(std::string_view zlibData) {
  const std::string header = FlateDecompress(zlibData, 128);
  if (header.size() < 128) return 0;
  const std::string_view space = std::string_view(header).substr(16, 4);
  if (space == "RGB ") return 3;
  if (space == "GRAY") return 1;
  return 0;
}

}  // namespace

// ------------------------------------------------------------------ reading

bool TPNGReader::LoadFromStream(std::string_view bytes) {
  if (bytes.size() < kSignature.size() || bytes.substr(0, kSignature.size()) != kSignature)
    return false;
  size_t at = kSignature.size();
  bool first = true;
  // Every pass moves on by at least the 8 bytes of a chunk's length and type.
  while (bytes.size() - at >= 8) {
    const uint32_t length = BE32(bytes, at);
    const std::string_view type = bytes.substr(at + 4, 4);
    const size_t dataAt = at + 8;
    if (length > bytes.size() - dataAt) break;  // runs past the end
    const std::string_view data = bytes.substr(dataAt, length);
    if (first) {
      if (type != "IHDR" || !ReadHeader(data)) return false;
      first = false;
    } else if (type == "IEND") {
      break;
    } else if (type == "PLTE") {
      FPaletteData.assign(data);
      FPaletteSize = length / 3;
      FPalettePosition = int64_t(at);
    } else if (type == "tRNS") {
      FTransparencyData.assign(std::max<size_t>(256, length), '\xFF');
      FTransparencyData.replace(0, length, data);
      FHasTransparency = true;
      FTransparencyPosition = int64_t(at);
    } else if (type == "IDAT") {
      if (FFirstDataPosition < 0) {
        FFirstDataPosition = int64_t(at);
        FSourceData.reserve(bytes.size() - at);  // no regrowth however many chunks follow
      }
      FSourceData.append(data);
    } else if (type == "pHYs") {
      ReadPhysicalSize(data);
    } else if (type == "iCCP") {
      ReadProfile(data);
    }
    at = dataAt + length +
         std::min<size_t>(4, bytes.size() - dataAt - length);  // the CRC, not checked
  }
  return !first && HeaderValid();
}

bool TPNGReader::ReadHeader(std::string_view data) {
  if (data.size() < 13) return false;
  FWidth = BE32(data, 0);
  FHeight = BE32(data, 4);
  FSourceBitDepth = uint8_t(data[8]);
  FColorType = uint8_t(data[9]);
  FCompressionMethod = uint8_t(data[10]);
  FFilterMethod = uint8_t(data[11]);
  FInterlaceMethod = uint8_t(data[12]);
  return true;
}

void TPNGReader::ReadPhysicalSize(std::string_view data) {
  if (data.size() < 9) return;
  const uint64_t x = BE32(data, 0);
  const uint64_t y = BE32(data, 4);
  const uint8_t unit = uint8_t(data[8]);
  if (x == 0 || y == 0) {
    FHorizontalDPI = FVerticalDPI = 96;
  } else if (unit == 1) {  // pixels per metre
    FHorizontalDPI = int32_t(x * 254 / 10000);
    FVerticalDPI = int32_t(y * 254 / 10000);
  } else {  // an aspect ratio only: the horizontal axis is taken as 96 dots per inch
    FHorizontalDPI = 96;
    FVerticalDPI = int32_t(std::min<uint64_t>(y * 96 / x, INT32_MAX));
  }
}

void TPNGReader::ReadProfile(std::string_view data) {
  FICCData.clear();
  const size_t nul = data.substr(0, 80).find('\0');
  if (nul == std::string_view::npos || nul + 1 >= data.size() || data[nul + 1] != '\0') return;
  FICCData.assign(data.substr(nul + 2));
}

bool TPNGReader::HeaderValid() const {
  if (FWidth == 0 || FHeight == 0 || FCompressionMethod != 0 || FFilterMethod != 0 ||
      FInterlaceMethod > 1)
    return false;
  if (!DepthAllowed(FColorType, FSourceBitDepth) || FSourceData.empty()) return false;
  // A palette image needs its palette, and an indexed colour space holds at most 256 colours.
  if (FColorType == 3 && (FPaletteSize == 0 || FPaletteSize > 256)) return false;
  return true;
}

uint32_t TPNGReader::BitsPerPixel() const { return ChannelsOf(FColorType) * FSourceBitDepth; }

uint64_t TPNGReader::FilteredSize() const {
  const TPass* passes = FInterlaceMethod == 1 ? kAdam7 : kWholePicture;
  const size_t passCount = FInterlaceMethod == 1 ? 7 : 1;
  uint64_t total = 0;
  for (size_t p = 0; p < passCount; ++p) {
    const uint32_t passWidth = PassExtent(FWidth, passes[p].X0, passes[p].DX);
    const uint32_t passHeight = PassExtent(FHeight, passes[p].Y0, passes[p].DY);
    if (passWidth == 0 || passHeight == 0) continue;
    const uint64_t row = uint64_t(RowBytes(passWidth, BitsPerPixel())) + 1;
    if (row > (UINT64_MAX - total) / passHeight) return UINT64_MAX;  // far beyond any limit
    total += row * passHeight;
  }
  return total;
}

// ------------------------------------------------------------------ decoding

bool TPNGReader::Decode() {
  const bool interlaced = FInterlaceMethod == 1;
  FEmbeddedPredictor =
      !(AlwaysUnfilter || HasAlpha() || interlaced || (FDownSampleImage && FSourceBitDepth == 16));
  // An 8-bit palette image with tRNS gets an alpha plane from its indices.
  const bool paletteAlpha =
      FColorType == 3 && FSourceBitDepth == 8 && FHasTransparency && !FSkipAlphaData;

  TPlanes planes;
  planes.ColourDepth = FDownSampleImage && FSourceBitDepth == 16 ? 8 : FSourceBitDepth;
  planes.AlphaDepth = FDownSampleAlpha && FSourceBitDepth == 16 ? 8 : FSourceBitDepth;
  FImageBitDepth = FEmbeddedPredictor ? FSourceBitDepth : planes.ColourDepth;
  FAlphaBitDepth = 0;

  // Deflate packs at most 1032 bytes into one, so IDAT data shorter than a 1032nd of the
  // filtered rows must lack most of them: refused, as a few bytes must not make us fill
  // and compress a picture of up to the size limit with the bytes of missing rows.
  constexpr uint64_t kMostInflatedPerByte = 1032;
  if (FilteredSize() > uint64_t(FSourceData.size()) * kMostInflatedPerByte) return false;
  // Data that does not even give its first row (of the first pass) is no picture:
  // refused before anything the size of the picture is allocated.
  const TPass& first = interlaced ? kAdam7[0] : kWholePicture[0];
  if (!TRowInflater(FSourceData)
           .Skip(uint64_t(RowBytes(PassExtent(FWidth, first.X0, first.DX), BitsPerPixel())) + 1))
    return false;

  const bool colourPlane = paletteAlpha || (!FEmbeddedPredictor && !FSkipImageData);
  const bool alphaPlane = HasAlpha() && !FSkipAlphaData;
  if (!colourPlane && !alphaPlane) {
    if (!FSkipImageData) FImageData = std::move(FSourceData);  // passed through undecoded
    return true;
  }

  if (colourPlane) {
    planes.ColourRow =
        RowBytes(FWidth, uint64_t(ColourChannelsOf(FColorType)) * planes.ColourDepth);
    planes.Colour.assign(planes.ColourRow * FHeight, uint8_t(0xFF));
  }
  if (alphaPlane) {
    planes.AlphaRow = RowBytes(FWidth, planes.AlphaDepth);
    planes.Alpha.assign(planes.AlphaRow * FHeight, uint8_t(0xFF));
  }
  if (!Unpack(FSourceData, FWidth, FHeight, FColorType, FSourceBitDepth, interlaced, planes))
    return false;

  if (paletteAlpha) {
    planes.Alpha.resize(planes.Colour.size());
    planes.AlphaDepth = 8;
    const uint8_t* table = reinterpret_cast<const uint8_t*>(FTransparencyData.data());
    for (size_t i = 0; i < planes.Colour.size(); ++i) planes.Alpha[i] = table[planes.Colour[i]];
  }
  if (!planes.Alpha.empty()) {
    FAlphaData = Deflated(planes.Alpha);
    if (FAlphaData.empty()) return false;
    FAlphaBitDepth = planes.AlphaDepth;
  }
  if (FSkipImageData) return true;
  if (FEmbeddedPredictor) {
    FImageData = std::move(FSourceData);
  } else {
    FImageData = Deflated(planes.Colour);
    if (FImageData.empty()) return false;
  }
  return true;
}

// ------------------------------------------------------------------ embedding

namespace {

// Builds the image objects from a decoded reader, taking its data, and registers them.
bool ImageFromPNG(TPDFImage& image, TPNGReader& reader, int32_t options) {
  TPDFStructure& store = *image.FStructure;
  const bool alphaIsImage = options == 1 || options == 4;
  const bool maskWanted = options == 2 || options == 5 || options == 6;
  const bool hasAlpha = !reader.FAlphaData.empty();
  if (alphaIsImage && !hasAlpha) return false;
  if (!alphaIsImage && reader.FImageData.empty()) return false;

  const int32_t width = int32_t(reader.FWidth);
  const int32_t height = int32_t(reader.FHeight);
  image.FImageType = 4;
  image.FWidth = width;
  image.FHeight = height;
  image.FHDPI = reader.FHorizontalDPI;
  image.FVDPI = reader.FVerticalDPI;
  image.FDPIUnits = 2;
  image.FContains16Bit = ((options == 0 || options == 2 || options == 6 || options == 7) &&
                          reader.FImageBitDepth == 16) ||
                         ((options == 1 || options == 6) && reader.FAlphaBitDepth == 16);

  TPDFStream* mask = nullptr;
  if (hasAlpha && (alphaIsImage || maskWanted)) {
    mask = image.NewImageStream(std::move(reader.FAlphaData), width, height);
    TPDFDictionary* dict = mask->FDictionary;
    dict->Add("ColorSpace", store.NewCommonName("DeviceGray"));
    dict->Add("BitsPerComponent", store.NewNumeric(reader.FAlphaBitDepth));
    dict->Add("Filter", store.NewCommonName("FlateDecode"));
  }
  if (alphaIsImage) {
    image.SetDrawnObject(mask, image.Register(mask));
    return true;
  }

  const bool gray = reader.FColorType == 0 || reader.FColorType == 4;
  const int components = gray ? 1 : 3;
  TPDFStream* profile = nullptr;
  if (options == 7 && !reader.FICCData.empty() &&
      ProfileComponents(reader.FICCData) == components) {
    profile = image.NewDraftStream(reader.FICCData);
    profile->FDictionary->Add("N", store.NewNumeric(components));
    profile->FDictionary->Add("Filter", store.NewCommonName("FlateDecode"));
  }
  // [ /ICCBased ref ]: the reference is added once the profile has its number.
  TPDFArray* iccSpace = profile ? store.NewArray({store.NewCommonName("ICCBased")}) : nullptr;
  TPDFObject* deviceSpace = iccSpace ? static_cast<TPDFObject*>(iccSpace)
                                     : store.NewCommonName(gray ? "DeviceGray" : "DeviceRGB");
  TPDFObject* colourSpace = deviceSpace;
  if (reader.FColorType == 3) {
    colourSpace = store.NewArray(
        {store.NewCommonName("Indexed"), deviceSpace,
         store.NewNumeric(double(reader.FPaletteSize) - 1),
         store.NewString(reader.FPaletteData.substr(0, size_t(reader.FPaletteSize) * 3), smHex)});
  }

  TPDFStream* colour = image.NewImageStream(std::move(reader.FImageData), width, height);
  TPDFDictionary* dict = colour->FDictionary;
  dict->Add("ColorSpace", colourSpace);
  dict->Add("BitsPerComponent", store.NewNumeric(reader.FImageBitDepth));
  dict->Add("Filter", store.NewCommonName("FlateDecode"));
  if (reader.FEmbeddedPredictor) {
    TPDFDictionary* parms = store.NewDictionary();
    parms->Add("Predictor", store.NewNumeric(15));
    if (reader.FColorType != 3) parms->Add("Colors", store.NewNumeric(components));
    parms->Add("BitsPerComponent", store.NewNumeric(reader.FImageBitDepth));
    parms->Add("Columns", store.NewNumeric(width));
    dict->Add("DecodeParms", parms);
  }

  // Nothing can fail from here on.
  if (profile) iccSpace->Add(image.Register(profile));
  if (mask) dict->Add("SMask", image.Register(mask));
  image.SetDrawnObject(colour, image.Register(colour));
  return true;
}

}  // namespace

bool ImportPNG(TPDFImage& image, std::string_view bytes, int32_t options) {
  if (options < 0) options = 0;
  if (options > 7) return false;  // no row of the options table: nothing would be made
  TPNGReader reader;
  reader.FDownSampleImage = options == 3 || options == 5;
  reader.FDownSampleAlpha = options == 2 || options == 4 || options == 5;
  reader.FSkipImageData = options == 1 || options == 4;
  reader.FSkipAlphaData = options == 0 || options == 3 || options == 7;
  if (!reader.LoadFromStream(bytes)) return false;
  if (!image.SizeAllowed(reader.FWidth, reader.FHeight, int(reader.BitsPerPixel()))) return false;
  if (!reader.Decode()) return false;
  return ImageFromPNG(image, reader, options);
}

bool PNGHasDimensions(std::string_view bytes) {
  if (bytes.size() < kSignature.size() + 16 || bytes.substr(0, kSignature.size()) != kSignature)
    return false;
  const size_t at = kSignature.size();
  return BE32(bytes, at) >= 13 && bytes.substr(at + 4, 4) == "IHDR" && BE32(bytes, at + 8) != 0 &&
         BE32(bytes, at + 12) != 0;
}

}  // namespace tessaly
