/*
 * Stands between a page's command and work that rewrites its source. Both questions first look up
 * what SourceSecurity holds for the page and let an unsigned source through without a dialog.
 * ConfirmSignatureBreak is a plain yes or no, while AskSignedSave offers the update first and
 * falls back on that same question. InstallSignatureGuard adds the texts and has to run before the
 * first question is asked.
 */
#include "workflows/SignatureGuard.h"

#include "window/TFormMain.h"
#include "workflows/LanguageText.h"
#include "workflows/SourceSecurity.h"

namespace tessaly::app {

namespace {

const LanguageTextDefault kTexts[] = {
    {"TextSignatureBreakInstruction", "Das PDF-Dokument ist digital signiert."},
    {"TextSignatureBreakContent",
     "Diese Funktion schreibt das PDF-Dokument neu. Dadurch werden die vorhandenen "
     "Signaturen ungültig. Möchten Sie trotzdem fortfahren?"},
    {"TextSignatureBreakFooter",
     "Das Original bleibt unverändert. Signieren Sie das Ergebnis bei Bedarf erneut."},
    {"TextSignatureKeepInstruction", "Das PDF-Dokument ist digital signiert."},
    {"TextSignatureKeepContent",
     "Die Informationen können als Nachtrag an das PDF-Dokument angehängt werden. Die "
     "vorhandenen Signaturen bleiben dann gültig. Als Nachtrag speichern?"},
    {"TextSignatureKeepFooter", "Mit „Nein“ wird das PDF-Dokument vollständig neu geschrieben."},
};

QString Text(const TFormMain& window, const char* name) {
  return LanguageText(window, QString::fromLatin1(name));
}

// Without a SourceSecurity in the window, or while the page's state is still the default one, this
// is false, and the callers go on without a dialog as for an unsigned source.
bool SourceIsSigned(const TFormMain& window, FunctionPageKind kind) {
  const SourceSecurity* security = SourceSecurity::Of(window);
  return security && security->State(kind).IsSigned();
}

}  // namespace

bool SourceCarriesSignatures(const TFormMain& window, FunctionPageKind kind) {
  return SourceIsSigned(window, kind);
}

void InstallSignatureGuard(TFormMain& window) { AddLanguageTexts(window, kTexts); }

bool ConfirmSignatureBreak(TFormMain& window, FunctionPageKind kind) {
  if (!SourceIsSigned(window, kind)) return true;
  return window.AskQuestion(Text(window, "TextSignatureBreakInstruction"),
                            Text(window, "TextSignatureBreakContent"),
                            Text(window, "TextSignatureBreakFooter"));
}

SignedSave AskSignedSave(TFormMain& window) {
  if (!SourceIsSigned(window, FunctionPageKind::Info)) return SignedSave::Whole;
  if (window.AskQuestion(Text(window, "TextSignatureKeepInstruction"),
                         Text(window, "TextSignatureKeepContent"),
                         Text(window, "TextSignatureKeepFooter")))
    return SignedSave::Incremental;
  // Declining above only rules out the update. Losing the signatures needs its own consent, so a
  // signed source reaches Whole only through this second question.
  return ConfirmSignatureBreak(window, FunctionPageKind::Info) ? SignedSave::Whole
                                                               : SignedSave::Cancel;
}

}  // namespace tessaly::app
