/*
 * Loading settles whatever could make a colour lookup fail, so the lookup itself has no error
 * path. The space is read first, because its component count decides which functions are
 * acceptable, and the functions are then kept in component order. FunctionRGB evaluates them into
 * fixed local arrays and lets the space convert the result, so it may be called only after Load
 * has returned true.
 */
#include "render/DovudiPDFLibraryShadingColors.h"

namespace tessaly {

bool TPDFShadingColors::Load(TPDFDictionary* shading, TPDFDictionary* resources,
                             std::shared_ptr<TPDFSimpleColorManager> manager,
                             const TPDFLimits& limits, int functionInputs, bool functionRequired,
                             std::string& error) {
  FSpace = TPDFColorSpace::Load(shading->FindValueByKeyName("ColorSpace"), resources, 0,
                                std::move(manager));
  // Tested before the component count so that a Pattern space gets its own message.
  if (FSpace && FSpace->IsPattern()) {
    error = "a shading cannot paint in the Pattern colour space";
    return false;
  }
  // The upper bound matters later: FunctionRGB's arrays hold kMaxColorComponents values.
  if (!FSpace || FSpace->Components() < 1 || FSpace->Components() > kMaxColorComponents) {
    error = "the shading's colour space cannot be read";
    return false;
  }
  const int components = FSpace->Components();
  TPDFObject* function = shading->FindValueByKeyName("Function");
  if (!function) {
    // Success here leaves FFunctions empty, so HasFunction() is false and mesh corners carry
    // colour components instead of a parameter.
    if (!functionRequired) return true;
    error = "the shading has no function";
    return false;
  }
  if (function->IsArray()) {
    TPDFArray* array = function->AsArray();
    if (array->Count() != size_t(components)) {
      error = "the shading has " + std::to_string(array->Count()) + " functions for " +
              std::to_string(components) + " colour components";
      return false;
    }
    for (TPDFObject* item : array->Items) {
      auto loaded = TPDFFunction::Load(item, limits);
      // More than one output is accepted, though FunctionRGB uses only the first.
      if (!loaded || loaded->Inputs() != functionInputs || loaded->Outputs() < 1 ||
          loaded->Outputs() > kMaxColorComponents) {
        error = "a function of the shading cannot be read or does not take " +
                std::to_string(functionInputs) + " input(s)";
        return false;
      }
      FFunctions.push_back(std::move(loaded));
    }
    return true;
  }
  auto loaded = TPDFFunction::Load(function, limits);
  // More outputs than components are tolerated (the extra ones are not used); fewer
  // would leave components undefined.
  if (!loaded || loaded->Inputs() != functionInputs || loaded->Outputs() < components ||
      loaded->Outputs() > kMaxColorComponents) {
    error = "the shading's function cannot be read or does not take " +
            std::to_string(functionInputs) + " input(s) to " + std::to_string(components) +
            " colour components";
    return false;
  }
  FFunctions.push_back(std::move(loaded));
  return true;
}

void TPDFShadingColors::FunctionRGB(const double* in, double* rgb) const {
  double components[kMaxColorComponents] = {};
  // A one-entry array for a one-component space also lands here. With four components and four
  // functions, the loop below runs each on the same input and takes component 2 from
  // FFunctions[2]'s first output.
  if (FFunctions.size() == 1) {
    FFunctions[0]->Evaluate(in, components);
  } else {
    double out[kMaxColorComponents];
    for (size_t i = 0; i < FFunctions.size(); ++i) {
      FFunctions[i]->Evaluate(in, out);
      components[i] = out[0];
    }
  }
  FSpace->ToRGB(components, rgb);
}

}  // namespace tessaly
