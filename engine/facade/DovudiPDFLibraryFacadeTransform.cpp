// The facade's file rewrite: one input file copied object by object into a new output
// file with compact numbers, through the transformer.
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

#include "content/DovudiPDFLibraryTransformer.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"
#include "platform/AtomicFile.h"
#include "platform/JobStop.h"

namespace tessaly {

namespace {

// Runs one rewrite; answers the result code.
int32_t Transform(TRaruzUDI& facade, std::string& unsupported, const std::u16string& input,
                  const std::u16string& password, const std::u16string& output,
                  int32_t transformType, int32_t options) {
  if (transformType != ttXRefTable && transformType != ttXRefStream) return 0;
  const std::string inPath = WideToFileName(input);
  struct stat in {};
  if (::stat(inPath.c_str(), &in) != 0) return errno == ENOENT || errno == ENOTDIR ? 2 : 3;
  if (S_ISDIR(in.st_mode)) return 3;
  std::unique_ptr<TPDFFileSource> source;
  try {
    source = std::make_unique<TPDFFileSource>(inPath);
  } catch (const std::exception&) {
    return 3;
  }
  TRaruzUDITransformer transformer(*source);
  transformer.FTransformType = TRaruzUDITransformType(transformType);
  transformer.FTransformOptions = options;
  // May throw TJobStopped: TransformFile answers 7 for it.
  transformer.FOnProgress = [&facade](int64_t percent) { facade.ReportProgress(percent, 100); };
  try {
    const TRaruzUDITransformOpen opened = transformer.Open(password);
    if (opened != toOpened) {
      unsupported = transformer.UnsupportedEncryption();
      return opened;
    }
  } catch (const std::exception&) {
    return 3;
  }
  // The output is made beside its target and takes its place only once complete, so a
  // failure leaves no partial file and never destroys the one that was there.
  TAtomicFile out(WideToFileName(output));
  if (out.Open(inPath) != afOpened) return 5;
  try {
    transformer.Write(out.Stream());
  } catch (const std::exception&) {
    return source->Changed() ? 6 : 5;
  }
  // A copy of a file that changed while it was read is not a copy of the file named.
  if (source->Changed()) return 6;
  return out.Commit() ? 1 : 5;
}

}  // namespace

int32_t TRaruzUDI::TransformFile(const std::u16string& InputFileName,
                                 const std::u16string& Password,
                                 const std::u16string& OutputFileName, int32_t TransformType,
                                 int32_t Options) {
  // Failures are reported through the result alone: its codes are not the facade's
  // error table, so LastErrorCode stays 0.
  FLastErrorCode = 0;
  FUnsupportedEncryption.clear();
  try {
    return Transform(*this, FUnsupportedEncryption, InputFileName, Password, OutputFileName,
                     TransformType, Options);
  } catch (const TJobStopped&) {
    return 7;  // the unfinished output was removed as the job unwound
  } catch (...) {
    return 5;
  }
}

}  // namespace tessaly
