// Shadings (smooth colour transitions) turned into Cairo patterns: function-based,
// axial, radial, triangle meshes and patch meshes.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/DovudiPDFLibraryLimits.h"
#include "core/DovudiPDFLibraryStructure.h"
#include "render/DovudiPDFLibraryCanvas.h"
#include "render/DovudiPDFLibraryColorManager.h"
#include "render/DovudiPDFLibraryRenderGeometry.h"

namespace tessaly {

// Device pixels (bounding boxes within the visible area) that the pieces of one mesh
// may cover in all, as a multiple of the visible area (at least kMinMeshArea): Cairo's
// work grows with it, and overlapping pieces could otherwise ask for any amount.
inline constexpr double kMeshAreaFactor = 4;
inline constexpr double kMinMeshArea = 4.0 * 1024 * 1024;

struct TCairoPatternRelease {
  void operator()(cairo_pattern_t* pattern) const { cairo_pattern_destroy(pattern); }
};
using TCairoPatternPtr = std::unique_ptr<cairo_pattern_t, TCairoPatternRelease>;

// A shading ready to paint. The pattern's space is the shading's own space (the target
// space of its /Matrix for function-based shadings, the space of its coordinates
// otherwise): the caller makes the shading-space-to-device matrix Cairo's current matrix
// before setting the pattern as the source. Outside the shading's extent the pattern is
// transparent, so `sh` paints it over the whole clip.
struct TPDFShadingPaint {
  int Type = 0;  // 1 to 7
  TCairoPatternPtr Pattern;
  // /Background: fills the area of a shading pattern before the shading (not for `sh`).
  bool HasBackground = false;
  TPDFPaint Background;
  // /BBox in shading space (x0 <= x1, y0 <= y1): the painting is clipped to it.
  bool HasBBox = false;
  double BBox[4] = {0, 0, 0, 0};
  bool AntiAlias = false;
  // Meshes only: the triangles or patches handed to Cairo (subdivisions included), and
  // whether the data held more than MaxShadingPatches allowed.
  uint32_t MeshPatches = 0;
  bool MeshTruncated = false;
};

// Builds the pattern of `shading` (a dictionary, or a stream for mesh types 4 to 7;
// references followed). `shadingToDevice` tells the device size of the shading, which
// sets the raster size of function-based shadings, the number of colour stops and how
// far meshes with a function are subdivided. The pattern is right inside `visible`
// only: a function-based shading is rastered there alone, mesh pieces outside it are
// left out, and the mesh work is bounded by its size (pieces covering more than
// kMeshAreaFactor times its area in all are left out). None, with `error` set, when the
// shading cannot be painted.
// Colours convert through `manager` (the rendering's, so that they agree with the page's
// other colours), or through a manager of their own when none is given.
std::unique_ptr<TPDFShadingPaint> LoadShading(
    TPDFObject* shading, TPDFDictionary* resources, const TPDFLimits& limits,
    const TPDFMatrix& shadingToDevice, const TPDFDeviceArea& visible, std::string& error,
    std::shared_ptr<TPDFSimpleColorManager> manager = nullptr);

}  // namespace tessaly
