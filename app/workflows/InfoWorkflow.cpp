#include "workflows/InfoWorkflow.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <string>

#include "engine/EngineRunner.h"
#include "facade/DovudiPDFLibrary1112.h"
#include "window/FunctionPage.h"
#include "window/TFormMain.h"
#include "workflows/LanguageText.h"
#include "workflows/ResultPreview.h"
#include "workflows/SignatureGuard.h"

namespace tessaly::app {

namespace {

// One line of the page: control names, built-in texts and the engine key.
struct EntryDesign {
  const char* Role;         // CurvyEditInfo<Role>, LabelInfo<Role>Info
  const char* TextHint;     // the grey text of the empty edit
  const char* Explanation;  // the label beside the edit
  // Not the entry's index: the first entry has key 2 and the second key 1. A refused entry's
  // message shows this number.
  int32_t Key;
  // Steps of 34 pixels with fields 28 high leave 6 pixels between the rows.
  int Top;
};

// In the order the entries are set.
constexpr EntryDesign kDesigns[InfoWorkflow::kEntryCount] = {
    {"Title", "Titel", "Geben Sie hier den Titel des PDF-Dokuments ein.", 2, 128},
    {"Author", "Verfasser", "Geben Sie hier den Verfasser des PDF-Dokuments ein.", 1, 162},
    {"Subject", "Thema", "Geben Sie hier das Thema des PDF-Dokuments ein.", 3, 196},
    {"Keywords", "Stichwörter", "Geben Sie hier Stichwörter für das PDF-Dokument ein.", 4, 230},
    {"Creator", "Anwendung", "Geben Sie hier die Anwendung ein, die das PDF-Dokument erstellt hat.",
     5, 264},
    {"Producer", "PDF erstellt mit",
     "Geben Sie hier den Producer ein, der das PDF-Dokument erstellt hat.", 6, 298},
};

constexpr int kEditLeft = 343;
// The edit ends at 343 + 198 = 541, which leaves 6 pixels before the label.
constexpr int kLabelLeft = 547;
constexpr int kFieldWidth = 198;
constexpr int kFieldHeight = 28;

// Message-table entries of the page.
constexpr int kActionInstruction = 38;
// Entries 39 and 40 enclose the key, and the result and ")." follow, so both texts must suit that
// order in every language.
constexpr int kEntryFailedBefore = 39;
constexpr int kEntryFailedAfter = 40;
constexpr int kNothingWritten = 41;
constexpr int kSaveFailedBefore = 42;
constexpr int kOutputBefore = 27;
constexpr int kCannotBeWritten = 32;
constexpr int kCheckOutputFile = 33;
constexpr int kDocumentBefore = 10;
constexpr int kCannotBeOpened = 11;
constexpr int kWrongPassword = 34;
constexpr int kChooseAgain = 35;

// The page's own text (the content of the message for a source that takes no update).
const QString kIncrementalFailureText = QStringLiteral("TextInfoIncrementalFailure");

// Works on a copy of the label's palette, so its other colours stay as they are.
void SetLabelColour(QLabel* label, const QColor& colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
}

// Sets the six entries in order; true when every one took its text.
bool SetEntries(TDovudiPDFLibrary1112& pdf,
                const std::array<QString, InfoWorkflow::kEntryCount>& texts,
                const std::array<int32_t, InfoWorkflow::kEntryCount>& keys,
                std::array<int32_t, InfoWorkflow::kEntryCount>& results) {
  // Goes on after a refusal, so each entry has a real result to report. With results 1, 0, 1, 1,
  // 1, 1 the answer is false and one message names key 1, the author.
  bool all = true;
  for (int i = 0; i < InfoWorkflow::kEntryCount; ++i) {
    results[size_t(i)] = pdf.SetInformation(keys[size_t(i)], texts[size_t(i)].toStdU16String());
    all = all && results[size_t(i)] == 1;
  }
  return all;
}

}  // namespace

InfoWorkflow::InfoWorkflow(TFormMain& window)
    : QObject(&window), FWindow(window), FPage(window.Page(FunctionPageKind::Info)) {
  BuildControls();

  // Read while the source opens, on the engine thread with the facade that opened it.
  std::shared_ptr<SourceFacts> facts = FFacts;
  std::array<int32_t, kEntryCount> keys{};
  for (int i = 0; i < kEntryCount; ++i) keys[size_t(i)] = kDesigns[i].Key;
  window.AddSourceReader(FunctionPageKind::Info, [facts, keys](TDovudiPDFLibrary1112& pdf,
                                                               const QString&, const QString&) {
    for (int i = 0; i < kEntryCount; ++i)
      facts->Texts[size_t(i)] = QString::fromStdU16String(pdf.GetInformation(keys[size_t(i)]));
  });

  connect(&window, &TFormMain::sourceDocumentReset, this, [this](FunctionPageKind kind) {
    if (kind == FunctionPageKind::Info) ClearEdits();
  });
  connect(&window, &TFormMain::sourceDocumentOpened, this, [this](FunctionPageKind kind) {
    if (kind == FunctionPageKind::Info) ShowSourceFacts();
  });
  connect(&window, &TFormMain::functionPageClosed, this, [this](FunctionPageKind kind) {
    if (kind == FunctionPageKind::Info) ClearEdits();
  });
  connect(FPage->ActionButton(), &QPushButton::clicked, this, &InfoWorkflow::SaveInformation);
}

void InfoWorkflow::BuildControls() {
  for (int i = 0; i < kEntryCount; ++i) {
    const EntryDesign& design = kDesigns[i];
    const QString role = QString::fromLatin1(design.Role);
    Entry& entry = FEntries[size_t(i)];
    entry.Key = design.Key;

    entry.Edit = new QLineEdit(FPage);
    entry.Edit->setObjectName(QStringLiteral("CurvyEditInfo") + role);
    // Hints and explanations contain umlauts and need UTF-8; the role is plain ASCII and becomes
    // part of the object names.
    entry.Edit->setPlaceholderText(QString::fromUtf8(design.TextHint));
    entry.Edit->setGeometry(kEditLeft, design.Top, kFieldWidth, kFieldHeight);
    // The label's colour follows the focus through this filter; without it the label would stay
    // idle.
    entry.Edit->installEventFilter(this);

    entry.Explanation = new QLabel(FPage);
    entry.Explanation->setObjectName(QStringLiteral("LabelInfo%1Info").arg(role));
    entry.Explanation->setText(QString::fromUtf8(design.Explanation));
    entry.Explanation->setGeometry(kLabelLeft, design.Top, kFieldWidth, kFieldHeight);
    entry.Explanation->setWordWrap(true);
    QFont font = entry.Explanation->font();
    font.setPixelSize(11);  // two lines fit the field's height
    entry.Explanation->setFont(font);
    SetLabelColour(entry.Explanation, kIdleColour);
  }
  // The completion panel covers the fields once it shows.
  FPage->ProgressPanel()->raise();

  AddLanguageText(FWindow, kIncrementalFailureText,
                  QStringLiteral("Die Informationen können nicht als Nachtrag an das "
                                 "PDF-Dokument angefügt werden, weil seine Querverweisdaten "
                                 "beschädigt sind."));
}

// Also empties the facts, so that texts of an earlier source cannot reappear. The object is
// overwritten in place, because the source reader holds a pointer to this same one.
void InfoWorkflow::ClearEdits() {
  for (Entry& entry : FEntries) entry.Edit->clear();
  *FFacts = SourceFacts();
}

void InfoWorkflow::ShowSourceFacts() {
  for (int i = 0; i < kEntryCount; ++i) FEntries[size_t(i)].Edit->setText(FFacts->Texts[size_t(i)]);
}

bool InfoWorkflow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
    for (Entry& entry : FEntries) {
      if (entry.Edit != watched) continue;
      SetLabelColour(entry.Explanation,
                     event->type() == QEvent::FocusIn ? kFocusColour : kIdleColour);
    }
  }
  // The event is passed on, so the edit still handles its focus change itself.
  return QObject::eventFilter(watched, event);
}

void InfoWorkflow::SaveInformation() {
  if (FWindow.SourceFile(FunctionPageKind::Info).isEmpty()) return;
  QString output;
  // A refusal was already explained by the window, so this returns without a message.
  if (!FWindow.ChooseOutputFile(FunctionPageKind::Info, &output)) return;
  // A whole rewrite of a signed source would break its signatures; an update appended
  // after the signed bytes keeps them.
  const SignedSave form = AskSignedSave(FWindow);
  if (form == SignedSave::Cancel) return;
  const bool incremental = form == SignedSave::Incremental;

  // Everything the job needs is copied out of the window and the edits here, because the job runs
  // on the engine thread and must not read widgets.
  const QString source = FWindow.SourceFile(FunctionPageKind::Info);
  const QString password = FWindow.MasterPassword;
  std::array<QString, kEntryCount> texts;
  std::array<int32_t, kEntryCount> keys{};
  for (int i = 0; i < kEntryCount; ++i) {
    texts[size_t(i)] = FEntries[size_t(i)].Edit->text();
    keys[size_t(i)] = FEntries[size_t(i)].Key;
  }
  SaveOutcome outcome;
  const bool finished = FWindow.Engine().Run([&] {
    if (incremental)
      SaveIncremental(source, password, output, texts, keys, outcome);
    else
      SaveWhole(source, password, output, texts, keys, outcome);
  });
  if (!finished) return;  // the program is ending
  ReportOutcome(outcome, output, incremental);
}

void InfoWorkflow::SaveWhole(const QString& source, const QString& password, const QString& output,
                             const std::array<QString, kEntryCount>& texts,
                             const std::array<int32_t, kEntryCount>& keys, SaveOutcome& outcome) {
  // Each stage returns at its first failure, leaving the later fields at zero. Error codes are
  // read here because the engine object ends with this function.
  TDovudiPDFLibrary1112 pdf;
  // Only the information changes: the pages stay exactly as they are.
  pdf.FLoadUntouched = true;
  outcome.LoadResult = pdf.LoadFromFile(source.toStdU16String(), password.toStdU16String());
  if (outcome.LoadResult != 1) {
    outcome.LoadCode = pdf.LastErrorCode();
    return;
  }
  // One refused entry stops the save, so no file with only part of the changes is written.
  if (!SetEntries(pdf, texts, keys, outcome.SetResults)) return;
  outcome.SaveResult = pdf.SaveToFile(output.toStdU16String());
  if (outcome.SaveResult != 1) outcome.SaveCode = pdf.LastErrorCode();
}

void InfoWorkflow::SaveIncremental(const QString& source, const QString& password,
                                   const QString& output,
                                   const std::array<QString, kEntryCount>& texts,
                                   const std::array<int32_t, kEntryCount>& keys,
                                   SaveOutcome& outcome) {
  // The engine copies the source's bytes from the file itself and appends the update, so
  // memory stays small whatever the file's size.
  TDovudiPDFLibrary1112 pdf;
  pdf.FLoadUntouched = true;
  outcome.LoadResult = pdf.LoadFromFile(source.toStdU16String(), password.toStdU16String());
  if (outcome.LoadResult != 1) {
    outcome.LoadCode = pdf.LastErrorCode();
    return;
  }
  if (!SetEntries(pdf, texts, keys, outcome.SetResults)) return;
  outcome.SaveResult = pdf.SaveUpdateToFile(output.toStdU16String(), source.toStdU16String());
  if (outcome.SaveResult == 1) return;
  outcome.SaveCode = pdf.LastErrorCode();
  // A target in the way or not writable is told as for a whole save.
  outcome.WriteFailed = outcome.SaveCode == 402 || outcome.SaveCode == 403;
}

// The load is tested first: after a failed load the six entry results are still 0 and would
// otherwise produce six messages.
void InfoWorkflow::ReportOutcome(const SaveOutcome& outcome, const QString& output,
                                 bool incremental) {
  const QString instruction = FWindow.Msg(kActionInstruction);
  const QString source = FWindow.SourceFile(FunctionPageKind::Info);
  if (outcome.LoadResult != 1) {
    // Nothing was loaded, so nothing may be saved: a blank document would replace it.
    if (outcome.LoadCode == 404)
      FWindow.ShowError(instruction, FWindow.Msg(kWrongPassword), FWindow.Msg(kChooseAgain));
    else
      FWindow.ShowError(instruction,
                        FWindow.Msg(kDocumentBefore) + source + FWindow.Msg(kCannotBeOpened),
                        FWindow.Msg(kNothingWritten));
    return;
  }
  bool anyFailed = false;
  // Each refused entry gets its own message before the function returns.
  for (int i = 0; i < kEntryCount; ++i) {
    const int32_t result = outcome.SetResults[size_t(i)];
    if (result == 1) continue;
    anyFailed = true;
    FWindow.ShowError(instruction,
                      FWindow.Msg(kEntryFailedBefore) + QString::number(kDesigns[i].Key) +
                          FWindow.Msg(kEntryFailedAfter) + QString::number(result) +
                          QStringLiteral(")."),
                      FWindow.Msg(kNothingWritten));
  }
  if (anyFailed) return;
  if (outcome.SaveResult == 1) {
    FPage->ProgressPanel()->show();
    FPage->ProgressPanel()->raise();
    ShowResultPreview(FWindow, FunctionPageKind::Info, output, FWindow.MasterPassword);
    return;
  }
  // The incremental form reports an unwritable output by the flag, the whole form by code 402.
  // This comes before the incremental text, which would otherwise blame the source for a problem
  // with the output.
  if (outcome.WriteFailed || outcome.SaveCode == 402) {
    FWindow.ShowError(instruction,
                      FWindow.Msg(kOutputBefore) + output + FWindow.Msg(kCannotBeWritten),
                      FWindow.Msg(kCheckOutputFile));
    return;
  }
  if (incremental) {
    FWindow.ShowError(instruction, LanguageText(FWindow, kIncrementalFailureText),
                      FWindow.Msg(kNothingWritten));
    return;
  }
  // Left for the whole form: a save failure with a code other than 402, shown by its number.
  FWindow.ShowError(
      instruction,
      FWindow.Msg(kSaveFailedBefore) + QString::number(outcome.SaveCode) + QStringLiteral(")."),
      FWindow.Msg(kNothingWritten));
}

}  // namespace tessaly::app
