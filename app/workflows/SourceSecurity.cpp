/*
 * Keeps one security state for each of four pages and shows it as a label with a tooltip. A reader
 * on the engine thread puts its result into FJustRead; when the window reports the source open,
 * Take moves it to FStates, redraws the line and emits stateChanged. Clear puts the default state
 * back when the source is reset or the page is closed. LineText and DetailText build their wording
 * from the stored state on each call, so a language change only needs another Show.
 */
#include "workflows/SourceSecurity.h"

#include <QFontMetrics>
#include <QLabel>
#include <QStringList>
#include <utility>

#include "window/TFormMain.h"
#include "workflows/LanguageText.h"

namespace tessaly::app {

namespace {

// Under the select link and below every option and button of the page (they end at 476).
const QRect kLineGeometry(22, 478, 750, 18);

// The constructor sets this name and Of searches for it, which is how Install notices that the
// window already has an instance.
const QString kObjectName = QStringLiteral("SourceSecurity");

// The texts of the line and its tooltip, with their built-in German.
const LanguageTextDefault kTexts[] = {
    {"TextSecurityNotEncrypted", "Nicht verschlüsselt"},
    {"TextSecurityEncrypted", "Verschlüsselt: %1"},
    {"TextSecurityStrength0", "40-Bit RC4"},
    {"TextSecurityStrength1", "128-Bit RC4"},
    {"TextSecurityStrength2", "128-Bit AES"},
    {"TextSecurityStrength3", "256-Bit AES"},
    {"TextSecurityStrength4", "256-Bit AES (Revision 6)"},
    {"TextSecurityStrengthOther", "%1-Bit RC4"},
    {"TextSecurityPermissionCount", "%1 von 8 Rechten"},
    {"TextSecurityNotSigned", "nicht signiert"},
    {"TextSecuritySignedIntact", "Signatur gültig"},
    {"TextSecuritySignedChanged", "Signatur gültig, später geändert"},
    {"TextSecuritySignedBroken", "Signatur ungültig"},
    {"TextSecuritySignatureCount", "%1 Signaturen"},
    {"TextSecurityAllowed", "Erlaubt: %1"},
    {"TextSecurityDenied", "Nicht erlaubt: %1"},
    {"TextSecurityNothing", "nichts"},
    {"TextSecurityPermission0", "Dokument drucken"},
    {"TextSecurityPermission1", "Texte & Grafiken kopieren"},
    {"TextSecurityPermission2", "Dokument bearbeiten"},
    {"TextSecurityPermission3", "Anmerkungen hinzufügen"},
    {"TextSecurityPermission4", "Formularfelder ausfüllen"},
    {"TextSecurityPermission5", "Textzugriff für Bildschirmlesehilfen"},
    {"TextSecurityPermission6", "Einfügen, Löschen und Drehen von Seiten"},
    {"TextSecurityPermission7", "Drucken mit hoher Auflösung"},
    {"TextSecurityOwner", "Geöffnet mit dem Hauptkennwort"},
    {"TextSecuritySignature", "Signatur „%1“ von %2 (%3): %4"},
    {"TextSecurityUnknown", "unbekannt"},
    {"TextSecurityIntact", "gültig, deckt das ganze Dokument"},
    {"TextSecurityChanged", "gültig für eine frühere Fassung; das Dokument wurde danach geändert"},
    {"TextSecurityBroken", "ungültig"},
    {"TextSecurityMoreSignatures", "Weitere Signaturen wurden nicht geprüft."},
    {"TextSecuritySignedModified", "Signatur ungültig: nach dem Signieren verändert"},
    {"TextSecuritySignedUntrusted", "Signatur intakt, Unterzeichner nicht vertrauenswürdig"},
    {"TextSecuritySignedUntrustedChanged",
     "Signatur intakt, später geändert, Unterzeichner nicht vertrauenswürdig"},
    {"TextSecurityModified",
     "ungültig: nach dem Signieren auf eine nicht erlaubte Weise verändert"},
    {"TextSecurityTrusted", "Unterzeichner vertrauenswürdig (%1)"},
    {"TextSecurityNotTrusted", "Unterzeichner nicht vertrauenswürdig: %1"},
    {"TextSecurityRevoked", "Zertifikat widerrufen seit %1"},
};

// The result indexes FStates, FJustRead and FLines, which have four entries each, so the kinds
// used here must have values from 0 to 3. A further page needs larger arrays as well as an entry
// in kKinds.
int IndexOf(FunctionPageKind kind) { return static_cast<int>(kind); }

constexpr FunctionPageKind kKinds[] = {FunctionPageKind::Encrypt, FunctionPageKind::Sign,
                                       FunctionPageKind::Watermark, FunctionPageKind::Info};

// Counts the lowest eight bits only: 0x15 has the bits 1, 4 and 16 and gives 3.
int CountBits(int bits) {
  int count = 0;
  for (int i = 0; i < 8; ++i) count += (bits >> i) & 1;
  return count;
}

// A PDF date ("D:20261216082233+01'00'") as "2026-12-16 08:22"; other text as it is.
QString ReadableDate(const QString& date) {
  QString digits = date.startsWith(QStringLiteral("D:")) ? date.mid(2) : date;
  // Year, month, day, hour and minute take twelve digits. A shorter date such as "D:20261216" is
  // returned unchanged, with its prefix.
  if (digits.size() < 12) return date;
  for (int i = 0; i < 12; ++i)
    if (!digits[i].isDigit()) return date;
  // Seconds and the zone are dropped without converting the time, so 08:22 at +01'00' is shown as
  // 08:22.
  return digits.mid(0, 4) + QLatin1Char('-') + digits.mid(4, 2) + QLatin1Char('-') +
         digits.mid(6, 2) + QLatin1Char(' ') + digits.mid(8, 2) + QLatin1Char(':') +
         digits.mid(10, 2);
}

// The common name of a subject ("C=DE, O=Example, CN=Jane Doe" gives "Jane Doe"), or the
// whole subject when it names none.
QString SignerName(const QString& subject) {
  for (const QString& part : subject.split(QStringLiteral(", "))) {
    if (part.startsWith(QStringLiteral("CN="))) return part.mid(3);
  }
  return subject;
}

}  // namespace

// May be called again: the existing instance is returned, where a second one would put another
// label and another reader on every page.
SourceSecurity* SourceSecurity::Install(TFormMain& window) {
  if (SourceSecurity* existing = Of(window)) return existing;
  return new SourceSecurity(window);
}

// Searches only the window's direct children, which is enough because the constructor makes the
// window the parent. The result is null when there is no instance, so callers have to test it.
SourceSecurity* SourceSecurity::Of(const TFormMain& window) {
  return window.findChild<SourceSecurity*>(kObjectName, Qt::FindDirectChildrenOnly);
}

// The labels are made before the signals are connected because Show uses a page's label without
// testing it for null.
SourceSecurity::SourceSecurity(TFormMain& window) : QObject(&window), FWindow(window) {
  setObjectName(kObjectName);
  AddLanguageTexts(window, kTexts);
  for (FunctionPageKind kind : kKinds) {
    FunctionPage* page = window.Page(kind);
    // The page is the label's parent and deletes it; FLines only refers to it.
    auto* line = new QLabel(page);
    line->setObjectName(QStringLiteral("Label") + DesignOf(kind).Role + QStringLiteral("Security"));
    line->setTextFormat(Qt::PlainText);
    line->setGeometry(kLineGeometry);
    line->hide();
    FLines[size_t(IndexOf(kind))] = line;
  }
  for (FunctionPageKind kind : kKinds) {
    // Runs on the engine thread and therefore writes only FJustRead. FStates and the labels are
    // left to Take, which the window's signal starts.
    window.AddSourceReader(kind, [this, kind](TDovudiPDFLibrary1112& pdf, const QString& path,
                                              const QString& password) {
      // The window waits for this job before it reports the source open.
      FJustRead[size_t(IndexOf(kind))] = ReadSourceSecurity(pdf, path, password);
    });
  }
  connect(&window, &TFormMain::sourceDocumentOpened, this, &SourceSecurity::Take);
  connect(&window, &TFormMain::sourceDocumentReset, this, &SourceSecurity::Clear);
  connect(&window, &TFormMain::functionPageClosed, this, &SourceSecurity::Clear);
  // The stored states hold numbers and flags instead of translated words, so the lines are rebuilt
  // without reading a document again.
  connect(&window, &TFormMain::languageChanged, this, [this] {
    for (FunctionPageKind kind : kKinds) Show(kind);
  });
}

const SourceSecurityState& SourceSecurity::State(FunctionPageKind kind) const {
  return FStates[size_t(IndexOf(kind))];
}

QLabel* SourceSecurity::Line(FunctionPageKind kind) const { return FLines[size_t(IndexOf(kind))]; }

void SourceSecurity::Take(FunctionPageKind kind) {
  // The exchange leaves a default state behind, so each result is used once. Should a source open
  // without a new result, the page gets Read false and a hidden line, not the details of the
  // document before it.
  FStates[size_t(IndexOf(kind))] = std::exchange(FJustRead[size_t(IndexOf(kind))], {});
  Show(kind);
  // Emitted after the state is stored, so a receiver that calls State already gets the new one. It
  // is also sent when the source could not be read.
  emit stateChanged(kind);
}

void SourceSecurity::Clear(FunctionPageKind kind) {
  // Noted before the reset overwrites it. A reset followed by closing the page thus emits
  // stateChanged once, because the second call finds nothing read.
  const bool wasRead = State(kind).Read;
  FStates[size_t(IndexOf(kind))] = SourceSecurityState();
  Show(kind);
  if (wasRead) emit stateChanged(kind);
}

void SourceSecurity::Show(FunctionPageKind kind) {
  QLabel* line = Line(kind);
  const SourceSecurityState& state = State(kind);
  // An unread state must not look like an unencrypted, unsigned document, which its default values
  // would otherwise describe.
  if (!state.Read) {
    line->clear();
    line->setToolTip(QString());
    line->hide();
    return;
  }
  const QString text = LineText(state);
  // Text too long for the label ends in an ellipsis; nothing is lost, since the tooltip starts
  // with the same line in full.
  line->setText(line->fontMetrics().elidedText(text, Qt::ElideRight, line->width()));
  line->setToolTip(DetailText(state));
  line->show();
}

QString SourceSecurity::Text(const QString& name) const { return LanguageText(FWindow, name); }

// Joins encryption, restricted permissions and signatures, in that order. Strength 2 with
// Permissions 0x15 and no signature gives "Verschlüsselt: 128-Bit AES · 3 von 8 Rechten · nicht
// signiert".
QString SourceSecurity::LineText(const SourceSecurityState& state) const {
  QStringList parts;
  if (!state.Encrypted) {
    parts << Text(QStringLiteral("TextSecurityNotEncrypted"));
  } else {
    QString strength;
    // Strengths from 0 up pick a fixed text by number. With -1 the key length is put in instead,
    // so KeyBits 56 gives "56-Bit RC4".
    if (state.Strength >= 0)
      strength = Text(QStringLiteral("TextSecurityStrength%1").arg(state.Strength));
    else
      strength = Text(QStringLiteral("TextSecurityStrengthOther")).arg(state.KeyBits);
    parts << Text(QStringLiteral("TextSecurityEncrypted")).arg(strength);
    // The count appears only when at least one right is missing.
    if (state.Permissions != kAllPermissions)
      parts
          << Text(QStringLiteral("TextSecurityPermissionCount")).arg(CountBits(state.Permissions));
  }
  if (!state.IsSigned()) {
    parts << Text(QStringLiteral("TextSecurityNotSigned"));
  } else {
    bool broken = state.MoreSignatures;  // unchecked signatures cannot count as intact
    bool modified = false, changed = false, untrusted = false;
    // One signature is enough to set a flag for the whole document, so the line shows the worst
    // finding and the tooltip tells which signature it belongs to.
    for (const SourceSignature& signature : state.Signatures) {
      broken = broken || !signature.Intact;
      modified = modified || signature.ModifiedAfterSigning;
      changed = changed || !signature.CoversWholeFile;
      // NotJudged does not count as untrusted. Revoked needs no flag of its own here, because the
      // reader already sets Intact to false for it.
      untrusted = untrusted || signature.SignerTrust == SourceSignature::Trust::NotTrusted;
    }
    // The order ranks the findings: a broken signature hides all others, and a forbidden change
    // outranks missing trust. An intact signature with an untrusted signer and a permitted later
    // update gives TextSecuritySignedUntrustedChanged.
    const char* verdict = broken      ? "TextSecuritySignedBroken"
                          : modified  ? "TextSecuritySignedModified"
                          : untrusted ? (changed ? "TextSecuritySignedUntrustedChanged"
                                                 : "TextSecuritySignedUntrusted")
                          : changed   ? "TextSecuritySignedChanged"
                                      : "TextSecuritySignedIntact";
    QString signatures = Text(QString::fromLatin1(verdict));
    // The number counts the entries in Signatures, that is, the checked ones. Two intact
    // signatures, the first covering only an earlier revision, give "2 Signaturen: Signatur
    // gültig, später geändert".
    if (state.Signatures.size() > 1 || state.MoreSignatures)
      signatures = Text(QStringLiteral("TextSecuritySignatureCount")).arg(state.Signatures.size()) +
                   QStringLiteral(": ") + signatures;
    parts << signatures;
  }
  return parts.join(QStringLiteral(" · "));
}

QString SourceSecurity::DetailText(const SourceSecurityState& state) const {
  QStringList lines;
  lines << LineText(state);
  if (state.Encrypted) {
    QStringList allowed;
    QStringList denied;
    // Bit i belongs to the text TextSecurityPermission followed by i, so the texts must keep the
    // order of the bits. With 0x15 the names 0, 2 and 4 are allowed and the other five denied.
    for (int i = 0; i < 8; ++i) {
      const QString name = Text(QStringLiteral("TextSecurityPermission%1").arg(i));
      ((state.Permissions >> i) & 1 ? allowed : denied) << name;
    }
    // Stands in for an empty list: with all rights given, the second line reads "Nicht erlaubt:
    // nichts".
    const QString nothing = Text(QStringLiteral("TextSecurityNothing"));
    lines << Text(QStringLiteral("TextSecurityAllowed"))
                 .arg(allowed.isEmpty() ? nothing : allowed.join(QStringLiteral(", ")));
    lines << Text(QStringLiteral("TextSecurityDenied"))
                 .arg(denied.isEmpty() ? nothing : denied.join(QStringLiteral(", ")));
    // Asked only for encrypted files, because the reader sets OpenedAsOwner for unencrypted ones
    // too, where no password was involved.
    if (state.OpenedAsOwner) lines << Text(QStringLiteral("TextSecurityOwner"));
  }
  const QString unknown = Text(QStringLiteral("TextSecurityUnknown"));
  for (const SourceSignature& signature : state.Signatures) {
    // Judges each signature by itself, with the same ranking as the line: broken, then modified,
    // then followed by an update. Trust is added separately below, so a signature can be valid and
    // its signer still untrusted.
    QString validity = !signature.Intact ? Text(QStringLiteral("TextSecurityBroken"))
                       : signature.ModifiedAfterSigning
                           ? Text(QStringLiteral("TextSecurityModified"))
                       : !signature.CoversWholeFile ? Text(QStringLiteral("TextSecurityChanged"))
                                                    : Text(QStringLiteral("TextSecurityIntact"));
    // TrustDetail changes its meaning with SignerTrust: the anchor, the reason or the time of
    // revocation. Only the anchor is shortened to its common name, and NotJudged adds nothing.
    if (signature.SignerTrust == SourceSignature::Trust::Trusted)
      validity +=
          QStringLiteral("; ") +
          Text(QStringLiteral("TextSecurityTrusted")).arg(SignerName(signature.TrustDetail));
    else if (signature.SignerTrust == SourceSignature::Trust::NotTrusted)
      validity += QStringLiteral("; ") +
                  Text(QStringLiteral("TextSecurityNotTrusted")).arg(signature.TrustDetail);
    else if (signature.SignerTrust == SourceSignature::Trust::Revoked)
      validity += QStringLiteral("; ") +
                  Text(QStringLiteral("TextSecurityRevoked")).arg(signature.TrustDetail);
    // All four values go in with one arg call, so a percent sign and digit in a field name or
    // subject are not taken for a place to fill.
    lines << Text(QStringLiteral("TextSecuritySignature"))
                 .arg(signature.FieldName.isEmpty() ? unknown : signature.FieldName,
                      signature.Signer.isEmpty() ? unknown : SignerName(signature.Signer),
                      signature.SigningTime.isEmpty() ? unknown
                                                      : ReadableDate(signature.SigningTime),
                      validity);
  }
  // Explains a "Signatur ungültig" in the line when every signature listed above is valid, since
  // unchecked ones make LineText report broken.
  if (state.MoreSignatures) lines << Text(QStringLiteral("TextSecurityMoreSignatures"));
  return lines.join(QLatin1Char('\n'));
}

}  // namespace tessaly::app
