#include "content/DovudiPDFLibraryTIFF.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace tessaly {

namespace {

// ------------------------------------------------------------------ strip geometry

uint64_t RowBytes(const TTIFFPage& page) {
  return (uint64_t(page.Width) * page.BitsPerSample * page.SamplesPerPixel + 7) / 8;
}

uint32_t RowsPerStrip(const TTIFFPage& page) {
  return page.RowsPerStrip == 0 ? page.Height : std::min(page.RowsPerStrip, page.Height);
}

// Rows held by strip `index` (the last strip holds what is left).
uint32_t RowsOfStrip(const TTIFFPage& page, size_t index) {
  const uint64_t first = uint64_t(index) * RowsPerStrip(page);
  return uint32_t(std::min<uint64_t>(RowsPerStrip(page), page.Height - first));
}

bool IsCCITT(TTIFFCompression compression) {
  return compression == ttCCITT4 || compression == ttCCITT31d || compression == ttCCITT32d;
}

// TIFF's LZW as first written (before TIFF 6) packs codes from the low bit up, which
// LZWDecode does not read; such strips open with a clear code read that way.
bool IsOldStyleLZW(std::string_view strip) {
  return strip.size() >= 2 && strip[0] == 0 && (uint8_t(strip[1]) & 1);
}

uint8_t ReversedBits(uint8_t b) {
  b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// ------------------------------------------------------------------ PDF text of a strip

std::string UpperHex(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    out += kDigits[uint8_t(c) >> 4];
    out += kDigits[uint8_t(c) & 15];
  }
  return out;
}

// The colour space, as an image dictionary writes it (`inlineForm` false) or as an
// inline image abbreviates it.
std::string ColorSpaceText(const TTIFFPage& page, bool inlineForm) {
  switch (page.PhotometricInterpretation) {
    case piWhiteIsZero:
    case piBlackIsZero:
      return inlineForm ? "/G" : "/DeviceGray";
    case piRGB:
      return inlineForm ? "/RGB" : "/DeviceRGB";
    case piCMYK:
      return inlineForm ? "/CMYK" : "/DeviceCMYK";
    case piRGBPalette:
      return std::string("[ /Indexed ") + (inlineForm ? "/RGB " : "/DeviceRGB ") +
             std::to_string((1u << page.BitsPerSample) - 1) + " <" + UpperHex(page.PaletteValues) +
             "> ]";
    default:
      return {};
  }
}

// Matrices ("cm", ending in a line feed) that together scale y by 1/height with every
// number at `precision` decimals, as the painter writes them: powers of ten that the
// precision holds exactly, then one factor of at least 8 significant digits. 1/height
// itself at 4 decimals would squeeze or stretch the picture (to nothing past 20000 rows).
std::string RowScale(uint32_t height, int32_t precision) {
  const double step = std::pow(10.0, -precision);
  const double enough = std::pow(10.0, 7 - precision);
  std::string out;
  double rest = 1.0 / height;
  while (rest < enough) {
    out += "1 0 0 " + FormatPDFNumber(step, precision) + " 0 0 cm ";
    rest /= step;
  }
  return out + "1 0 0 " + FormatPDFNumber(rest, precision) + " 0 0 cm\n";
}

// Decode parameters of a strip of `rows` rows, as dictionary text; empty when none.
std::string ParmsText(const TTIFFPage& page, uint32_t rows) {
  if (IsCCITT(page.Compression)) {
    const int k = page.Compression == ttCCITT4 ? -1 : page.Compression == ttCCITT31d ? 0 : 1;
    std::string text = "<< /K " + std::to_string(k) + " /Columns " + std::to_string(page.Width) +
                       " /Rows " + std::to_string(rows) + " /BlackIs1 true";
    if (page.EncodedByteAlign) text += " /EncodedByteAlign true /EndOfLine true";
    return text + " >>";
  }
  if ((page.Compression == ttComp || page.Compression == ttDeflate) && page.Predictor > 1) {
    std::string text = "<< /Predictor " + std::to_string(page.Predictor) + " /Colors " +
                       std::to_string(page.SamplesPerPixel) + " /Columns " +
                       std::to_string(page.Width);
    // The predictor works on whole samples; 8 bits is what PDF assumes.
    if (page.BitsPerSample != 8) text += " /BitsPerComponent " + std::to_string(page.BitsPerSample);
    return text + " >>";
  }
  return {};
}

std::string FilterName(TTIFFCompression compression) {
  switch (compression) {
    case ttComp:
      return "LZWDecode";
    case ttDeflate:
      return "FlateDecode";
    case ttCCITT4:
    case ttCCITT31d:
    case ttCCITT32d:
      return "CCITTFaxDecode";
    default:
      return {};
  }
}

std::string DecodeText(const TTIFFPage& page) {
  return page.PhotometricInterpretation == piWhiteIsZero ? "[ 1 0 ]" : std::string();
}

// A zlib stream of stored blocks around `data`: lets LZW strips sit inline behind a
// Flate filter without being compressed again.
std::string StoredZlib(std::string_view data) {
  std::string out("\x78\x01", 2);
  size_t at = 0;
  do {
    const size_t n = std::min<size_t>(65535, data.size() - at);
    const bool last = at + n == data.size();
    out += char(last ? 1 : 0);
    out += char(n & 0xFF);
    out += char(n >> 8);
    out += char(~n & 0xFF);
    out += char((~n >> 8) & 0xFF);
    out.append(data.substr(at, n));
    at += n;
  } while (at < data.size());
  const uLong adler =
      adler32_z(adler32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()), data.size());
  for (int shift = 24; shift >= 0; shift -= 8) out += char((adler >> shift) & 0xFF);
  return out;
}

// T.4's end of page (six end-of-line codes, each with its 1-D tag bit when the page is
// two-dimensional), zero-padded to a byte. A G3 strip carries no end mark of its own, and
// decoders that look past the last row for the next one would read on into "EI".
std::string ReturnToControl(bool twoDimensional) {
  std::string out;
  uint32_t buffer = 0;
  int filled = 0;
  auto put = [&](uint32_t code, int length) {
    buffer = buffer << length | code;
    filled += length;
    while (filled >= 8) {
      filled -= 8;
      out += char((buffer >> filled) & 0xFF);
    }
  };
  for (int i = 0; i < 6; ++i) {
    put(1, 12);  // EOL: eleven zeros and a one
    if (twoDimensional) put(1, 1);
  }
  if (filled > 0) put(0, 8 - filled);
  return out;
}

// The bytes of strip `index` as a filter reads them: bits put in order, uncompressed
// strips cut to their rows.
std::string StripData(const TTIFFPage& page, size_t index) {
  std::string data(page.Strips[index]);
  if (page.Compression == ttNone) data.resize(size_t(RowBytes(page) * RowsOfStrip(page, index)));
  if (page.FillOrder == 2)
    for (char& c : data) c = char(ReversedBits(uint8_t(c)));
  return data;
}

// The inline image of strip `index`, from "BI" to "EI".
std::string InlineStrip(const TTIFFPage& page, size_t index) {
  const uint32_t rows = RowsOfStrip(page, index);
  std::string data = StripData(page, index);
  std::string text = "BI\n/W " + std::to_string(page.Width) + " /H " + std::to_string(rows) +
                     " /CS " + ColorSpaceText(page, true) + " /BPC " +
                     std::to_string(page.BitsPerSample);
  const std::string decode = DecodeText(page);
  if (!decode.empty()) text += " /D " + decode;
  const std::string parms = ParmsText(page, rows);
  switch (page.Compression) {
    case ttDeflate:
      text += " /F /Fl";
      break;
    case ttComp:
      text += " /F [ /Fl /LZW ]";
      data = StoredZlib(data);
      break;
    default:
      text += " /F /CCF";
      if (page.Compression != ttCCITT4) data += ReturnToControl(page.Compression == ttCCITT32d);
      break;
  }
  if (!parms.empty())
    text += page.Compression == ttComp ? " /DP [ null " + parms + " ]" : " /DP " + parms;
  text += "\nID\n";
  text += data;
  text += "\nEI\n";
  return text;
}

}  // namespace

// ------------------------------------------------------------------ native embedding

bool CanEmbedTIFFStrips(const TTIFFPage& page) {
  if (!page.StripsComplete || page.StripsAreTiles || page.Width == 0 || page.Height == 0)
    return false;
  if (page.ExtraSamples != 0 || !page.SamplesUnsigned || !page.BitsUniform) return false;
  if (page.SamplesPerPixel > 1 && page.PlanarConfiguration != pcChunky) return false;
  if (page.FillOrder != 1 && page.FillOrder != 2) return false;
  const uint16_t bits = page.BitsPerSample, samples = page.SamplesPerPixel;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) return false;
  if (bits == 16 && !page.BigEndian) return false;  // PDF reads 16-bit samples high byte first
  const bool gray = page.PhotometricInterpretation == piWhiteIsZero ||
                    page.PhotometricInterpretation == piBlackIsZero;
  switch (page.PhotometricInterpretation) {
    case piWhiteIsZero:
    case piBlackIsZero:
      if (samples != 1) return false;
      break;
    case piRGB:
      if (samples != 3) return false;
      break;
    case piCMYK:
      if (samples != 4) return false;
      break;
    case piRGBPalette:
      if (samples != 1 || bits > 8 || page.PaletteValues.size() != size_t(3) << bits) return false;
      break;
    default:
      return false;
  }
  // TIFF's horizontal differencing is PDF's predictor 2, defined there for whole bytes.
  const bool predictorFits = page.Predictor == 1 || (page.Predictor == 2 && bits >= 8);
  switch (page.Compression) {
    case ttCCITT4:
    case ttCCITT31d:
    case ttCCITT32d:
      return gray && bits == 1 && !page.CCITTUncompressed;
    case ttDeflate:
      return predictorFits;
    case ttComp:
      return predictorFits && std::none_of(page.Strips.begin(), page.Strips.end(), IsOldStyleLZW);
    case ttNone:
      for (size_t i = 0; i < page.Strips.size(); ++i)
        if (page.Strips[i].size() < RowBytes(page) * RowsOfStrip(page, i)) return false;
      return true;
    default:
      return false;
  }
}

bool EmbedTIFFStrips(TPDFImage& image, const TTIFFPage& page) {
  if (!CanEmbedTIFFStrips(page)) return false;
  TPDFStructure& store = *image.FStructure;
  const int32_t width = int32_t(page.Width), height = int32_t(page.Height);
  const std::string filter = FilterName(page.Compression);
  const std::string decode = DecodeText(page);

  // An image XObject of strip `index`, named `name`, not yet registered.
  auto stripImage = [&](size_t index, const std::string& name) {
    const uint32_t rows = RowsOfStrip(page, index);
    TPDFStream* stream = image.NewImageStream({}, width, int32_t(rows));
    TPDFDictionary* dict = stream->FDictionary;
    dict->Add("Name", store.NewName(name));
    dict->Add("ColorSpace", store.Decode(ColorSpaceText(page, false)));
    dict->Add("BitsPerComponent", store.NewNumeric(page.BitsPerSample));
    if (!filter.empty()) dict->Add("Filter", store.NewCommonName(filter));
    const std::string parms = ParmsText(page, rows);
    if (!parms.empty()) dict->Add("DecodeParms", store.Decode(parms));
    if (!decode.empty()) dict->Add("Decode", store.Decode(decode));
    stream->SetStream(StripData(page, index));
    return stream;
  };

  image.FImageType = 3;
  image.FWidth = width;
  image.FHeight = height;
  image.FContains16Bit = page.BitsPerSample == 16;
  if (page.Strips.size() == 1) {
    TPDFStream* stream = stripImage(0, image.FName);
    image.SetDrawnObject(stream, image.Register(stream));
    return true;
  }

  // Several strips: a form over the unit square draws each strip in its band, top strip
  // first. The content works in rows (one unit per row) so that bands meet exactly.
  uint64_t largestStrip = 0;
  for (size_t i = 0; i < page.Strips.size(); ++i)
    largestStrip = std::max(largestStrip, RowBytes(page) * RowsOfStrip(page, i));
  const bool inlineStrips = page.Compression != ttNone && page.Strips.size() >= 5 &&
                            (largestStrip <= 4096 || image.FForceInline);
  std::string content = "q " + RowScale(uint32_t(height), store.PDFPrecNum);
  std::vector<std::pair<std::string, TPDFStream*>> strips;
  uint64_t top = 0;
  for (size_t i = 0; i < page.Strips.size(); ++i) {
    const uint32_t rows = RowsOfStrip(page, i);
    content += "q 1 0 0 " + std::to_string(rows) + " 0 " +
               std::to_string(uint64_t(height) - top - rows) + " cm\n";
    if (inlineStrips) {
      content += InlineStrip(page, i);
    } else {
      const std::string name = "RaruzUDIIm" + UniqueSuffix();
      strips.emplace_back(name, stripImage(i, name));
      content += "/" + name + " Do\n";
    }
    content += "Q\n";
    top += rows;
  }
  content += "Q\n";

  TPDFStream* form = image.NewDraftStream({});
  TPDFDictionary* dict = form->FDictionary;
  dict->Add("Type", store.NewCommonName("XObject"));
  dict->Add("Subtype", store.NewCommonName("Form"));
  dict->Add("BBox", store.NewIntArray({0, 0, 1, 1}));
  dict->Add("Name", store.NewName(image.FName));
  TPDFDictionary* resources = store.NewDictionary();
  dict->Add("Resources", resources);
  form->SetStream(std::move(content));

  // Nothing can fail from here on.
  if (!strips.empty()) {
    TPDFDictionary* xobjects = store.NewDictionary();
    resources->Add("XObject", xobjects);
    for (auto& [name, stream] : strips)
      xobjects->AddWithKey(store.NewName(name), image.Register(stream));
  }
  image.SetDrawnObject(form, image.Register(form));
  return true;
}

// ------------------------------------------------------------------ entry points

bool ImportTIFF(TPDFImage& image, std::string_view bytes, int32_t options) {
  TPDFTIFF tiff;
  if (!tiff.LoadFromBytes(bytes, image.Limits()) || tiff.FHasJPEGTags) return false;
  const bool rasterise = options < 0;
  const int64_t wanted = rasterise ? -int64_t(options) : int64_t(options);
  const size_t index = size_t(std::clamp<int64_t>(wanted, 1, tiff.FPageCount) - 1);
  const TTIFFPage& page = tiff.FPages[index];
  if (page.PlanarConfiguration == pcPlanar && page.SamplesPerPixel > 1) return false;
  const int64_t bitsPerPixel = int64_t(page.BitsPerSample) * page.SamplesPerPixel;
  if (!image.SizeAllowed(page.Width, page.Height, int(std::min<int64_t>(bitsPerPixel, INT32_MAX))))
    return false;

  bool done = false;
  if (!rasterise && CanEmbedTIFFStrips(page)) {
    done = EmbedTIFFStrips(image, page);
  } else {
    TBitmapSource source;
    done = tiff.DecodePage(index, image, rasterise, source) &&
           image.ImageFromBitmap(tiff.FBitmap, source);
  }
  if (!done) return false;
  image.FHDPI = page.XRes;
  image.FVDPI = page.YRes;
  image.FDPIUnits = 2;
  return true;
}

int32_t TIFFPageCount(std::string_view bytes, const TPDFLimits& limits) {
  TPDFTIFF tiff;
  return tiff.LoadFromBytes(bytes, limits) ? tiff.FPageCount : 0;
}

bool TIFFFirstPageResolution(std::string_view bytes, int32_t& xResolution, int32_t& yResolution) {
  TPDFTIFF tiff;
  if (!tiff.LoadFromBytes(bytes, TPDFLimits{})) return false;
  if (tiff.FPages[0].XRes <= 0 || tiff.FPages[0].YRes <= 0) return false;
  xResolution = tiff.FPages[0].XRes;
  yResolution = tiff.FPages[0].YRes;
  return true;
}

}  // namespace tessaly
