// The document security store (/DSS in the catalog) of long-term validation: the
// certificates, CRLs and OCSP responses a verifier needs, each as a stream of its own,
// and for each signature a /VRI entry naming those that belong to it.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "platform/ValidationData.h"
#include "signing/DovudiPDFLibraryUpdateBuilder.h"

namespace tessaly {

// Adds `material` to the document's store (made when the catalog has none, else
// extended with what it lacks) and a /VRI entry for the signature whose /Contents string
// holds `contents` (its bytes as the file holds them, padding included). The update of
// `doc` then writes the store, the catalog and the new streams.
void AddToSecurityStore(TRevadIZODocument& doc, const TValidationMaterial& material,
                        std::string_view contents);

// The /Contents bytes of the signature whose byte ranges reach furthest in `source`
// (the newest), read from the file through its /ByteRange; empty when it has none.
std::string NewestSignatureContents(TRevadIZODocument& doc, TPDFByteSource& source);

// Appends to `out` (which already holds `signedFile`'s bytes) an incremental update that
// adds `material` to the store for the signature with `contents`. `password` opens an
// encrypted file, whose new streams are encrypted like its others. Answers empty, or
// why the update could not be made.
std::string AppendSecurityStoreUpdate(TPDFByteSource& signedFile, const std::u16string& password,
                                      const TPDFLimits& limits, const TValidationMaterial& material,
                                      std::string_view contents, std::ostream& out);

}  // namespace tessaly
