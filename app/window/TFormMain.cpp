#include "window/TFormMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QWindow>

#include "engine/EngineRunner.h"
#include "engine/SourceDocumentJob.h"
#include "lang/DataFolder.h"
#include "lang/LangRes.h"
#include "lang/LanguageChoice.h"
#include "placement/PlacementPage.h"
#include "support/SameFile.h"
#include "support/TempFolder.h"
#include "support/VersionText.h"
#include "support/WindowSnap.h"
#include "update/UpdateCheck.h"
#include "window/Artwork.h"
#include "window/ClickableLabel.h"
#include "window/MetroTile.h"
#include "workflows/Workflows.h"

namespace tessaly::app {

namespace {

constexpr int kTitleAreaHeight = 68;
// A user who keeps typing wrong passwords is asked again; this only bounds the loop.
constexpr int kMaxPasswordAttempts = 1000;

int IndexOf(FunctionPageKind kind) { return static_cast<int>(kind); }

constexpr FunctionPageKind kAllPages[] = {FunctionPageKind::Encrypt, FunctionPageKind::Sign,
                                          FunctionPageKind::Watermark, FunctionPageKind::Info};

// The caption of a main-page tile: the title in bold at size 14, two line breaks, the
// subtitle at size 10, centred.
QString TileCaption(const QString& title, const QString& subtitle) {
  return QStringLiteral(
             "<br><p align=\"center\"><span style=\"font-size:14pt; "
             "font-weight:bold;\">%1</span><br><br>"
             "<span style=\"font-family:Tahoma; font-size:10pt;\">%2</span></p>")
      .arg(title, subtitle);
}

struct TileDesign {
  const char* Name;
  TilePicture Picture;
  QColor Face;
  QPoint Position;
  const char* Title;
  const char* Subtitle;
};

// Entries of the message table by page: the password prompt and the action's instruction.
struct PageMessages {
  int PromptInstruction, PromptContent, PromptFooter, ActionInstruction;
};

PageMessages MessagesOf(FunctionPageKind kind) {
  switch (kind) {
    case FunctionPageKind::Encrypt:
      return {22, 23, 24, 26};
    case FunctionPageKind::Sign:
      return {22, 25, 24, 43};
    case FunctionPageKind::Watermark:
      return {84, 85, 86, 68};
    case FunctionPageKind::Info:
      break;
  }
  return {84, 87, 86, 38};
}

}  // namespace

TFormMain::TFormMain(FormMainOptions options)
    : QWidget(nullptr),
      FProgramDir(options.ProgramDir.isEmpty() ? programDataFolder()
                                               : options.ProgramDir),
      FPresenter(std::move(options.Presenter)),
      FTemp(options.Temp),
      FSystemLanguage(options.SystemLanguage),
      FEndProgram(std::move(options.EndProgram)) {
  if (!FPresenter) FPresenter = std::make_unique<WidgetDialogPresenter>(this);
  if (!FEndProgram) FEndProgram = [] { QCoreApplication::exit(1); };
  setObjectName(QStringLiteral("FormMain"));
  setWindowTitle(QStringLiteral("Tessaly"));
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  setFixedSize(800, 600);
  QFont font;
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(13);
  setFont(font);

  FEngine = new EngineRunner(this);
  connect(FEngine, &EngineRunner::busyChanged, this, &TFormMain::SetBusy);

  FBackground = new WindowBackground(this);
  FBackground->setObjectName(QStringLiteral("ImageMain"));
  FBackground->setGeometry(rect());

  BuildTitleArea();
  BuildStatusLine();
  BuildMainPage();
  BuildFunctionPages();
  BuildPlacementPages();
  BuildDialogs();
  InstallWorkflows(*this);
  BuildLanguageComponents();

  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  help->setContext(Qt::WindowShortcut);
  connect(help, &QShortcut::activated, this, [this] { OpenManual(); });

  HideAllPages();
  FMainPage->show();

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - rect().center());
  }
}

TFormMain::~TFormMain() {
  // A file that cannot be deleted is left to the private folder's removal.
  for (const QString& path : std::as_const(TmpFileList)) {
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir())
      QFile::remove(path);
    else
      QDir(path).removeRecursively();
  }
  TmpFileList.clear();
}

// ---------------------------------------------------------------- building

void TFormMain::BuildTitleArea() {
  FLanguageLabel = new ClickableLabel(this);
  FLanguageLabel->setObjectName(QStringLiteral("LabelLanguage"));
  FLanguageLabel->setGeometry(694, 4, 22, 19);
  FLanguageLabel->setText(QStringLiteral("DE"));
  FLanguageLabel->setToolTip(QStringLiteral("Sprache wechseln"));
  FLanguageLabel->setAlignment(Qt::AlignCenter);
  FLanguageLabel->setStyleSheet(QStringLiteral("color: white; font-weight: bold;"));
  connect(FLanguageLabel, &ClickableLabel::clicked, this, &TFormMain::ShowLanguageMenu);

  const qreal ratio = devicePixelRatioF();
  FHelpTile =
      new MetroTile(DrawSmallPicture(SmallPicture::Help, ratio), QColor(255, 255, 255, 40), this);
  FHelpTile->setObjectName(QStringLiteral("AdvMetroTileHelp"));
  FHelpTile->setGeometry(718, 4, 38, 19);
  connect(FHelpTile, &QAbstractButton::clicked, this, [this] { OpenManual(); });

  FCloseTile =
      new MetroTile(DrawSmallPicture(SmallPicture::Close, ratio), QColor(200, 60, 60, 160), this);
  FCloseTile->setObjectName(QStringLiteral("AdvMetroTileMinimize"));
  FCloseTile->setGeometry(758, 4, 38, 19);
  connect(FCloseTile, &QAbstractButton::clicked, this, &QWidget::close);

  FLanguageMenu = new QMenu(this);
  FLanguageMenu->setObjectName(QStringLiteral("PopupMenuLanguages"));
  connect(FLanguageMenu, &QMenu::aboutToShow, this, &TFormMain::RebuildLanguageMenu);
  connect(FLanguageMenu, &QMenu::triggered, this, [this](QAction* action) {
    SetLanguage(LanguageChoice::codeFromMenuCaption(action->text()));
  });
}

void TFormMain::BuildStatusLine() {
  FVersionLabel = new QLabel(this);
  FVersionLabel->setObjectName(QStringLiteral("LabelVersion"));
  FVersionLabel->setTextFormat(Qt::PlainText);
  FVersionLabel->setGeometry(7, 576, 133, 17);
  FVersionLabel->setStyleSheet(QStringLiteral("color: white;"));

  FUpdateIcon = new ClickableLabel(this);
  FUpdateIcon->setObjectName(QStringLiteral("ImageUpdate"));
  FUpdateIcon->setPixmap(DrawSmallPicture(SmallPicture::Update, devicePixelRatioF()));
  FUpdateIcon->setGeometry(5, 571, 22, 22);
  FUpdateIcon->hide();

  FUpdateLabel = new ClickableLabel(this);
  FUpdateLabel->setObjectName(QStringLiteral("RzLabelUpdate"));
  FUpdateLabel->setText(QStringLiteral("Klicken Sie hier, um die neue Version zu installieren!"));
  FUpdateLabel->setGeometry(33, 577, 420, 17);
  FUpdateLabel->setStyleSheet(QStringLiteral("color: white; font-weight: bold;"));
  FUpdateLabel->hide();

  // The busy sign while the engine works; the pages are disabled meanwhile.
  FBusyBar = new QProgressBar(this);
  FBusyBar->setObjectName(QStringLiteral("ProgressBarBusy"));
  FBusyBar->setRange(0, 0);
  FBusyBar->setTextVisible(false);
  FBusyBar->setGeometry(640, 578, 150, 14);
  FBusyBar->hide();
}

void TFormMain::BuildMainPage() {
  FMainPage = new QFrame(this);
  FMainPage->setObjectName(QStringLiteral("RzPanelMain"));
  FMainPage->setGeometry(kPageGeometry);
  FMainPage->setAutoFillBackground(true);
  QPalette colours = FMainPage->palette();
  colours.setColor(QPalette::Window, Qt::white);
  FMainPage->setPalette(colours);
  AddTopBar(FMainPage, QStringLiteral("RzPanelMainTop"), QStringLiteral("LabelMainTop"),
            QStringLiteral("Willkommen in Tessaly"));
  auto* info = new QLabel(FMainPage);
  info->setObjectName(QStringLiteral("LabelMainInfo"));
  info->setTextFormat(Qt::PlainText);
  info->setText(QStringLiteral("Wählen Sie eine der folgenden Programmfunktionen:"));
  info->setGeometry(22, 85, 750, 27);

  const TileDesign tiles[] = {
      {"AdvMetroTileEncrypt",
       TilePicture::Protect,
       QColor(43, 123, 213),
       {22, 129},
       "PDF verschlüsseln",
       "PDF-Dokument verschlüsseln und Benutzerrestriktionen festlegen."},
      {"AdvMetroTileSign",
       TilePicture::Sign,
       QColor(38, 150, 110),
       {410, 129},
       "PDF signieren",
       "PDF-Dokument mittels Zertifikatsdatei und/oder Signaturbild digital signieren."},
      {"AdvMetroTileWatermark",
       TilePicture::Watermark,
       QColor(120, 84, 180),
       {22, 316},
       "Wasserzeichen",
       "PDF-Dokument mit einem Wasserzeichen versehen."},
      {"AdvMetroTileInfo",
       TilePicture::Information,
       QColor(214, 120, 40),
       {410, 316},
       "Eigentümer-Infos",
       "Eigentümerinformationen eines PDF-Dokuments festlegen."},
  };
  for (int i = 0; i < 4; ++i) {
    const TileDesign& design = tiles[i];
    auto* tile =
        new MetroTile(DrawTilePicture(design.Picture, devicePixelRatioF()), design.Face, FMainPage);
    tile->setObjectName(QString::fromLatin1(design.Name));
    tile->setGeometry(QRect(design.Position, QSize(362, 162)));
    tile->setText(TileCaption(QString::fromUtf8(design.Title), QString::fromUtf8(design.Subtitle)));
    const FunctionPageKind kind = kAllPages[i];
    connect(tile, &QAbstractButton::clicked, this, [this, kind] { ShowFunctionPage(kind); });
    FTiles[i] = tile;
  }
}

void TFormMain::BuildFunctionPages() {
  for (FunctionPageKind kind : kAllPages) {
    auto* page = new FunctionPage(DesignOf(kind), this);
    FPages[IndexOf(kind)] = page;
    ConnectPage(page);
  }
}

void TFormMain::ConnectPage(FunctionPage* page) {
  const FunctionPageKind kind = page->Kind();
  connect(page->SelectLink(), &ClickableLabel::clicked, this,
          [this, kind] { ChooseSourceDocument(kind); });
  connect(page->BackButton(), &QPushButton::clicked, this, [this, kind] { BackToMainMenu(kind); });
  connect(page->OpenFolderLink(), &ClickableLabel::clicked, this, &TFormMain::OpenOutputFolder);
  connect(page->OpenDocumentButton(), &QPushButton::clicked, this, &TFormMain::OpenOutputDocument);
}

void TFormMain::BuildPlacementPages() {
  FSignPlacement = new PlacementPage(PlacementKind::Signature, this);
  FSignPlacement->setObjectName(QStringLiteral("RzPanelSignImagePos"));
  FSignPlacement->setGeometry(kPageGeometry);
  FWatermarkPlacement = new PlacementPage(PlacementKind::Watermark, this);
  FWatermarkPlacement->setObjectName(QStringLiteral("RzPanelWatermarkImagePos"));
  FWatermarkPlacement->setGeometry(kPageGeometry);

  const auto backTo = [this](FunctionPageKind kind) {
    HideAllPages();
    Page(kind)->show();
  };
  connect(FSignPlacement, &PlacementPage::applied, this,
          [backTo] { backTo(FunctionPageKind::Sign); });
  connect(FSignPlacement, &PlacementPage::cancelled, this,
          [backTo] { backTo(FunctionPageKind::Sign); });
  connect(FWatermarkPlacement, &PlacementPage::applied, this,
          [backTo] { backTo(FunctionPageKind::Watermark); });
  connect(FWatermarkPlacement, &PlacementPage::cancelled, this,
          [backTo] { backTo(FunctionPageKind::Watermark); });
  const auto sourceGone = [this, backTo](FunctionPageKind kind, const QString& source) {
    Page(kind)->ClearPreview();
    backTo(kind);
    ShowError(Msg(9), Msg(10) + source + Msg(11), QString());
  };
  connect(FSignPlacement, &PlacementPage::sourceCannotBeOpened, this,
          [sourceGone](const QString& source) { sourceGone(FunctionPageKind::Sign, source); });
  connect(FWatermarkPlacement, &PlacementPage::sourceCannotBeOpened, this,
          [sourceGone](const QString& source) { sourceGone(FunctionPageKind::Watermark, source); });
}

void TFormMain::BuildDialogs() {
  DialogPresenter& presenter = *FPresenter;
  FErrorDialog = new TaskDialogComponent(QStringLiteral("AdvMetroTaskDialogError"),
                                         {QStringLiteral("OK")}, false, presenter, this);
  FQuestionDialog = new TaskDialogComponent(QStringLiteral("AdvMetroTaskDialogYesNo"),
                                            {QStringLiteral("Ja"), QStringLiteral("Nein")}, false,
                                            presenter, this);
  FPasswordDialog = new TaskDialogComponent(QStringLiteral("AdvInputMetroTaskDialogInput"),
                                            {QStringLiteral("OK"), QStringLiteral("Abbrechen")},
                                            true, presenter, this);
  const QString pdfFilter = QStringLiteral("PDF|*.pdf");
  const QString imageFilter = QStringLiteral(
      "Alle unterstützten "
      "Bilddateien|*.bmp;*.jpg;*.png;*.gif;*.tiff|BMP|*.bmp|JPG|*.jpg|PNG|*.png|GIF|*.gif|TIFF|*."
      "tiff");
  FOpenDialogPDF = new FileDialogComponent(QStringLiteral("OpenDialogPDF"), FileDialogRequest::Open,
                                           QStringLiteral("PDF-Dokument auswählen"),
                                           QStringLiteral("pdf"), pdfFilter, presenter, this);
  FSaveDialogPDF = new FileDialogComponent(QStringLiteral("SaveDialogPDF"), FileDialogRequest::Save,
                                           QStringLiteral("PDF-Dokument speichern"),
                                           QStringLiteral("pdf"), pdfFilter, presenter, this);
  FOpenDialogPFX =
      new FileDialogComponent(QStringLiteral("OpenDialogPFX"), FileDialogRequest::Open,
                              QStringLiteral("Signaturdatei auswählen"), QStringLiteral("pfx"),
                              QStringLiteral("PFX|*.pfx"), presenter, this);
  FOpenDialogPFXImage =
      new FileDialogComponent(QStringLiteral("OpenDialogPFXImage"), FileDialogRequest::Open,
                              QStringLiteral("Signaturbild auswählen"), QStringLiteral("png"),
                              imageFilter, presenter, this);
  FOpenDialogWatermark =
      new FileDialogComponent(QStringLiteral("OpenDialogWatermark"), FileDialogRequest::Open,
                              QStringLiteral("Wasserzeichenbild auswählen"), QStringLiteral("png"),
                              imageFilter, presenter, this);
}

void TFormMain::BuildLanguageComponents() {
  // Both components apply the German file as soon as the window is built; Start()
  // then switches to the chosen language.
  FFormLang = new TsmlFormLangRes(this);
  FFormLang->setObjectName(QStringLiteral("smlFormLangResMain"));
  FFormLang->setLangFolder(FProgramDir);
  FFormLang->setLangFileName(QStringLiteral("de.ini"));
  FFormLang->setIgnoreEmptyString(true);
  FFormLang->setAutoCreateMode(false);
  FFormLang->setStringProperties({QStringLiteral("Caption"), QStringLiteral("Text"),
                                  QStringLiteral("Hint"), QStringLiteral("HeaderCaption"),
                                  QStringLiteral("Filter"), QStringLiteral("Title"),
                                  QStringLiteral("TextHint")});
  FFormLang->setStringsProperties(
      {QStringLiteral("Tabs"), QStringLiteral("Items"), QStringLiteral("CustomButtons")});
  FFormLang->setIgnoreFormCaption(true);
  FFormLang->setIncludeListViewItems(false);
  FFormLang->setIncludeTreeViewItems(false);
  FFormLang->setIgnoreControls(
      {QStringLiteral("RzLabelUpdateInfo"), QStringLiteral("CurvyComboWatermarkImagePage"),
       QStringLiteral("CurvyComboSignImagePage"), QStringLiteral("LabelVersion"),
       QStringLiteral("PopupMenuLanguages")});

  FMsgLang = new TsmlMsgLangRes(this);
  FMsgLang->setObjectName(QStringLiteral("smlMsgLangResMain"));
  FMsgLang->setLangFolder(FProgramDir);
  FMsgLang->setLangFileName(QStringLiteral("de.ini"));
  FMsgLang->setIgnoreEmptyString(false);
  FMsgLang->setAutoCreateMode(false);
  FMsgLang->setMsgList(TsmlMsgLangRes::mainWindowMessageList());

  FFormLang->setActive(true);
  FMsgLang->setActive(true);
}

// ---------------------------------------------------------------- start-up and language

bool TFormMain::Start() {
  const LanguageChoice choice(FProgramDir);
  if (!SetLanguage(choice.startLanguage(FSettings.language(), FSystemLanguage))) return false;
  const QString appData = AppDataDir();  // made with all missing parents
  // Asks the configured update server (none is built in) without holding up the start.
  FUpdateCheck = new UpdateCheck(
      ProgramVersionText(), appData, [this](int entry) { return Msg(entry); },
      [this](const QString& instruction, const QString& content, const QString& footer) {
        ShowError(instruction, content, footer);
      },
      this);
  FUpdateCheck->setStatusLine(FVersionLabel, FUpdateLabel, FUpdateIcon);
  FUpdateCheck->start();
  return true;
}

bool TFormMain::SetLanguage(const QString& code) {
  const LanguageChoice choice(FProgramDir);
  const LanguageChoice::Resolution resolution = choice.resolve(code);
  if (resolution.outcome == LanguageChoice::Outcome::NoLanguageFiles) {
    FPresenter->ShowWarningBox(QStringLiteral("Tessaly"), LanguageChoice::missingFilesText());
    FEndProgram();
    return false;
  }
  FSettings.setLanguage(resolution.code);
  FFormLang->setLangFileName(resolution.fileName);
  FMsgLang->setLangFileName(resolution.fileName);
  for (int i = 1; i <= 90; ++i) LangStrings[size_t(i)] = FMsgLang->GetResString(i);
  FLanguageLabel->setText(resolution.code.left(2).toUpper());
  FVersionLabel->setText(LangStrings[1] + QLatin1Char(' ') + ProgramVersionText());
  emit languageChanged();
  return true;
}

void TFormMain::RebuildLanguageMenu() {
  FLanguageMenu->clear();
  const LanguageChoice choice(FProgramDir);
  for (const QString& caption : choice.menuEntries()) FLanguageMenu->addAction(caption);
}

void TFormMain::ShowLanguageMenu() {
  FLanguageMenu->popup(FLanguageLabel->mapToGlobal(QPoint(0, 15)));
}

QStringList TFormMain::RuntimeTextControls() {
  return {QStringLiteral("LabelLanguage"), QStringLiteral("LabelVersion"),
          QStringLiteral("RzLabelUpdateInfo")};
}

QString TFormMain::Msg(int index) const {
  if (index < 0 || index > 90) return {};
  return LangStrings[size_t(index)];
}

// ---------------------------------------------------------------- pages

void TFormMain::HideAllPages() {
  FMainPage->hide();
  Page(FunctionPageKind::Encrypt)->hide();
  Page(FunctionPageKind::Info)->hide();
  Page(FunctionPageKind::Sign)->hide();
  FSignPlacement->hide();
  Page(FunctionPageKind::Watermark)->hide();
  FWatermarkPlacement->hide();
}

void TFormMain::ShowMainPage() {
  HideAllPages();
  FMainPage->show();
}

void TFormMain::ShowFunctionPage(FunctionPageKind kind) {
  if (FEngine->IsBusy()) return;
  HideAllPages();
  Page(kind)->show();
  emit functionPageOpened(kind);
}

void TFormMain::BackToMainMenu(FunctionPageKind kind) {
  if (FEngine->IsBusy()) return;
  ShowMainPage();
  FunctionPage* page = Page(kind);
  page->ProgressPanel()->hide();
  SourceFileRef(kind).clear();
  page->ActionButton()->setEnabled(false);
  page->ClearPreview();
  emit functionPageClosed(kind);
}

FunctionPage* TFormMain::Page(FunctionPageKind kind) const { return FPages[size_t(IndexOf(kind))]; }

QWidget* TFormMain::VisiblePage() const {
  QWidget* const pages[] = {FMainPage,
                            Page(FunctionPageKind::Encrypt),
                            Page(FunctionPageKind::Sign),
                            Page(FunctionPageKind::Watermark),
                            Page(FunctionPageKind::Info),
                            FSignPlacement,
                            FWatermarkPlacement};
  for (QWidget* page : pages) {
    if (!page->isHidden()) return page;
  }
  return nullptr;
}

QString TFormMain::SourceFile(FunctionPageKind kind) const {
  return FSourceFiles[size_t(IndexOf(kind))];
}

QString& TFormMain::SourceFileRef(FunctionPageKind kind) {
  return FSourceFiles[size_t(IndexOf(kind))];
}

void TFormMain::AddSourceReader(FunctionPageKind kind, SourceReader reader) {
  FSourceReaders[size_t(IndexOf(kind))].push_back(std::move(reader));
}

// ---------------------------------------------------------------- source documents

void TFormMain::ChooseSourceDocument(FunctionPageKind kind) {
  if (FEngine->IsBusy()) return;
  FunctionPage* page = Page(kind);
  MasterPassword.clear();
  SourceFileRef(kind).clear();
  page->ProgressPanel()->hide();
  page->ActionButton()->setEnabled(false);
  page->ClearPreview();
  ErrorMessageShown = false;
  if (kind == FunctionPageKind::Sign) FSignPlacement->resetForNewSource();
  if (kind == FunctionPageKind::Watermark) FWatermarkPlacement->resetForNewSource();
  emit sourceDocumentReset(kind);

  if (!FOpenDialogPDF->Execute()) return;
  const QString path = FOpenDialogPDF->FileName();
  const PageMessages messages = MessagesOf(kind);
  // Page 1 at zoom 25: 24 dots per inch.
  const int zoom = 25;
  const qreal ratio = devicePixelRatioF();
  const std::vector<SourceReader> readers = FSourceReaders[size_t(IndexOf(kind))];

  // Only a regular file: a pipe or a device would keep the engine reading forever.
  const bool regularFile = QFileInfo(path).isFile();
  for (int attempt = 0; regularFile && attempt < kMaxPasswordAttempts; ++attempt) {
    SourceDocumentResult result;
    const QString password = MasterPassword;
    const auto readAll = [&readers, &path, &password](TDovudiPDFLibrary1112& pdf) {
      for (const SourceReader& reader : readers) reader(pdf, path, password);
    };
    if (!FEngine->Run([&result, path, password, zoom, ratio, readAll] {
          result = OpenSourceDocument(path, password, 1, zoom, ratio, readAll);
        }))
      return;  // the program is ending
    if (result.LoadResult == 1) {
      SourceFileRef(kind) = path;
      page->SetPreview(result.Preview);
      page->ActionButton()->setEnabled(true);
      emit sourceDocumentOpened(kind);
      return;
    }
    if (result.ErrorCode != 404) break;
    const int answer = FPasswordDialog->Execute(
        Msg(messages.PromptInstruction), Msg(messages.PromptContent), Msg(messages.PromptFooter));
    if (answer != kFirstButton) {
      ErrorMessageShown = true;
      break;
    }
    MasterPassword = FPasswordDialog->InputText();
    FPasswordDialog->ClearInputText();
  }
  page->ActionButton()->setEnabled(false);
  page->ClearPreview();
  if (!ErrorMessageShown) ShowError(Msg(9), Msg(10) + path + Msg(11), QString());
}

bool TFormMain::ChooseOutputFile(FunctionPageKind kind, QString* output) {
  const QString opened = FOpenDialogPDF->FileName();
  if (!opened.isEmpty()) FSaveDialogPDF->SetInitialDir(QFileInfo(opened).absolutePath());
  if (!FSaveDialogPDF->Execute()) return false;
  const QString chosen = FSaveDialogPDF->FileName();
  if (IsSameFile(chosen, SourceFile(kind))) {
    ShowError(Msg(MessagesOf(kind).ActionInstruction), Msg(27) + chosen + Msg(28), Msg(29));
    return false;
  }
  *output = chosen;
  return true;
}

// ---------------------------------------------------------------- dialogs

void TFormMain::ShowError(const QString& instruction, const QString& content,
                          const QString& footer) {
  FErrorDialog->Execute(instruction, content, footer);
}

bool TFormMain::AskQuestion(const QString& instruction, const QString& content,
                            const QString& footer) {
  return FQuestionDialog->Execute(instruction, content, footer) == kFirstButton;
}

void TFormMain::OpenOutputFolder() {
  const QString output = FSaveDialogPDF->FileName();
  if (output.isEmpty()) return;
  FPresenter->OpenUrl(QUrl::fromLocalFile(QFileInfo(output).absolutePath() + QLatin1Char('/')));
}

void TFormMain::OpenOutputDocument() {
  const QString output = FSaveDialogPDF->FileName();
  if (output.isEmpty()) return;
  FPresenter->OpenUrl(QUrl::fromLocalFile(output));
}

// ---------------------------------------------------------------- temporary files, help

QString TFormMain::MakeTempFileName() { return FTemp ? FTemp->MakeTempFileName() : QString(); }

bool TFormMain::OpenManual() {
  const QString current = FLanguageLabel->text().toLower();
  const QStringList candidates = {current + QStringLiteral(".pdf"), QStringLiteral("en.pdf"),
                                  QStringLiteral("de.pdf")};
  const QDir folder(FProgramDir);
  for (const QString& name : candidates) {
    // Only a plain file name: a label text cannot point the search elsewhere.
    if (name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.'))) continue;
    const QFileInfo manual(folder.filePath(name));
    if (manual.isFile()) return FPresenter->OpenUrl(QUrl::fromLocalFile(manual.absoluteFilePath()));
  }
  return false;
}

// ---------------------------------------------------------------- busy state, moving, closing

void TFormMain::SetBusy(bool busy) {
  // The pages take no input while the engine works, so no second action can start;
  // the title area stays usable.
  FMainPage->setEnabled(!busy);
  for (FunctionPage* page : FPages) page->setEnabled(!busy);
  FSignPlacement->setEnabled(!busy);
  FWatermarkPlacement->setEnabled(!busy);
  FBusyBar->setVisible(busy);
  if (busy)
    QApplication::setOverrideCursor(Qt::BusyCursor);
  else
    QApplication::restoreOverrideCursor();
  if (!busy && FCloseWhenIdle) {
    FCloseWhenIdle = false;
    close();
  }
}

void TFormMain::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || event->position().y() >= kTitleAreaHeight) {
    QWidget::mousePressEvent(event);
    return;
  }
  // On Wayland only the compositor may move a window.
  if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")) && windowHandle()) {
    windowHandle()->startSystemMove();
    return;
  }
  FDragging = true;
  FDragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void TFormMain::mouseMoveEvent(QMouseEvent* event) {
  if (!FDragging) {
    QWidget::mouseMoveEvent(event);
    return;
  }
  const QPoint wanted = event->globalPosition().toPoint() - FDragOffset;
  QScreen* target = QGuiApplication::screenAt(event->globalPosition().toPoint());
  if (!target) target = screen();
  move(target ? SnapToScreenEdges(wanted, frameGeometry().size(), target->availableGeometry())
              : wanted);
}

void TFormMain::mouseReleaseEvent(QMouseEvent* event) {
  FDragging = false;
  QWidget::mouseReleaseEvent(event);
}

void TFormMain::closeEvent(QCloseEvent* event) {
  if (FEngine->IsBusy()) {
    // The engine's work is bounded; the window closes once it is done.
    FCloseWhenIdle = true;
    event->ignore();
    return;
  }
  event->accept();
}

}  // namespace tessaly::app
