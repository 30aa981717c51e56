/*
 * Collects a document's encryption and signature state into one plain value, then writes that
 * value as terminal lines or as JSON members. ReadDocumentSecurity does all the reading, from the
 * loaded document for encryption and from the input itself for signatures; SecurityText and
 * SecurityJson see only the struct. One permission table drives both writers, so they name the
 * same rights in the same order.
 */
#include "CliDocumentSecurity.h"

#include "CliInput.h"
#include "CliSupport.h"
#include "core/DovudiPDFLibraryText.h"

namespace tessaly::cli {

namespace {

// The permission bits in the order of EncodePermissions, with the words pdfinfo-like tools use.
struct Permission {
  int32_t Bit;
  const char* Word;
};
// The eight bits add up to 255, the default of DocumentSecurity::Permissions, so that default
// allows everything listed. The words are also JSON keys: renaming one changes the output for
// whoever parses it.
constexpr Permission kPermissions[] = {
    {1, "print"},  {128, "print-high"}, {2, "copy"},        {32, "copy-for-accessibility"},
    {4, "change"}, {8, "annotate"},     {16, "fill-forms"}, {64, "assemble"},
};

std::string Bool(bool value) { return value ? "true" : "false"; }

}  // namespace

DocumentSecurity ReadDocumentSecurity(TDovudiPDFLibrary1112& pdf, const Input& input,
                                      const std::string& password) {
  DocumentSecurity s;
  s.Encrypted = pdf.EncryptionStatus() == 1;
  if (s.Encrypted) {
    const int32_t algorithm = pdf.EncryptionAlgorithm();
    s.Method = algorithm == 1 ? "RC4" : algorithm >= 2 ? "AES" : "unknown";
    s.KeyBits = pdf.EncryptionStrength();
    s.Revision = pdf.EncryptionRevision();
    s.Permissions = pdf.EncryptionPermissions();
    // 2 or more means owner and 1 means user; anything else leaves OpenedWith empty, which prints
    // as "?" in the text and null in JSON. An answer of 1 with no password given reads "empty user
    // password".
    const int32_t opened = pdf.CheckPassword(UTF8ToWide(password));
    if (opened >= 2)
      s.OpenedWith = password.empty() ? "empty owner password" : "owner password";
    else if (opened == 1)
      s.OpenedWith = password.empty() ? "empty user password" : "user password";
  }
  const std::u16string password16 = UTF8ToWide(password);
  // Standard input has no file name to open, so its bytes are passed instead; CheckOne has read
  // them by then. This runs for unencrypted files too.
  s.Signatures = input.IsStandardInput()
                     ? pdf.CheckStringSignatures(input.Bytes(), password16)
                     : pdf.CheckFileSignatures(FileNameToWide(input.Name()), password16);
  return s;
}

std::string SecurityText(const DocumentSecurity& s) {
  std::string out;
  if (!s.Encrypted) {
    out += "encryption: none\n";
  } else {
    out += "encryption: " + s.Method + " " + std::to_string(s.KeyBits) + "-bit, revision " +
           std::to_string(s.Revision) + ", opened with the " +
           (s.OpenedWith.empty() ? "?" : s.OpenedWith) + "\n";
    std::string allowed, denied;
    for (const Permission& p : kPermissions) {
      // Each right lands in just one list. Permissions 5 gives "print, change" as allowed and the
      // other six after "not:"; 255 drops the "not:" part and 0 reads "none".
      std::string& list = (s.Permissions & p.Bit) ? allowed : denied;
      list += (list.empty() ? "" : ", ") + std::string(p.Word);
    }
    out += "permissions: " + (allowed.empty() ? std::string("none") : allowed);
    out += denied.empty() ? "\n" : " (not: " + denied + ")\n";
  }
  const TPDFSignatureCheck& check = s.Signatures;
  if (check.Status != scChecked) {
    out += "signatures: not checked (the file could not be read for them)\n";
    return out;
  }
  size_t intact = 0;
  for (const TPDFSignatureReport& r : check.Signatures) intact += r.Intact() ? 1 : 0;
  // Two checked signatures with one intact read "signatures: 2 (1 intact)". When MoreSignatures is
  // set, the number counts only those checked.
  out += "signatures: " + std::to_string(check.Signatures.size());
  if (!check.Signatures.empty()) out += " (" + std::to_string(intact) + " intact)";
  out += check.MoreSignatures ? ", more left unchecked\n" : "\n";
  for (const TPDFSignatureReport& r : check.Signatures) {
    out += "  " + Printable(r.FieldName) + ": " + (r.Intact() ? "intact" : "NOT intact");
    if (!r.CoversWholeFile) out += ", a later update follows";
    if (!r.Problem.empty()) out += " (" + Printable(r.Problem) + ")";
    out += "\n";
  }
  return out;
}

std::string SecurityJson(const DocumentSecurity& s) {
  std::string out = ", \"encryption\": ";
  if (!s.Encrypted) {
    out += "null";
  } else {
    out += "{\"method\": " + JsonString(s.Method) + ", \"key_bits\": " + std::to_string(s.KeyBits) +
           ", \"revision\": " + std::to_string(s.Revision) +
           ", \"opened_with\": " + (s.OpenedWith.empty() ? "null" : JsonString(s.OpenedWith)) +
           ", \"permissions\": {";
    bool first = true;
    for (const Permission& p : kPermissions) {
      out += (first ? "\"" : ", \"") + std::string(p.Word) + "\": " + Bool(s.Permissions & p.Bit);
      first = false;
    }
    out += "}}";
  }
  out += ", \"signatures\": ";
  const TPDFSignatureCheck& check = s.Signatures;
  // null says the check was not made; an empty array says it was made and reported no signatures.
  if (check.Status != scChecked) return out + "null";
  out += "[";
  for (size_t i = 0; i < check.Signatures.size(); ++i) {
    const TPDFSignatureReport& r = check.Signatures[i];
    out += (i ? ", " : "") + std::string("{\"field\": ") + JsonString(r.FieldName) +
           ", \"intact\": " + Bool(r.Intact()) +
           ", \"covers_whole_file\": " + Bool(r.CoversWholeFile) +
           ", \"problem\": " + (r.Problem.empty() ? "null" : JsonString(r.Problem)) + "}";
  }
  return out + "]";
}

}  // namespace tessaly::cli
