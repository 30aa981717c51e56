// The GIF encoder behind WriteGIF: a palette of at most 256 colours for the picture,
// the mapping of each pixel to its entry, and LZW compression of the entries.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "render/DovudiPDFLibraryPictureWriter.h"

namespace tessaly {

// The colours a GIF file shows and how the picture's pixels map onto them.
class TPDFGIFPalette {
 public:
  // The picture's own colours when it has 256 or fewer (every pixel kept exactly);
  // otherwise 256 colours chosen by median cut, each pixel drawn in its nearest one.
  // The picture must be writable (IsWritablePicture).
  explicit TPDFGIFPalette(const TPDFPicture& picture);

  // Entries as 0xRRGGBB, 1 to 256 of them.
  const std::vector<uint32_t>& Colors() const { return FColors; }
  // Whether every colour of the picture is an entry.
  bool Exact() const { return FExact; }
  // The entry a pixel of the picture is drawn in.
  uint8_t IndexOf(uint32_t rgb) const;

 private:
  // Median cut over colours reduced to 5 bits a channel; fills FColors and FBinIndex.
  void ChooseByMedianCut(const TPDFPicture& picture);

  std::vector<uint32_t> FColors;
  bool FExact = false;
  std::unordered_map<uint32_t, uint8_t> FExactIndex;  // colour -> entry, exact palettes
  std::vector<uint8_t> FBinIndex;                     // 15-bit colour -> entry, median cut
};

// LZW compression of palette entries as a GIF image's data: the code stream cut into
// sub-blocks of at most 255 bytes, appended to `out` as entries are added. The
// caller writes the minimum code size byte before and Finish() ends the blocks.
class TPDFGIFLZWEncoder {
 public:
  // `minimumCodeSize`: 2 to 8, every entry added must be below 2^minimumCodeSize.
  TPDFGIFLZWEncoder(int minimumCodeSize, std::string& out);
  void Add(uint8_t entry);
  // Writes the last code, the end code and the block terminator.
  void Finish();

 private:
  void Emit(int code);
  void ResetTable();
  void FlushBlock();

  std::string& FOut;
  int FMinimumCodeSize;
  int FClearCode;
  int FCodeSize = 0;
  int FNextCode = 0;
  int FPrefix = -1;  // the code of the string matched so far, -1 before the first entry
  // Open addressing table of (prefix, entry) -> code; a key of -1 marks a free slot.
  std::vector<int32_t> FKeys;
  std::vector<int16_t> FCodes;
  uint32_t FBits = 0;  // pending bits, least significant first
  int FBitCount = 0;
  std::string FBlock;  // the sub-block being filled
};

// A whole GIF89a file of the picture (one image, global palette), appended to `out`.
// False when the picture is not writable or a side exceeds 65,535.
bool EncodeGIF(const TPDFPicture& picture, std::string& out);

}  // namespace tessaly
