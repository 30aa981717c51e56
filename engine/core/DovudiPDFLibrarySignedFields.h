// Whether a document carries signatures: a save that rewrites the whole file would
// break them, while an incremental update keeps the signed bytes as they are.
#pragma once

namespace tessaly {

class TPDFDocument;

// True when the catalog's /AcroForm /Fields tree holds a signature field (/FT /Sig, on
// the field or inherited from a parent) whose value /V is a dictionary with /ByteRange,
// i.e. a field that has been signed. Kids are followed; the walk visits at most
// MaxFormFieldNodes nodes of the document's limits and each object once. Objects that
// cannot be read count as no field; nothing is thrown.
bool HasSignedField(TPDFDocument& doc);

}  // namespace tessaly
