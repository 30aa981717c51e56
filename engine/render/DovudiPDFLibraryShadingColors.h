// The colours of a shading: its colour space, and the function (or functions, one per
// component) that turns the shading's parameter into the components of that space.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/DovudiPDFLibraryLimits.h"
#include "core/DovudiPDFLibraryStructure.h"
#include "render/DovudiPDFLibraryColorManager.h"
#include "render/DovudiPDFLibraryColorSpace.h"
#include "render/DovudiPDFLibraryFunction.h"

namespace tessaly {

class TPDFShadingColors {
 public:
  // Reads /ColorSpace (converting through `manager`, or a manager of its own when none
  // is given) and /Function of the shading dictionary. The function takes
  // `functionInputs` values (2 for function-based shadings, 1 otherwise); it may be one
  // function giving every component or an array of one-output functions, one per
  // component. False with `error` set when the space cannot be used, a function is
  // missing although `functionRequired`, or a function does not fit the space.
  bool Load(TPDFDictionary* shading, TPDFDictionary* resources,
            std::shared_ptr<TPDFSimpleColorManager> manager, const TPDFLimits& limits,
            int functionInputs, bool functionRequired, std::string& error);

  const TPDFColorSpace& Space() const { return *FSpace; }
  int Components() const { return FSpace->Components(); }
  bool HasFunction() const { return !FFunctions.empty(); }
  // The colour the function gives at `in` (functionInputs values), red, green, blue in 0..1.
  void FunctionRGB(const double* in, double* rgb) const;
  // The colour of Components() values of the space.
  void ComponentsRGB(const double* components, double* rgb) const {
    FSpace->ToRGB(components, rgb);
  }

 private:
  std::unique_ptr<TPDFColorSpace> FSpace;
  std::vector<std::unique_ptr<TPDFFunction>> FFunctions;
};

}  // namespace tessaly
