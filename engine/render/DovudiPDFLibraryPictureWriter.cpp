#include "render/DovudiPDFLibraryPictureWriter.h"

#include <jpeglib.h>
#include <libdeflate.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "render/DovudiPDFLibraryGIFWriter.h"

namespace tessaly {
namespace {

// The renderer caps its pictures far lower (TPDFLimits::MaxRenderPixels); this bound
// keeps every size computed below (three bytes a pixel, padded rows) far from overflow.
constexpr uint64_t kMaxPicturePixels = uint64_t(1) << 30;
constexpr int kMaxJPEGSide = JPEG_MAX_DIMENSION;
constexpr int kMaxPNGSide = 1000000;  // what common PNG readers accept without raising their limits
// Offsets of a classic TIFF file are 32 bits.
constexpr uint64_t kMaxTIFFBytes = UINT32_MAX;

// Encodes a whole file with `encode` and appends it to `out` only when that worked, so
// a failed writer leaves `out` as it was. A picture too large for memory fails too.
template <class Encode>
bool AppendFile(std::string& out, Encode encode) {
  try {
    std::string file;
    if (!encode(file)) return false;
    if (out.empty())
      out = std::move(file);
    else
      out += file;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

// The density fields carry the resolution only when it is a positive number.
bool HasDPI(double dpi) { return std::isfinite(dpi) && dpi > 0; }

// Row y as 8-bit R, G, B triples.
void ReadRGBRow(const TPDFPicture& picture, int y, uint8_t* rgb) {
  for (int x = 0; x < picture.Width; ++x) {
    const uint32_t pixel = picture.PixelAt(x, y);
    *rgb++ = uint8_t(pixel >> 16);
    *rgb++ = uint8_t(pixel >> 8);
    *rgb++ = uint8_t(pixel);
  }
}

void PutLE16(std::string& file, size_t at, uint32_t value) {
  file[at] = char(value & 0xFF);
  file[at + 1] = char((value >> 8) & 0xFF);
}

void PutLE32(std::string& file, size_t at, uint32_t value) {
  PutLE16(file, at, value & 0xFFFF);
  PutLE16(file, at + 2, value >> 16);
}

// ------------------------------------------------------------------ BMP

constexpr size_t kBMPHeaderBytes = 14 + 40;

bool EncodeBMP(const TPDFPicture& picture, std::string& file) {
  const uint64_t rowBytes = (uint64_t(picture.Width) * 3 + 3) & ~uint64_t(3);
  const uint64_t imageBytes = rowBytes * uint64_t(picture.Height);
  if (kBMPHeaderBytes + imageBytes > UINT32_MAX) return false;  // the size fields are 32 bits
  uint32_t pixelsPerMetre = 0;                                  // 0: resolution not given
  if (HasDPI(picture.DPI))
    pixelsPerMetre = uint32_t(std::min(picture.DPI * 1000 / 25.4, double(INT32_MAX)));

  file.assign(size_t(kBMPHeaderBytes + imageBytes), '\0');
  file[0] = 'B';
  file[1] = 'M';
  PutLE32(file, 2, uint32_t(kBMPHeaderBytes + imageBytes));
  PutLE32(file, 10, uint32_t(kBMPHeaderBytes));  // where the pixels start
  PutLE32(file, 14, 40);                         // the info header's size
  PutLE32(file, 18, uint32_t(picture.Width));
  PutLE32(file, 22, uint32_t(picture.Height));  // positive: the last row comes first
  PutLE16(file, 26, 1);                         // planes
  PutLE16(file, 28, 24);                        // bits per pixel
  PutLE32(file, 30, 0);                         // no compression
  PutLE32(file, 34, uint32_t(imageBytes));
  PutLE32(file, 38, pixelsPerMetre);
  PutLE32(file, 42, pixelsPerMetre);
  // Colours used and important stay 0: a true-colour picture has no table.

  size_t at = kBMPHeaderBytes;
  for (int y = picture.Height - 1; y >= 0; --y) {
    const size_t rowStart = at;
    for (int x = 0; x < picture.Width; ++x) {
      const uint32_t pixel = picture.PixelAt(x, y);
      file[at++] = char(pixel & 0xFF);
      file[at++] = char((pixel >> 8) & 0xFF);
      file[at++] = char((pixel >> 16) & 0xFF);
    }
    at = rowStart + size_t(rowBytes);  // the padding is already zero
  }
  return true;
}

// ------------------------------------------------------------------ JPEG

struct TJPEGErrorManager {
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
};

[[noreturn]] void JPEGErrorExit(j_common_ptr info) {
  std::longjmp(reinterpret_cast<TJPEGErrorManager*>(info->err)->Jump, 1);
}

// libjpeg's messages have no reader here; a failure shows in the writer's answer.
void JPEGSilentMessage(j_common_ptr) {}

// Everything a JPEG compression owns, kept outside the function that calls setjmp so
// none of it is a local that a long jump leaves undefined.
struct TJPEGJob {
  jpeg_compress_struct Info{};
  TJPEGErrorManager Error{};
  unsigned char* Buffer = nullptr;  // jpeg_mem_dest's output, allocated by libjpeg
  unsigned long Size = 0;
  std::vector<JSAMPLE> Row;

  TJPEGJob() = default;
  TJPEGJob(const TJPEGJob&) = delete;
  TJPEGJob& operator=(const TJPEGJob&) = delete;
  ~TJPEGJob() {
    jpeg_destroy_compress(&Info);  // safe on a structure never created: it is zeroed
    std::free(Buffer);
  }
};

bool RunJPEG(const TPDFPicture& picture, int quality, TJPEGJob& job) {
  job.Info.err = jpeg_std_error(&job.Error.Manager);
  job.Error.Manager.error_exit = JPEGErrorExit;
  job.Error.Manager.output_message = JPEGSilentMessage;
  if (setjmp(job.Error.Jump) != 0) return false;
  jpeg_create_compress(&job.Info);
  jpeg_mem_dest(&job.Info, &job.Buffer, &job.Size);
  job.Info.image_width = JDIMENSION(picture.Width);
  job.Info.image_height = JDIMENSION(picture.Height);
  job.Info.input_components = 3;
  job.Info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&job.Info);
  jpeg_set_quality(&job.Info, std::clamp(quality, 1, 100), TRUE);
  job.Info.write_JFIF_header = TRUE;
  if (HasDPI(picture.DPI)) {
    job.Info.density_unit = 1;  // dots per inch
    const UINT16 density = UINT16(std::lround(std::clamp(picture.DPI, 1.0, 65535.0)));
    job.Info.X_density = density;
    job.Info.Y_density = density;
  } else {
    job.Info.density_unit = 0;  // an aspect ratio only: square pixels
    job.Info.X_density = 1;
    job.Info.Y_density = 1;
  }
  jpeg_start_compress(&job.Info, TRUE);
  while (job.Info.next_scanline < job.Info.image_height) {
    ReadRGBRow(picture, int(job.Info.next_scanline), job.Row.data());
    JSAMPROW row = job.Row.data();
    jpeg_write_scanlines(&job.Info, &row, 1);
  }
  jpeg_finish_compress(&job.Info);
  return true;
}

bool EncodeJPEG(const TPDFPicture& picture, int quality, std::string& file) {
  if (picture.Width > kMaxJPEGSide || picture.Height > kMaxJPEGSide) return false;
  TJPEGJob job;
  job.Row.resize(size_t(picture.Width) * 3);
  if (!RunJPEG(picture, quality, job) || !job.Buffer) return false;
  file.assign(reinterpret_cast<const char*>(job.Buffer), job.Size);
  return true;
}

// ------------------------------------------------------------------ PNG

// Rendered pages are mostly flat colour: unfiltered rows let the compressor find their
// repeats, which is both smaller and faster than any row filter here.
//
// Pictures of ordinary size are compressed by libdeflate in one call, about three
// times faster than zlib's streaming deflate for a file of the same size (level 4
// keeps text pages smaller than zlib's default level does). That needs all rows at
// once, so larger pictures stream through zlib a row at a time instead, keeping the
// memory at the picture itself.
constexpr int kPNGDeflateLevel = 4;
constexpr size_t kMaxOneCallPNGRows = size_t(32) << 20;  // bytes of rows, filter bytes included
// IDAT chunks written by the streaming path are cut at this size (a chunk holds at
// most 2^31 - 1 bytes).
constexpr size_t kPNGChunkCut = size_t(1) << 30;

void AppendBE32(std::string& file, uint32_t value) {
  const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
  file.append(bytes, 4);
}

// Starts a chunk: a length field to fill in later, then the type. Answers where the
// type starts.
size_t OpenChunk(std::string& file, const char* type) {
  AppendBE32(file, 0);
  const size_t start = file.size();
  file.append(type, 4);
  return start;
}

// Ends the chunk whose type stands at `start`: fills in its length and appends the CRC
// over type and data.
void CloseChunk(std::string& file, size_t start) {
  const size_t dataBytes = file.size() - start - 4;
  for (int i = 0; i < 4; ++i) file[start - 4 + i] = char(uint32_t(dataBytes) >> (24 - 8 * i));
  AppendBE32(file, libdeflate_crc32(0, file.data() + start, file.size() - start));
}

// Row y as the PNG stream holds it: filter byte 0, then R, G, B.
void ReadPNGRow(const TPDFPicture& picture, int y, uint8_t* row) {
  row[0] = 0;
  ReadRGBRow(picture, y, row + 1);
}

struct TDeflateCompressorFree {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};

bool AppendIDATInOneCall(const TPDFPicture& picture, size_t rowBytes, std::string& file) {
  std::vector<uint8_t> rows(rowBytes * size_t(picture.Height));
  for (int y = 0; y < picture.Height; ++y)
    ReadPNGRow(picture, y, rows.data() + size_t(y) * rowBytes);
  std::unique_ptr<libdeflate_compressor, TDeflateCompressorFree> compressor(
      libdeflate_alloc_compressor(kPNGDeflateLevel));
  if (!compressor) return false;
  const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), rows.size());
  std::unique_ptr<uint8_t[]> packed(
      new uint8_t[bound]);  // uninitialised: only what is written is touched
  const size_t written =
      libdeflate_zlib_compress(compressor.get(), rows.data(), rows.size(), packed.get(), bound);
  if (written == 0) return false;
  const size_t chunk = OpenChunk(file, "IDAT");
  file.append(reinterpret_cast<const char*>(packed.get()), written);
  CloseChunk(file, chunk);
  return true;
}

struct TZStreamEnd {
  void operator()(z_stream* stream) const { deflateEnd(stream); }
};

bool AppendIDATStreamed(const TPDFPicture& picture, size_t rowBytes, std::string& file) {
  z_stream stream{};
  if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK) return false;
  std::unique_ptr<z_stream, TZStreamEnd> ending(&stream);
  std::vector<uint8_t> row(rowBytes);
  std::vector<uint8_t> out(size_t(1) << 16);
  size_t chunk = OpenChunk(file, "IDAT");
  for (int y = 0; y < picture.Height; ++y) {
    ReadPNGRow(picture, y, row.data());
    stream.next_in = row.data();
    stream.avail_in = uInt(rowBytes);
    const int flush = y + 1 == picture.Height ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = out.data();
      stream.avail_out = uInt(out.size());
      if (deflate(&stream, flush) == Z_STREAM_ERROR) return false;
      file.append(reinterpret_cast<const char*>(out.data()), out.size() - stream.avail_out);
      if (file.size() - chunk > kPNGChunkCut) {
        CloseChunk(file, chunk);
        chunk = OpenChunk(file, "IDAT");
      }
    } while (stream.avail_out == 0);
  }
  CloseChunk(file, chunk);
  return true;
}

bool EncodePNG(const TPDFPicture& picture, std::string& file) {
  if (picture.Width > kMaxPNGSide || picture.Height > kMaxPNGSide) return false;
  static const char kSignature[8] = {char(0x89), 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  file.append(kSignature, 8);
  size_t chunk = OpenChunk(file, "IHDR");
  AppendBE32(file, uint32_t(picture.Width));
  AppendBE32(file, uint32_t(picture.Height));
  file.append("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter method, no interlace
  CloseChunk(file, chunk);
  if (HasDPI(picture.DPI)) {
    const double perMetre = std::clamp(std::round(picture.DPI / 0.0254), 1.0, double(INT32_MAX));
    chunk = OpenChunk(file, "pHYs");
    AppendBE32(file, uint32_t(perMetre));
    AppendBE32(file, uint32_t(perMetre));
    file.push_back(1);  // per metre
    CloseChunk(file, chunk);
  }
  const size_t rowBytes = 1 + size_t(picture.Width) * 3;
  const bool packed = rowBytes * size_t(picture.Height) <= kMaxOneCallPNGRows
                          ? AppendIDATInOneCall(picture, rowBytes, file)
                          : AppendIDATStreamed(picture, rowBytes, file);
  if (!packed) return false;
  chunk = OpenChunk(file, "IEND");
  CloseChunk(file, chunk);
  return true;
}

// ------------------------------------------------------------------ TIFF

// A TIFF file growing in memory behind libtiff's client callbacks.
struct TTIFFMemory {
  std::string Bytes;
  uint64_t Position = 0;
  bool Failed = false;  // a write could not be stored
};

tmsize_t TIFFMemoryRead(thandle_t handle, void* buffer, tmsize_t size) {
  auto* memory = static_cast<TTIFFMemory*>(handle);
  if (size <= 0 || memory->Position >= memory->Bytes.size()) return 0;
  const uint64_t n = std::min<uint64_t>(uint64_t(size), memory->Bytes.size() - memory->Position);
  std::memcpy(buffer, memory->Bytes.data() + memory->Position, size_t(n));
  memory->Position += n;
  return tmsize_t(n);
}

tmsize_t TIFFMemoryWrite(thandle_t handle, void* buffer, tmsize_t size) {
  auto* memory = static_cast<TTIFFMemory*>(handle);
  if (size < 0 || memory->Failed) return 0;
  const uint64_t end = memory->Position + uint64_t(size);
  if (end > kMaxTIFFBytes) {
    memory->Failed = true;
    return 0;
  }
  try {
    if (end > memory->Bytes.size())
      memory->Bytes.resize(size_t(end));  // a gap left by a seek reads as zeros
  } catch (const std::bad_alloc&) {
    memory->Failed = true;
    return 0;
  }
  std::memcpy(memory->Bytes.data() + memory->Position, buffer, size_t(size));
  memory->Position = end;
  return size;
}

toff_t TIFFMemorySeek(thandle_t handle, toff_t offset, int whence) {
  auto* memory = static_cast<TTIFFMemory*>(handle);
  const uint64_t base = whence == SEEK_CUR   ? memory->Position
                        : whence == SEEK_END ? memory->Bytes.size()
                                             : 0;
  const int64_t signedOffset = int64_t(offset);
  if (signedOffset < 0 && uint64_t(-signedOffset) > base) return toff_t(-1);
  memory->Position = base + uint64_t(signedOffset);
  return memory->Position;
}

int TIFFMemoryClose(thandle_t) { return 0; }
toff_t TIFFMemorySize(thandle_t handle) { return static_cast<TTIFFMemory*>(handle)->Bytes.size(); }
int TIFFMemoryMap(thandle_t, void**, toff_t*) { return 0; }
void TIFFMemoryUnmap(thandle_t, void*, toff_t) {}

// libtiff's messages have no reader here; a failure shows in the answers of the calls.
int TIFFSilentHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TTIFFCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct TTIFFOptionsFreer {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
using TTIFFHandle = std::unique_ptr<TIFF, TTIFFCloser>;

TTIFFHandle OpenTIFFWriter(TTIFFMemory& memory) {
  std::unique_ptr<TIFFOpenOptions, TTIFFOptionsFreer> options(TIFFOpenOptionsAlloc());
  if (!options) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), TIFFSilentHandler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), TIFFSilentHandler, nullptr);
  return TTIFFHandle(TIFFClientOpenExt("picture", "w", &memory, TIFFMemoryRead, TIFFMemoryWrite,
                                       TIFFMemorySeek, TIFFMemoryClose, TIFFMemorySize,
                                       TIFFMemoryMap, TIFFMemoryUnmap, options.get()));
}

// The tags both TIFF writers share: size, one sample layout, the resolution in inches.
bool SetCommonTIFFFields(TIFF* tif, const TPDFPicture& picture) {
  bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(picture.Width)) &&
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(picture.Height)) &&
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  if (ok && HasDPI(picture.DPI)) {
    const float dpi = float(std::min(picture.DPI, 1e9));
    ok = TIFFSetField(tif, TIFFTAG_XRESOLUTION, dpi) &&
         TIFFSetField(tif, TIFFTAG_YRESOLUTION, dpi) &&
         TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  }
  return ok;
}

// Writes the picture's rows with `fillRow(y, row)` through a writer opened on
// `memory` and configured by `setFields`, then closes it; true when every step worked.
template <class SetFields, class FillRow>
bool WriteTIFFRows(TTIFFMemory& memory, const TPDFPicture& picture, size_t rowBytes,
                   SetFields setFields, FillRow fillRow) {
  std::vector<uint8_t> row(rowBytes);
  {
    TTIFFHandle tif = OpenTIFFWriter(memory);
    if (!tif || !SetCommonTIFFFields(tif.get(), picture) || !setFields(tif.get())) return false;
    for (int y = 0; y < picture.Height; ++y) {
      fillRow(y, row.data());
      if (TIFFWriteScanline(tif.get(), row.data(), uint32_t(y), 0) < 0) return false;
    }
    if (!TIFFWriteDirectory(tif.get())) return false;
  }
  return !memory.Failed;
}

bool EncodeTIFF(const TPDFPicture& picture, std::string& file) {
  TTIFFMemory memory;
  const auto setFields = [&](TIFF* tif) {
    return TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) &&
           TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3) &&
           TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
           // Deflate with horizontal differencing: lossless, and small for flat page areas.
           TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
           TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
           TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  };
  const auto fillRow = [&](int y, uint8_t* row) { ReadRGBRow(picture, y, row); };
  if (!WriteTIFFRows(memory, picture, size_t(picture.Width) * 3, setFields, fillRow)) return false;
  file = std::move(memory.Bytes);
  return true;
}

// ------------------------------------------------------------------ bilevel TIFF

// Turns rows of the picture into black and white, top to bottom: pixels darker than
// the threshold black, the rest by Floyd–Steinberg error diffusion on luminance.
class TBilevelRows {
 public:
  TBilevelRows(const TPDFPicture& picture, int threshold)
      : FPicture(picture),
        FThreshold(threshold),
        FErrorThis(size_t(picture.Width) + 2, 0),
        FErrorNext(size_t(picture.Width) + 2, 0) {}

  // Row y (called for y = 0, 1, 2, ... in turn) packed 8 pixels a byte, first pixel
  // in the high bit, 1 for black.
  void Fill(int y, uint8_t* packed) {
    std::fill(packed, packed + (size_t(FPicture.Width) + 7) / 8, 0);
    std::swap(FErrorThis, FErrorNext);
    std::fill(FErrorNext.begin(), FErrorNext.end(), 0);
    // FError*[x + 1] holds 16 times the error carried into pixel x.
    for (int x = 0; x < FPicture.Width; ++x) {
      const int value = Luminance(FPicture.PixelAt(x, y)) + FErrorThis[size_t(x) + 1] / 16;
      const bool black = value < 128;
      const int error = value - (black ? 0 : 255);
      FErrorThis[size_t(x) + 2] += error * 7;
      FErrorNext[size_t(x)] += error * 3;
      FErrorNext[size_t(x) + 1] += error * 5;
      FErrorNext[size_t(x) + 2] += error * 1;
      if (black) packed[x / 8] |= uint8_t(0x80 >> (x % 8));
    }
  }

 private:
  int Luminance(uint32_t rgb) const {
    const int r = int(rgb >> 16) & 0xFF, g = int(rgb >> 8) & 0xFF, b = int(rgb) & 0xFF;
    if (FThreshold >= 1 && r + g + b < 3 * FThreshold) return 0;
    return (299 * r + 587 * g + 114 * b + 500) / 1000;
  }

  const TPDFPicture& FPicture;
  int FThreshold;
  std::vector<int> FErrorThis;
  std::vector<int> FErrorNext;
};

bool EncodeTIFFG4(const TPDFPicture& picture, int threshold, std::string& file) {
  TTIFFMemory memory;
  const auto setFields = [&](TIFF* tif) {
    return TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1) &&
           TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) &&
           TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) &&
           TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) &&
           TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) &&
           TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(picture.Height));
  };
  TBilevelRows rows(picture, std::min(threshold, 256));  // keeps 3 * threshold in range
  const auto fillRow = [&](int y, uint8_t* row) { rows.Fill(y, row); };
  if (!WriteTIFFRows(memory, picture, (size_t(picture.Width) + 7) / 8, setFields, fillRow))
    return false;
  file = std::move(memory.Bytes);
  return true;
}

}  // namespace

// ------------------------------------------------------------------ the writers

bool IsWritablePicture(const TPDFPicture& picture) {
  if (!picture.Data || picture.Width <= 0 || picture.Height <= 0) return false;
  if (uint64_t(picture.Width) * uint64_t(picture.Height) > kMaxPicturePixels) return false;
  return int64_t(picture.Stride) >= int64_t(picture.Width) * 4;
}

bool WriteBMP(const TPDFPicture& picture, std::string& out) {
  if (!IsWritablePicture(picture)) return false;
  return AppendFile(out, [&](std::string& file) { return EncodeBMP(picture, file); });
}

bool WriteJPEG(const TPDFPicture& picture, int quality, std::string& out) {
  if (!IsWritablePicture(picture)) return false;
  return AppendFile(out, [&](std::string& file) { return EncodeJPEG(picture, quality, file); });
}

bool WritePNG(const TPDFPicture& picture, std::string& out) {
  if (!IsWritablePicture(picture)) return false;
  return AppendFile(out, [&](std::string& file) { return EncodePNG(picture, file); });
}

bool WriteGIF(const TPDFPicture& picture, std::string& out) {
  if (!IsWritablePicture(picture)) return false;
  return AppendFile(out, [&](std::string& file) { return EncodeGIF(picture, file); });
}

bool WriteTIFF(const TPDFPicture& picture, std::string& out) {
  if (!IsWritablePicture(picture)) return false;
  return AppendFile(out, [&](std::string& file) { return EncodeTIFF(picture, file); });
}

bool WriteTIFFG4(const TPDFPicture& picture, int threshold, std::string& out) {
  if (!IsWritablePicture(picture)) return false;
  return AppendFile(out, [&](std::string& file) { return EncodeTIFFG4(picture, threshold, file); });
}

}  // namespace tessaly
