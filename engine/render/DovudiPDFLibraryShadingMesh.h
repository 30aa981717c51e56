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
// of zero length. With a function, elements whose parameter changes the colour in a
// way straight interpolation would not show are split (within kMaxShadingPatches in
// all) until they cover a few device pixels. False with `error` set when the
// dictionary's entries cannot describe a mesh.
bool BuildMeshPattern(TPDFStream* stream, int type, const TPDFShadingColors& colors,
                      const TPDFMatrix& shadingToDevice, TPDFShadingPaint& paint, std::string& error);

}  // namespace tessaly
