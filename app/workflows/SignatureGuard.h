// The question before an action that would break the signatures the source carries:
// rewriting a signed file (encrypting it, drawing on it, signing a rewritten copy, saving
// its information whole) changes the bytes its signatures cover, so they stop verifying.
// The question is asked only when SourceSecurity found a signature in the page's source;
// its texts come from the language files (block "source security and results").
//
// Protect, watermark and sign, right before their engine work:
//
//   if (!ConfirmSignatureBreak(window, FunctionPageKind::Watermark)) return;  // "Nein"
//
// Information, which can keep the signatures by appending an incremental update:
//
//   switch (AskSignedSave(window)) {
//     case SignedSave::Whole: ... SaveToFile ...; break;
//     case SignedSave::Incremental: ... copy the source to the output, AppendToFile ...; break;
//     case SignedSave::Cancel: return;
//   }
#pragma once

#include "window/FunctionPage.h"

namespace tessaly::app {

class TFormMain;

// True when the action may go on: the page's source carries no signature, or the user
// answered "Ja" to the question that the action would break it.
bool ConfirmSignatureBreak(TFormMain& window, FunctionPageKind kind);

// Whether the page's source carries a signature (as SourceSecurity found).
bool SourceCarriesSignatures(const TFormMain& window, FunctionPageKind kind);

enum class SignedSave { Whole, Incremental, Cancel };

// The information page's save: Whole for an unsigned source; for a signed one first
// the offer to save as an incremental update ("Ja": Incremental), and when declined the
// question of ConfirmSignatureBreak ("Ja": Whole, "Nein": Cancel).
SignedSave AskSignedSave(TFormMain& window);

// Adds the question's texts to the window (named objects the language files fill).
// Called once from InstallWorkflows.
void InstallSignatureGuard(TFormMain& window);

}  // namespace tessaly::app
