// PNG import: IDAT data embedded with PNG predictors where PDF can express it, otherwise
// unfiltered (five filters, Adam7) and split into colour and alpha planes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "content/DovudiPDFLibraryImage.h"

namespace tessaly {

// Reads a PNG in two steps: LoadFromStream takes the chunks apart, Decode builds the
// zlib data of the colour and alpha samples that the image objects hold.
class TPNGReader {
 public:
  // Reads the chunks. True when the image can be decoded: a known pair of colour type
  // and bit depth, both dimensions, compression and filter method 0, interlace method
  // 0 or 1, IDAT data, and a palette when the colour type needs one.
  bool LoadFromStream(std::string_view bytes);
  // Bits of one pixel in the file (all samples of the pixel).
  uint32_t BitsPerPixel() const;
  // Bytes of the filtered rows (type bytes included) that the IDAT data inflates to.
  uint64_t FilteredSize() const;
  bool HasAlpha() const { return FColorType == 4 || FColorType == 6; }
  // Builds FImageData (unless FSkipImageData) and FAlphaData (unless FSkipAlphaData)
  // from the IDAT data. Only for a picture whose size the caller allowed: the planes
  // are allocated at the size the header gives. False when the data gives no picture.
  bool Decode();

  // ---- header
  uint32_t FWidth = 0;
  uint32_t FHeight = 0;
  uint32_t FSourceBitDepth = 0;
  uint32_t FImageBitDepth = 0;  // of FImageData, after any reduction
  uint32_t FAlphaBitDepth = 0;  // of FAlphaData; 0 without an alpha plane
  uint8_t FColorType = 0;
  uint8_t FCompressionMethod = 0;
  uint8_t FFilterMethod = 0;
  uint8_t FInterlaceMethod = 0;

  // ---- chunks
  uint32_t FPaletteSize = 0;  // entries in PLTE
  std::string FPaletteData;   // PLTE bytes
  std::string
      FTransparencyData;  // tRNS as a table of at least 256 entries, 255 where the chunk ends
  bool FHasTransparency = false;
  std::string FSourceData;  // IDAT data, concatenated; moved to FImageData when passed through
  std::string FICCData;     // zlib data of the iCCP profile, empty without one
  int32_t FHorizontalDPI = 96;
  int32_t FVerticalDPI = 96;
  int64_t FPalettePosition = -1;  // file positions of PLTE, tRNS and the first IDAT
  int64_t FTransparencyPosition = -1;
  int64_t FFirstDataPosition = -1;

  // ---- decoding
  std::string FImageData;  // zlib data of the colour samples (the IDAT data when passed through)
  std::string FAlphaData;  // zlib data of the alpha samples
  bool FEmbeddedPredictor = false;  // FImageData is the IDAT data, rows still PNG-filtered
  bool FDownSampleImage = false;    // 16-bit colour samples keep their high byte
  bool FDownSampleAlpha = false;    // 16-bit alpha samples keep their high byte
  bool FSkipImageData = false;      // no colour plane is wanted
  bool FSkipAlphaData = false;      // no alpha plane is wanted
  bool AlwaysUnfilter = false;      // never pass the IDAT data through

 private:
  bool ReadHeader(std::string_view data);
  void ReadPhysicalSize(std::string_view data);
  void ReadProfile(std::string_view data);
  bool HeaderValid() const;
};

// Imports a PNG into `image` by `options` (0 to 7: which of soft mask and colour image
// are made, 16-bit reduction, ICC profile); false for options above 7 and for data that
// cannot be imported.
bool ImportPNG(TPDFImage& image, std::string_view bytes, int32_t options);
// Whether the bytes are a PNG whose header gives both dimensions.
bool PNGHasDimensions(std::string_view bytes);

}  // namespace tessaly
