// TIFF files read on their own terms: the header, the chain of image file directories
// (one per page) and the tags of each page, with every offset checked against the file.
// That is all a page whose strips PDF can take as they are needs; a page that needs
// decoding is decoded with libtiff into a bitmap.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "content/DovudiPDFLibraryBitmap.h"
#include "content/DovudiPDFLibraryImage.h"
#include "core/DovudiPDFLibraryLimits.h"

namespace tessaly {

enum TTIFFCompression : uint8_t {
  ttUnknown = 0,
  ttCCITT4 = 1,  // T.6 (Group 4)
  ttNone = 2,
  ttComp = 3,      // LZW
  ttCCITT31d = 4,  // T.4 (Group 3), one-dimensional
  ttCCITT32d = 5,  // T.4 (Group 3), two-dimensional
  ttPackbits = 6,
  ttJPEG = 7,
  ttDeflate = 8,
};

enum TTIFFPhotometricInterpretation : uint8_t {
  piWhiteIsZero,
  piBlackIsZero,
  piRGB,
  piRGBPalette,
  piTransparencyMask,
  piCMYK,
  piYCbCr,
  piCIELab,
  piOther,  // missing, or a value none of the above names (ICC Lab, LogLuv...)
};

enum TTIFFPlanarConfiguration : uint8_t { pcChunky, pcPlanar };

// One page (image file directory) as its tags describe it.
struct TTIFFPage {
  uint32_t Width = 0;
  uint32_t Height = 0;
  TTIFFCompression Compression = ttNone;
  TTIFFPhotometricInterpretation PhotometricInterpretation = piOther;
  int32_t XRes = 0;  // dots per inch (centimetre values converted); 0 when not given
  int32_t YRes = 0;
  uint32_t RowsPerStrip = UINT32_MAX;
  bool Reversed = false;  // black is zero: a 1 bit is white, against the fax convention
  uint16_t BitsPerSample = 1;
  uint16_t SamplesPerPixel = 1;
  uint16_t ExtraSamples = 0;  // how many of the samples are not colour (alpha and others)
  uint16_t Predictor = 1;
  uint16_t FillOrder = 1;
  bool StripsAreTiles = false;
  uint32_t ColumnsPerTile = 0;
  uint32_t RowsPerTile = 0;
  // The raw bytes of each strip (or tile), as views into the file's bytes.
  std::vector<std::string_view> Strips;
  bool EncodedByteAlign = false;  // T.4 with fill bits: every line starts on a byte
  std::string PaletteValues;      // R, G, B bytes per colour map entry
  TTIFFPlanarConfiguration PlanarConfiguration = pcChunky;

  // What embedding the strips as they are also depends on.
  bool BigEndian = false;          // "MM": 16-bit samples are stored in PDF's byte order
  bool SamplesUnsigned = true;     // SampleFormat says unsigned integers (the only kind PDF has)
  bool BitsUniform = true;         // every sample has BitsPerSample bits
  bool CCITTUncompressed = false;  // the T.4/T.6 options allow uncompressed mode
  bool StripsComplete = false;     // one strip per band of RowsPerStrip rows, each in the file
};

class TPDFTIFF {
 public:
  // Reads the header and the directory of every page. Page records refer to `bytes`,
  // which must stay alive as long as the reader. Answers FValidTIFF.
  bool LoadFromBytes(std::string_view bytes, const TPDFLimits& limits);

  // Decodes page `index` (0-based) with libtiff into FBitmap and says in `source` how
  // to read it. `rgbOnly` asks for 24-bit RGB whatever the page holds. Sizes are checked
  // with `image.SizeAllowed` before anything is allocated. False when libtiff cannot
  // decode the page.
  bool DecodePage(size_t index, const TPDFImage& image, bool rgbOnly, TBitmapSource& source);

  bool FValidTIFF = false;
  uint16_t FPageCount = 0;
  std::vector<TTIFFPage> FPages;
  TPDFBitmap FBitmap;
  uint64_t FFirstIFDPosition = 0;
  std::vector<uint64_t> FIFDPointers;  // file position of each page's directory
  bool FHasJPEGTags = false;  // some page carries a JPEGTables tag too short to hold tables

 private:
  std::string_view FBytes;
};

}  // namespace tessaly
