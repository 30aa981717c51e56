// Encoding a rendered picture into the file formats of the render options.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace tessaly {

// A rendered picture: Cairo's RGB24 layout, one native-endian 32-bit word
// 0x00RRGGBB per pixel, rows top to bottom, `Stride` bytes apart.
struct TPDFPicture {
  int Width = 0;
  int Height = 0;
  int Stride = 0;
  const uint8_t* Data = nullptr;
  double DPI = 72;  // the resolution the picture was drawn at, for the density fields

  // The colour 0xRRGGBB of pixel (x, y), which the caller keeps inside the picture.
  uint32_t PixelAt(int x, int y) const {
    uint32_t word;
    std::memcpy(&word, Data + size_t(y) * size_t(Stride) + size_t(x) * 4, sizeof word);
    return word & 0xFFFFFF;
  }
};

// Whether the writers take the picture: pixels there, a positive size of at most
// 2^30 pixels, and rows at least 4 * Width bytes apart. Each format has its own
// largest side on top of this (JPEG 65,500, GIF 65,535, PNG 1,000,000).
bool IsWritablePicture(const TPDFPicture& picture);

// Each writer appends a whole file to `out` and answers false (with `out` as it
// was) when the encoder fails.
bool WriteBMP(const TPDFPicture& picture,
              std::string& out);  // 24-bit; pixels per metre = DPI * 1000 / 25.4, truncated
bool WriteJPEG(const TPDFPicture& picture, int quality, std::string& out);  // density = DPI rounded
bool WritePNG(const TPDFPicture& picture, std::string& out);                // pHYs from DPI
bool WriteGIF(const TPDFPicture& picture, std::string& out);                // 256-colour palette
bool WriteTIFF(const TPDFPicture& picture, std::string& out);  // RGB, resolution as BMP
// Bilevel CCITT Group 4 TIFF: with `threshold` >= 1 every pixel whose R + G + B is
// below 3 * threshold is made black first; then the picture is dithered to black
// and white (error diffusion).
bool WriteTIFFG4(const TPDFPicture& picture, int threshold, std::string& out);

}  // namespace tessaly
