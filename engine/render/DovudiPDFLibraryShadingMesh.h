// Mesh shadings: free-form (4) and lattice-form (5) triangle meshes, Coons (6) and
// tensor-product (7) patch meshes, read from their stream into Cairo mesh patterns.
#pragma once

#include <string>

#include "core/DovudiPDFLibraryStructure.h"
#include "render/DovudiPDFLibraryRenderGeometry.h"
#include "render/DovudiPDFLibraryShading.h"
#include "render/DovudiPDFLibraryShadingColors.h"

namespace tessaly {

// Reads the mesh of `stream` (shading type 4 to 7) and sets paint.Pattern,
// paint.MeshPatches and paint.MeshTruncated. Triangles become patches with one side
// of zero length. Pieces outside `visible` are left out and large ones reaching out of
// it split; with a function, elements whose parameter changes the colour in a way
// straight interpolation would not show are split until they cover a few device pixels.
// All within the limits' MaxShadingPatches pieces and the area bound (kMeshAreaFactor).
// False with `error` set when the dictionary's entries cannot describe a mesh.
bool BuildMeshPattern(TPDFStream* stream, int type, const TPDFShadingColors& colors,
                      const TPDFLimits& limits, const TPDFMatrix& shadingToDevice,
                      const TPDFDeviceArea& visible, TPDFShadingPaint& paint, std::string& error);

}  // namespace tessaly
