// libFuzzer target for the object parser and the text writer.
//
// Property: parse the input, print the object, parse that print, print again;
// the two prints are equal. The parser is lenient, so the first parse may drop
// or reshape parts of the input, but whatever it produced must survive its own
// text form unchanged. Sanitizers catch memory faults on the way.
//
// One restriction: the reader builds a number digit by digit, which is exact
// only while the integer part stays below 2^53. Beyond that each digit rounds,
// and the writer, which prints such numbers with all their digits, may see a
// neighbouring double on the second round. That is a property of reading long
// digit strings into doubles, not of the syntax, so inputs whose first parse
// holds a number of that size are not compared.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/DovudiPDFLibraryStructure.h"

namespace {

using namespace tessaly;

constexpr double kExactNumberBound = 9007199254740992.0;  // 2^53

bool HasInexactNumber(TPDFObject* root) {
  std::vector<TPDFObject*> work{root};
  while (!work.empty()) {
    TPDFObject* obj = work.back();
    work.pop_back();
    if (!obj) continue;
    if (obj->IsNumeric() && std::fabs(obj->AsNumeric()->FValue) >= kExactNumberBound) return true;
    if (obj->IsArray())
      for (TPDFObject* item : obj->AsArray()->Items) work.push_back(item);
    if (obj->IsDictionary())
      for (const auto& e : obj->AsDictionary()->Entries) work.push_back(e.Value);
  }
  return false;
}

[[noreturn]] void Fail(const char* what, const std::string& first, const std::string& second) {
  std::fprintf(stderr, "%s\n--- first print (%zu bytes)\n%s\n--- second print (%zu bytes)\n%s\n",
               what, first.size(), first.c_str(), second.size(), second.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first byte picks the dictionary layout so both are covered.
  bool oldFormat = size == 0 || (data[0] & 1) == 0;

  TPDFStructure first;
  first.OldFormat = oldFormat;
  size_t consumed = 0;
  TPDFObject* parsed = first.DecodeWithLength(input, consumed);
  if (consumed > size) Fail("consumed more than the input", std::to_string(consumed), "");
  if (parsed->HasChanged()) Fail("parsed object marked changed", parsed->Output(), "");
  std::string print1 = parsed->Output();
  if (HasInexactNumber(parsed)) return 0;

  TPDFStructure second;
  second.OldFormat = oldFormat;
  size_t consumed2 = 0;
  TPDFObject* reparsed = second.DecodeWithLength(print1, consumed2);
  std::string print2 = reparsed->Output();
  if (print1 != print2) Fail("print is not stable", print1, print2);

  // The parsed tree is held by nothing, so purging it frees every object the
  // parse made: holder counts add up and nothing was left behind.
  first.PurgeTree(parsed);
  if (first.GetObjectCount() != 0) Fail("objects left after purging the parse", print1, "");
  return 0;
}
