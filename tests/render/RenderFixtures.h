// Small documents made for rendering tests, and a reader for the BMP pictures they give.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly_test {

struct OnePage {
  std::string Content;    // the page's content stream
  std::string PageExtra;  // more page entries (/Rotate 90, /CropBox [...], /Annots ...)
  std::string Resources = "<< >>";
  std::string MediaBox = "[0 0 200 100]";
  std::string CatalogExtra;          // more catalog entries (/OCProperties ...)
  std::vector<std::string> Objects;  // objects 5, 6, ... for the resources to refer to
};

// A one-page document: 1 catalog, 2 pages, 3 the page, 4 its content, then `Objects`.
std::string OnePagePdf(const OnePage& page);
// A document of `count` pages of width 100 + page number (so pictures tell pages apart).
std::string PagesPdf(int count);

struct Picture {
  int Width = 0;
  int Height = 0;
  int32_t PelsPerMetreX = 0;
  int32_t PelsPerMetreY = 0;
  std::vector<uint8_t> Rgb;  // rows top to bottom
  bool Valid() const { return Width > 0 && Height > 0; }
  // The pixel at x, y (from the top-left corner) as 0xRRGGBB.
  uint32_t At(int x, int y) const;
};

// Reads a 24-bit BMP file (bottom-up rows, 4-byte padding).
Picture ReadBMP(const std::string& bytes);

// Reads a binary PPM (P6, 8 bits), as pdftoppm and mutool write them.
Picture ReadPPM(const std::string& bytes);

// Page 1 of `pdf` drawn at 72 dpi by pdftoppm and by mutool draw (invalid pictures
// where a tool fails; `why` says what went wrong).
struct PeerPictures {
  Picture Poppler;
  Picture MuPDF;
  std::string Why;
};
PeerPictures RenderWithPeers(const std::string& pdf);

// How two pictures of one size differ: the mean absolute difference (0..255, over the
// three channels) after a 2 x 2 box average, which forgives anti-aliasing and edges
// placed half a pixel apart; and the share of the ink (grey below 160) of `reference`
// that `picture` has nowhere within one pixel (nothing darker than grey 224), which
// catches content left out. Both are -1 when the sizes differ.
struct PictureDifference {
  double Mad = -1;
  double MissingInk = -1;
};
PictureDifference ComparePictures(const Picture& picture, const Picture& reference);

// Loads `pdf` into a new facade and renders `page` at `dpi` as BMP; FLastRenderError goes
// to `error` when given.
Picture RenderBMP(const std::string& pdf, double dpi = 72, int32_t page = 1,
                  std::u16string* error = nullptr);

}  // namespace tessaly_test
