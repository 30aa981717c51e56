// What opening a signing source or a certificate file came to; the sign process turns
// these into its own result codes.
#pragma once

namespace tessaly {

enum TRaruzUDISignerResult {
  srOkay = 0,
  srFileNotFound = 1,
  srCannotRead = 2,
  srWrongPassword = 3,
  srBadFormat = 4,
  srNoPrivateKey = 5,
};

}  // namespace tessaly
