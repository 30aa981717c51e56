// PDF functions: sampled tables at every depth, exponential, stitching and calculator
// programs, with the bounds hostile input meets.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/DovudiPDFLibraryStructure.h"
#include "render/DovudiPDFLibraryFunction.h"

namespace tessaly {
namespace {

struct TFunctionTest : ::testing::Test {
  TPDFStructure Arena;
  TPDFLimits Limits;

  TPDFDictionary* Dict(const std::string& text) { return Arena.Decode(text)->AsDictionary(); }

  TPDFStream* Stream(const std::string& dictText, const std::string& data) {
    TPDFStream* stream = Arena.NewStream(data, false);
    for (const TPDFDictionary::Entry& entry : Dict(dictText)->Entries)
      stream->FDictionary->Add(entry.Key->FValue, entry.Value);
    return stream;
  }

  std::unique_ptr<TPDFFunction> Load(TPDFObject* object) {
    return TPDFFunction::Load(object, Limits);
  }

  std::vector<double> Run(const TPDFFunction& function, std::vector<double> in) {
    std::vector<double> out(size_t(function.Outputs()), -999);
    function.Evaluate(in.data(), out.data());
    return out;
  }
};

void ExpectValues(const std::vector<double>& got, const std::vector<double>& want,
                  const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_NEAR(got[i], want[i], 1e-9) << what << " output " << i;
}

// Packs values of `bits` bits into a continuous bit stream, most significant bit first.
std::string PackBits(const std::vector<uint32_t>& values, int bits) {
  std::string out;
  uint64_t accumulator = 0;
  int held = 0;
  for (uint32_t v : values) {
    accumulator = accumulator << bits | (uint64_t(v) & ((uint64_t(1) << bits) - 1));
    held += bits;
    while (held >= 8) {
      out += char((accumulator >> (held - 8)) & 0xFF);
      held -= 8;
    }
  }
  if (held > 0) out += char((accumulator << (8 - held)) & 0xFF);
  return out;
}

TEST_F(TFunctionTest, ExponentialFunctions) {
  const struct {
    const char* Dict;
    double In;
    std::vector<double> Out;
  } cases[] = {
      {"<< /FunctionType 2 /Domain [0 1] /N 1 >>", 0.25, {0.25}},
      {"<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>", 0.25, {0.75, 0, 0.25}},
      {"<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 2 >>", 0.5, {0.25}},
      {"<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 0.5 >>", 0.25, {0.5}},
      // Inputs are clipped to the domain, outputs to the range.
      {"<< /FunctionType 2 /Domain [0 1] /N 1 >>", 3, {1}},
      {"<< /FunctionType 2 /Domain [0 1] /N 1 >>", -3, {0}},
      {"<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [2] /N 1 /Range [0 1.5] >>", 1, {1.5}},
      // x^N undefined at 0 for a negative N: C0.
      {"<< /FunctionType 2 /Domain [0 1] /C0 [0.2] /C1 [1] /N -1 >>", 0, {0.2}},
  };
  for (const auto& c : cases) {
    auto function = Load(Dict(c.Dict));
    ASSERT_TRUE(function) << c.Dict;
    EXPECT_EQ(function->Inputs(), 1);
    ExpectValues(Run(*function, {c.In}), c.Out, c.Dict);
  }
  const char* refused[] = {
      "<< /FunctionType 2 /N 1 >>",                                  // no domain
      "<< /FunctionType 2 /Domain [1 0] /N 1 >>",                    // reversed domain
      "<< /FunctionType 2 /Domain [0 1] >>",                         // no exponent
      "<< /FunctionType 2 /Domain [0 1] /C0 [0 0] /C1 [1] /N 1 >>",  // sizes differ
      "<< /FunctionType 2 /Domain [0 1 0 1] /N 1 >>",                // two inputs
      "<< /FunctionType 7 /Domain [0 1] /N 1 >>",
      "<< /Domain [0 1] /N 1 >>",
  };
  for (const char* text : refused) EXPECT_FALSE(Load(Dict(text))) << text;
}

TEST_F(TFunctionTest, SampledTablesAtEveryDepth) {
  // Three samples 0, max/2 (rounded down) and max at each depth; the middle input lands
  // on the middle sample, a quarter halfway between the first two.
  for (int bits : {1, 2, 4, 8, 12, 16, 24, 32}) {
    const uint64_t max = (uint64_t(1) << bits) - 1;
    const std::vector<uint32_t> samples = {0, uint32_t(max / 2), uint32_t(max)};
    TPDFStream* stream =
        Stream("<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [3] /BitsPerSample " +
                   std::to_string(bits) + " >>",
               PackBits(samples, bits));
    auto function = Load(stream);
    ASSERT_TRUE(function) << bits;
    const double middle = double(max / 2) / double(max);
    ExpectValues(Run(*function, {0}), {0}, "bits " + std::to_string(bits));
    ExpectValues(Run(*function, {0.5}), {middle}, "bits " + std::to_string(bits));
    ExpectValues(Run(*function, {0.25}), {middle / 2}, "bits " + std::to_string(bits));
    ExpectValues(Run(*function, {1}), {1}, "bits " + std::to_string(bits));
  }
}

TEST_F(TFunctionTest, SampledEncodeDecodeAndInterpolation) {
  // Two inputs, two outputs, 2 x 2 table; the first input varies fastest.
  // (x0, x1): (0,0) -> 0 255, (1,0) -> 255 0, (0,1) -> 0 0, (1,1) -> 255 255.
  const std::string table(
      "\x00\xFF"
      "\xFF\x00"
      "\x00\x00"
      "\xFF\xFF",
      8);
  auto bilinear =
      Load(Stream("<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1] /Size [2 2] "
                  "/BitsPerSample 8 >>",
                  table));
  ASSERT_TRUE(bilinear);
  EXPECT_EQ(bilinear->Inputs(), 2);
  EXPECT_EQ(bilinear->Outputs(), 2);
  const struct {
    std::vector<double> In, Out;
  } cases[] = {
      {{0, 0}, {0, 1}},           {{1, 0}, {1, 0}},          {{0, 1}, {0, 0}},
      {{1, 1}, {1, 1}},           {{0.5, 0.5}, {0.5, 0.5}},  {{0.25, 0}, {0.25, 0.75}},
      {{0.25, 0.5}, {0.25, 0.5}}, {{0.5, 0.25}, {0.5, 0.5}}, {{2, -1}, {1, 0}},
  };
  for (const auto& c : cases) ExpectValues(Run(*bilinear, c.In), c.Out, "bilinear");

  // Encode reversed, Decode onto [10 20], the result clipped to the range [0 15].
  auto mapped =
      Load(Stream("<< /FunctionType 0 /Domain [0 1] /Range [0 15] /Size [2] /BitsPerSample 8 "
                  "/Encode [1 0] /Decode [10 20] >>",
                  std::string("\x00\xFF", 2)));
  ASSERT_TRUE(mapped);
  ExpectValues(Run(*mapped, {0}), {15}, "encode reversed at 0");
  ExpectValues(Run(*mapped, {1}), {10}, "encode reversed at 1");
  ExpectValues(Run(*mapped, {0.75}), {12.5}, "encode reversed at 0.75");

  // A size of 1 holds the only sample whatever the input.
  auto single = Load(Stream(
      "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [1] /BitsPerSample 8 >>", "\x80"));
  ASSERT_TRUE(single);
  ExpectValues(Run(*single, {0.7}), {128.0 / 255}, "size 1");
}

TEST_F(TFunctionTest, SampledTablesRefusedOrShort) {
  // Data shorter than the table: the missing samples read as 0.
  auto shortData =
      Load(Stream("<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [4] /BitsPerSample 8 >>",
                  std::string("\xFF\xFF", 2)));
  ASSERT_TRUE(shortData);
  ExpectValues(Run(*shortData, {1.0 / 3}), {1}, "present");
  ExpectValues(Run(*shortData, {1}), {0}, "missing");

  const char* refused[] = {
      // 2^40 samples claimed: refused from the sizes alone, nothing allocated.
      "<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [1048576 1048576] /BitsPerSample 8 "
      ">>",
      "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [1099511627776] /BitsPerSample 8 >>",
      // Within a count but not with its outputs.
      "<< /FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1] /Size [1048576] "
      "/BitsPerSample 8 >>",
      "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [0] /BitsPerSample 8 >>",
      "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2.5] /BitsPerSample 8 >>",
      "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 3 >>",
      "<< /FunctionType 0 /Domain [0 1] /Size [2] /BitsPerSample 8 >>",  // no range
      "<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2] /BitsPerSample 8 >>",  // a size
                                                                                          // missing
      // More inputs than the interpolation takes.
      ("<< /FunctionType 0 /Domain [0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1] /Range [0 "
       "1] "
       "/Size [1 1 1 1 1 1 1 1 1 1 1 1 1] /BitsPerSample 8 >>"),
  };
  for (const char* text : refused)
    EXPECT_FALSE(Load(Stream(text, std::string(16, '\x7F')))) << text;
  // A sampled function needs its stream.
  EXPECT_FALSE(
      Load(Dict("<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 >>")));

  // Twelve inputs, each between two entries: 4096 corners, all weighted.
  std::string domain, size;
  for (int i = 0; i < 12; ++i) {
    domain += "0 1 ";
    size += "2 ";
  }
  auto wide = Load(Stream("<< /FunctionType 0 /Domain [" + domain + "] /Range [0 1] /Size [" +
                              size + "] /BitsPerSample 8 >>",
                          std::string(4096, '\xFF')));
  ASSERT_TRUE(wide);
  ExpectValues(Run(*wide, std::vector<double>(12, 0.5)), {1}, "twelve inputs");
}

TEST_F(TFunctionTest, StitchingFunctions) {
  TPDFDictionary* dict = Dict(
      "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 1 0] /Functions ["
      "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> "
      "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [0.5] /N 1 >> ] >>");
  auto function = Load(dict);
  ASSERT_TRUE(function);
  EXPECT_EQ(function->Outputs(), 1);
  const struct {
    double In, Out;
  } cases[] = {
      {0, 0}, {0.25, 0.5}, {0.4999, 0.9998}, {0.5, 0.5}, {0.75, 0.25}, {1, 0}, {7, 0}, {-1, 0},
  };
  for (const auto& c : cases) {
    std::vector<double> out = Run(*function, {c.In});
    EXPECT_NEAR(out[0], c.Out, 1e-9) << c.In;
  }
  // A first bound at the domain's start gives that point to the first function.
  auto edge =
      Load(Dict("<< /FunctionType 3 /Domain [0 1] /Bounds [0] /Encode [0 1 0 1] /Functions ["
                "<< /FunctionType 2 /Domain [0 1] /C0 [0.3] /C1 [0.3] /N 1 >> "
                "<< /FunctionType 2 /Domain [0 1] /C0 [0.6] /C1 [0.6] /N 1 >> ] >>"));
  ASSERT_TRUE(edge);
  ExpectValues(Run(*edge, {0}), {0.3}, "edge at the start");
  ExpectValues(Run(*edge, {0.1}), {0.6}, "after the edge");

  const char* refused[] = {
      "<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] /Functions [] >>",
      "<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] /Functions [ 5 ] >>",
      ("<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1] /Functions ["
       "<< /FunctionType 2 /Domain [0 1] /N 1 >> << /FunctionType 2 /Domain [0 1] /N 1 >> ] >>"),
      // Parts with different output counts.
      ("<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions ["
       "<< /FunctionType 2 /Domain [0 1] /N 1 >> << /FunctionType 2 /Domain [0 1] /C0 [0 0] /C1 [1 "
       "1] /N 1 >> ] >>"),
  };
  for (const char* text : refused) EXPECT_FALSE(Load(Dict(text))) << text;
}

TEST_F(TFunctionTest, StitchingDepthAndFanOutAreBounded) {
  const std::string leaf = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>";
  auto nested = [&](int levels) {
    std::string text = leaf;
    for (int i = 0; i < levels; ++i)
      text =
          "<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] /Functions [" + text + "] >>";
    return text;
  };
  auto shallow = Load(Dict(nested(8)));
  ASSERT_TRUE(shallow);
  ExpectValues(Run(*shallow, {0.25}), {0.25}, "eight levels");
  EXPECT_FALSE(Load(Dict(nested(9))));
  EXPECT_FALSE(Load(Dict(nested(200))));

  // A function that lists itself: the depth bound ends the loop.
  TPDFDictionary* self =
      Dict("<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] /Functions [1 0 R] >>");
  Arena.FOnIndObjLookup = [self](int32_t, int32_t) -> TPDFObject* { return self; };
  EXPECT_FALSE(Load(self));

  // 64 parts each of 64 parts of one shared leaf: 4,161 functions, past the load's budget,
  // refused after a few thousand loads rather than followed out.
  TPDFDictionary* leafDict = Dict(leaf);
  auto fan = [&](TPDFObject* part) {
    TPDFDictionary* dict = Dict("<< /FunctionType 3 /Domain [0 1] >>");
    TPDFArray* functions = Arena.NewArray();
    std::string bounds, encode;
    for (int i = 0; i < 64; ++i) {
      functions->Add(part);
      if (i > 0) bounds += std::to_string(i / 64.0) + " ";
      encode += "0 1 ";
    }
    dict->Add("Functions", functions);
    dict->Add("Bounds", Arena.Decode("[" + bounds + "]"));
    dict->Add("Encode", Arena.Decode("[" + encode + "]"));
    return dict;
  };
  TPDFDictionary* middle = fan(leafDict);
  auto sixtyFour = Load(middle);
  ASSERT_TRUE(sixtyFour);
  ExpectValues(Run(*sixtyFour, {1.0 / 128}), {0.5}, "within the first part");
  EXPECT_FALSE(Load(fan(middle)));
}

TEST_F(TFunctionTest, CalculatorPrograms) {
  const struct {
    const char* Program;
    int Inputs, Outputs;
    std::vector<double> In, Out;
  } cases[] = {
      {"{ 2 mul }", 1, 1, {0.25}, {0.5}},
      {"{ exch }", 2, 2, {0.25, 0.75}, {0.75, 0.25}},
      {"{ add 2 div }", 2, 1, {0.2, 0.6}, {0.4}},
      {"{ pop 7 3 idiv 10 div }", 1, 1, {0}, {0.2}},
      {"{ pop -7 3 mod 10 div }", 1, 1, {0}, {-0.1}},
      {"{ pop 2 10 exp 1024 div }", 1, 1, {0}, {1}},
      {"{ pop 100 log 4 div }", 1, 1, {0}, {0.5}},
      {"{ pop 1 ln }", 1, 1, {0}, {0}},
      {"{ pop 0.0625 sqrt }", 1, 1, {0}, {0.25}},
      {"{ pop 90 sin 180 cos add }", 1, 1, {0}, {0}},
      {"{ pop 1 1 atan 360 div }", 1, 1, {0}, {0.125}},
      {"{ pop 0 -1 atan 360 div }", 1, 1, {0}, {0.5}},
      {"{ pop -1.5 abs -0.25 neg }", 1, 2, {0}, {1.5, 0.25}},
      {"{ pop 1.5 ceiling 1.5 floor -1.5 round 1.5 round -1.7 truncate }",
       1,
       5,
       {0},
       {2, 1, -1, 2, -1}},
      {"{ pop 3.9 cvi 2 cvr }", 1, 2, {0}, {3, 2}},
      {"{ pop 1 3 bitshift 16 -2 bitshift }", 1, 2, {0}, {8, 4}},
      {"{ pop 12 10 and 12 10 or 12 10 xor }", 1, 3, {0}, {8, 14, 6}},
      {"{ pop true false and true false or true false xor }", 1, 3, {0}, {0, 1, 1}},
      {"{ pop 0 not true not }", 1, 2, {0}, {-1, 0}},
      {"{ pop 1 1 eq 1 2 ne 1.0 1 eq true 1 eq }", 1, 4, {0}, {1, 1, 1, 0}},
      {"{ pop 2 1 gt 1 2 ge 1 1 le 2 1 lt }", 1, 4, {0}, {1, 0, 1, 0}},
      {"{ 0.5 gt { 1 } { 0 } ifelse }", 1, 1, {0.7}, {1}},
      {"{ 0.5 gt { 1 } { 0 } ifelse }", 1, 1, {0.3}, {0}},
      {"{ dup 0.5 lt { pop 0.1 } if }", 1, 1, {0.3}, {0.1}},
      {"{ dup 0.5 lt { pop 0.1 } if }", 1, 1, {0.7}, {0.7}},
      // Branches inside branches.
      {"{ dup 0.5 gt { 0.75 gt { 3 } { 2 } ifelse } { pop 1 } ifelse 10 div }", 1, 1, {0.6}, {0.2}},
      {"{ dup 0.5 gt { 0.75 gt { 3 } { 2 } ifelse } { pop 1 } ifelse 10 div }", 1, 1, {0.9}, {0.3}},
      {"{ dup 0.5 gt { 0.75 gt { 3 } { 2 } ifelse } { pop 1 } ifelse 10 div }", 1, 1, {0.1}, {0.1}},
      {"{ 1 2 3 3 copy }", 1, 7, {0}, {0, 1, 2, 3, 1, 2, 3}},
      {"{ 1 2 3 2 index }", 1, 5, {0}, {0, 1, 2, 3, 1}},
      {"{ 1 2 3 3 1 roll }", 1, 4, {0}, {0, 3, 1, 2}},
      {"{ 1 2 3 3 -1 roll }", 1, 4, {0}, {0, 2, 3, 1}},
      {"{ 1 2 3 3 4 roll }", 1, 4, {0}, {0, 3, 1, 2}},
      // Inputs clipped to the domain, outputs to the range.
      {"{ }", 1, 1, {5}, {1}},
      {"{ 3 mul }", 1, 1, {0.5}, {1}},
      // More on the stack than the outputs: the last ones count.
      {"{ 0.1 0.2 }", 1, 2, {0.9}, {0.1, 0.2}},
      // Comments and numbers in the forms written.
      {"{ % a comment\n pop .5 -.25 +2e-1 }", 1, 3, {0}, {0.5, -0.25, 0.2}},
  };
  for (const auto& c : cases) {
    std::string domain, range;
    for (int i = 0; i < c.Inputs; ++i) domain += "0 1 ";
    for (int i = 0; i < c.Outputs; ++i) range += "-100 100 ";
    // The clipping cases use a range of [0 1].
    if (std::string(c.Program) == "{ }" || std::string(c.Program) == "{ 3 mul }") range = "0 1";
    auto function = Load(
        Stream("<< /FunctionType 4 /Domain [" + domain + "] /Range [" + range + "] >>", c.Program));
    ASSERT_TRUE(function) << c.Program;
    ExpectValues(Run(*function, c.In), c.Out, c.Program);
  }
}

TEST_F(TFunctionTest, CalculatorErrorsStopWithTheStackSoFar) {
  const struct {
    const char* Program;
    int Outputs;
    std::vector<double> Out;
  } cases[] = {
      // Too few operands: what the stack held, then 0.
      {"{ pop 0.25 add }", 2, {0.25, 0}},  {"{ pop pop 0.5 }", 1, {0}},
      {"{ 0 div 0.5 }", 1, {0}},           {"{ pop 0.5 0 div }", 2, {0.5, 0}},
      {"{ pop -1 sqrt }", 1, {-1}},        {"{ pop 0 ln }", 1, {0}},
      {"{ pop 1.5 2 idiv }", 2, {1.5, 2}}, {"{ pop 1 0 mod }", 2, {1, 0}},
      {"{ pop 0 0 atan }", 2, {0, 0}},     {"{ pop 1 { 2 } if }", 1, {1}},
      {"{ pop 1 true add }", 2, {1, 1}},   {"{ pop 3e9 cvi }", 1, {100}},
      {"{ pop 1 5 index }", 1, {5}},       {"{ pop 1 2 3 roll }", 3, {1, 2, 3}},
  };
  // The operand stack holds 100 entries: the input, 98 ones and a 2 fill it, so the 3
  // stops the program; 99 dups fill it from the input, the 100th stops it; a copy that
  // would pass the bound stops it too, its operand left on the stack.
  std::string fill = "{ ", dups = "{ ", copies = "{ ";
  for (int i = 0; i < 98; ++i) fill += "1 ";
  fill += "2 3 }";
  for (int i = 0; i < 100; ++i) dups += "dup ";
  dups += "0 }";
  for (int i = 0; i < 59; ++i) copies += "dup ";
  copies += "50 copy }";
  const struct {
    std::string Program;
    int Outputs;
    std::vector<double> Out;
  } generated[] = {{fill, 2, {1, 2}}, {dups, 2, {0.5, 0.5}}, {copies, 2, {0.5, 50}}};
  auto check = [&](const std::string& program, int outputs, const std::vector<double>& want) {
    std::string range;
    for (int i = 0; i < outputs; ++i) range += "-100 100 ";
    auto function =
        Load(Stream("<< /FunctionType 4 /Domain [-10 10] /Range [" + range + "] >>", program));
    ASSERT_TRUE(function) << program;
    ExpectValues(Run(*function, {0.5}), want, program);
  };
  for (const auto& c : cases) check(c.Program, c.Outputs, c.Out);
  for (const auto& c : generated) check(c.Program, c.Outputs, c.Out);
}

TEST_F(TFunctionTest, CalculatorProgramsRefused) {
  std::string deep = "{ ";
  std::string tail;
  for (int i = 0; i < 70; ++i) {
    deep += "true { ";
    tail += " } if";
  }
  deep += "1" + tail + " }";
  std::string huge = "{ ";
  for (int i = 0; i < 70000; ++i) huge += "pop ";
  huge += "}";
  const std::string refused[] = {
      "{ 1 2 foo }",              // unknown operator
      "{ 1 { 2 } }",              // a procedure that is no branch
      "{ true { 1 } { 2 } if }",  // ifelse's second branch given to if
      "{ 1 2 add",                // never closed
      "1 2 add",                  // no braces
      "{ 1..2 }",
      deep,  // branches nested past the bound
      huge,  // more instructions than the bound
  };
  for (const std::string& program : refused) {
    EXPECT_FALSE(Load(Stream("<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", program)))
        << program.substr(0, 40);
  }
  EXPECT_FALSE(Load(Dict("<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>")));  // no stream
  EXPECT_FALSE(Load(Stream("<< /FunctionType 4 /Domain [0 1] >>", "{ }")));      // no range

  // Sixty levels are within the bound.
  std::string sixty = "{ ";
  std::string close;
  for (int i = 0; i < 60; ++i) {
    sixty += "true { ";
    close += " } if";
  }
  sixty += "0.5" + close + " }";
  auto nested = Load(Stream("<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", sixty));
  ASSERT_TRUE(nested);
  ExpectValues(Run(*nested, {0.25}), {0.5}, "sixty levels");
}

}  // namespace
}  // namespace tessaly
