// The application's one window: a borderless 800 x 600 window showing one page at a
// time (the main page with its four tiles, the four function pages and the two
// placement pages), the title area with the language, help, minimise and close controls,
// and the status line with the version, the update notice and, while the engine works,
// the progress and the cancel link.
//
// From the keyboard: Tab goes through the visible page in reading order, then the title
// area; Enter or Space presses; Escape goes back (placement page, then main page); Ctrl+O
// chooses the source on a function page; Enter in a field runs the page's action. A PDF
// dropped anywhere on a function page becomes its source.
//
// Besides its controls it holds the state the pages share: the source document of each
// function page, the password that opened the last one, the temporary files of the run
// and the message table LangStrings. Engine work runs on the engine runner's thread;
// dialogs go through the DialogPresenter given at construction.
//
//   TFormMain window(options);
//   if (!window.Start()) return 1;   // no language file: the warning was shown
//   window.show();
#pragma once

#include <QLocale>
#include <QPoint>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/settings/AppSettings.h"
#include "dialogs/DialogComponents.h"
#include "engine/JobProgress.h"
#include "window/FunctionPage.h"

class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QMimeData;
class QMenu;
class QProgressBar;
class QTimer;
class QTranslator;
class TsmlFormLangRes;
class TsmlMsgLangRes;
class UpdateCheck;

namespace tessaly {
class TDovudiPDFLibrary1112;
}

namespace tessaly::app {

class ClickableLabel;
class EngineRunner;
class MetroTile;
class PlacementPage;
class TempFolder;

// How the window is set up; the defaults are the program's own.
struct FormMainOptions {
  // Where the language files and the manuals are; the program's folder when empty.
  QString ProgramDir;
  // Shows the dialogs; a WidgetDialogPresenter when none is given.
  std::unique_ptr<DialogPresenter> Presenter;
  // The run's temporary folder (not owned); without one no temporary names are given.
  TempFolder* Temp = nullptr;
  // The system's language, which picks the start language when none is stored.
  QLocale::Language SystemLanguage = QLocale::system().language();
  // Ends the program after the warning about missing language files.
  std::function<void()> EndProgram;
};

class TFormMain : public QWidget {
  Q_OBJECT
 public:
  explicit TFormMain(FormMainOptions options);
  // Deletes the temporary files of the run (TmpFileList), in list order.
  ~TFormMain() override;

  // Start-up: chooses the language (stored, else the system's) and applies it, and makes
  // the application folder. False when no language file exists (the warning was shown).
  bool Start();

  // ---- pages and navigation
  void HideAllPages();
  // Shows the main page or a function page (the tiles' action).
  void ShowMainPage();
  void ShowFunctionPage(FunctionPageKind kind);
  // "Zurück ins Hauptmenü" of a function page.
  void BackToMainMenu(FunctionPageKind kind);
  FunctionPage* Page(FunctionPageKind kind) const;
  QWidget* MainPage() const { return FMainPage; }
  PlacementPage* SignPlacementPage() const { return FSignPlacement; }
  PlacementPage* WatermarkPlacementPage() const { return FWatermarkPlacement; }
  // The page now visible.
  QWidget* VisiblePage() const;

  // ---- source documents
  // The select link: lets the user choose the page's source document, opening it with a
  // password prompt as often as needed, and shows its preview.
  void ChooseSourceDocument(FunctionPageKind kind);
  // Makes `path` the page's source document as if chosen in the dialog (a dropped file).
  void OpenSourceFile(FunctionPageKind kind, const QString& path);
  // The function page now visible; none on the main and the placement pages.
  std::optional<FunctionPageKind> VisibleFunctionPage() const;
  QString SourceFile(FunctionPageKind kind) const;
  // Engine work that runs with the chosen document right after it opened (on the engine
  // thread, with the file and the password it opened with), e.g. reading its information.
  // Every reader added for a page runs, in the order added, on the one loaded document.
  using SourceReader =
      std::function<void(TDovudiPDFLibrary1112& pdf, const QString& path, const QString& password)>;
  void AddSourceReader(FunctionPageKind kind, SourceReader reader);

  // The output-file step every action starts with: the save dialog, starting in the
  // source's folder with a name made of the source's and the function's ("contract
  // (signed).pdf"), then the same-file check against the page's source and, for an
  // existing file, the question whether to replace it ("Nein" shows the dialog again).
  // False when cancelled or refused (the message was shown).
  bool ChooseOutputFile(FunctionPageKind kind, QString* output);

  // The engine runner every engine job goes through (busy while one runs).
  EngineRunner& Engine() const { return *FEngine; }
  // The running job's progress and the user's cancel (the status line shows pages done
  // of total and, for a job marked cancellable before it runs, a cancel link). Reset to
  // "not cancellable" after every job.
  JobProgress& Progress() { return FProgress; }
  ClickableLabel* CancelLink() const { return FCancelLink; }
  QLabel* ProgressLabel() const { return FProgressLabel; }
  // Shows Progress() in the status line; done every 100 ms while the engine works.
  void ShowProgress();

  // ---- messages and dialogs
  // Entry i (0..90) of the message table; empty outside it.
  QString Msg(int index) const;
  void ShowError(const QString& instruction, const QString& content, const QString& footer);
  // The question dialog; true for "Ja".
  // (A text of the language files that no control shows: see LanguageText.h.)
  bool AskQuestion(const QString& instruction, const QString& content, const QString& footer);
  DialogPresenter& Presenter() const { return *FPresenter; }
  FileDialogComponent* OpenDialogPDF() const { return FOpenDialogPDF; }
  FileDialogComponent* SaveDialogPDF() const { return FSaveDialogPDF; }
  FileDialogComponent* OpenDialogPFX() const { return FOpenDialogPFX; }
  // The password prompt (its input never shown), also for a smart card's PIN.
  TaskDialogComponent* PasswordDialog() const { return FPasswordDialog; }
  FileDialogComponent* OpenDialogPFXImage() const { return FOpenDialogPFXImage; }
  FileDialogComponent* OpenDialogWatermark() const { return FOpenDialogWatermark; }

  // ---- temporary files
  // A new temporary file path in the run's private folder; the caller adds every file it
  // keeps to TmpFileList. Empty when no temporary folder is available.
  QString MakeTempFileName();
  QStringList TmpFileList;

  // ---- language
  // Applies the language file of `code` (falling back to German), stores the choice and
  // fills the message table. Without any language file: the warning, then the program
  // ends (EndProgram) and the answer is false.
  bool SetLanguage(const QString& code);
  // The language label's click: the menu of the language files beside the program.
  void ShowLanguageMenu();
  // Rebuilds the language menu's entries (done just before it opens).
  void RebuildLanguageMenu();
  QMenu* LanguageMenu() const { return FLanguageMenu; }
  std::array<QString, 91> LangStrings;
  QString ProgramDir() const { return FProgramDir; }

  // ---- help
  // Opens the manual of the current language, else the English, else the German one.
  // False when none exists.
  bool OpenManual();

  // ---- status line (the update check owns their behaviour)
  ClickableLabel* UpdateLabel() const { return FUpdateLabel; }
  ClickableLabel* UpdateIcon() const { return FUpdateIcon; }
  QLabel* VersionLabel() const { return FVersionLabel; }
  // The start-up check for a newer version, made by Start().
  UpdateCheck* Update() const { return FUpdateCheck; }

  // Controls whose text the program sets at run time (not from the language files).
  static QStringList RuntimeTextControls();

  // The minimise button of the title area.
  MetroTile* MinimizeTile() const { return FMinimizeTile; }
  // The controls of the visible page in reading order (the preview column first, then
  // the rows top to bottom, each left to right), followed by the title area's; Tab and
  // Shift+Tab go through those that are shown, enabled and not covered.
  QList<QWidget*> FocusChain() const;

  // The password with which the last chosen source document opened; shared by the pages.
  QString MasterPassword;
  bool ErrorMessageShown = false;

 signals:
  // A function page's source document opened (its preview is shown).
  void sourceDocumentOpened(FunctionPageKind kind);
  // A function page starts choosing a new source document: its own inputs reset here.
  void sourceDocumentReset(FunctionPageKind kind);
  // A tile opened a function page (sign and watermark restore stored settings here).
  void functionPageOpened(FunctionPageKind kind);
  // The back button: the page resets its own inputs here.
  void functionPageClosed(FunctionPageKind kind);
  // The texts changed (SetLanguage).
  void languageChanged();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildTitleArea();
  void BuildStatusLine();
  void BuildMainPage();
  void BuildFunctionPages();
  void BuildPlacementPages();
  void BuildDialogs();
  void BuildLanguageComponents();
  void BuildKeyboard();
  void ApplyAccessibleTexts();
  void ApplyQtLanguage(const QString& code);
  void FocusFirstControl();
  void ResetSource(FunctionPageKind kind);
  void LoadSourceDocument(FunctionPageKind kind, const QString& path);
  // Escape: from a placement page back to its function page, from there to the main page.
  void GoBack();
  // The dropped file a function page can take: one local PDF; empty otherwise.
  QString DroppedPdf(const QMimeData* data) const;
  QString SuggestedOutputName(FunctionPageKind kind) const;
  void ConnectPage(FunctionPage* page);
  void SetBusy(bool busy);
  // The output the page's last action chose; the completion panel's links open it.
  void OpenOutputFolder(FunctionPageKind kind);
  void OpenOutputDocument(FunctionPageKind kind);
  QString& SourceFileRef(FunctionPageKind kind);

  QString FProgramDir;
  std::unique_ptr<DialogPresenter> FPresenter;
  TempFolder* FTemp;
  QLocale::Language FSystemLanguage;
  std::function<void()> FEndProgram;
  AppSettings FSettings;
  EngineRunner* FEngine = nullptr;

  QWidget* FBackground = nullptr;
  ClickableLabel* FLanguageLabel = nullptr;
  MetroTile* FHelpTile = nullptr;
  MetroTile* FCloseTile = nullptr;
  MetroTile* FMinimizeTile = nullptr;
  QLabel* FVersionLabel = nullptr;
  ClickableLabel* FUpdateLabel = nullptr;
  ClickableLabel* FUpdateIcon = nullptr;
  UpdateCheck* FUpdateCheck = nullptr;
  QProgressBar* FBusyBar = nullptr;
  QLabel* FProgressLabel = nullptr;
  ClickableLabel* FCancelLink = nullptr;
  QTimer* FProgressTimer = nullptr;
  JobProgress FProgress;
  QMenu* FLanguageMenu = nullptr;

  QWidget* FMainPage = nullptr;
  std::array<MetroTile*, 4> FTiles{};
  std::array<FunctionPage*, 4> FPages{};
  std::array<QString, 4> FSourceFiles;
  std::array<QString, 4> FOutputFiles;
  std::array<std::vector<SourceReader>, 4> FSourceReaders;
  PlacementPage* FSignPlacement = nullptr;
  PlacementPage* FWatermarkPlacement = nullptr;

  TaskDialogComponent* FErrorDialog = nullptr;
  TaskDialogComponent* FQuestionDialog = nullptr;
  TaskDialogComponent* FPasswordDialog = nullptr;
  FileDialogComponent* FOpenDialogPDF = nullptr;
  FileDialogComponent* FSaveDialogPDF = nullptr;
  FileDialogComponent* FOpenDialogPFX = nullptr;
  FileDialogComponent* FOpenDialogPFXImage = nullptr;
  FileDialogComponent* FOpenDialogWatermark = nullptr;

  TsmlFormLangRes* FFormLang = nullptr;
  TsmlMsgLangRes* FMsgLang = nullptr;
  // Qt's own texts (file dialogs, context menus) in the chosen language; its number
  // and date formats follow the language too (QLocale::setDefault).
  std::unique_ptr<QTranslator> FQtTranslator;

  // Disabled pages lose the focus while the engine works; it returns here afterwards.
  QPointer<QWidget> FFocusBeforeBusy;
  bool FShownBefore = false;
  bool FDragging = false;
  QPoint FDragOffset;
  bool FCloseWhenIdle = false;
};

}  // namespace tessaly::app
