// The facade's direct file encryption and decryption: one input file copied object by
// object into a new output file through the streaming reader and writer.
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "core/DovudiPDFLibraryStreamReader.h"
#include "core/DovudiPDFLibraryStreamWriter.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"
#include "platform/AtomicFile.h"
#include "platform/JobStop.h"
#include "security/DovudiPDFLibraryEncryptKeys.h"
#include "security/DovudiPDFLibraryFileCrypt.h"

namespace tessaly {

namespace {

// One copy from an input file to an output file. The output replaces an existing file
// only once it is complete, so a failed call never leaves a file that looks finished
// and never destroys the one that was there.
class FileCopy {
 public:
  FileCopy(TRaruzUDI& facade, const std::u16string& input, const std::u16string& output)
      : FFacade(facade), FInPath(WideToFileName(input)), FOutput(WideToFileName(output)) {}

  // Opens the input and prepares the output; answers 0 or the code.
  int32_t Open() {
    struct stat in {};
    if (::stat(FInPath.c_str(), &in) != 0 || S_ISDIR(in.st_mode)) return 401;
    try {
      FInput = std::make_unique<TPDFFileSource>(FInPath);
    } catch (const std::exception&) {
      return 401;
    }
    switch (FOutput.Open(FInPath)) {
      case afOpened:
        return 0;
      case afNotReplaceable:
        return 402;
      case afCannotCreate:
        return 403;
    }
    return 403;
  }

  // Puts the finished file in place: 0, 410 when the input changed while it was read
  // (the copy would not be of the file named), 403 when the output could not be
  // written completely.
  int32_t Close() {
    if (FInput->Changed()) return 410;
    return FOutput.Commit() ? 0 : 403;
  }
  // `code` for a copy that failed part-way, unless the cause was the input changing.
  int32_t Failed(int32_t code) const { return FInput && FInput->Changed() ? 410 : code; }

  // Reports the percent done; throws TJobStopped when the caller asks to stop.
  void Progress(int64_t percent) { FFacade.ReportProgress(percent, 100); }

  TPDFByteSource& Input() { return *FInput; }
  std::ostream& Out() { return FOutput.Stream(); }

 private:
  TRaruzUDI& FFacade;
  std::string FInPath;
  TAtomicFile FOutput;
  std::unique_ptr<TPDFFileSource> FInput;
};

// Reads the input's structure; answers 401 when it cannot be read at all, 409
// when no header or no usable structure can be found, 0 on success.
int32_t OpenReader(FileCopy& copy, std::unique_ptr<TRevadIZOReader>& reader) {
  try {
    reader = std::make_unique<TRevadIZOReader>(copy.Input());
  } catch (const std::exception&) {
    return 401;
  }
  return reader->FErrorCode != ecNone ? 409 : 0;
}

// Writes the input's objects through `convert` in number order: every number from 1
// to the highest, unresolvable ones as "null", so the copy keeps the input's numbering
// and leaves no gap. A table that names numbers far beyond the objects it holds is
// copied with only the numbers it names, so a file naming one huge number does not
// become a huge file. The object numbered `dropped` (the input's encryption dictionary,
// which no longer applies) is written as "null". The scratch store is emptied as it goes, so only
// one object is held at a time. Answers false when the catalog did not come out as a dictionary: a
// copy without its catalog has lost the document, however many objects it holds.
bool CopyObjects(FileCopy& copy, TRevadIZOReader& reader, TRevadIZOWriter& writer, int32_t dropped,
                 const std::function<void(TPDFObject&, int32_t, int32_t)>& convert) {
  const std::vector<TPDFXRefEntry>& entries = reader.Entries();
  const TPDFIndRef* rootRef = reader.FindDictRef("Root");
  const int32_t rootNum = rootRef ? rootRef->ObjNum : -1;
  // A catalog held directly in the trailer travels with it.
  bool rootWritten = !rootRef && reader.FindDict("Root") != nullptr;
  const int32_t highest = reader.GetObjectCount();
  const bool dense = int64_t(highest) < int64_t(entries.size()) * 2 + 4096;
  TPDFStructure scratch;
  auto copyOne = [&](int32_t n) {
    TPDFObject* obj = n == dropped ? nullptr : reader.GetObject(n, &scratch);
    if (!obj) {
      writer.AddObjectText(n, 0, "null");
    } else {
      if (n == rootNum && obj->IsDictionary()) rootWritten = true;
      int32_t gen = reader.GetGenNum(n);
      convert(*obj, n, gen);
      writer.AddObject(n, gen, *obj);
      if (obj->IsStream()) reader.RecycleBuffer(std::move(static_cast<TPDFStream*>(obj)->FStream));
      scratch.PurgeTree(obj);
    }
    if (scratch.GetObjectCount() > 100) scratch.Clear();
  };
  if (dense) {
    for (int32_t n = 1; n <= highest; ++n) {
      copy.Progress(int64_t(n) * 100 / highest);
      copyOne(n);
    }
  } else {
    size_t done = 0;
    for (const TPDFXRefEntry& e : entries) {
      ++done;
      if (e.Type == 'f' || e.ObjNum <= 0) continue;
      copy.Progress(int64_t(done * 100 / entries.size()));
      copyOne(e.ObjNum);
    }
  }
  copy.Progress(100);
  return rootWritten;
}

// The answer of a job stopped at the caller's request (FOnCancelRequested).
constexpr int32_t kStoppedByCaller = 411;

// Runs a file job and turns how it ended into the facade's code: its own answer, 411 when
// the caller asked it to stop, 403 for anything else thrown.
int32_t FinishFileJob(const std::function<int32_t()>& run) {
  try {
    return run();
  } catch (const TJobStopped&) {
    return kStoppedByCaller;
  } catch (...) {
    return 403;
  }
}

const char* const kStrengthVersions[5] = {"1.4", "1.4", "1.6", "1.7", "1.7"};
const TPDFEncryptionStrength kStrengths[5] = {esStd, es128Bit, esAES128Bit, esAES256Bit,
                                              esAES256BitAcroX};

// The output's header version: never lower than the input's header, its catalog's
// Version, or what the encryption needs.
std::string OutputVersion(TRevadIZOReader& reader, std::string_view needed) {
  std::string best(needed);
  auto consider = [&](std::string_view candidate) {
    if (PDFVersionRank(candidate) > PDFVersionRank(best)) best = std::string(candidate);
  };
  consider(reader.FVersion);
  if (TPDFDictionary* root = reader.FindDict("Root")) {
    TPDFObject* version = root->FindValueByKeyName("Version", true);
    if (version && version->IsName()) consider(static_cast<TPDFName*>(version)->FValue);
  }
  return best;
}

// The object number of the input's encryption dictionary; 0 when it is held in the trailer.
int32_t EncryptionDictNumber(TRevadIZOReader& reader) {
  const TPDFIndRef* ref = reader.FindDictRef("Encrypt");
  return ref ? ref->ObjNum : 0;
}

// Encrypts a file, decrypting it first as it is read when `inputPassword` is given.
// Answers 0 or the error code.
int32_t ProtectFile(TRaruzUDI& facade, std::string& unsupported, const std::u16string& input,
                    const std::u16string& output, const std::u16string* inputPassword,
                    const std::u16string& owner, const std::u16string& user, int32_t strength,
                    int32_t permissions) {
  if (strength < 0 || strength > 4) return 407;
  if (!PermissionCheckByteValid(permissions)) return 408;
  const bool aes256 = strength == 3 || strength == 4;
  const std::optional<std::string> ownerBytes = PasswordBytesOrNone(owner, aes256);
  const std::optional<std::string> userBytes = PasswordBytesOrNone(user, aes256);
  if (!ownerBytes || !userBytes) return 105;
  const uint8_t perm = uint8_t(permissions & 15);
  const uint8_t extraPerm = uint8_t((permissions >> 4) & 15);

  FileCopy copy(facade, input, output);
  if (int32_t code = copy.Open()) return code;
  std::unique_ptr<TRevadIZOReader> reader;
  if (int32_t code = OpenReader(copy, reader)) return code;
  TRevadIZOInfo info(*reader, inputPassword ? *inputPassword : std::u16string());
  if (info.Encrypted() == peUnknownEncryption) {
    unsupported = info.Handler().UnsupportedMethod();
    return 401;
  }
  int32_t dropped = 0;
  if (!inputPassword) {
    if (info.Encrypted() != peDecrypted) return 406;
  } else {
    if (info.Encrypted() != peEncrypted) return 405;
    if (!info.CheckPassword(*inputPassword)) return 404;
    info.SetPassword(*inputPassword);
    dropped = EncryptionDictNumber(*reader);
  }
  // A copy of a document whose pages cannot be found holds no document at all.
  if (reader->LostItsPages()) return 412;
  try {
    reader->FixTrailer();
    reader->FTrailerDict->DeleteEntryByKeyName("Prev");
    const int32_t newObjNum = reader->GetObjectCount() + 1;
    TPDFDictionary* encryptDict =
        info.Encrypt(*ownerBytes, *userBytes, kStrengths[strength], perm, extraPerm, newObjNum);
    TRevadIZOWriter writer(copy.Out());
    writer.New(OutputVersion(*reader, kStrengthVersions[strength]));
    if (!CopyObjects(copy, *reader, writer, dropped, [&](TPDFObject& obj, int32_t n, int32_t gen) {
          // Objects from object streams were decrypted with their stream.
          if (inputPassword && !reader->IsCompact(n)) info.DecryptObject(obj, n, gen);
          info.CryptObject(obj, n, gen);
        }))
      return copy.Failed(409);
    writer.AddObject(newObjNum, 0, *encryptDict);
    writer.AddTrailer(*reader->FTrailerDict, 0, false, -1);
  } catch (const std::exception&) {
    return copy.Failed(403);
  }
  // A copy cut short is dropped (by the FileCopy) rather than reported as done.
  return copy.Close();
}

}  // namespace

int32_t TRaruzUDI::EncryptFile(const std::u16string& InputFileName,
                               const std::u16string& OutputFileName, const std::u16string& Owner,
                               const std::u16string& User, int32_t Strength, int32_t Permissions) {
  FLastErrorCode = 0;
  FUnsupportedEncryption.clear();
  FLastErrorCode = FinishFileJob([&] {
    return ProtectFile(*this, FUnsupportedEncryption, InputFileName, OutputFileName, nullptr, Owner,
                       User, Strength, Permissions);
  });
  return FLastErrorCode == 0 ? 1 : 0;
}

int32_t TRaruzUDI::ReEncryptFile(const std::u16string& InputFileName,
                                 const std::u16string& OutputFileName,
                                 const std::u16string& InputPassword, const std::u16string& Owner,
                                 const std::u16string& User, int32_t Strength,
                                 int32_t Permissions) {
  FLastErrorCode = 0;
  FUnsupportedEncryption.clear();
  FLastErrorCode = FinishFileJob([&] {
    return ProtectFile(*this, FUnsupportedEncryption, InputFileName, OutputFileName, &InputPassword,
                       Owner, User, Strength, Permissions);
  });
  return FLastErrorCode == 0 ? 1 : 0;
}

int32_t TRaruzUDI::DecryptFile(const std::u16string& InputFileName,
                               const std::u16string& OutputFileName,
                               const std::u16string& Password) {
  FLastErrorCode = 0;
  FUnsupportedEncryption.clear();
  auto run = [&]() -> int32_t {
    FileCopy copy(*this, InputFileName, OutputFileName);
    if (int32_t code = copy.Open()) return code;
    std::unique_ptr<TRevadIZOReader> reader;
    if (int32_t code = OpenReader(copy, reader)) return code;
    TRevadIZOInfo info(*reader, Password);
    if (info.Encrypted() == peUnknownEncryption) {
      FUnsupportedEncryption = info.Handler().UnsupportedMethod();
      return 401;
    }
    if (info.Encrypted() != peEncrypted) return 405;
    if (!info.CheckPassword(Password)) return 404;
    info.SetPassword(Password);
    if (reader->LostItsPages()) return 412;
    try {
      const int32_t dropped = EncryptionDictNumber(*reader);
      reader->FixTrailer();
      reader->FTrailerDict->DeleteEntryByKeyName("Encrypt");
      TRevadIZOWriter writer(copy.Out());
      writer.New(OutputVersion(*reader, "1.4"));
      if (!CopyObjects(copy, *reader, writer, dropped,
                       [&](TPDFObject& obj, int32_t n, int32_t gen) {
                         // Objects from object streams were decrypted with their stream.
                         if (!reader->IsCompact(n)) info.DecryptObject(obj, n, gen);
                       }))
        return copy.Failed(409);
      writer.AddTrailer(*reader->FTrailerDict, 0, false, -1);
    } catch (const std::exception&) {
      return copy.Failed(403);
    }
    return copy.Close();
  };
  FLastErrorCode = FinishFileJob(run);
  return FLastErrorCode == 0 ? 1 : 0;
}

int32_t TRaruzUDI::CopyFileUnchanged(const std::u16string& InputFileName,
                                     const std::u16string& OutputFileName) {
  FLastErrorCode = 0;
  auto run = [&]() -> int32_t {
    FileCopy copy(*this, InputFileName, OutputFileName);
    if (int32_t code = copy.Open()) return code;
    try {
      constexpr int64_t kPiece = int64_t(1) << 20;
      const int64_t size = copy.Input().Size();
      for (int64_t at = 0; at < size; at += kPiece) {
        const size_t want = size_t(std::min(kPiece, size - at));
        const std::string_view piece = copy.Input().Read(at, want);
        if (piece.size() != want) return copy.Failed(403);
        copy.Out().write(piece.data(), std::streamsize(piece.size()));
        copy.Progress((at + int64_t(want)) * 100 / size);
      }
    } catch (const std::exception&) {
      return copy.Failed(403);
    }
    return copy.Close();
  };
  FLastErrorCode = FinishFileJob(run);
  return FLastErrorCode == 0 ? 1 : 0;
}

}  // namespace tessaly
