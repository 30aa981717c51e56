#include "CliFileSummary.h"

#include "core/DovudiPDFLibraryByteSource.h"
#include "core/DovudiPDFLibraryStreamReader.h"
#include "security/DovudiPDFLibrarySecurityHandler.h"

namespace tessaly::cli {

namespace {

std::string DescribeEncryption(TRevadIZOReader& reader) {
  TPDFDictionary* dict = reader.FindDict("Encrypt");
  if (!dict) return "not encrypted";
  TPDFSecurityHandler handler;
  handler.ReadDictionary(dict, 0);
  const TPDFEncryption& e = handler.FEncryption;
  if (e.V == 0) return "encrypted";  // in a form the engine does not read
  std::string algorithm;
  switch (e.Algorithm) {
    case eaAES256:
      algorithm = "AES-256";
      break;
    case eaAES128:
      algorithm = "AES-128";
      break;
    default:
      algorithm = "RC4 " + std::to_string(e.Length) + "-bit";
      break;
  }
  return algorithm + " (R" + std::to_string(e.R) + ")";
}

}  // namespace

FileSummary SummarizeFile(TPDFByteSource& source) {
  TRevadIZOReader reader(source);
  FileSummary summary;
  summary.Pages = reader.CountPages();
  summary.Encryption = DescribeEncryption(reader);
  return summary;
}

}  // namespace tessaly::cli
