#include "platform/SaslPrep.h"

#include <stringprep.h>

#include <cstdlib>
#include <memory>

namespace tessaly {

namespace {

// stringprep_profile hands back memory of its own, released with free().
struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

}  // namespace

std::optional<std::string> SaslPrep(std::string_view utf8) {
  // The library reads a NUL-terminated string: an embedded NUL is a control
  // character, which the profile prohibits anyway.
  if (utf8.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string input(utf8);
  char* raw = nullptr;
  const int rc = stringprep_profile(input.c_str(), &raw, "SASLprep", Stringprep_profile_flags(0));
  std::unique_ptr<char, FreeDeleter> out(raw);
  if (rc != STRINGPREP_OK || !out) return std::nullopt;
  return std::string(out.get());
}

}  // namespace tessaly
