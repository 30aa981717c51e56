// The engine work of the protect page, done on the engine runner's thread with a
// facade of its own: encrypting a file, and decrypting a protected source into a copy.
#pragma once

#include <QString>
#include <array>
#include <cstdint>

#include "engine/JobProgress.h"

namespace tessaly::app {

// What the protect action asks the engine for. The passwords are held only for the
// job's length and never written anywhere but into the output's encryption.
struct EncryptRequest {
  QString Source;
  QString Output;
  QString Owner;
  QString User;
  int32_t Strength = 3;  // the engine's number: 1 RC4-128, 2 AES-128, 3 AES-256 r5, 4 AES-256 r6
  // CanPrint, CanCopy, CanChange, CanAddNotes, CanFillFields, CanCopyAccess, CanAssemble,
  // CanPrintFull: 1 granted, 0 not.
  std::array<int32_t, 8> Permissions{};
  // Told how far the file job is, in percent, and asked whether to stop (none: the job
  // runs to its end unobserved).
  JobProgress* Progress = nullptr;
};

// The engine's answer for a file job stopped at the user's request: nothing was written.
constexpr int32_t kJobCancelled = 411;

// EncodePermissions, then EncryptFile. Answers 0 on success, else the engine's code
// (kJobCancelled when `request.Progress` asked to stop).
int32_t EncryptWithEngine(const EncryptRequest& request);

// DecryptFile of `source` into `copy` with `password`, reporting to and stopping at
// `progress` (when given) as EncryptWithEngine. Answers 0 on success, else the engine's
// code.
int32_t DecryptWithEngine(const QString& source, const QString& copy, const QString& password,
                          JobProgress* progress = nullptr);

}  // namespace tessaly::app
