// PDF functions: sampled (type 0), exponential (2), stitching (3) and PostScript
// calculator (4), as tint transforms, shading colours and transfer functions use them.
#pragma once

#include <memory>
#include <vector>

#include "core/DovudiPDFLibraryLimits.h"
#include "core/DovudiPDFLibraryStructure.h"

namespace tessaly {

class TPDFFunction {
 public:
  virtual ~TPDFFunction() = default;

  // Reads a function from a dictionary or a stream (references followed); none when it
  // cannot be used. `depth` bounds stitching functions that contain functions.
  static std::unique_ptr<TPDFFunction> Load(TPDFObject* object, const TPDFLimits& limits,
                                            int depth = 0);

  int Inputs() const { return int(FDomain.size() / 2); }
  // The number of outputs: /Range's pairs, or what the function gives (types 2 and 3).
  int Outputs() const { return FOutputs; }
  // Runs the function: `in` holds Inputs() values (clipped to the domain), `out` gets
  // Outputs() values (clipped to the range when there is one). Never fails: a calculator
  // program that errs gives its outputs as far as it got, the rest 0.
  virtual void Evaluate(const double* in, double* out) const = 0;

 protected:
  std::vector<double> FDomain;  // pairs
  std::vector<double> FRange;   // pairs, may be empty
  int FOutputs = 0;
};

}  // namespace tessaly
