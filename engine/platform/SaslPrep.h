// SASLprep (RFC 4013), the preparation AES-256 passwords of PDF files go through
// so that equivalent spellings of one password (composed or decomposed accents,
// odd spaces) give the same bytes. libidn's stringprep does the work.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// The prepared form of UTF-8 text, as UTF-8; none when the profile refuses it
// (prohibited characters such as controls, or a failed bidirectional check) or
// the text is not UTF-8. Unassigned code points are let through.
std::optional<std::string> SaslPrep(std::string_view utf8);

}  // namespace tessaly
