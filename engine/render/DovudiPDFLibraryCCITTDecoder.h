// CCITT fax data (Group 3 one- and two-dimensional, Group 4) decoded into rows of bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/DovudiPDFLibraryLimits.h"
#include "core/DovudiPDFLibraryStructure.h"

namespace tessaly {

// The CCITTFaxDecode parameters, with their defaults.
struct TPDFCCITTParams {
  int K = 0;  // < 0: Group 4; 0: Group 3 one-dimensional; > 0: Group 3 mixed
  bool EndOfLine = false;
  bool EncodedByteAlign = false;
  int Columns = 1728;
  int Rows = 0;  // 0: as many as the data holds
  bool EndOfBlock = true;
  bool BlackIs1 = false;
  int DamagedRowsBeforeError = 0;
};

// Reads the parameters from a DecodeParms dictionary (none gives the defaults).
TPDFCCITTParams ReadCCITTParams(TPDFDictionary* parms);

// Decodes one row at a time, so a caller can stop after the rows it needs. Every row
// costs at least one bit of data, so the rows are bounded by the data's size.
class TPDFCCITTDecoder {
 public:
  // A Columns above the limits' MaxRenderImageSide (or below 1) gives no rows.
  TPDFCCITTDecoder(std::string_view data, const TPDFCCITTParams& params, const TPDFLimits& limits);

  // Bytes of one decoded row: Columns bits padded to a whole byte.
  size_t RowBytes() const { return (size_t(FColumns) + 7) / 8; }
  // Decodes the next row into `row` (RowBytes() long): a bit of 1 is white, 0 black,
  // unless BlackIs1 turns that round. False at the end of the data or of the block,
  // after Rows rows, and where the data stops decoding (a row cut short is not given).
  bool DecodeRow(uint8_t* row);
  int RowsDecoded() const { return FRowsDecoded; }

 private:
  uint32_t Peek(int bits) const;
  void Skip(int bits) { FBitPos += uint64_t(bits); }
  bool AtEnd() const { return FBitPos >= FBitCount; }
  void AlignToByte() { FBitPos = (FBitPos + 7) & ~uint64_t(7); }
  bool SkipEndOfLine();
  bool SeekNextEndOfLine();
  bool ReadRun(bool black, int& run);
  bool Decode1DRow();
  bool Decode2DRow();
  bool DecodeOneRow(bool twoDimensional);
  void FillRow(const std::vector<int>& changes, uint8_t* row) const;

  const uint8_t* FData;
  uint64_t FBitCount;
  uint64_t FBitPos = 0;
  TPDFCCITTParams FParams;
  int FColumns;
  int FRowsDecoded = 0;
  int FDamagedRows = 0;
  bool FDone = false;
  // Positions where the colour changes (white to black at even indices), ending in
  // sentinels at Columns: the row being decoded and the one above it.
  std::vector<int> FCoding;
  std::vector<int> FReference;
};

}  // namespace tessaly
