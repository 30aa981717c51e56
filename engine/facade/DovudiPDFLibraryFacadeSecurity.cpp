// The facade's operations on the encryption of the selected document.
//
// Codes of Encrypt: 101 strength outside 0 to 4; 102 permissions value with a
// wrong check byte; 103 the document is already encrypted; 104 encrypting failed;
// 105 a password has characters the chosen strength cannot hold (strengths 0 to 2
// take Windows-1252 only; strengths 3 and 4 refuse what SASLprep prohibits, such
// as control characters); 601 the document is in PDF/A mode.
#include <cctype>
#include <optional>

#include "core/DovudiPDFLibraryPageTree.h"
#include "facade/DovudiPDFLibrary1112.h"
#include "security/DovudiPDFLibraryEncrypt.h"

namespace tessaly {

namespace {

// The version's digits read as one number: "1.6" gives 16.
int32_t VersionNumber(std::string_view version) {
  int32_t value = 0;
  for (char c : version)
    if (std::isdigit(static_cast<unsigned char>(c))) value = value * 10 + (c - '0');
  return value;
}

// Raises the header version to `version` when the document's is lower.
void SetMinimumVersion(TPDFDocument& doc, const std::string& version) {
  if (VersionNumber(doc.FVersion) < VersionNumber(version)) doc.FVersion = version;
}

// Declares the Adobe extension level the document needs in the catalog.
void SetExtensionLevel(TPDFDocument& doc, const std::string& level) {
  TPDFDictionary* root = doc.RootDict();
  if (!root) return;
  root->Add("Extensions",
            doc.FStructure->Decode("<</ADBE<</BaseVersion/1.7/ExtensionLevel " + level + ">>>>"));
}

// Answers queries for a document that never had a security state, without attaching one.
template <class F>
auto WithSecurity(TPDFDocument& doc, F query) {
  if (TPDFSecurity* security = TPDFSecurity::Of(doc)) return query(*security);
  TPDFSecurity probe(doc);
  return query(probe);
}

}  // namespace

int32_t TRaruzUDI::EncodePermissions(int32_t CanPrint, int32_t CanCopy, int32_t CanChange,
                                     int32_t CanAddNotes, int32_t CanFillFields,
                                     int32_t CanCopyAccess, int32_t CanAssemble,
                                     int32_t CanPrintFull) {
  return EncodePermissionValue(CanPrint == 1, CanCopy == 1, CanChange == 1, CanAddNotes == 1,
                               CanFillFields == 1, CanCopyAccess == 1, CanAssemble == 1,
                               CanPrintFull == 1);
}

int32_t TRaruzUDI::Encrypt(const std::u16string& Owner, const std::u16string& User,
                           int32_t Strength, int32_t Permissions) {
  FLastErrorCode = 0;
  try {
    TPDFDocument& doc = *FSelDoc;
    if (doc.FPDFAMode) {
      FLastErrorCode = 601;
      return 0;
    }
    if (WithSecurity(doc, [](TPDFSecurity& s) { return s.Encrypted(); }) != peDecrypted) {
      FLastErrorCode = 103;
      return 0;
    }
    if (Strength < 0 || Strength > 4) {
      FLastErrorCode = 101;
      return 0;
    }
    if (!PermissionCheckByteValid(Permissions)) {
      FLastErrorCode = 102;
      return 0;
    }
    static const TPDFEncryptionStrength kStrengths[] = {esStd, es128Bit, esAES128Bit, esAES256Bit,
                                                        esAES256BitAcroX};
    TPDFEncryptionStrength strength = kStrengths[Strength];
    bool aes256 = Strength >= 3;
    std::optional<std::string> owner = PasswordBytesOrNone(Owner, aes256);
    std::optional<std::string> user = PasswordBytesOrNone(User, aes256);
    if (!owner || !user) {
      FLastErrorCode = 105;
      return 0;
    }
    if (Strength == 2) SetMinimumVersion(doc, "1.6");
    if (Strength >= 3) SetMinimumVersion(doc, "1.7");
    if (Strength == 4) SetExtensionLevel(doc, "8");
    uint8_t perm = uint8_t(Permissions & 0x0F);
    uint8_t extraPerm = uint8_t((Permissions >> 4) & 0x0F);
    if (!TPDFSecurity::Attach(doc).Encrypt(*owner, *user, extraPerm, perm, strength)) {
      FLastErrorCode = 104;
      return 0;
    }
    return 1;
  } catch (...) {
    FLastErrorCode = 104;
    return 0;
  }
}

int32_t TRaruzUDI::Decrypt() {
  FLastErrorCode = 0;
  try {
    TPDFSecurity* security = TPDFSecurity::Of(*FSelDoc);
    if (!security || !security->Decrypt()) return 0;
    if (TPDFPageTree* tree = FSelDoc->FPageTree.get()) tree->SetPage(tree->Page());
    return 1;
  } catch (...) {
    return 0;
  }
}

int32_t TRaruzUDI::EncryptionStatus() {
  try {
    return WithSecurity(*FSelDoc, [](TPDFSecurity& s) { return int32_t(s.Encrypted()); });
  } catch (...) {
    return 0;
  }
}

int32_t TRaruzUDI::EncryptionStrength() {
  try {
    return WithSecurity(*FSelDoc, [](TPDFSecurity& s) { return s.EncryptionStrength(); });
  } catch (...) {
    return 0;
  }
}

int32_t TRaruzUDI::EncryptionAlgorithm() {
  try {
    return WithSecurity(*FSelDoc, [](TPDFSecurity& s) { return s.EncryptionAlgorithm(); });
  } catch (...) {
    return 0;
  }
}

int32_t TRaruzUDI::EncryptionRevision() {
  try {
    return WithSecurity(*FSelDoc, [](TPDFSecurity& s) -> int32_t {
      return s.Encrypted() == peEncrypted ? s.EncryptionRevision() : 0;
    });
  } catch (...) {
    return 0;
  }
}

int32_t TRaruzUDI::EncryptionStrengthCode() {
  try {
    return WithSecurity(*FSelDoc, [](TPDFSecurity& s) -> int32_t {
      if (s.Encrypted() != peEncrypted) return -1;
      const int32_t bits = s.EncryptionStrength();
      switch (s.EncryptionAlgorithm()) {
        case 1:
          return bits == 40 ? 0 : bits == 128 ? 1 : -1;
        case 2:
          return 2;
        case 3:
          return s.EncryptionAcroX() ? 4 : 3;
        default:
          return -1;
      }
    });
  } catch (...) {
    return -1;
  }
}

int32_t TRaruzUDI::EncryptionPermissions() {
  try {
    return WithSecurity(*FSelDoc, [](TPDFSecurity& s) -> int32_t {
      if (s.Encrypted() != peEncrypted) return 255;
      return (s.FPermissions & 0x0F) | ((s.FExtraPermissions & 0x0F) << 4);
    });
  } catch (...) {
    return 0;
  }
}

int32_t TRaruzUDI::CheckPassword(const std::u16string& Password) {
  try {
    return WithSecurity(*FSelDoc, [&](TPDFSecurity& s) -> int32_t {
      if (s.Encrypted() != peEncrypted) return 0;
      // The checks overwrite the derived keys; the object ciphers keep their own.
      TPDFSecurity scratch(*FSelDoc);
      int32_t result = 0;
      if (scratch.CheckUserPassword(Password)) result |= 1;
      if (scratch.CheckOwnerPassword(Password)) result |= 2;
      return result;
    });
  } catch (...) {
    return 0;
  }
}

}  // namespace tessaly
