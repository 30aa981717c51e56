// One imported image: an image file turned into an image XObject (or a form XObject,
// or an image with a soft mask) of a document, ready to be drawn on pages.
//
// The import first reads and checks everything, building its objects in the object
// store without numbers; only once nothing can fail any more are they registered as
// indirect objects (Register). A failed import therefore leaves the document as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "content/DovudiPDFLibraryBitmap.h"
#include "core/DovudiPDFLibraryLimits.h"
#include "core/DovudiPDFLibrarySourceBuffer.h"
#include "core/DovudiPDFLibraryStructure.h"

namespace tessaly {

// What the first bytes of an image file say it is.
enum TImageFormat : int32_t {
  ifUnknown = 0,
  ifJPEG = 1,
  ifBMP = 2,
  ifTIFF = 3,
  ifPNG = 4,
  ifWMF = 5,  // placeable Windows metafile
  ifEMF = 6,
  ifGIF = 7,
};

TImageFormat DetectImageFormat(std::string_view bytes);
// Whether the bytes are a JPEG with a frame header the image can be embedded by.
bool JPEGHasUsableFrame(std::string_view bytes);

// The bytes of an image file (UTF-8 path); false when it is missing, no regular file,
// unreadable or larger than any image file the engine takes.
bool ReadImageFile(const std::string& fileName, const TPDFLimits& limits, TPDFSourceBuffer& bytes);

// 8 lowercase hexadecimal digits, fresh for every call (MD5 over random bytes and the time).
std::string UniqueSuffix();

// Where a bitmap handed to ImageFromBitmap came from; changes how some formats are read.
struct TBitmapSource {
  bool FromTIFF = false;       // a TIFF page: its 1-bit Decode follows Reversed, not the palette
  bool Reversed = false;       // TIFF: 1-bit samples are white-is-zero reversed
  bool DeclaredGray = false;   // 8-bit samples are grey whatever the palette says
  bool ForceCompress = false;  // deflate the samples whatever FCompress says
};

class TPDFImage {
 public:
  // Objects are made in `structure` and numbered through its new-object handler.
  explicit TPDFImage(TPDFStructure& structure);
  ~TPDFImage();
  TPDFImage(const TPDFImage&) = delete;
  TPDFImage& operator=(const TPDFImage&) = delete;

  // Detects the format of the file's bytes and builds the image's objects. False when
  // the store has no new-object handler, the format is unknown, or the file cannot be
  // imported; nothing is then registered in the document.
  bool NewImageFromStream(std::string_view bytes, int32_t options);

  // ---- for the format readers

  // A new image stream holding `data`, not yet registered, whose dictionary starts
  // with /Type /XObject /Subtype /Image /Width /Height.
  TPDFStream* NewImageStream(std::string data, int32_t width, int32_t height);
  // A new stream of another kind (a form, an ICC profile), not yet registered.
  TPDFStream* NewDraftStream(std::string data);
  // Registers a finished stream as an indirect object and answers its reference. Only
  // call this once nothing can fail any more: registering cannot be undone.
  TPDFIndRef* Register(TPDFStream* stream);
  // Makes a registered stream the object that drawing uses.
  void SetDrawnObject(TPDFStream* stream, TPDFIndRef* ref);
  // Builds an image from a decoded picture (rows top first) and registers it.
  bool ImageFromBitmap(const TPDFBitmap& bitmap, const TBitmapSource& source = {});
  // Whether a picture of width x height pixels with `bitsPerPixel` may be decoded.
  bool SizeAllowed(int64_t width, int64_t height, int bitsPerPixel) const;
  const TPDFLimits& Limits() const { return FStructure->Limits; }

  // ---- the image (field meanings as the import leaves them)
  std::string FImageData;  // the source bytes, kept only when FNeedData is set
  TPDFStructure* FStructure;
  std::string FName;  // resource name, "RaruzUDIIm" + UniqueSuffix()
  TPDFIndRef* FIndRef = nullptr;
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  TPDFDictionary* FImageDictionary = nullptr;
  TPDFDictionary* FPageDict = nullptr;  // not set by import
  uint8_t FImageType = 0;  // 1 JPEG, 2 picture from a bitmap, 3 TIFF page, 4 PNG, 6 metafile form
  int32_t FCompress = 0;   // 1: deflate pixel data built from a bitmap
  bool FCompressFonts = false;
  uint32_t FEMFImageType = 0;
  bool FRecompressImage = false;  // re-encode large RGB bitmaps as JPEG (Options 2)
  bool FNeedData = false;
  int32_t FHDPI = 0;
  int32_t FVDPI = 0;
  int32_t FDPIUnits = 0;  // 0 none, 1 aspect ratio only, 2 dots per inch, 3 dots per centimetre
  uint32_t FFillColor = 0xFFFFFF;
  std::vector<TPDFIndRef*> FIncludedFonts, FIncludedBitmaps, FIncludedGS, FIncludedPatterns;
  bool FContains16Bit = false;
  std::string FColorSpace;  // colour-space name of a JPEG image
  std::string FNoEmbedFontList;
  bool FForceInline = false;  // TIFF: inline images for strips

 private:
  bool ImportJPEG(std::string_view bytes);
  // Frees the unregistered streams of a failed import.
  void DropDrafts();

  std::vector<TPDFStream*> FDrafts;
};

// The samples of a picture at JPEG quality `quality` (baseline, 8-bit), from rows of
// `components` bytes per pixel (1 grey, 3 RGB); empty when encoding failed.
std::string EncodeJPEG(const uint8_t* samples, int32_t width, int32_t height, int components,
                       int quality);

}  // namespace tessaly
