// The streaming reader of direct encryption: any bytes read object by object
// through their cross-reference data, with the password check, then every
// object fetched and decrypted the way DecryptFile does it.
#include <cstdint>
#include <string>

#include "core/DovudiPDFLibraryStreamReader.h"
#include "core/DovudiPDFLibraryStreamWriter.h"
#include "core/DovudiPDFLibraryStructure.h"
#include "security/DovudiPDFLibraryFileCrypt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tessaly::TPDFMemorySource input(bytes);
  tessaly::TPDFLimits limits;
  limits.MaxDecodedStreamSize = 64 << 20;
  tessaly::TRevadIZOReader reader(input, limits);
  if (reader.FErrorCode != tessaly::ecNone) return 0;
  try {
    tessaly::TRevadIZOInfo info(reader, u"user");
    bool decrypt = info.Encrypted() == tessaly::peEncrypted && info.CheckPassword(u"user");
    for (const tessaly::TPDFXRefEntry& e : reader.Entries()) {
      const int32_t n = e.ObjNum;
      if (e.Type == 'f' || n <= 0) continue;
      tessaly::TPDFStructure store(limits);
      tessaly::TPDFObject* obj = reader.GetObject(n, &store);
      if (obj && decrypt) info.DecryptObject(*obj, n, reader.GetGenNum(n));
    }
    reader.FixTrailer();
  } catch (const std::exception&) {
    // Refusals of unusable encryption dictionaries are exceptions by design.
  }
  return 0;
}
