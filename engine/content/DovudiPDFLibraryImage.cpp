/*
 * Turns the bytes of an image file into an image XObject of a PDF document. NewImageFromStream
 * recognises the format by its leading bytes and hands the data to a reader. JPEG data is embedded
 * as it stands, while a decoded picture goes through ImageFromBitmap, which lays out its samples
 * with SamplesOf and may compress them. Streams under construction are listed in FDrafts until
 * Register gives them an object number, so a failed import can free what it built. After a
 * successful import FIndRef and FImageDictionary lead to the object that is drawn.
 */
#include "content/DovudiPDFLibraryImage.h"

#include <jpeglib.h>
#include <zlib.h>

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "content/DovudiPDFLibraryBMP.h"
#include "content/DovudiPDFLibraryGIF.h"
#include "content/DovudiPDFLibraryMetafile.h"
#include "content/DovudiPDFLibraryPNG.h"
#include "content/DovudiPDFLibraryTIFF.h"
#include "core/DovudiPDFLibraryByteOrder.h"
#include "core/DovudiPDFLibraryFilters.h"
#include "platform/SecureRandom.h"
#include "security/DovudiPDFLibraryDigest.h"

namespace tessaly {

namespace {

// ------------------------------------------------------------------ JPEG header

struct TJPEGHeader {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Components = 3;
  // -1 means no JFIF segment was met. JFIF itself uses 0 for an aspect ratio only, 1 for dots per
  // inch and 2 for dots per centimetre. ImportJPEG stores the value plus one, so -1 becomes 0,
  // none.
  int32_t DensityUnits = -1;
  int32_t HDensity = 0;
  int32_t VDensity = 0;
};

// Reads the marker segments up to the first usable frame header (SOF0 to SOF3). False
// for data that does not start with SOI, a segment that runs past the end or is shorter
// than its own length field, and a frame of another kind (differential, arithmetic).
bool ReadJPEGHeader(std::string_view b, TJPEGHeader& header) {
  if (b.size() < 4 || uint8_t(b[0]) != 0xFF || uint8_t(b[1]) != 0xD8) return false;
  size_t at = 2;
  while (at < b.size()) {
    if (uint8_t(b[at]) != 0xFF) return false;
    while (at < b.size() && uint8_t(b[at]) == 0xFF) ++at;  // fill bytes
    if (at >= b.size()) return false;
    const uint8_t marker = uint8_t(b[at++]);
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // TEM, RSTn: no length
    if (marker == 0xD9 || marker == 0xDA) return false;  // image data before any frame
    if (at + 2 > b.size()) return false;
    // The length counts its own two bytes but not the marker, so the segment's content starts at +
    // 2 and holds length - 2 bytes. A JFIF length of 16 at offset 4 gives 14 bytes of content, and
    // the next marker is looked for at offset 20.
    const size_t length = BE16(b, at);
    if (length < 2 || at + length > b.size()) return false;
    std::string_view segment = b.substr(at + 2, length - 2);
    if (marker >= 0xC0 && marker <= 0xC3) {
      if (segment.size() < 6) return false;
      // Byte 0 is the sample precision; height, width and the component count follow it. A height
      // of 0, which JPEG allows when a later marker supplies the line count, is refused below
      // because the image dictionary needs the height now.
      header.Height = BE16(segment, 1);
      header.Width = BE16(segment, 3);
      header.Components = uint8_t(segment[5]);
      return header.Width > 0 && header.Height > 0 && header.Components >= 1 &&
             header.Components <= 4;
    }
    if ((marker >= 0xC5 && marker <= 0xC7) || (marker >= 0xC9 && marker <= 0xCB) ||
        (marker >= 0xCD && marker <= 0xCF))
      return false;  // frames whose data DCTDecode cannot take
    if (marker == 0xE0 && segment.size() >= 12 &&
        segment.substr(0, 5) == std::string_view("JFIF\0", 5)) {
      // Bytes 5 and 6 hold the JFIF version, so the units byte is at 7 and the two densities
      // follow it.
      header.DensityUnits = uint8_t(segment[7]);
      header.HDensity = BE16(segment, 8);
      header.VDensity = BE16(segment, 10);
    } else if (marker == 0xE1 && segment.size() > 6 &&
               segment.substr(0, 5) == std::string_view("Exif\0", 5) && header.DensityUnits == 0) {
      // The Exif resolution is used when an earlier JFIF segment gave a bare aspect ratio. The six
      // bytes skipped are the Exif identifier with its padding; a TIFF structure starts after
      // them.
      int32_t x = 0, y = 0;
      if (TIFFFirstPageResolution(segment.substr(6), x, y)) {
        header.HDensity = x;
        header.VDensity = y;
        header.DensityUnits = 1;
      }
    }
    at += length;
  }
  return false;
}

// ------------------------------------------------------------------ JPEG encoding

struct TJPEGError {
  // Must stay the first member: libjpeg hands back a pointer to this manager, and JPEGErrorExit
  // casts that pointer to the whole TJPEGError.
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
};

// libjpeg expects error_exit not to return, and its default handler ends the process. Jumping back
// to EncodeJPEG turns the error into an empty result. The jump runs no destructors, so no C++
// object that owns something may be created between the setjmp and a libjpeg call that can fail.
void JPEGErrorExit(j_common_ptr info) {
  std::longjmp(reinterpret_cast<TJPEGError*>(info->err)->Jump, 1);
}

// Samples of a bitmap in PDF order: grey, RGB or CMYK bytes, rows top first.
struct TSamples {
  std::string Data;
  std::string ColorSpace;  // a name, or an array's text
  int Bits = 8;
  int Components = 3;
  std::string Decode;  // array text, empty for none
};

// Takes the red byte, which is the level only when the three channels are equal; SamplesOf calls
// it after PaletteIsGray has proved that.
uint8_t GrayOf(uint32_t rgb) { return uint8_t(rgb >> 16); }
// True when entry i is the grey level i, so that an index and its level are the same number. A
// palette shorter than 256 passes if its entries keep to this ramp.
bool PaletteIsGray(const std::vector<uint32_t>& palette) {
  for (size_t i = 0; i < palette.size() && i < 256; ++i)
    if (palette[i] != (uint32_t(i) << 16 | uint32_t(i) << 8 | uint32_t(i))) return false;
  return true;
}

bool IsGrey(uint32_t rgb) {
  return (rgb >> 16 & 255) == (rgb >> 8 & 255) && (rgb >> 8 & 255) == (rgb & 255);
}

// A grey entry's level from 0 to 1, as Decode takes it.
std::string GreyLevel(uint32_t rgb) {
  // Level 128 gives 0.501961. Six significant digits are enough to tell the 256 levels apart, and
  // the text fits the buffer.
  char text[16];
  std::snprintf(text, sizeof text, "%.6g", double(rgb & 255) / 255.0);
  return text;
}

// Six uppercase hex digits, R G B.
std::string HexRGB(uint32_t rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "%06X", unsigned(rgb & 0xFFFFFF));
  return text;
}

void PutRGB(std::string& out, uint32_t rgb) {
  out += char(rgb >> 16);
  out += char(rgb >> 8);
  out += char(rgb);
}

// Writes the rows from top to bottom and picks the colour space that loses nothing: one bit stays
// one bit, grey indexes become grey bytes, and other indexed pictures are expanded to RGB. Bits
// and Components keep their defaults of 8 and 3 unless a case sets them.
bool SamplesOf(const TPDFBitmap& bitmap, const TBitmapSource& source, TSamples& out) {
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  // An index past the end of the palette reads as black, so a damaged file cannot cause a read
  // outside it.
  auto color = [&](size_t index) {
    return index < bitmap.Palette.size() ? bitmap.Palette[index] : 0u;
  };
  out.Data.clear();
  switch (bitmap.Format()) {
    case pfIndexed1: {
      out.ColorSpace = "/DeviceGray";
      out.Bits = 1;
      out.Components = 1;
      if (source.FromTIFF) {
        out.Decode = source.Reversed ? "[ 0 1 ]" : "[ 1 0 ]";
      } else if (IsGrey(color(0)) && IsGrey(color(1))) {
        // Decode maps the samples 0 and 1 straight to the two entries' grey levels.
        out.Decode = "[ " + GreyLevel(color(0)) + " " + GreyLevel(color(1)) + " ]";
      } else {
        // Two colours: a grey ramp would lose them, the palette keeps them.
        out.ColorSpace = "[ /Indexed /DeviceRGB 1 <" + HexRGB(color(0)) + HexRGB(color(1)) + "> ]";
      }
      // PDF pads a one-bit row to whole bytes, so a 10 pixel row must take 2 bytes here. A stride
      // with more padding than that would shear the picture.
      out.Data.reserve(bitmap.Stride() * size_t(h));
      for (int32_t y = 0; y < h; ++y)
        out.Data.append(reinterpret_cast<const char*>(bitmap.Row(y)), bitmap.Stride());
      return true;
    }
    case pfIndexed8:
      // With DeclaredGray the bytes are already levels and are copied row by row without looking
      // at the palette. Otherwise the palette is a grey ramp, and going through color() makes an
      // index beyond its end black.
      if (source.DeclaredGray || PaletteIsGray(bitmap.Palette)) {
        out.ColorSpace = "/DeviceGray";
        out.Components = 1;
        out.Data.reserve(size_t(w) * size_t(h));
        for (int32_t y = 0; y < h; ++y) {
          const uint8_t* row = bitmap.Row(y);
          if (source.DeclaredGray) {
            out.Data.append(reinterpret_cast<const char*>(row), size_t(w));
          } else {
            for (int32_t x = 0; x < w; ++x) out.Data += char(GrayOf(color(row[x])));
          }
        }
        return true;
      }
      // A palette with real colours is expanded to RGB by the same loop as the 4-bit format.
      [[fallthrough]];
    case pfIndexed4: {
      out.ColorSpace = "/DeviceRGB";
      out.Data.reserve(size_t(w) * size_t(h) * 3);
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = bitmap.Row(y);
        for (int32_t x = 0; x < w; ++x) {
          // Two 4-bit pixels share a byte and the left one is in the high half: for byte 0xA3,
          // even x gives 10 and odd x gives 3.
          const size_t index =
              bitmap.Format() == pfIndexed8 ? row[x] : (row[x / 2] >> ((x & 1) ? 0 : 4)) & 15;
          PutRGB(out.Data, color(index));
        }
      }
      return true;
    }
    case pfRGB24:
      out.ColorSpace = "/DeviceRGB";
      out.Data.reserve(size_t(w) * size_t(h) * 3);
      for (int32_t y = 0; y < h; ++y)
        out.Data.append(reinterpret_cast<const char*>(bitmap.Row(y)), size_t(w) * 3);
      return true;
    case pfRGBX32:
      out.ColorSpace = "/DeviceRGB";
      out.Data.reserve(size_t(w) * size_t(h) * 3);
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = bitmap.Row(y);
        for (int32_t x = 0; x < w; ++x)
          out.Data.append(reinterpret_cast<const char*>(row + 4 * x), 3);
      }
      return true;
    case pfCMYK32:
      out.ColorSpace = "/DeviceCMYK";
      out.Components = 4;
      out.Data.reserve(size_t(w) * size_t(h) * 4);
      for (int32_t y = 0; y < h; ++y)
        out.Data.append(reinterpret_cast<const char*>(bitmap.Row(y)), size_t(w) * 4);
      return true;
  }
  return false;
}

}  // namespace

// ------------------------------------------------------------------ detection

TImageFormat DetectImageFormat(std::string_view b) {
  // A placeable metafile starts with this key, and its 16-bit word at offset 20 is the
  // exclusive-or of the ten words before it. A header whose checksum differs is not taken for a
  // WMF.
  if (b.size() >= 22 && LE32(b, 0) == 0x9AC6CDD7) {
    uint16_t check = 0;
    for (size_t i = 0; i < 20; i += 2) check ^= LE16(b, i);
    if (check == LE16(b, 20)) return ifWMF;
  }
  if (b.size() >= 44 && LE32(b, 0) == 1 && b.substr(40, 4) == " EMF") return ifEMF;
  // Two letters are a weak signature, so the two reserved words of the file header must be zero as
  // well.
  if (b.size() >= 10 && b.substr(0, 2) == "BM" && LE16(b, 6) == 0 && LE16(b, 8) == 0) return ifBMP;
  if (b.size() >= 2 && uint8_t(b[0]) == 0xFF && uint8_t(b[1]) == 0xD8) return ifJPEG;
  if (b.size() >= 2 && (b.substr(0, 2) == "MM" || b.substr(0, 2) == "II")) return ifTIFF;
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8)) return ifPNG;
  if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return ifGIF;
  return ifUnknown;
}

bool JPEGHasUsableFrame(std::string_view bytes) {
  TJPEGHeader header;
  return ReadJPEGHeader(bytes, header);
}

bool ReadImageFile(const std::string& fileName, const TPDFLimits& limits, TPDFSourceBuffer& bytes) {
  const std::filesystem::path path(fileName);
  std::error_code ec;
  if (fileName.empty() || !std::filesystem::is_regular_file(path, ec)) return false;
  // The size is checked before reading, so an oversized file is never loaded. A file of exactly
  // the limit is accepted.
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > limits.MaxImageFileSize) return false;
  return bytes.ReadFile(path.string());
}

std::string UniqueSuffix() {
  // The time as a count of days from 30 December 1899, with 25569 being 1 January 1970; noon on
  // that day would be 25569.5.
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() /
          86400.0 +
      25569.0;
  char text[64];
  std::snprintf(text, sizeof text, "%.10f", now);
  // The random bytes make two calls within the same clock tick differ. Eight digits keep 32 bits
  // of the digest, so a repeat is unlikely but not ruled out.
  return MD5Hex(MD5Of(SecureRandomBytes(16) + text)).substr(0, 8);
}

// ------------------------------------------------------------------ the image

TPDFImage::TPDFImage(TPDFStructure& structure) : FStructure(&structure) {}

TPDFImage::~TPDFImage() = default;

// Listing the stream in FDrafts makes it this image's to free until Register takes it off the
// list.
TPDFStream* TPDFImage::NewDraftStream(std::string data) {
  TPDFStream* stream = FStructure->NewStream();
  stream->FStream = std::move(data);
  FDrafts.push_back(stream);
  return stream;
}

TPDFStream* TPDFImage::NewImageStream(std::string data, int32_t width, int32_t height) {
  TPDFStream* stream = NewDraftStream(std::move(data));
  TPDFDictionary* dict = stream->FDictionary;
  dict->Add("Type", FStructure->NewCommonName("XObject"));
  dict->Add("Subtype", FStructure->NewCommonName("Image"));
  dict->Add("Width", FStructure->NewNumeric(width));
  dict->Add("Height", FStructure->NewNumeric(height));
  return stream;
}

TPDFIndRef* TPDFImage::Register(TPDFStream* stream) {
  // The data's Length goes last, after the entries the reader put in their order.
  stream->SetStream(std::move(stream->FStream));
  TPDFIndRef* ref = FStructure->NewObjRef(stream);
  if (!ref) throw std::runtime_error("the object store numbers no new objects");
  // The draft is taken off the list after numbering has succeeded. If NewObjRef gives nothing, the
  // exception leaves the stream listed and NewImageFromStream purges it.
  std::erase(FDrafts, stream);
  return ref;
}

void TPDFImage::SetDrawnObject(TPDFStream* stream, TPDFIndRef* ref) {
  FImageDictionary = stream->FDictionary;
  FIndRef = ref;
}

void TPDFImage::DropDrafts() {
  for (TPDFStream* stream : FDrafts) FStructure->PurgeTree(stream);
  FDrafts.clear();
}

bool TPDFImage::SizeAllowed(int64_t width, int64_t height, int bitsPerPixel) const {
  if (width <= 0 || height <= 0 || bitsPerPixel <= 0 || width > INT32_MAX || height > INT32_MAX)
    return false;
  // The row size is rounded up to whole bytes: 10 pixels at 1 bit take 2. The limit is then
  // divided by the height instead of multiplying the row by it, because that product could
  // overflow 64 bits.
  const uint64_t rowBytes = (uint64_t(width) * uint64_t(bitsPerPixel) + 7) / 8;
  return rowBytes <= Limits().MaxImageBytes / uint64_t(height);
}

bool TPDFImage::NewImageFromStream(std::string_view bytes, int32_t options) {
  // Numbers come from the document; an import that cannot get them must not start.
  if (!FStructure->FOnNewIndObj) return false;
  // The readers report failure by returning false or by throwing; both end in DropDrafts, so they
  // need no clean-up of their own for streams made through this image.
  bool done = false;
  try {
    switch (DetectImageFormat(bytes)) {
      case ifJPEG:
        done = ImportJPEG(bytes);
        break;
      case ifPNG:
        done = ImportPNG(*this, bytes, options);
        break;
      case ifBMP:
        done = ImportBMP(*this, bytes, options);
        break;
      case ifGIF:
        done = ImportGIF(*this, bytes);
        break;
      case ifTIFF:
        done = ImportTIFF(*this, bytes, options);
        break;
      case ifWMF:
      case ifEMF:
        done = ImportMetafile(*this, bytes, options);
        break;
      case ifUnknown:
        done = false;
        break;
    }
  } catch (const std::exception&) {
    done = false;
  }
  if (!done) DropDrafts();
  // The source bytes are copied because the view belongs to the caller and may not outlive the
  // call.
  if (done && FNeedData) FImageData.assign(bytes);
  return done && FIndRef != nullptr;
}

bool TPDFImage::ImportJPEG(std::string_view bytes) {
  TJPEGHeader header;
  if (!ReadJPEGHeader(bytes, header)) return false;
  // The data is not decoded here, but the limit is applied to its decoded size, which can be far
  // larger than the file.
  if (!SizeAllowed(header.Width, header.Height, 8 * header.Components)) return false;
  TPDFStream* stream = NewImageStream(std::string(bytes), header.Width, header.Height);
  TPDFDictionary* dict = stream->FDictionary;
  FColorSpace = header.Components == 1   ? "DeviceGray"
                : header.Components == 4 ? "DeviceCMYK"
                                         : "DeviceRGB";
  dict->Add("ColorSpace", FStructure->NewCommonName(FColorSpace));
  if (header.Components == 4) dict->Add("Decode", FStructure->Decode("[ 1 0 1 0 1 0 1 0 ]"));
  dict->Add("BitsPerComponent", FStructure->NewNumeric(8));
  dict->Add("Filter", FStructure->NewCommonName("DCTDecode"));
  FImageType = 1;
  FWidth = header.Width;
  FHeight = header.Height;
  FHDPI = header.HDensity;
  FVDPI = header.VDensity;
  // Shifts the JFIF code to the field's numbering: -1, 0, 1 and 2 become 0, 1, 2 and 3.
  FDPIUnits = header.DensityUnits + 1;
  SetDrawnObject(stream, Register(stream));
  return true;
}

bool TPDFImage::ImageFromBitmap(const TPDFBitmap& bitmap, const TBitmapSource& source) {
  if (bitmap.Empty()) return false;
  TSamples samples;
  if (!SamplesOf(bitmap, source, samples)) return false;
  FImageType = source.FromTIFF ? 3 : 2;
  FWidth = bitmap.Width();
  FHeight = bitmap.Height();
  std::string filter;
  std::string data;
  // A picture must exceed 64 pixels in both directions, so 65 x 65 is re-encoded and 64 x 500 is
  // not. Grey and CMYK samples never take this branch. When it is taken, FCompress and
  // ForceCompress have no effect.
  if (FRecompressImage && samples.ColorSpace == "/DeviceRGB" && FWidth > 64 && FHeight > 64) {
    data =
        EncodeJPEG(reinterpret_cast<const uint8_t*>(samples.Data.data()), FWidth, FHeight, 3, 50);
    if (data.empty()) return false;
    filter = "DCTDecode";
  } else if (FCompress == 1 || source.ForceCompress) {
    data = FlateCompress(samples.Data);
    // An empty result for non-empty input is how a compression failure shows.
    if (data.empty() && !samples.Data.empty()) return false;
    filter = "FlateDecode";
  } else {
    data = std::move(samples.Data);
  }
  TPDFStream* stream = NewImageStream(std::move(data), FWidth, FHeight);
  TPDFDictionary* dict = stream->FDictionary;
  dict->Add("Name", FStructure->NewName(FName));
  dict->Add("ColorSpace", FStructure->Decode(samples.ColorSpace));
  dict->Add("BitsPerComponent", FStructure->NewNumeric(samples.Bits));
  if (!filter.empty()) dict->Add("Filter", FStructure->NewCommonName(filter));
  if (!samples.Decode.empty()) dict->Add("Decode", FStructure->Decode(samples.Decode));
  SetDrawnObject(stream, Register(stream));
  return true;
}

std::string EncodeJPEG(const uint8_t* samples, int32_t width, int32_t height, int components,
                       int quality) {
  // 65500 is libjpeg's own limit for either side. Refusing larger sizes and other component counts
  // here avoids starting the encoder for nothing.
  if (width <= 0 || height <= 0 || width > 65500 || height > 65500 ||
      (components != 1 && components != 3))
    return {};
  jpeg_compress_struct info{};
  TJPEGError error;
  info.err = jpeg_std_error(&error.Manager);
  error.Manager.error_exit = JPEGErrorExit;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  std::string out;
  // The first pass returns 0 and encodes. A libjpeg error comes back here with 1, skips the block
  // and leaves out empty, and both ways share the clean-up below.
  if (setjmp(error.Jump) == 0) {
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on the input colour space, so that must be set first, and the quality
    // must follow because the defaults would overwrite it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    const size_t stride = size_t(width) * size_t(components);
    // libjpeg advances next_scanline itself as it accepts rows, so the loop needs no counter.
    while (info.next_scanline < info.image_height) {
      JSAMPROW row = const_cast<JSAMPROW>(samples + size_t(info.next_scanline) * stride);
      jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    // Buffer and size are final only after jpeg_finish_compress has flushed the memory
    // destination.
    out.assign(reinterpret_cast<const char*>(buffer), size);
  }
  jpeg_destroy_compress(&info);
  // The memory destination allocates this buffer with malloc, and destroying the encoder does not
  // release it.
  std::free(buffer);
  return out;
}

}  // namespace tessaly
