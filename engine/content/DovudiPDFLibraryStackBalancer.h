// Counts the graphics-state saves and restores of content-stream text, so that content
// which leaves states open can be closed before anything is drawn over it.
#pragma once

#include <cstdint>
#include <string_view>

namespace tessaly {

class TPDFContentStreamStackBalancer {
 public:
  // Counts the "q" and "Q" operators of `content`; operands, strings, comments, names and
  // inline image data never count. Linear in the text. Texts scanned one after another
  // count as one text (the streams of a page, in order).
  void Scan(std::string_view content);
  // Restores still needed at the end of the text (0 when every save was restored). A
  // restore with nothing saved does nothing, as viewers ignore it, so "Q q" leaves one
  // state open.
  int64_t Unclosed() const { return FOpen; }

  int64_t FSaveStateCount = 0;
  int64_t FRestoreStateCount = 0;

 private:
  int64_t FOpen = 0;
};

}  // namespace tessaly
