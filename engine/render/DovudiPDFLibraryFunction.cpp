/*
 * Turns a PDF function object into an evaluator that maps input numbers to output numbers by table
 * lookup, a power curve, a set of joined sub-functions or a small stack program. Load starts
 * LoadFunction, which picks a class by FunctionType and calls its Read; when Read refuses the
 * dictionary, the half-filled object is dropped and the caller gets null. After a successful Read
 * the object stays unchanged: Evaluate clips the inputs to Domain, computes, then clips the
 * results to Range. Stitching functions call LoadFunction again for their parts, passing on the
 * depth and one shared budget. Calculator text is compiled once at load into a flat instruction
 * list that Evaluate runs on a local stack.
 */
#include "render/DovudiPDFLibraryFunction.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <string_view>

#include "core/DovudiPDFLibraryFilterPipeline.h"

namespace tessaly {
namespace {

// Bounds on what one function may ask for.
constexpr int kMaxFunctionInputs = 32;  // DeviceN's most colorants
// Caps the pairs in Range and the entries of C0 and C1. A stitching function takes its output
// count from its parts, so it stays under the same cap.
constexpr int kMaxFunctionOutputs = 32;
// A sampled function interpolates between 2^inputs table entries per output.
constexpr int kMaxSampledInputs = 12;
// The operand stack of calculator programs, which the language itself limits to 100 entries.
constexpr size_t kCalculatorStackSize = 100;

// Lets a missing key travel as null through the lookups; callers test the result once, after
// resolving.
TPDFObject* Resolved(TPDFObject* object) { return object ? object->Resolve() : nullptr; }

// The finite numbers of an array of at most `maxCount` items; false when it is missing,
// too long, or holds anything else.
bool ReadNumbers(TPDFObject* value, size_t maxCount, std::vector<double>& out) {
  // Cleared first, but a bad item later in the array leaves the numbers before it in `out`. A
  // caller that carries on after false must reset the vector, as the Encode and Decode defaults
  // do.
  out.clear();
  value = Resolved(value);
  // The count is tested before any item is read, so an oversized array costs nothing. A maxCount
  // of 0 accepts just an empty array, which is what Bounds must be when a stitching function has
  // one part.
  if (!value || !value->IsArray() || value->AsArray()->Count() > maxCount) return false;
  for (TPDFObject* item : value->AsArray()->Items) {
    TPDFObject* number = Resolved(item);
    if (!number || !number->IsNumeric() || !std::isfinite(number->AsNumeric()->FValue))
      return false;
    out.push_back(number->AsNumeric()->FValue);
  }
  return true;
}

// Pairs of bounds: an even count of at least 2, each low end not above its high end.
bool ReadPairs(TPDFObject* value, int maxPairs, std::vector<double>& out) {
  if (!ReadNumbers(value, size_t(maxPairs) * 2, out) || out.empty() || out.size() % 2 != 0)
    return false;
  // Equal ends are accepted, so [0 0] is a valid pair and Interpolate has to cope with an interval
  // of no width.
  for (size_t i = 0; i < out.size(); i += 2) {
    if (out[i] > out[i + 1]) return false;
  }
  return true;
}

// Maps x linearly from [x0, x1] to [y0, y1] without clipping: 0.5 in [0, 1] onto [0, 4] gives 2.
// An interval of no width gives y0 instead of dividing by zero. y1 may be below y0, which reverses
// the mapping.
double Interpolate(double x, double x0, double x1, double y0, double y1) {
  return x1 == x0 ? y0 : y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}

// x within [low, high]; NaN becomes low.
double Clip(double x, double low, double high) {
  // Written as a negated >= because comparisons with NaN are false; a plain x < low would let NaN
  // through to the conversion to int in TSampledFunction::Evaluate.
  if (!(x >= low)) return low;
  return x > high ? high : x;
}

// The pieces every function type shares: reading the dictionary's bounds, clipping.
class TFunctionBase : public TPDFFunction {
 public:
  // The Read methods call this before anything else, since their later checks use Inputs() and
  // FRange. An optional Range may be absent, leaving FRange empty, but one that is present and
  // malformed still refuses the function.
  bool ReadBounds(TPDFDictionary* dict, bool rangeRequired) {
    if (!ReadPairs(dict->FindValueByKeyName("Domain"), kMaxFunctionInputs, FDomain)) return false;
    TPDFObject* range = dict->FindValueByKeyName("Range");
    if (range || rangeRequired) {
      if (!ReadPairs(range, kMaxFunctionOutputs, FRange)) return false;
    }
    return true;
  }
  // Writes Inputs() values, so `clipped` must have room for them. The exponential and stitching
  // functions pass the address of a single double, which holds because their Read insists on one
  // input.
  void ClipInputs(const double* in, double* clipped) const {
    for (int i = 0; i < Inputs(); ++i)
      clipped[i] = Clip(in[i], FDomain[size_t(i) * 2], FDomain[size_t(i) * 2 + 1]);
  }
  // Range may hold fewer or more pairs than there are outputs in types 2 and 3, so only outputs
  // that have a pair are clipped. A result that is not finite becomes 0 first and is then clipped
  // like the others: with a range of [0.2 1], NaN ends as 0.2.
  void ClipOutputs(double* out) const {
    const size_t pairs = std::min(FRange.size() / 2, size_t(FOutputs));
    for (size_t i = 0; i < size_t(FOutputs); ++i) {
      if (!std::isfinite(out[i])) out[i] = 0;
      if (i < pairs) out[i] = Clip(out[i], FRange[i * 2], FRange[i * 2 + 1]);
    }
  }
};

// ------------------------------------------------------------------ type 0: sampled

class TSampledFunction final : public TFunctionBase {
 public:
  // Appends to the member vectors, so it must run once, on a new object. Range is required here
  // because it alone tells how many outputs there are.
  bool Read(TPDFDictionary* dict, TPDFStream* stream, const TPDFLimits& limits) {
    const uint64_t maxValues = limits.MaxSampledFunctionValues;
    if (!ReadBounds(dict, true)) return false;
    const int m = Inputs();
    FOutputs = int(FRange.size() / 2);
    // Keeps the fixed arrays in Evaluate large enough and the corner loop at 4096 rounds or fewer.
    if (m > kMaxSampledInputs) return false;
    std::vector<double> size;
    if (!ReadNumbers(dict->FindValueByKeyName("Size"), size_t(m), size) || size.size() != size_t(m))
      return false;
    // The table's entries, counted so that no product can overflow: every step stays
    // under the bound before the next multiplication.
    uint64_t entries = uint64_t(FOutputs);
    for (double s : size) {
      if (!(s >= 1) || s != std::floor(s) || s > double(maxValues)) return false;
      const uint64_t count = uint64_t(s);
      // Dividing the limit avoids forming the product. With a limit of 1000, 3 outputs and sizes
      // 10 and 40, entries is 30 after the first size; 40 is above 1000 / 30 = 33, so the table of
      // 1200 values is refused.
      if (count > maxValues / entries) return false;
      entries *= count;
      FSize.push_back(int(count));
    }
    FBits = dict->IntValue("BitsPerSample", 0);
    if (FBits != 1 && FBits != 2 && FBits != 4 && FBits != 8 && FBits != 12 && FBits != 16 &&
        FBits != 24 && FBits != 32) {
      return false;
    }
    std::vector<double> encode, decode;
    if (!ReadNumbers(dict->FindValueByKeyName("Encode"), size_t(m) * 2, encode) ||
        encode.size() != size_t(m) * 2) {
      // A missing or unusable Encode spreads each input's domain over its whole table side: size 5
      // gives the pair 0, 4. The clear drops whatever ReadNumbers left from a bad array.
      encode.clear();
      for (int s : FSize) {
        encode.push_back(0);
        encode.push_back(s - 1);
      }
    }
    FEncode = std::move(encode);
    if (!ReadNumbers(dict->FindValueByKeyName("Decode"), size_t(FOutputs) * 2, decode) ||
        decode.size() != size_t(FOutputs) * 2) {
      // FRange already has one pair per output, the layout Decode needs.
      decode = FRange;
    }
    // The largest raw sample, 255 for 8 bits. Dividing by it here leaves Evaluate one
    // multiplication and one addition per output: with Decode [-1 1] the step is 2/255, so a raw
    // 51 becomes -1 + 0.4 = -0.6.
    const double maxSample = std::ldexp(1.0, FBits) - 1;
    for (int j = 0; j < FOutputs; ++j) {
      FDecodeLow.push_back(decode[size_t(j) * 2]);
      FDecodeStep.push_back((decode[size_t(j) * 2 + 1] - decode[size_t(j) * 2]) / maxSample);
    }
    // Strides of the table, the first input varying fastest.
    uint64_t stride = 1;
    // Strides count table entries, not samples. Sizes 4 and 3 give strides 1 and 4, so entry (2,
    // 1) is number 2 + 4 = 6, and its output j is sample 6 * FOutputs + j.
    for (int s : FSize) {
      FStride.push_back(stride);
      stride *= uint64_t(s);
    }
    // Samples the data does not hold read as 0.
    const uint64_t bytes = (entries * uint64_t(FBits) + 7) / 8;
    FData = DecodeStreamData(*stream, nullptr, nullptr, bytes);
    return true;
  }

  // Encodes each clipped input to a table position, blends the raw samples around that point, and
  // decodes the blend once per output rather than once per sample.
  void Evaluate(const double* in, double* out) const override {
    const int m = Inputs();
    double x[kMaxSampledInputs];
    ClipInputs(in, x);
    // Each input's cell in the table and its position inside it.
    uint64_t base = 0;
    int moving[kMaxSampledInputs];
    double fraction[kMaxSampledInputs];
    int count = 0;
    for (int i = 0; i < m; ++i) {
      const size_t k = size_t(i);
      double e =
          Interpolate(x[i], FDomain[k * 2], FDomain[k * 2 + 1], FEncode[k * 2], FEncode[k * 2 + 1]);
      // Encode may point outside the table, so the position is held to [0, size - 1]. With domain
      // [0 1], size 5 and the default Encode, x = 0.3 gives e = 1.2: cell 1, fraction 0.2.
      e = Clip(e, 0, FSize[k] - 1);
      // e is not negative here, so the conversion to int rounds down.
      const int low = std::min(int(e), FSize[k] - 1);
      base += uint64_t(low) * FStride[k];
      const double f = e - low;
      // At the last entry the fraction is 0, so that input is not listed as moving and the corner
      // loop cannot step past the end of its side. Skipping whole positions also halves the number
      // of corners each time.
      if (f > 0) {
        moving[count] = i;
        fraction[count] = f;
        ++count;
      }
    }
    // Multilinear: the cell's corners weighted by how near the point is to each; only
    // inputs that fall between two entries take part.
    for (int j = 0; j < FOutputs; ++j) out[j] = 0;
    // Bit c of `corner` picks the upper neighbour for the c-th moving input. Fractions 0.25 and
    // 0.5 give the four corners weights 0.375, 0.125, 0.375 and 0.125, which add up to 1.
    const uint32_t corners = uint32_t(1) << count;
    for (uint32_t corner = 0; corner < corners; ++corner) {
      double weight = 1;
      uint64_t index = base;
      for (int c = 0; c < count; ++c) {
        if (corner & (uint32_t(1) << c)) {
          weight *= fraction[c];
          index += FStride[size_t(moving[c])];
        } else {
          weight *= 1 - fraction[c];
        }
      }
      if (weight == 0) continue;
      for (int j = 0; j < FOutputs; ++j)
        out[j] += weight * Sample(index * uint64_t(FOutputs) + uint64_t(j));
    }
    for (int j = 0; j < FOutputs; ++j)
      out[j] = FDecodeLow[size_t(j)] + out[j] * FDecodeStep[size_t(j)];
    ClipOutputs(out);
  }

 private:
  // Sample `index` of the bit stream (rows are not padded); 0 past the data's end.
  double Sample(uint64_t index) const {
    // Samples may straddle bytes, so five bytes are gathered into a 40-bit window, high byte
    // first. Bytes past the end count as 0.
    const uint64_t bit = index * uint64_t(FBits);
    const uint64_t first = bit >> 3;
    uint64_t window = 0;
    for (uint64_t b = 0; b < 5; ++b) {
      const uint64_t at = first + b;
      window = window << 8 | (at < FData.size() ? uint8_t(FData[size_t(at)]) : 0u);
    }
    // The offset in the first byte is at most 7 and a sample at most 32 bits, so the shift cannot
    // go below 1. For 12-bit sample 1 the bit position is 12: the window starts at byte 1, the
    // offset is 4 and the shift is 24, which takes the low half of byte 1 and all of byte 2.
    const int shift = 40 - int(bit & 7) - FBits;
    return double((window >> shift) & ((uint64_t(1) << FBits) - 1));
  }

  std::vector<int> FSize;
  std::vector<uint64_t> FStride;
  // FEncode keeps a pair per input; the two Decode vectors keep one value per output.
  std::vector<double> FEncode, FDecodeLow, FDecodeStep;
  int FBits = 8;
  std::string FData;
};

// ------------------------------------------------------------------ type 2: exponential

class TExponentialFunction final : public TFunctionBase {
 public:
  bool Read(TPDFDictionary* dict) {
    if (!ReadBounds(dict, false) || Inputs() != 1) return false;
    TPDFObject* c0 = dict->FindValueByKeyName("C0");
    TPDFObject* c1 = dict->FindValueByKeyName("C1");
    // These defaults hold one value each, so a dictionary that gives only C0 or only C1 must give
    // a single value, or the size check below refuses it.
    FC0 = {0};
    FC1 = {1};
    if (c0 && !ReadNumbers(c0, kMaxFunctionOutputs, FC0)) return false;
    if (c1 && !ReadNumbers(c1, kMaxFunctionOutputs, FC1)) return false;
    if (FC0.size() != FC1.size() || FC0.empty()) return false;
    TPDFObject* n = Resolved(dict->FindValueByKeyName("N"));
    if (!n || !n->IsNumeric() || !std::isfinite(n->AsNumeric()->FValue)) return false;
    FN = n->AsNumeric()->FValue;
    FOutputs = int(FC0.size());
    return true;
  }

  // Moves from C0 to C1 by x^N. With N = 2, C0 = 0.2 and C1 = 1, x = 0.5 gives p = 0.25 and a
  // result of 0.2 + 0.25 * 0.8 = 0.4.
  void Evaluate(const double* in, double* out) const override {
    double x;
    ClipInputs(in, &x);
    // Outside where x^N is defined (a negative x with a fractional N, 0 with a negative
    // N) the colour falls back to C0 rather than to a number that is none.
    double p = FN == 1 ? x : std::pow(x, FN);
    if (!std::isfinite(p)) p = 0;
    for (int j = 0; j < FOutputs; ++j)
      out[j] = FC0[size_t(j)] + p * (FC1[size_t(j)] - FC0[size_t(j)]);
    ClipOutputs(out);
  }

 private:
  std::vector<double> FC0, FC1;
  double FN = 1;
};

// ------------------------------------------------------------------ type 3: stitching

std::unique_ptr<TPDFFunction> LoadFunction(TPDFObject* object, const TPDFLimits& limits, int depth,
                                           int& budget);

class TStitchingFunction final : public TFunctionBase {
 public:
  // Loads the parts recursively. `budget` is a reference, so the parts of all nested stitching
  // functions draw on the same count.
  bool Read(TPDFDictionary* dict, const TPDFLimits& limits, int depth, int& budget) {
    if (!ReadBounds(dict, false) || Inputs() != 1) return false;
    TPDFObject* list = Resolved(dict->FindValueByKeyName("Functions"));
    if (!list || !list->IsArray()) return false;
    const size_t k = list->AsArray()->Count();
    // The max with 0 matters because a negative limit turned into size_t would become a huge one.
    if (k == 0 || k > size_t(std::max(limits.MaxStitchedFunctions, 0))) return false;
    TPDFObject* bounds = dict->FindValueByKeyName("Bounds");
    // Only a function with a single part may leave Bounds out; if it is there it must hold exactly
    // k - 1 numbers.
    if (bounds || k > 1) {
      if (!ReadNumbers(bounds, k - 1, FBounds) || FBounds.size() != k - 1) return false;
    }
    if (!ReadNumbers(dict->FindValueByKeyName("Encode"), k * 2, FEncode) || FEncode.size() != k * 2)
      return false;
    for (TPDFObject* item : list->AsArray()->Items) {
      // The deeper level is what ends the recursion when a function lists itself among its own
      // parts.
      auto function = LoadFunction(item, limits, depth + 1, budget);
      if (!function || function->Inputs() != 1) return false;
      // The first part sets the output count and the others must match it, since any of them may
      // be the one that fills the caller's `out`.
      if (FFunctions.empty()) FOutputs = function->Outputs();
      if (function->Outputs() != FOutputs) return false;
      FFunctions.push_back(std::move(function));
    }
    return FOutputs > 0;
  }

  // Finds the part whose interval holds x, maps x to that part's Encode pair and lets the part
  // compute. With Domain [0 1], Bounds [0.5] and Encode [0 1 1 0], x = 0.75 picks the second part
  // and passes it 0.5.
  void Evaluate(const double* in, double* out) const override {
    double x;
    ClipInputs(in, &x);
    const size_t k = FFunctions.size();
    // Intervals include their low end and not their high end, so x = 0.5 with a bound at 0.5
    // belongs to the second part. The last part has no upper test and so also takes the end of the
    // domain.
    size_t i = 0;
    while (i + 1 < k && x >= FBounds[i]) ++i;
    // A first bound equal to the domain's start gives that point to the first function.
    if (k > 1 && FBounds[0] == FDomain[0] && x == FDomain[0]) i = 0;
    const double low = i == 0 ? FDomain[0] : FBounds[i - 1];
    const double high = i + 1 == k ? FDomain[1] : FBounds[i];
    const double e = Interpolate(x, low, high, FEncode[i * 2], FEncode[i * 2 + 1]);
    // The part clips e to its own Domain and its results to its own Range; this function's Range
    // is applied on top.
    FFunctions[i]->Evaluate(&e, out);
    ClipOutputs(out);
  }

 private:
  std::vector<std::unique_ptr<TPDFFunction>> FFunctions;
  std::vector<double> FBounds, FEncode;
};

// ------------------------------------------------------------------ type 4: calculator

enum class TCalcOp : uint8_t {
  PushNumber,
  PushInteger,
  // The two jumps have no spelling in kCalcOperators. TCalcCompiler::Block emits them for if and
  // ifelse.
  JumpUnless,
  Jump,
  Abs,
  Add,
  Atan,
  Ceiling,
  Cos,
  Cvi,
  Cvr,
  Div,
  Exp,
  Floor,
  Idiv,
  Ln,
  Log,
  Mod,
  Mul,
  Neg,
  Round,
  Sin,
  Sqrt,
  Sub,
  Truncate,
  And,
  Bitshift,
  Eq,
  False,
  Ge,
  Gt,
  Le,
  Lt,
  Ne,
  Not,
  Or,
  True,
  Xor,
  Copy,
  Dup,
  Exch,
  Index,
  Pop,
  Roll,
};

// Jump distances are relative, counted from the instruction after the jump, so a compiled branch
// can be copied into the block around it without adjusting the jumps inside it.
struct TCalcInstruction {
  TCalcOp Op;
  double Value = 0;  // PushNumber / PushInteger: the number; jumps: instructions to skip
};

// Names match exactly, case included. The words if and ifelse are absent on purpose: Block accepts
// them only right after their procedures, so a stray one fails the lookup and refuses the program.
const std::pair<std::string_view, TCalcOp> kCalcOperators[] = {
    {"abs", TCalcOp::Abs},
    {"add", TCalcOp::Add},
    {"atan", TCalcOp::Atan},
    {"ceiling", TCalcOp::Ceiling},
    {"cos", TCalcOp::Cos},
    {"cvi", TCalcOp::Cvi},
    {"cvr", TCalcOp::Cvr},
    {"div", TCalcOp::Div},
    {"exp", TCalcOp::Exp},
    {"floor", TCalcOp::Floor},
    {"idiv", TCalcOp::Idiv},
    {"ln", TCalcOp::Ln},
    {"log", TCalcOp::Log},
    {"mod", TCalcOp::Mod},
    {"mul", TCalcOp::Mul},
    {"neg", TCalcOp::Neg},
    {"round", TCalcOp::Round},
    {"sin", TCalcOp::Sin},
    {"sqrt", TCalcOp::Sqrt},
    {"sub", TCalcOp::Sub},
    {"truncate", TCalcOp::Truncate},
    {"and", TCalcOp::And},
    {"bitshift", TCalcOp::Bitshift},
    {"eq", TCalcOp::Eq},
    {"false", TCalcOp::False},
    {"ge", TCalcOp::Ge},
    {"gt", TCalcOp::Gt},
    {"le", TCalcOp::Le},
    {"lt", TCalcOp::Lt},
    {"ne", TCalcOp::Ne},
    {"not", TCalcOp::Not},
    {"or", TCalcOp::Or},
    {"true", TCalcOp::True},
    {"xor", TCalcOp::Xor},
    {"copy", TCalcOp::Copy},
    {"dup", TCalcOp::Dup},
    {"exch", TCalcOp::Exch},
    {"index", TCalcOp::Index},
    {"pop", TCalcOp::Pop},
    {"roll", TCalcOp::Roll},
};

// Reads the program text into instructions. Procedures exist only as the branches of
// if and ifelse, so they compile into forward jumps: a program runs each instruction at
// most once and its running time is bounded by its length.
class TCalcCompiler {
 public:
  // Keeps a view of the text, which must outlive the compiler. The instructions hold no reference
  // to it, so the text can go once Compile returns.
  TCalcCompiler(std::string_view text, const TPDFLimits& limits)
      : FText(text),
        FMaxInstructions(limits.MaxCalculatorInstructions),
        FMaxNesting(limits.MaxCalculatorNesting) {}

  bool Compile(std::vector<TCalcInstruction>& program) {
    if (NextToken() != "{") return false;
    if (!Block(program, 1)) return false;
    return true;  // anything after the closing brace is ignored
  }

 private:
  // The body of a procedure up to and including its closing brace.
  bool Block(std::vector<TCalcInstruction>& out, int depth) {
    // Block calls itself for each nested procedure, so this limit also bounds the recursion on the
    // call stack.
    if (depth > FMaxNesting) return false;
    while (true) {
      std::string_view token = NextToken();
      // NextToken is empty only at the end of the text, which here means that the closing brace is
      // missing.
      if (token.empty()) return false;
      if (token == "}") return true;
      if (++FCount > FMaxInstructions) return false;
      if (token == "{") {
        // Each branch is compiled into its own vector because the jump in front of it needs its
        // finished length.
        std::vector<TCalcInstruction> first, second;
        if (!Block(first, depth + 1)) return false;
        std::string_view next = NextToken();
        if (next == "{") {
          if (!Block(second, depth + 1) || NextToken() != "ifelse") return false;
          // One more than the first branch, to skip its closing Jump too. For "{1} {2 3} ifelse"
          // the list is JumpUnless 2, push 1, Jump 2, push 2, push 3: false lands on push 2, and
          // true runs push 1 and then jumps past the end.
          out.push_back({TCalcOp::JumpUnless, double(first.size() + 1)});
          out.insert(out.end(), first.begin(), first.end());
          out.push_back({TCalcOp::Jump, double(second.size())});
          out.insert(out.end(), second.begin(), second.end());
        } else if (next == "if") {
          out.push_back({TCalcOp::JumpUnless, double(first.size())});
          out.insert(out.end(), first.begin(), first.end());
        } else {
          return false;
        }
        continue;
      }
      TCalcInstruction instruction{TCalcOp::PushNumber};
      if (Number(token, instruction)) {
        out.push_back(instruction);
        continue;
      }
      auto found = std::find_if(std::begin(kCalcOperators), std::end(kCalcOperators),
                                [&](const auto& entry) { return entry.first == token; });
      if (found == std::end(kCalcOperators)) return false;
      out.push_back({found->second});
    }
  }

  // An integer or a real in the forms PostScript writes them (radix numbers aside).
  static bool Number(std::string_view token, TCalcInstruction& out) {
    // The loop checks the spelling and from_chars does the conversion. The check is needed because
    // from_chars would also take words such as inf and nan.
    size_t i = 0;
    if (token[0] == '+' || token[0] == '-') ++i;
    size_t digits = 0, fractionDigits = 0;
    bool point = false, exponent = false;
    for (; i < token.size(); ++i) {
      const char c = token[i];
      if (c >= '0' && c <= '9') {
        ++(point ? fractionDigits : digits);
      } else if (c == '.' && !point) {
        point = true;
      } else if ((c == 'e' || c == 'E') && digits + fractionDigits > 0) {
        exponent = true;
        size_t j = i + 1;
        if (j < token.size() && (token[j] == '+' || token[j] == '-')) ++j;
        if (j >= token.size()) return false;
        for (size_t k = j; k < token.size(); ++k)
          if (token[k] < '0' || token[k] > '9') return false;
        break;
      } else {
        return false;
      }
    }
    // Refuses a lone sign or a lone point.
    if (digits + fractionDigits == 0) return false;
    // from_chars reads the C locale's form whatever the process's locale is.
    const char* begin = token.data() + (token[0] == '+' ? 1 : 0);
    double value = 0;
    const auto [end, error] = std::from_chars(begin, token.data() + token.size(), value);
    if (error != std::errc() || end != token.data() + token.size() || !std::isfinite(value))
      return false;
    // The kind matters later, since operators such as idiv, copy and roll take only integers: 3 is
    // an integer, while 3.0, 3e0 and 3000000000, which is beyond 32 bits, are reals.
    const bool integer = !point && !exponent && value >= -2147483648.0 && value <= 2147483647.0;
    out.Op = integer ? TCalcOp::PushInteger : TCalcOp::PushNumber;
    out.Value = value;
    return true;
  }

  // Skips white space and % comments, then returns a view into FText. Braces are tokens by
  // themselves and also end the word before them, so "{1 add}" splits into four tokens without
  // further spaces.
  std::string_view NextToken() {
    while (FPos < FText.size()) {
      const unsigned char c = static_cast<unsigned char>(FText[FPos]);
      if (IsPDFWhiteSpace(c)) {
        ++FPos;
      } else if (c == '%') {
        while (FPos < FText.size() && FText[FPos] != '\n' && FText[FPos] != '\r') ++FPos;
      } else {
        break;
      }
    }
    if (FPos >= FText.size()) return {};
    const size_t start = FPos;
    if (FText[FPos] == '{' || FText[FPos] == '}') return FText.substr(FPos++, 1);
    while (FPos < FText.size()) {
      const unsigned char c = static_cast<unsigned char>(FText[FPos]);
      if (IsPDFWhiteSpace(c) || c == '{' || c == '}' || c == '%') break;
      ++FPos;
    }
    return FText.substr(start, FPos - start);
  }

  std::string_view FText;
  size_t FMaxInstructions;
  int FMaxNesting;
  size_t FPos = 0;
  // Counts over all nested blocks, so the limit applies to the whole program and not to each
  // procedure.
  size_t FCount = 0;
};

// A stack entry: a number that may be an integer, or a boolean.
struct TCalcValue {
  // Integers stay exact because a double holds any 32-bit value; booleans are stored as 1 and 0.
  enum TKind : uint8_t { Integer, Real, Boolean };
  TKind Kind = Real;
  double Value = 0;
};

// Compares as doubles, before any conversion to a 32-bit type. NaN fails both tests.
bool FitsInteger(double v) { return v >= -2147483648.0 && v <= 2147483647.0; }

class TCalculatorFunction final : public TFunctionBase {
 public:
  bool Read(TPDFDictionary* dict, TPDFStream* stream, const TPDFLimits& limits) {
    if (!ReadBounds(dict, true)) return false;
    FOutputs = int(FRange.size() / 2);
    bool truncated = false;
    const std::string text =
        DecodeStreamData(*stream, nullptr, &truncated, limits.MaxCalculatorBytes);
    // A program cut off at the byte limit is refused rather than run in part.
    if (truncated) return false;
    return TCalcCompiler(text, limits).Compile(FProgram);
  }

  // On an error (a missing operand, a wrong type, an undefined result, a full stack)
  // the program stops; what the stack holds then is the answer.
  void Evaluate(const double* in, double* out) const override {
    // The stack is local, so nothing carries over from one evaluation to the next. ReadBounds
    // admits at most 32 inputs, so pushing them needs no check against the 100 entries.
    std::array<TCalcValue, kCalculatorStackSize> stack;
    size_t top = 0;
    double x[kMaxFunctionInputs];
    ClipInputs(in, x);
    for (int i = 0; i < Inputs(); ++i) stack[top++] = {TCalcValue::Real, x[i]};
    Run(stack.data(), top);
    // The last Outputs() entries are the outputs; a shorter stack gives its entries
    // from the first output on and 0 for the rest.
    const size_t n = size_t(FOutputs);
    // With 3 outputs and 5 entries left, the outputs are entries 2 to 4.
    const size_t first = top > n ? top - n : 0;
    for (size_t j = 0; j < n; ++j) {
      const size_t at = first + j;
      out[j] = at < top ? stack[at].Value : 0;
    }
    ClipOutputs(out);
  }

 private:
  // Runs the program from front to back. An operator that fails returns before it changes the
  // stack, so its operands are still there when Evaluate reads the results; new operators should
  // keep to that order.
  void Run(TCalcValue* stack, size_t& top) const {
    using K = TCalcValue::TKind;
    auto number = [](const TCalcValue& v) { return v.Kind != K::Boolean; };
    auto integer = [](const TCalcValue& v) { return v.Kind == K::Integer; };
    // An arithmetic result: an integer when both operands were and it fits.
    auto arithmetic = [](bool ints, double v) {
      // Integer overflow turns into a real instead of wrapping: 2147483647 + 1 gives the real
      // 2147483648.
      return TCalcValue{ints && FitsInteger(v) ? K::Integer : K::Real, v};
    };
    const size_t size = FProgram.size();
    for (size_t pc = 0; pc < size; ++pc) {
      const TCalcInstruction& ins = FProgram[pc];
      // A non-null `a` implies a non-null `b`, so two-operand cases test only `a`. Both pointers
      // stay readable after --top, as the entries themselves remain in the array.
      TCalcValue* a = top >= 2 ? &stack[top - 2] : nullptr;  // second from the top
      TCalcValue* b = top >= 1 ? &stack[top - 1] : nullptr;  // the top
      switch (ins.Op) {
        case TCalcOp::PushNumber:
        case TCalcOp::PushInteger:
        case TCalcOp::True:
        case TCalcOp::False: {
          if (top >= kCalculatorStackSize) return;
          TCalcValue v{K::Real, ins.Value};
          if (ins.Op == TCalcOp::PushInteger) v.Kind = K::Integer;
          if (ins.Op == TCalcOp::True || ins.Op == TCalcOp::False)
            v = {K::Boolean, ins.Op == TCalcOp::True ? 1.0 : 0.0};
          stack[top++] = v;
          break;
        }
        case TCalcOp::JumpUnless:
          if (!b || b->Kind != K::Boolean) return;
          --top;
          // The loop's own ++pc then steps past the jump itself, so Value counts only the
          // instructions to skip.
          if (b->Value == 0) pc += size_t(ins.Value);
          break;
        case TCalcOp::Jump:
          pc += size_t(ins.Value);
          break;
        // One number in, one out.
        case TCalcOp::Abs:
        case TCalcOp::Neg:
        case TCalcOp::Ceiling:
        case TCalcOp::Floor:
        case TCalcOp::Round:
        case TCalcOp::Truncate:
        case TCalcOp::Cvi:
        case TCalcOp::Cvr:
        case TCalcOp::Sqrt:
        case TCalcOp::Sin:
        case TCalcOp::Cos:
        case TCalcOp::Ln:
        case TCalcOp::Log: {
          if (!b || !number(*b)) return;
          const double v = b->Value;
          const bool ints = integer(*b);
          switch (ins.Op) {
            case TCalcOp::Abs:
              *b = arithmetic(ints, std::fabs(v));
              break;
            case TCalcOp::Neg:
              *b = arithmetic(ints, -v);
              break;
            case TCalcOp::Ceiling:
              // The kind is kept here and in the next three cases: floor of the real 2.5 is the
              // real 2, which copy or index would not accept without a cvi.
              b->Value = std::ceil(v);
              break;
            case TCalcOp::Floor:
              b->Value = std::floor(v);
              break;
            case TCalcOp::Round:
              // Halves go up: 2.5 becomes 3 and -2.5 becomes -2.
              b->Value = std::floor(v + 0.5);
              break;
            case TCalcOp::Truncate:
              b->Value = std::trunc(v);
              break;
            case TCalcOp::Cvi:
              // Cuts towards zero, so -1.5 gives -1; a value outside 32 bits stops the program.
              if (!FitsInteger(std::trunc(v))) return;
              *b = {K::Integer, std::trunc(v)};
              break;
            case TCalcOp::Cvr:
              b->Kind = K::Real;
              break;
            case TCalcOp::Sqrt:
              if (v < 0) return;
              *b = {K::Real, std::sqrt(v)};
              break;
            // Angles are in degrees, hence the conversion to radians here and in cos.
            case TCalcOp::Sin:
              *b = {K::Real, std::sin(v * std::numbers::pi / 180)};
              break;
            case TCalcOp::Cos:
              *b = {K::Real, std::cos(v * std::numbers::pi / 180)};
              break;
            case TCalcOp::Ln:
              if (!(v > 0)) return;
              *b = {K::Real, std::log(v)};
              break;
            default:  // Log
              if (!(v > 0)) return;
              *b = {K::Real, std::log10(v)};
          }
          break;
        }
        // Two numbers in, one out.
        case TCalcOp::Add:
        case TCalcOp::Sub:
        case TCalcOp::Mul:
        case TCalcOp::Div:
        case TCalcOp::Idiv:
        case TCalcOp::Mod:
        case TCalcOp::Atan:
        case TCalcOp::Exp: {
          if (!a || !number(*a) || !number(*b)) return;
          const double u = a->Value, v = b->Value;
          const bool ints = integer(*a) && integer(*b);
          TCalcValue r;
          switch (ins.Op) {
            case TCalcOp::Add:
              r = arithmetic(ints, u + v);
              break;
            case TCalcOp::Sub:
              r = arithmetic(ints, u - v);
              break;
            case TCalcOp::Mul:
              r = arithmetic(ints, u * v);
              break;
            case TCalcOp::Div:
              if (v == 0) return;
              r = {K::Real, u / v};
              break;
            case TCalcOp::Idiv:
              if (!ints || v == 0) return;
              // Rounds towards zero: -7 2 idiv gives -3. Dividing -2147483648 by -1 does not fit
              // and becomes a real.
              r = arithmetic(true, std::trunc(u / v));
              break;
            case TCalcOp::Mod:
              if (!ints || v == 0) return;
              // The result takes the sign of the first operand: -5 3 mod gives -2.
              r = {K::Integer, std::fmod(u, v)};
              break;
            case TCalcOp::Atan: {
              if (u == 0 && v == 0) return;
              // atan2 answers between -180 and 180 degrees; negative angles are moved up a full
              // turn, so -1 0 atan gives 270.
              double degrees = std::atan2(u, v) * 180 / std::numbers::pi;
              if (degrees < 0) degrees += 360;
              r = {K::Real, degrees};
              break;
            }
            default:  // Exp
              r = {K::Real, std::pow(u, v)};
          }
          // Catches overflow as well as powers with no real value, such as -8 to the 0.5, with
          // both operands still on the stack.
          if (!std::isfinite(r.Value)) return;
          --top;
          stack[top - 1] = r;
          break;
        }
        case TCalcOp::Eq:
        case TCalcOp::Ne: {
          // Integer and real kinds mix freely: 1 1.0 eq is true, while true 1 eq is false although
          // both store 1.
          if (!a) return;
          // Numbers compare by value, booleans with booleans; a number never equals a boolean.
          bool equal = (a->Kind == K::Boolean) == (b->Kind == K::Boolean) && a->Value == b->Value;
          --top;
          stack[top - 1] = {K::Boolean, (ins.Op == TCalcOp::Eq) == equal ? 1.0 : 0.0};
          break;
        }
        case TCalcOp::Ge:
        case TCalcOp::Gt:
        case TCalcOp::Le:
        case TCalcOp::Lt: {
          if (!a || !number(*a) || !number(*b)) return;
          const double u = a->Value, v = b->Value;
          const bool result = ins.Op == TCalcOp::Ge   ? u >= v
                              : ins.Op == TCalcOp::Gt ? u > v
                              : ins.Op == TCalcOp::Le ? u <= v
                                                      : u < v;
          --top;
          stack[top - 1] = {K::Boolean, result ? 1.0 : 0.0};
          break;
        }
        case TCalcOp::And:
        case TCalcOp::Or:
        case TCalcOp::Xor: {
          // Takes two integers or two booleans, and the result keeps their kind. Integers are
          // combined as 32-bit patterns, so 6 3 and gives 2.
          if (!a || a->Kind != b->Kind || a->Kind == K::Real) return;
          const uint32_t u = uint32_t(int32_t(a->Value)), v = uint32_t(int32_t(b->Value));
          const uint32_t r = ins.Op == TCalcOp::And  ? (u & v)
                             : ins.Op == TCalcOp::Or ? (u | v)
                                                     : (u ^ v);
          const K kind = a->Kind;
          --top;
          stack[top - 1] = {kind, double(int32_t(r))};
          break;
        }
        case TCalcOp::Not:
          if (!b || b->Kind == K::Real) return;
          // Flips a boolean, or all 32 bits of an integer: 5 not gives -6.
          b->Value = b->Kind == K::Boolean ? (b->Value == 0 ? 1 : 0) : double(~int32_t(b->Value));
          break;
        case TCalcOp::Bitshift: {
          if (!a || !integer(*a) || !integer(*b)) return;
          const uint32_t u = uint32_t(int32_t(a->Value));
          const double shift = b->Value;
          // Stays 0 for shifts of 32 or more either way, which C++ leaves undefined for a 32-bit
          // value. Right shifts fill with zeros, so -8 -1 bitshift gives 2147483644.
          uint32_t r = 0;
          if (shift >= 0 && shift < 32) r = u << int(shift);
          if (shift < 0 && shift > -32) r = u >> int(-shift);
          --top;
          stack[top - 1] = {K::Integer, double(int32_t(r))};
          break;
        }
        case TCalcOp::Pop:
          if (!b) return;
          --top;
          break;
        case TCalcOp::Dup:
          if (!b || top >= kCalculatorStackSize) return;
          stack[top] = *b;
          ++top;
          break;
        case TCalcOp::Exch:
          if (!a) return;
          std::swap(*a, *b);
          break;
        case TCalcOp::Copy: {
          if (!b || !integer(*b) || b->Value < 0) return;
          const size_t n = size_t(b->Value);
          // The count itself sits on top, so top - 1 entries can be copied, and its slot is free
          // again for the copies. From 7 8 2 the result is 7 8 7 8.
          if (n > top - 1 || top - 1 + n > kCalculatorStackSize) return;
          --top;
          for (size_t i = 0; i < n; ++i) stack[top + i] = stack[top - n + i];
          top += n;
          break;
        }
        case TCalcOp::Index: {
          if (!b || !integer(*b) || b->Value < 0) return;
          const size_t n = size_t(b->Value);
          // Entry 0 is the one just below the index. For 7 8 9 1 the top becomes 8, taking the
          // index's place, so the depth does not change.
          if (n + 1 >= top) return;
          stack[top - 1] = stack[top - 2 - n];
          break;
        }
        case TCalcOp::Roll: {
          if (!a || !integer(*a) || !integer(*b) || a->Value < 0) return;
          const size_t n = size_t(a->Value);
          if (n > top - 2) return;
          top -= 2;
          // Leaves before the remainder by n below, which would divide by zero.
          if (n == 0) break;
          // j > 0 moves entries up (towards the top), j < 0 down.
          long long j = (long long)(b->Value) % (long long)n;
          if (j < 0) j += (long long)n;
          // Bringing j into 0 to n - 1 lets one left rotation serve both directions. For x y z 3 1
          // the rotation starts at z and gives z x y; with -1, j becomes 2 and the result is y z
          // x.
          std::rotate(stack + (top - n), stack + (top - size_t(j)), stack + top);
          break;
        }
      }
    }
  }

  std::vector<TCalcInstruction> FProgram;
};

// Checks depth and budget before touching the object, so each attempt costs one unit, even one
// that then fails. A budget of 5 allows five calls in one load, nested parts included.
std::unique_ptr<TPDFFunction> LoadFunction(TPDFObject* object, const TPDFLimits& limits, int depth,
                                           int& budget) {
  if (depth > limits.MaxFunctionDepth || --budget < 0) return nullptr;
  object = Resolved(object);
  if (!object) return nullptr;
  TPDFStream* stream = object->IsStream() ? object->AsStream() : nullptr;
  // Types 2 and 3 can be a plain dictionary or a stream's dictionary; types 0 and 4 need the
  // stream for their table or program text, so they fail below without one.
  TPDFDictionary* dict = stream ? stream->Dictionary() : object->AsDictionary();
  if (!dict) return nullptr;
  TPDFObject* type = Resolved(dict->FindValueByKeyName("FunctionType"));
  if (!type || !type->IsNumeric()) return nullptr;
  switch (type->AsNumeric()->AsInteger()) {
    case 0: {
      auto function = std::make_unique<TSampledFunction>();
      if (stream && function->Read(dict, stream, limits)) return function;
      return nullptr;
    }
    case 2: {
      auto function = std::make_unique<TExponentialFunction>();
      if (function->Read(dict)) return function;
      return nullptr;
    }
    case 3: {
      auto function = std::make_unique<TStitchingFunction>();
      if (function->Read(dict, limits, depth, budget)) return function;
      return nullptr;
    }
    case 4: {
      auto function = std::make_unique<TCalculatorFunction>();
      if (stream && function->Read(dict, stream, limits)) return function;
      return nullptr;
    }
    default:
      return nullptr;
  }
}

}  // namespace

std::unique_ptr<TPDFFunction> TPDFFunction::Load(TPDFObject* object, const TPDFLimits& limits,
                                                 int depth) {
  // Each call starts with a full budget, while `depth` comes from the caller and counts towards
  // MaxFunctionDepth.
  int budget = limits.MaxFunctionsPerLoad;
  return LoadFunction(object, limits, depth, budget);
}

}  // namespace tessaly
