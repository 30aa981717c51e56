// Rendering one page into a picture file: the page area, the picture size, the
// page-to-pixel mapping and the output formats.
#pragma once

#include <cstdint>
#include <string>

#include "core/DovudiPDFLibraryLimits.h"
#include "core/DovudiPDFLibraryStructure.h"
#include "render/DovudiPDFLibraryRenderGeometry.h"

namespace tessaly {

// Settings of the imaging back end (Cairo). Those that name something Cairo does not have
// are accepted and have no effect, as said at each.
struct TGDIPlusSettings {
  std::string FileName = "gdiplus.dll";  // kept for callers that set it; nothing loads it here
  bool Smoothing = true;                 // anti-aliased edges
  // The choice between two Windows drawing back ends. Accepted, no effect: Cairo is the
  // only back end here.
  bool UseGDIPlus = true;
  // Where images are smoothed, Cairo's good filter (on) or its fast one (off).
  bool AccurateInterpolation = true;
  // On: images blown up on the page are smoothed too, as if each asked for /Interpolate;
  // off: they show their pixels.
  bool SmoothImages = false;
  // Accepted, no effect: a path ended without painting ("n") is always taken as PDF says
  // (it applies a pending clip and paints nothing); there is no other way to offer.
  bool ProcessNullPath = true;
  int32_t MonoThreshold = 0;  // option 10: R + G + B below 3 x this is black
  bool RenderFormFields = true;
  bool RenderAnnotations = true;
  bool RenderFormFieldsOnly = false;
  // Accepted, no effect: Cairo blends and anti-aliases in the picture's own (sRGB)
  // values and has no gamma-corrected compositing to switch on or off.
  bool UseGammaCorrection = true;
  bool IgnoreICCProfiles = false;
  bool IsPrinting = false;
};

// Output formats of the options argument.
enum TPDFRenderOutput : int32_t {
  roBMP = 0,
  roJPEG = 1,
  roEPS = 4,
  roPNG = 5,
  roGIF = 6,
  roTIFF = 7,
  roTIFFG4 = 10,
};

// The part of the page that becomes the picture.
struct TPDFRenderArea {
  double Left = 0, Bottom = 0, Right = 612, Top = 792;
  int Rotation = 0;  // 0, 90, 180 or 270, clockwise as displayed
  int PixelWidth = 1, PixelHeight = 1;
  double DPI = 72;  // the resolution drawn at (lowered when the picture would be too large)
  TPDFMatrix PageToPixels;
};

// The area of `page` for crop type 1..5 (MediaBox, CropBox, BleedBox, TrimBox, ArtBox) at
// `dpi`, with boxes inherited through Parent. A picture of more than limits.MaxRenderPixels
// is planned at the highest resolution that fits (DPI tells which).
TPDFRenderArea PlanRenderArea(TPDFDictionary* page, int32_t cropType, double dpi,
                              const TPDFLimits& limits);

struct TPDFRenderJob {
  TPDFDictionary* Catalog = nullptr;  // for the optional-content view
  TPDFDictionary* Page = nullptr;
  int32_t Options = roBMP;
  int32_t CropType = 2;
  double DPI = 72;
  int32_t JPEGQuality = 75;
  TGDIPlusSettings Settings;
};

// Draws the page and appends the picture file to `out`. `error` gets the render error
// text (the content stopped part-way, the resolution was lowered, the encoder failed);
// the answer is false only when no picture could be made at all.
bool RenderPageToBytes(const TPDFRenderJob& job, const TPDFLimits& limits, std::string& out,
                       std::string& error);

}  // namespace tessaly
