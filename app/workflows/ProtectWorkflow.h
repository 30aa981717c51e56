// The protect page's own controls and its action: the owner ("master") and open
// passwords, the strength with a hint per entry, the eight permissions, and
// "Verschlüsseln", which encrypts the source into a new file. A source that is already
// protected is first decrypted, with the password that opened it, into a copy in the
// run's private temporary folder, and that copy is encrypted.
//
//   new ProtectWorkflow(window);   // owned by the window
#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <cstdint>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace tessaly::app {

class FunctionPage;
class TFormMain;

class ProtectWorkflow : public QObject {
  Q_OBJECT
 public:
  // Adds the controls to the window's protect page; the window owns the workflow.
  explicit ProtectWorkflow(TFormMain& window);

  // The file the action encrypts: the chosen source, or after a decryption its decrypted
  // copy. Empty while no source is chosen.
  QString EncryptSourceFile() const { return FEncryptSourceFile; }

  // The action button's handler.
  void Encrypt();

  // The engine's strength number for each entry of the strength list (entry + 1).
  static constexpr int kStrengthCount = 4;
  // Engine code of a password that the chosen strength cannot hold.
  static constexpr int32_t kPasswordCharsetCode = 105;

 private:
  void BuildControls();
  void BuildTexts();
  void ApplyStrengthHints();
  void OpenPasswordClicked();
  void ResetInputs();
  std::array<int32_t, 8> PermissionTicks() const;
  // Decrypts the source into a new temporary copy that becomes the source. False after a
  // failure (the message was shown) or when the program is ending.
  bool DecryptSource(const QString& output);
  // After a cancelled run on a decrypted copy: removes the copy, the source is the chosen file
  // again.
  void ForgetDecryptedCopy();
  void ShowFailure(int32_t code, const QString& output, int32_t strength);
  void ShowCompletion();

  TFormMain& FWindow;
  FunctionPage* FPage;
  QString FEncryptSourceFile;

  QLineEdit* FMasterEdit = nullptr;
  QComboBox* FStrengthCombo = nullptr;
  QCheckBox* FOpenBox = nullptr;
  QLineEdit* FOpenEdit = nullptr;
  QLabel* FOpenInfo = nullptr;
  std::array<QCheckBox*, 8> FPermissionBoxes{};
  // Texts that no control shows directly, translated like the controls' texts: objects
  // with a "Caption" property (see TextOf in the source).
  std::array<QObject*, kStrengthCount> FStrengthHints{};
  QObject* FCharsetContent = nullptr;
  QObject* FCharsetFooterLegacy = nullptr;
  QObject* FCharsetFooterAes256 = nullptr;
  QObject* FNoPasswordInstruction = nullptr;
  QObject* FNoPasswordContent = nullptr;
  QObject* FNoPasswordFooter = nullptr;
};

}  // namespace tessaly::app
