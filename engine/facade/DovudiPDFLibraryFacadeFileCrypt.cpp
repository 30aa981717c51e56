// The facade's direct file encryption and decryption: one input file copied object by
// object into a new output file through the streaming reader and writer.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>

#include "facade/DovudiPDFLibrary1112.h"
#include "core/DovudiPDFLibraryText.h"
#include "security/DovudiPDFLibraryEncryptKeys.h"
#include "core/DovudiPDFLibraryStreamReader.h"
#include "core/DovudiPDFLibraryStreamWriter.h"
#include "security/DovudiPDFLibraryFileCrypt.h"

namespace tessaly {

namespace {

constexpr size_t kOutputBuffer = 1 << 20;

// One copy from an input file to an output file. The output is removed again whenever
// the copy does not complete, so a failed call never leaves a file that looks finished.
class FileCopy {
 public:
  FileCopy(TRaruzUDI& facade, const std::u16string& input, const std::u16string& output)
      : FFacade(facade), FInPath(WideToUTF8(input)), FOutPath(WideToUTF8(output)), FBuffer(kOutputBuffer) {}

  ~FileCopy() {
    if (FCreated && !FDone) {
      FOut.close();
      ::unlink(FOutPath.c_str());
    }
  }

  // Opens the input, clears the way for the output and creates it; answers 0 or the code.
  int32_t Open() {
    try {
      FInput = std::make_unique<TPDFFileSource>(FInPath);
    } catch (const std::exception&) {
      return 401;
    }
    struct stat in {}, out {};
    if (::stat(FInPath.c_str(), &in) != 0) return 401;
    if (::lstat(FOutPath.c_str(), &out) == 0) {
      // Never delete the input through another name, nor a file the user may not write.
      bool sameFile = ::stat(FOutPath.c_str(), &out) == 0 && out.st_dev == in.st_dev && out.st_ino == in.st_ino;
      // A file without write permission counts as read-only even for a superuser.
      bool readOnly = ::access(FOutPath.c_str(), W_OK) != 0 || (out.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
      if (sameFile || readOnly || ::unlink(FOutPath.c_str()) != 0) return 402;
    }
    FOut.rdbuf()->pubsetbuf(FBuffer.data(), std::streamsize(FBuffer.size()));
    FOut.open(FOutPath, std::ios::binary | std::ios::trunc);
    if (!FOut.is_open()) return 403;
    FCreated = true;
    return 0;
  }

  // Finishes the file; false when it could not be written completely.
  bool Close() {
    FOut.close();
    if (FOut.fail()) return false;
    FDone = true;
    return true;
  }

  void Progress(int64_t percent) {
    if (FFacade.FOnProgress) FFacade.FOnProgress(percent, 100);
  }

  TPDFByteSource& Input() { return *FInput; }
  std::ofstream& Out() { return FOut; }

 private:
  TRaruzUDI& FFacade;
  std::string FInPath, FOutPath;
  std::vector<char> FBuffer;
  std::unique_ptr<TPDFFileSource> FInput;
  std::ofstream FOut;
  bool FCreated = false;
  bool FDone = false;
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
// become a huge file. The scratch store is emptied as it goes, so only one object is
// held at a time. Answers false when the catalog did not come out as a dictionary:
// a copy without its catalog has lost the document, however many objects it holds.
bool CopyObjects(FileCopy& copy, TRevadIZOReader& reader, TRevadIZOWriter& writer,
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
    TPDFObject* obj = reader.GetObject(n, &scratch);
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

const char* const kHeaderVersions[5] = {"1.4", "1.4", "1.6", "1.7", "1.7"};
const TPDFEncryptionStrength kStrengths[5] = {esStd, es128Bit, esAES128Bit, esAES256Bit, esAES256BitAcroX};

}  // namespace

int32_t TRaruzUDI::EncryptFile(const std::u16string& InputFileName, const std::u16string& OutputFileName,
                               const std::u16string& Owner, const std::u16string& User, int32_t Strength,
                               int32_t Permissions) {
  try {
    FLastErrorCode = 0;
    bool aes256 = Strength == 3 || Strength == 4;
    std::string owner = PasswordBytes(Owner, aes256);
    std::string user = PasswordBytes(User, aes256);
    if (Strength < 0 || Strength > 4) {
      FLastErrorCode = 407;
      return 0;
    }
    if (!PermissionCheckByteValid(Permissions)) {
      FLastErrorCode = 408;
      return 0;
    }
    uint8_t perm = uint8_t(Permissions & 15);
    uint8_t extraPerm = uint8_t((Permissions >> 4) & 15);

    FileCopy copy(*this, InputFileName, OutputFileName);
    if (int32_t code = copy.Open()) {
      FLastErrorCode = code;
      return 0;
    }
    std::unique_ptr<TRevadIZOReader> reader;
    if (int32_t code = OpenReader(copy, reader)) {
      FLastErrorCode = code;
      return 0;
    }
    TRevadIZOInfo info(*reader, u"");
    if (info.Encrypted() != peDecrypted) {
      FLastErrorCode = 406;
      return 0;
    }
    try {
      reader->FixTrailer();
      reader->FTrailerDict->DeleteEntryByKeyName("Prev");
      int32_t newObjNum = reader->GetObjectCount() + 1;
      TPDFDictionary* encryptDict = info.Encrypt(owner, user, kStrengths[Strength], perm, extraPerm, newObjNum);
      TRevadIZOWriter writer(copy.Out());
      writer.New(kHeaderVersions[Strength]);
      if (!CopyObjects(copy, *reader, writer,
                       [&](TPDFObject& obj, int32_t n, int32_t gen) { info.CryptObject(obj, n, gen); })) {
        FLastErrorCode = 409;
        return 0;
      }
      writer.AddObject(newObjNum, 0, *encryptDict);
      writer.AddTrailer(*reader->FTrailerDict, 0, false, -1);
      if (!copy.Close()) throw std::runtime_error("write error");
    } catch (const std::exception&) {
      // A copy cut short is removed (by the FileCopy) rather than reported as done.
      FLastErrorCode = 403;
      return 0;
    }
    return 1;
  } catch (...) {
    FLastErrorCode = 403;
    return 0;
  }
}

int32_t TRaruzUDI::DecryptFile(const std::u16string& InputFileName, const std::u16string& OutputFileName,
                               const std::u16string& Password) {
  try {
    FLastErrorCode = 0;
    FileCopy copy(*this, InputFileName, OutputFileName);
    if (int32_t code = copy.Open()) {
      FLastErrorCode = code;
      return 0;
    }
    std::unique_ptr<TRevadIZOReader> reader;
    if (int32_t code = OpenReader(copy, reader)) {
      FLastErrorCode = code;
      return 0;
    }
    TRevadIZOInfo info(*reader, Password);
    if (info.Encrypted() != peEncrypted) {
      FLastErrorCode = 405;
      return 0;
    }
    if (!info.CheckPassword(Password)) {
      FLastErrorCode = 404;
      return 0;
    }
    try {
      info.SetPassword(Password);
      reader->FixTrailer();
      reader->FTrailerDict->DeleteEntryByKeyName("Encrypt");
      TRevadIZOWriter writer(copy.Out());
      writer.New("1.4");
      bool rootWritten = CopyObjects(copy, *reader, writer, [&](TPDFObject& obj, int32_t n, int32_t gen) {
        // Objects from object streams were decrypted with their stream.
        if (!reader->IsCompact(n)) info.DecryptObject(obj, n, gen);
      });
      if (!rootWritten) {
        FLastErrorCode = 409;
        return 0;
      }
      writer.AddTrailer(*reader->FTrailerDict, 0, false, -1);
      if (!copy.Close()) throw std::runtime_error("write error");
    } catch (const std::exception&) {
      FLastErrorCode = 403;
      return 0;
    }
    return 1;
  } catch (...) {
    FLastErrorCode = 403;
    return 0;
  }
}

}  // namespace tessaly
