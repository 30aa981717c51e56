/*
 * Runs the main window: it builds all pages once, shows one at a time and leads a function page
 * from the choice of a source document to its output. The constructor creates the controls with
 * their built-in texts; Start then loads the language and begins the update check. Opening a
 * document resets the page, lets the engine read the file, asks for a password if needed, and
 * stores the path and enables the action only on success. While the engine works, its busyChanged
 * signal drives SetBusy, which locks the pages, shows progress and afterwards returns the focus.
 * State kept per page lies in arrays indexed by IndexOf, and message texts come from LangStrings
 * through Msg.
 */
#include "window/TFormMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QTimer>
#include <QTranslator>
#include <QWindow>
#include <algorithm>

#include "engine/EngineRunner.h"
#include "engine/SourceDocumentJob.h"
#include "lang/DataFolder.h"
#include "lang/IniFile.h"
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
#include "window/ReadingOrder.h"
#include "workflows/LanguageText.h"
#include "workflows/Workflows.h"

namespace tessaly::app {

namespace {

// The same height at which the pages begin (y 68 in kPageGeometry); a left press above it starts
// moving the window.
constexpr int kTitleAreaHeight = 68;
// A user who keeps typing wrong passwords is asked again; this only bounds the loop.
constexpr int kMaxPasswordAttempts = 1000;

// The enumerator's value is the index into FPages, FSourceFiles, FSourceReaders and FOutputFiles,
// so a new or reordered kind has to fit all of these arrays.
int IndexOf(FunctionPageKind kind) { return static_cast<int>(kind); }

// BuildMainPage pairs the tile at index i with the kind at index i, so this order and that of the
// tile table must be changed together.
constexpr FunctionPageKind kAllPages[] = {FunctionPageKind::Encrypt, FunctionPageKind::Sign,
                                          FunctionPageKind::Watermark, FunctionPageKind::Info};

// The caption of a main-page tile: the title in bold at size 14, two line breaks, the
// subtitle at size 10, centred.
QString TileCaption(const QString& title, const QString& subtitle) {
  // The breaks between the two texts matter beyond the looks: MetroTile takes the first non-empty
  // line as the title and the rest as the subtitle for screen readers. arg() with both texts fills
  // them in at once, so a "%2" inside the title is left as it is.
  return QStringLiteral(
             "<br><p align=\"center\"><span style=\"font-size:14pt; "
             "font-weight:bold;\">%1</span><br><br>"
             "<span style=\"font-family:Tahoma; font-size:10pt;\">%2</span></p>")
      .arg(title, subtitle);
}

// Position is relative to the main page. Name is read as Latin-1 but Title and Subtitle as UTF-8,
// because they hold umlauts.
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
  // The values are indexes for Msg(), not texts, so they are looked up at the moment of use and
  // follow a change of language.
  int PromptInstruction, PromptContent, PromptFooter, ActionInstruction;
};

// Texts of the window that no control shows as they are (see LanguageText.h).
constexpr LanguageTextDefault kWindowTexts[] = {
    {"TextBusyPages", "Seite %1 von %2"},
    {"TextResultPage", "Seite %1"},
    {"TextBusyPercent", "%1 %"},
    {"TextOutputNameEncrypt", "%1 (geschützt)"},
    {"TextOutputNameSign", "%1 (signiert)"},
    {"TextOutputNameWatermark", "%1 (mit Wasserzeichen)"},
    {"TextOutputNameInfo", "%1 (mit Eigentümer-Infos)"},
    {"TextReplaceInstruction", "„%1“ ist bereits vorhanden."},
    {"TextReplaceContent", "Soll die vorhandene Datei ersetzt werden?"},
    {"TextReplaceFooter", "Mit „Nein“ wählen Sie einen anderen Namen."},
    {"TextWrongPasswordInstruction", "Das Kennwort ist falsch"},
    {"TextNoProgramInstruction", "Kein Programm zum Öffnen eingerichtet"},
    {"TextNoProgramFolder", "Für Ordner ist kein Programm eingerichtet, das „%1“ öffnen kann."},
    {"TextNoProgramDocument",
     "Für PDF-Dokumente ist kein Programm eingerichtet, das „%1“ öffnen kann."},
    {"TextNoProgramFooter",
     "Bitte öffnen Sie die Datei von Hand oder richten Sie ein Standardprogramm ein."},
};

// Returns the key of the name pattern in kWindowTexts, not the pattern itself; SuggestedOutputName
// looks it up and fills in the base name.
QString OutputNameText(FunctionPageKind kind) {
  switch (kind) {
    case FunctionPageKind::Encrypt:
      return QStringLiteral("TextOutputNameEncrypt");
    case FunctionPageKind::Sign:
      return QStringLiteral("TextOutputNameSign");
    case FunctionPageKind::Watermark:
      return QStringLiteral("TextOutputNameWatermark");
    case FunctionPageKind::Info:
      break;
  }
  return QStringLiteral("TextOutputNameInfo");
}

// A user who answers "Nein" to replacing keeps choosing; this only bounds the loop.
constexpr int kMaxOutputChoices = 1000;

// The left edge of a function page's option column: what lies left of it is the preview
// column, read first.
constexpr int kPreviewColumnRight = 320;

// The protect page, for example, asks for a password with entries 22, 23 and 24 and uses 26 as the
// heading when the chosen output is the source itself.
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

// Letters and digits in a caption, "&" marks not counted.
int LetterCount(const QString& text) {
  // ApplyAccessibleTexts uses this to tell words from signs: "..." gives 0, "DE" gives 2 and
  // "&Abbrechen" gives 9.
  return int(std::count_if(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); }));
}

}  // namespace

// Builds everything but loads no language file and opens no document. The window can be shown
// after this, in German; Start has to follow for the chosen language, the message table and the
// update check.
TFormMain::TFormMain(FormMainOptions options)
    : QWidget(nullptr),
      FProgramDir(options.ProgramDir.isEmpty() ? programDataFolder() : options.ProgramDir),
      FPresenter(std::move(options.Presenter)),
      FTemp(options.Temp),
      FSystemLanguage(options.SystemLanguage),
      FEndProgram(std::move(options.EndProgram)) {
  // Has to be settled before BuildDialogs, which dereferences the presenter and hands it to each
  // dialog component.
  if (!FPresenter) FPresenter = std::make_unique<WidgetDialogPresenter>(this);
  // Used when SetLanguage finds no language files; exit code 1 tells the caller of the program
  // that it did not run normally.
  if (!FEndProgram) FEndProgram = [] { QCoreApplication::exit(1); };
  setObjectName(QStringLiteral("FormMain"));
  setWindowTitle(QStringLiteral("Tessaly"));
  // Frameless, but the desktop may still minimise it (the title area's button, the taskbar).
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
  setAcceptDrops(true);
  setFixedSize(800, 600);
  QFont font;
  // The second family is the fallback for systems without Tahoma.
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(13);
  setFont(font);

  // SetBusy touches the pages and the status line, which do not exist yet at this point, so no
  // engine work may start before the build steps below are through.
  FEngine = new EngineRunner(this);
  connect(FEngine, &EngineRunner::busyChanged, this, &TFormMain::SetBusy);

  // Created as the first child widget so that it lies beneath all the controls that follow.
  FBackground = new WindowBackground(this);
  FBackground->setObjectName(QStringLiteral("ImageMain"));
  FBackground->setGeometry(rect());

  BuildTitleArea();
  BuildStatusLine();
  BuildMainPage();
  BuildFunctionPages();
  BuildPlacementPages();
  BuildDialogs();
  AddLanguageTexts(*this, kWindowTexts);
  InstallWorkflows(*this);
  // Comes after the pages, the dialogs and the workflows because it goes through the existing
  // fields and buttons with findChildren; a field added later would miss its Enter key and its
  // refusal of drops.
  BuildKeyboard();
  BuildLanguageComponents();
  connect(this, &TFormMain::languageChanged, this, &TFormMain::ApplyAccessibleTexts);
  // Called once directly so that screen readers have names for the built-in texts too, before any
  // languageChanged signal.
  ApplyAccessibleTexts();

  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  help->setContext(Qt::WindowShortcut);
  connect(help, &QShortcut::activated, this, [this] { OpenManual(); });

  // Child widgets appear together with their window unless hidden explicitly, so all seven pages
  // are hidden first and then one is shown.
  HideAllPages();
  FMainPage->show();

  // The available area leaves out task bars. On a free 1920 x 1080 screen the centres are (959,
  // 539) and (399, 299), which puts the window at (560, 240).
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - rect().center());
  }
}

TFormMain::~TFormMain() {
  // A file that cannot be deleted is left to the private folder's removal.
  for (const QString& path : std::as_const(TmpFileList)) {
    // isDir() follows links, so links are tested first: a link to a folder is removed itself, and
    // the folder it leads to keeps its content.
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
  // More than a display: SetLanguage writes the short language code into this label, and
  // OpenManual reads it back to find the manual's file name.
  FLanguageLabel = new ClickableLabel(this);
  FLanguageLabel->setObjectName(QStringLiteral("LabelLanguage"));
  FLanguageLabel->setGeometry(654, 4, 22, 19);
  FLanguageLabel->setText(QStringLiteral("DE"));
  FLanguageLabel->setToolTip(QStringLiteral("Sprache wechseln"));
  FLanguageLabel->setAlignment(Qt::AlignCenter);
  FLanguageLabel->setTextColor(Qt::white);
  QFont bold = FLanguageLabel->font();
  bold.setBold(true);
  FLanguageLabel->setFont(bold);
  connect(FLanguageLabel, &ClickableLabel::clicked, this, &TFormMain::ShowLanguageMenu);

  // The small pictures are drawn once, at the pixel ratio the window has while it is being built.
  const qreal ratio = devicePixelRatioF();
  // The face has an alpha of 40 out of 255, so the title band shows through the tile.
  FHelpTile =
      new MetroTile(DrawSmallPicture(SmallPicture::Help, ratio), QColor(255, 255, 255, 40), this);
  FHelpTile->setObjectName(QStringLiteral("AdvMetroTileHelp"));
  FHelpTile->setGeometry(678, 4, 38, 19);
  connect(FHelpTile, &QAbstractButton::clicked, this, [this] { OpenManual(); });

  FMinimizeTile = new MetroTile(DrawSmallPicture(SmallPicture::Minimize, ratio),
                                QColor(255, 255, 255, 40), this);
  FMinimizeTile->setObjectName(QStringLiteral("AdvMetroTileMinimizeWindow"));
  FMinimizeTile->setToolTip(QStringLiteral("Fenster minimieren"));
  FMinimizeTile->setGeometry(718, 4, 38, 19);
  connect(FMinimizeTile, &QAbstractButton::clicked, this, &QWidget::showMinimized);

  FCloseTile =
      new MetroTile(DrawSmallPicture(SmallPicture::Close, ratio), QColor(200, 60, 60, 160), this);
  FCloseTile->setObjectName(QStringLiteral("AdvMetroTileMinimize"));
  FCloseTile->setGeometry(758, 4, 38, 19);
  connect(FCloseTile, &QAbstractButton::clicked, this, &QWidget::close);

  FLanguageMenu = new QMenu(this);
  FLanguageMenu->setObjectName(QStringLiteral("PopupMenuLanguages"));
  // The entries are built anew at each opening, so the menu reflects the language files present at
  // that moment.
  connect(FLanguageMenu, &QMenu::aboutToShow, this, &TFormMain::RebuildLanguageMenu);
  // The action carries no code of its own. The caption is turned back into one, so menuEntries()
  // and codeFromMenuCaption() must agree on the captions' form.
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

  // Icon and label start hidden; Start hands both, together with the version label, to the update
  // check.
  FUpdateIcon = new ClickableLabel(this);
  FUpdateIcon->setObjectName(QStringLiteral("ImageUpdate"));
  FUpdateIcon->setPixmap(DrawSmallPicture(SmallPicture::Update, devicePixelRatioF()));
  FUpdateIcon->setGeometry(5, 571, 22, 22);
  FUpdateIcon->hide();

  FUpdateLabel = new ClickableLabel(this);
  QFont bold = FUpdateLabel->font();
  bold.setBold(true);
  FUpdateLabel->setObjectName(QStringLiteral("RzLabelUpdate"));
  FUpdateLabel->setText(QStringLiteral("Klicken Sie hier, um die neue Version zu installieren!"));
  FUpdateLabel->setGeometry(33, 577, 420, 17);
  FUpdateLabel->setTextColor(Qt::white);
  FUpdateLabel->setFont(bold);
  FUpdateLabel->hide();

  // The busy sign while the engine works; the pages are disabled meanwhile.
  FBusyBar = new QProgressBar(this);
  FBusyBar->setObjectName(QStringLiteral("ProgressBarBusy"));
  // An empty range makes Qt show a moving bar without a measure. ShowProgress sets a real range as
  // soon as a total is known.
  FBusyBar->setRange(0, 0);
  FBusyBar->setTextVisible(false);
  FBusyBar->setGeometry(570, 578, 130, 14);
  FBusyBar->hide();
  FProgressLabel = new QLabel(this);
  FProgressLabel->setObjectName(QStringLiteral("LabelBusyProgress"));
  FProgressLabel->setTextFormat(Qt::PlainText);
  FProgressLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // The busy signs share one line without overlapping: this label ends at x 564, the bar runs from
  // 570 to 700 and the cancel link starts at 704.
  FProgressLabel->setGeometry(400, 576, 164, 17);
  FProgressLabel->setStyleSheet(QStringLiteral("color: white;"));
  FProgressLabel->hide();
  FCancelLink = new ClickableLabel(this);
  FCancelLink->setObjectName(QStringLiteral("LabelBusyCancel"));
  FCancelLink->setText(QStringLiteral("&Abbrechen"));
  FCancelLink->setTextColor(Qt::white);
  FCancelLink->setAlignment(Qt::AlignCenter);
  FCancelLink->setGeometry(704, 574, 90, 21);
  QFont underlined = FCancelLink->font();
  underlined.setUnderline(true);
  FCancelLink->setFont(underlined);
  FCancelLink->hide();
  // Only asks for the cancellation; the pages stay locked until the engine reports that it is
  // idle. The link is disabled so that the request goes out once per run, and SetBusy enables it
  // again for the next.
  connect(FCancelLink, &QAbstractButton::clicked, this, [this] {
    FProgress.RequestCancel();
    FCancelLink->setEnabled(false);
  });
  FProgressTimer = new QTimer(this);
  // FProgress is polled ten times a second while the engine works, so the frequency of the display
  // does not depend on how often the work reports.
  FProgressTimer->setInterval(100);
  connect(FProgressTimer, &QTimer::timeout, this, &TFormMain::ShowProgress);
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

  // The tiles form a grid of two by two: 22 + 362 leaves 26 pixels before the second column at
  // 410, and 129 + 162 leaves 25 before the second row at 316.
  const TileDesign tiles[] = {
      {"AdvMetroTileEncrypt",
       TilePicture::Protect,
       palette::kTileProtect,
       {22, 129},
       "PDF verschlüsseln",
       "PDF-Dokument verschlüsseln und Benutzerrestriktionen festlegen."},
      {"AdvMetroTileSign",
       TilePicture::Sign,
       palette::kTileSign,
       {410, 129},
       "PDF signieren",
       "PDF-Dokument mittels Zertifikatsdatei und/oder Signaturbild digital signieren."},
      {"AdvMetroTileWatermark",
       TilePicture::Watermark,
       palette::kTileWatermark,
       {22, 316},
       "Wasserzeichen",
       "PDF-Dokument mit einem Wasserzeichen versehen."},
      {"AdvMetroTileInfo",
       TilePicture::Information,
       palette::kTileInfo,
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
    // A local copy that the lambda captures by value, because the click comes long after this loop
    // has ended.
    const FunctionPageKind kind = kAllPages[i];
    connect(tile, &QAbstractButton::clicked, this, [this, kind] { ShowFunctionPage(kind); });
    FTiles[i] = tile;
  }
}

void TFormMain::BuildFunctionPages() {
  for (FunctionPageKind kind : kAllPages) {
    auto* page = new FunctionPage(DesignOf(kind), this);
    // Page() returns what is stored here, so nothing may call it before this loop is through.
    FPages[IndexOf(kind)] = page;
    ConnectPage(page);
  }
}

// The lambdas keep the kind and not the state of the page, so each click looks up the source and
// output valid at that time.
void TFormMain::ConnectPage(FunctionPage* page) {
  const FunctionPageKind kind = page->Kind();
  connect(page->SelectLink(), &ClickableLabel::clicked, this,
          [this, kind] { ChooseSourceDocument(kind); });
  connect(page->BackButton(), &QPushButton::clicked, this, [this, kind] { BackToMainMenu(kind); });
  connect(page->OpenFolderLink(), &ClickableLabel::clicked, this,
          [this, kind] { OpenOutputFolder(kind); });
  connect(page->OpenDocumentButton(), &QPushButton::clicked, this,
          [this, kind] { OpenOutputDocument(kind); });
  // Back to the options with the same source: another run needs no new choice.
  connect(page->AgainLink(), &QAbstractButton::clicked, this, [this, page] {
    // Only the panel goes away. The source path, the preview and the enabled action button stay,
    // which is what makes the repeat possible without opening the document again.
    page->ProgressPanel()->hide();
    FocusFirstControl();
  });
}

void TFormMain::BuildPlacementPages() {
  FSignPlacement = new PlacementPage(PlacementKind::Signature, this);
  FSignPlacement->setObjectName(QStringLiteral("RzPanelSignImagePos"));
  FSignPlacement->setGeometry(kPageGeometry);
  FWatermarkPlacement = new PlacementPage(PlacementKind::Watermark, this);
  FWatermarkPlacement->setObjectName(QStringLiteral("RzPanelWatermarkImagePos"));
  FWatermarkPlacement->setGeometry(kPageGeometry);

  // Applying and cancelling lead back the same way; whatever differs between them is not decided
  // here. The connections below copy this lambda because the local variable ends with the
  // function.
  const auto backTo = [this](FunctionPageKind kind) {
    HideAllPages();
    Page(kind)->show();
    FocusFirstControl();
  };
  connect(FSignPlacement, &PlacementPage::applied, this,
          [backTo] { backTo(FunctionPageKind::Sign); });
  connect(FSignPlacement, &PlacementPage::cancelled, this,
          [backTo] { backTo(FunctionPageKind::Sign); });
  connect(FWatermarkPlacement, &PlacementPage::applied, this,
          [backTo] { backTo(FunctionPageKind::Watermark); });
  connect(FWatermarkPlacement, &PlacementPage::cancelled, this,
          [backTo] { backTo(FunctionPageKind::Watermark); });
  // The function page is brought back before the error appears, so the user sees the message over
  // the page it belongs to, with the stale preview already gone.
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
  // The order of the buttons carries meaning: AskQuestion returns true for the first one, so "Ja"
  // has to stay in front.
  FQuestionDialog = new TaskDialogComponent(QStringLiteral("AdvMetroTaskDialogYesNo"),
                                            {QStringLiteral("Ja"), QStringLiteral("Nein")}, false,
                                            presenter, this);
  // Here too the first button counts: LoadSourceDocument takes any answer other than "OK" as
  // giving up.
  FPasswordDialog = new TaskDialogComponent(QStringLiteral("AdvInputMetroTaskDialogInput"),
                                            {QStringLiteral("OK"), QStringLiteral("Abbrechen")},
                                            true, presenter, this);
  const QString pdfFilter = QStringLiteral("PDF|*.pdf");
  // Captions and patterns alternate, separated by "|"; the patterns of one entry are separated by
  // ";". The first entry joins the formats listed singly after it.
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
  // The components stay inactive: SetLanguage reads the chosen file once and hands its
  // section to both. Until then the built-in (German) texts show.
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
  // Texts the program sets itself must not be overwritten by a language file: LabelVersion, for
  // instance, is put together in SetLanguage and LabelBusyProgress in ShowProgress.
  FFormLang->setIgnoreControls(
      {QStringLiteral("RzLabelUpdateInfo"), QStringLiteral("CurvySpinWatermarkImagePage"),
       QStringLiteral("CurvySpinSignImagePage"), QStringLiteral("LabelVersion"),
       QStringLiteral("LabelBusyProgress"), QStringLiteral("PopupMenuLanguages")});

  FMsgLang = new TsmlMsgLangRes(this);
  FMsgLang->setObjectName(QStringLiteral("smlMsgLangResMain"));
  FMsgLang->setLangFolder(FProgramDir);
  FMsgLang->setLangFileName(QStringLiteral("de.ini"));
  FMsgLang->setIgnoreEmptyString(false);
  FMsgLang->setAutoCreateMode(false);
  FMsgLang->setMsgList(TsmlMsgLangRes::mainWindowMessageList());
}

// ---------------------------------------------------------------- start-up and language

bool TFormMain::Start() {
  // The saved language and the system's are weighed by startLanguage(), and SetLanguage loads the
  // result. On false the end of the program has already been requested, so no folder is made and
  // no update check begins.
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

// Returns false only when there are no language files at all; then a warning is shown, the end of
// the program is requested and the texts stay as they were. Otherwise the steps run from the file
// to the controls and finish with the signal, so that listeners find all texts in place.
bool TFormMain::SetLanguage(const QString& code) {
  const LanguageChoice choice(FProgramDir);
  const LanguageChoice::Resolution resolution = choice.resolve(code);
  if (resolution.outcome == LanguageChoice::Outcome::NoLanguageFiles) {
    FPresenter->ShowWarningBox(QStringLiteral("Tessaly"), LanguageChoice::missingFilesText());
    FEndProgram();
    return false;
  }
  // The resolved code is saved, not the requested one, so the settings hold a language that was
  // really found.
  FSettings.setLanguage(resolution.code);
  // Both names are set before langFilePath() is asked for below; the section read from that file
  // is the one named like the window, "FormMain".
  FFormLang->setLangFileName(resolution.fileName);
  FMsgLang->setLangFileName(resolution.fileName);
  // One read of the file for both components.
  const QHash<QString, QString> section =
      IniFile(FFormLang->langFilePath()).readSection(objectName());
  FFormLang->ApplySection(section);
  FMsgLang->ApplySection(section);
  // Copies entries 1 to 90, the highest index that Msg accepts. Entry 0 is not filled here, so the
  // message numbers start at 1.
  for (int i = 1; i <= 90; ++i) LangStrings[size_t(i)] = FMsgLang->GetResString(i);
  // "de" becomes "DE" and "pt_BR" becomes "PT". OpenManual builds its first candidate from this
  // text.
  FLanguageLabel->setText(resolution.code.left(2).toUpper());
  // Done before languageChanged is emitted, so that handlers which format numbers already use the
  // new default locale.
  ApplyQtLanguage(resolution.code);
  FVersionLabel->setText(LangStrings[1] + QLatin1Char(' ') + ProgramVersionText());
  emit languageChanged();
  return true;
}

void TFormMain::ApplyQtLanguage(const QString& code) {
  // The file dialogs, the line edits' context menus and the like speak the chosen
  // language too (Qt's own translations; English needs none).
  FQtTranslator.reset();  // removes it from the application
  // Accepts codes such as "de" or "pt_BR" and turns down others, such as "de-AT" or an empty one.
  // In that case Qt's own texts stay untranslated and the default locale keeps its former value.
  static const QRegularExpression kPlainCode(QStringLiteral("^[A-Za-z]{2,3}(_[A-Za-z]{2})?$"));
  if (!kPlainCode.match(code).hasMatch()) return;
  // Numbers and dates (the status line, the file dialogs' columns) as the language writes them.
  QLocale::setDefault(QLocale(code));
  // Held locally until loading has succeeded: if no translation is found, the object is deleted on
  // return and Qt's built-in English texts remain, while the locale set above still applies.
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(QStringLiteral("qtbase_") + code.toLower(),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    return;
  // installTranslator() does not take ownership. The member keeps the translator alive, and
  // resetting it at the next change of language takes it out of the application again.
  QCoreApplication::installTranslator(translator.get());
  FQtTranslator = std::move(translator);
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
          QStringLiteral("RzLabelUpdateInfo"), QStringLiteral("LabelBusyProgress")};
}

QString TFormMain::Msg(int index) const {
  // An index outside 0 to 90 gives an empty text instead of reading beyond the table, so a wrong
  // number shows up as a blank message.
  if (index < 0 || index > 90) return {};
  return LangStrings[size_t(index)];
}

// ---------------------------------------------------------------- pages

void TFormMain::HideAllPages() {
  // Leaves the window without a page; each caller shows one right afterwards. VisiblePage and
  // VisibleFunctionPage rely on there being one page at most that is not hidden.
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
  FocusFirstControl();
}

void TFormMain::ShowFunctionPage(FunctionPageKind kind) {
  // The Escape and Open shortcuts and the title area stay alive while the engine works, so the
  // methods that change pages or sources check for this themselves instead of trusting in disabled
  // controls.
  if (FEngine->IsBusy()) return;
  HideAllPages();
  Page(kind)->show();
  // Emitted after the page is shown but before the focus is set, so that a handler may still
  // enable or hide controls and the focus then goes to one that is usable.
  emit functionPageOpened(kind);
  FocusFirstControl();
}

std::optional<FunctionPageKind> TFormMain::VisibleFunctionPage() const {
  for (FunctionPageKind kind : kAllPages) {
    // isHidden() asks for the page's own state. isVisible() would also be false while the window
    // itself is not shown, and the open page would then not be found.
    if (!Page(kind)->isHidden()) return kind;
  }
  return std::nullopt;
}

void TFormMain::GoBack() {
  // A placement page is one step deeper than a function page, so it is handled first: cancelling
  // it returns to its function page, not to the main menu. On the main page Escape does nothing.
  if (!FSignPlacement->isHidden()) {
    FSignPlacement->cancel();
    return;
  }
  if (!FWatermarkPlacement->isHidden()) {
    FWatermarkPlacement->cancel();
    return;
  }
  if (const std::optional<FunctionPageKind> kind = VisibleFunctionPage()) BackToMainMenu(*kind);
}

// Leaving a page gives up its document: the path, the preview and the completion panel go, and the
// action is off until a new source is opened.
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
  // Returns the first page that is not hidden, or null if all are hidden, which FocusChain has to
  // allow for.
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

// Readers run in the order in which they were added, once per attempt to open a document of this
// kind, inside the engine's job and with the password of that attempt.
void TFormMain::AddSourceReader(FunctionPageKind kind, SourceReader reader) {
  FSourceReaders[size_t(IndexOf(kind))].push_back(std::move(reader));
}

// ---------------------------------------------------------------- source documents

void TFormMain::ResetSource(FunctionPageKind kind) {
  // Runs before a new document is chosen, not after, so a cancelled file dialog leaves an empty
  // page and not the former document.
  FunctionPage* page = Page(kind);
  // The first attempt at the next document starts with an empty password; one entered for an
  // earlier document is not tried on it.
  MasterPassword.clear();
  SourceFileRef(kind).clear();
  page->ProgressPanel()->hide();
  page->ActionButton()->setEnabled(false);
  page->ClearPreview();
  // While this flag is set, LoadSourceDocument keeps its final error message to itself, so it must
  // be lowered before each new attempt.
  ErrorMessageShown = false;
  // Two of the four pages have a placement page, and its settings refer to the former document.
  if (kind == FunctionPageKind::Sign) FSignPlacement->resetForNewSource();
  if (kind == FunctionPageKind::Watermark) FWatermarkPlacement->resetForNewSource();
  emit sourceDocumentReset(kind);
}

void TFormMain::ChooseSourceDocument(FunctionPageKind kind) {
  if (FEngine->IsBusy()) return;
  ResetSource(kind);
  // The first dialog of a run offers the document opened last, in its folder.
  const QStringList recentFiles = FSettings.recentFiles();
  FOpenDialogPDF->SetHistory(FSettings.recentFolders());
  // Once the dialog holds a name of its own, that one stays, and the list of recent files no
  // longer decides.
  if (FOpenDialogPDF->FileName().isEmpty() && !recentFiles.isEmpty()) {
    FOpenDialogPDF->SetFileName(recentFiles.front());
    FOpenDialogPDF->SetInitialDir(QFileInfo(recentFiles.front()).absolutePath());
  }
  if (!FOpenDialogPDF->Execute()) return;
  LoadSourceDocument(kind, FOpenDialogPDF->FileName());
}

// The way in for a dropped file: the same steps as ChooseSourceDocument, without the dialog.
void TFormMain::OpenSourceFile(FunctionPageKind kind, const QString& path) {
  if (FEngine->IsBusy()) return;
  ResetSource(kind);
  LoadSourceDocument(kind, path);
}

// Tries the current password, at first an empty one, so an unprotected document opens without a
// prompt. Success stores the source and returns; error 404 leads to the prompt and another
// attempt; any other error or a cancelled prompt ends the loop and falls through to the clean-up
// at the end.
void TFormMain::LoadSourceDocument(FunctionPageKind kind, const QString& path) {
  FunctionPage* page = Page(kind);
  const PageMessages messages = MessagesOf(kind);
  // Page 1 at zoom 25: 24 dots per inch.
  const int zoom = 25;
  const qreal ratio = devicePixelRatioF();
  // Copied, so that the attempts below work on a fixed list even if a reader is added in the
  // meantime.
  const std::vector<SourceReader> readers = FSourceReaders[size_t(IndexOf(kind))];

  // Only a regular file: a pipe or a device would keep the engine reading forever.
  const bool regularFile = QFileInfo(path).isFile();
  // If the path is no regular file, the loop is not entered at all and the code goes straight to
  // the error message below.
  for (int attempt = 0; regularFile && attempt < kMaxPasswordAttempts; ++attempt) {
    SourceDocumentResult result;
    // The job works with this copy, so MasterPassword itself is not read from within the engine's
    // run.
    const QString password = MasterPassword;
    // Captures local variables by reference, as the job below does with `result`. This holds only
    // because Run() returns after the job is over.
    const auto readAll = [&readers, &path, &password](TDovudiPDFLibrary1112& pdf) {
      for (const SourceReader& reader : readers) reader(pdf, path, password);
    };
    // On false the result was not filled in, so neither the page nor the settings may be touched
    // any more.
    if (!FEngine->Run([&result, path, password, zoom, ratio, readAll] {
          result = OpenSourceDocument(path, password, 1, zoom, ratio, readAll);
        }))
      return;  // the program is ending
    if (result.LoadResult == 1) {
      // The path is stored only now, after the document could be read, so a source that is not
      // empty has been opened successfully at least once.
      SourceFileRef(kind) = path;
      FSettings.addRecentFile(QFileInfo(path).absoluteFilePath());
      page->SetPreview(result.Preview);
      page->ActionButton()->setEnabled(true);
      // Comes last, when path, preview and action button are already in their new state for the
      // handlers.
      emit sourceDocumentOpened(kind);
      return;
    }
    // This is the one error code that is answered with a password prompt; repeating the attempt
    // would not help with the others.
    if (result.ErrorCode != 404) break;
    // The first prompt asks for the password; every further one says the last was wrong.
    const QString instruction =
        attempt == 0 ? Msg(messages.PromptInstruction)
                     : LanguageText(*this, QStringLiteral("TextWrongPasswordInstruction"));
    const int answer = FPasswordDialog->Execute(instruction, Msg(messages.PromptContent),
                                                Msg(messages.PromptFooter));
    if (answer != kFirstButton) {
      // The user gave up knowingly, so the flag suppresses the message that the document cannot be
      // opened.
      ErrorMessageShown = true;
      break;
    }
    // The typed password moves to the member for the next attempt and is wiped from the dialog, so
    // a further prompt starts empty. After a success it stays in MasterPassword until the next
    // ResetSource.
    MasterPassword = FPasswordDialog->InputText();
    FPasswordDialog->ClearInputText();
  }
  page->ActionButton()->setEnabled(false);
  page->ClearPreview();
  if (!ErrorMessageShown) ShowError(Msg(9), Msg(10) + path + Msg(11), QString());
}

// For "/docs/Brief.v2.pdf" the sign page suggests "/docs/Brief.v2 (signiert).pdf":
// completeBaseName() drops only what follows the last dot. Without a source the result is empty.
QString TFormMain::SuggestedOutputName(FunctionPageKind kind) const {
  const QString source = SourceFile(kind);
  if (source.isEmpty()) return {};
  const QFileInfo info(source);
  const QString name = LanguageText(*this, OutputNameText(kind)).arg(info.completeBaseName());
  return info.absoluteDir().filePath(name + QStringLiteral(".pdf"));
}

// Fills in `output` only when it returns true. Cancelling the dialog or choosing the source itself
// returns false; "Nein" to replacing a file opens the dialog again, with the name chosen last.
bool TFormMain::ChooseOutputFile(FunctionPageKind kind, QString* output) {
  const QString source = SourceFile(kind);
  const QString suggested = SuggestedOutputName(kind);
  if (!suggested.isEmpty()) {
    FSaveDialogPDF->SetInitialDir(QFileInfo(suggested).absolutePath());
    FSaveDialogPDF->SetFileName(suggested);
  }
  FSaveDialogPDF->SetHistory(FSettings.recentFolders());
  for (int choice = 0; choice < kMaxOutputChoices; ++choice) {
    if (!FSaveDialogPDF->Execute()) return false;
    const QString chosen = FSaveDialogPDF->FileName();
    // The output must not be the source. IsSameFile gets both paths instead of a plain comparison
    // of strings here, and the attempt ends with an error, not with another dialog.
    if (IsSameFile(chosen, source)) {
      ShowError(Msg(MessagesOf(kind).ActionInstruction), Msg(27) + chosen + Msg(28), Msg(29));
      return false;
    }
    // The file dialog does not ask: the question comes in the window's language.
    if (QFileInfo(chosen).isFile() &&
        !AskQuestion(LanguageText(*this, QStringLiteral("TextReplaceInstruction"))
                         .arg(QFileInfo(chosen).fileName()),
                     LanguageText(*this, QStringLiteral("TextReplaceContent")),
                     LanguageText(*this, QStringLiteral("TextReplaceFooter"))))
      continue;
    FSettings.addRecentFolder(QFileInfo(chosen).absolutePath());
    // Remembered per page for the completion panel's links, which open this file or its folder. It
    // is set when the choice is made, before any output has been written.
    FOutputFiles[size_t(IndexOf(kind))] = chosen;
    *output = chosen;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- dialogs

void TFormMain::ShowError(const QString& instruction, const QString& content,
                          const QString& footer) {
  FErrorDialog->Execute(instruction, content, footer);
}

bool TFormMain::AskQuestion(const QString& instruction, const QString& content,
                            const QString& footer) {
  // Closing the dialog without an answer counts as "no" as well, since anything but the first
  // button gives false.
  return FQuestionDialog->Execute(instruction, content, footer) == kFirstButton;
}

void TFormMain::OpenOutputFolder(FunctionPageKind kind) {
  const QString output = FOutputFiles[size_t(IndexOf(kind))];
  if (output.isEmpty()) return;
  const QString folder = QFileInfo(output).absolutePath();
  // The slash at the end marks the address as a folder. If the presenter reports failure, the user
  // is told the path and can go there by hand.
  if (FPresenter->OpenUrl(QUrl::fromLocalFile(folder + QLatin1Char('/')))) return;
  ShowError(LanguageText(*this, QStringLiteral("TextNoProgramInstruction")),
            LanguageText(*this, QStringLiteral("TextNoProgramFolder")).arg(folder),
            LanguageText(*this, QStringLiteral("TextNoProgramFooter")));
}

void TFormMain::OpenOutputDocument(FunctionPageKind kind) {
  const QString output = FOutputFiles[size_t(IndexOf(kind))];
  if (output.isEmpty()) return;
  if (FPresenter->OpenUrl(QUrl::fromLocalFile(output))) return;
  ShowError(LanguageText(*this, QStringLiteral("TextNoProgramInstruction")),
            LanguageText(*this, QStringLiteral("TextNoProgramDocument")).arg(output),
            LanguageText(*this, QStringLiteral("TextNoProgramFooter")));
}

// ---------------------------------------------------------------- temporary files, help

QString TFormMain::MakeTempFileName() { return FTemp ? FTemp->MakeTempFileName() : QString(); }

// Tries the manual in the current language, then the English and the German one: with "FR" in the
// label the order is fr.pdf, en.pdf, de.pdf. Returns false if none of them exists or the one found
// cannot be opened.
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

// ---------------------------------------------------------------- keyboard and screen readers

void TFormMain::BuildKeyboard() {
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // The window context makes the key work wherever the focus is inside the window, not only on the
  // window itself.
  escape->setContext(Qt::WindowShortcut);
  connect(escape, &QShortcut::activated, this, &TFormMain::GoBack);
  auto* open = new QShortcut(QKeySequence::Open, this);
  open->setContext(Qt::WindowShortcut);
  // Does nothing on the main page and the placement pages, as a document needs a function page to
  // belong to.
  connect(open, &QShortcut::activated, this, [this] {
    if (const std::optional<FunctionPageKind> kind = VisibleFunctionPage())
      ChooseSourceDocument(*kind);
  });

  // Enter in any field of a function page runs the page's action, as its button would.
  for (FunctionPage* page : FPages) {
    // The search goes through all levels below the page, so it also reaches the editors inside
    // spin boxes and editable combo boxes.
    for (QLineEdit* field : page->findChildren<QLineEdit*>()) {
      connect(field, &QLineEdit::returnPressed, this, [page] {
        QPushButton* action = page->ActionButton();
        // After a success the completion panel lies over the options and the button may still be
        // enabled; without the second test, Enter in a covered field would start another run.
        if (action->isEnabled() && page->ProgressPanel()->isHidden()) action->click();
      });
    }
    // The preview is a picture to look at, not a stop on the way through the page.
    page->PreviewScrollBox()->setFocusPolicy(Qt::NoFocus);
  }
  // Enter then presses the button that has the focus, as users know it from dialogs; by default a
  // push button outside a dialog reacts to Space only.
  for (QPushButton* button : findChildren<QPushButton*>()) button->setAutoDefault(true);
  // A file dropped on a field becomes the source document (see dropEvent), never the
  // field's text: above all, nothing lands in a password field.
  for (QLineEdit* field : findChildren<QLineEdit*>()) {
    // Qt offers a drag that a field refuses to the widgets above it, so it ends up at the window's
    // own drop handling.
    field->setAcceptDrops(false);
    // A value the program puts in (a document's title, a file's path) shows from its
    // start; what the user types keeps the cursor where it is.
    connect(field, &QLineEdit::textChanged, field, [field] {
      if (!field->hasFocus()) field->setCursorPosition(0);
    });
  }
}

// Worked out afresh at each Tab press, so it follows whatever is shown, enabled or covered at that
// moment. The controls of the title area come after those of the page.
QList<QWidget*> TFormMain::FocusChain() const {
  QWidget* page = VisiblePage();
  const std::optional<FunctionPageKind> kind = VisibleFunctionPage();
  QList<QWidget*> order;
  if (page) order = ReadingOrder(page, kind ? kPreviewColumnRight : 0);
  order << FLanguageLabel << FHelpTile << FMinimizeTile << FCloseTile;
  // What the completion panel covers is out of reach while it is shown.
  QFrame* panel = kind ? Page(*kind)->ProgressPanel() : nullptr;
  const bool covering = panel && panel->isVisible();
  QList<QWidget*> reachable;
  for (QWidget* control : order) {
    if (!control->isVisible() || !control->isEnabled()) continue;
    // Applies to controls of the page that lie under the panel but are not part of it. The back
    // button starts at y 434, below the panel's end at 424, and so stays reachable.
    if (covering && page->isAncestorOf(control) && !panel->isAncestorOf(control) &&
        QRect(control->mapTo(page, QPoint(0, 0)), control->size()).intersects(panel->geometry()))
      continue;
    reachable.append(control);
  }
  return reachable;
}

// Replaces Qt's own Tab order, which follows the order of creation, with the reading order. Qt's
// way is used only when no control can be reached.
bool TFormMain::focusNextPrevChild(bool next) {
  const QList<QWidget*> chain = FocusChain();
  if (chain.isEmpty()) return QWidget::focusNextPrevChild(next);
  const QWidget* current = focusWidget();
  qsizetype at = -1;
  for (qsizetype i = 0; i < chain.size() && at < 0; ++i) {
    // The focus may sit in an inner part, such as a spin box's editor, while the chain holds the
    // spin box; the test for an ancestor finds the place in that case.
    if (chain[i] == current || chain[i]->isAncestorOf(current)) at = i;
  }
  const qsizetype count = chain.size();
  // Wraps round at both ends. With five controls, Tab on the last gives (4 + 1 + 5) % 5 = 0, and
  // Shift+Tab on the first gives (0 - 1 + 5) % 5 = 4; adding the count avoids a negative
  // remainder. If the focus is outside the chain, Tab starts at the front and Shift+Tab at the
  // end.
  const qsizetype target = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : -1) + count) % count;
  chain[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

void TFormMain::FocusFirstControl() {
  // Before the window is first shown no control counts as visible, so the chain is empty and
  // nothing happens; showEvent makes up for it.
  const QList<QWidget*> chain = FocusChain();
  if (!chain.isEmpty()) chain.front()->setFocus(Qt::OtherFocusReason);
}

// Runs again after each change of language, because the names are copies of captions, hints and
// labels and do not follow them by themselves.
void TFormMain::ApplyAccessibleTexts() {
  // Screen readers get the same texts the language files give the controls.
  for (MetroTile* tile : FTiles) {
    tile->setAccessibleName(tile->CaptionTitle());
    tile->setAccessibleDescription(tile->CaptionSubtitle());
  }
  for (QWidget* control : findChildren<QWidget*>()) {
    const QString hint = control->toolTip();
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
      // The captioned tiles were named above, and their text is markup that must not be read out.
      // Tiles with just a picture go on to the next test and are named by their hint.
      if (qobject_cast<MetroTile*>(control) && !button->text().isEmpty()) continue;
      // A picture, "..." or "DE" says nothing: the hint names the button.
      if (LetterCount(button->text()) < 3 && !hint.isEmpty())
        button->setAccessibleName(hint);
      else if (!hint.isEmpty())
        button->setAccessibleDescription(hint);
      continue;
    }
    if (!qobject_cast<QLineEdit*>(control) && !qobject_cast<QComboBox*>(control)) continue;
    // CurvyEditEncryptMaster is explained by LabelEncryptMasterInfo.
    QString role = control->objectName();
    // Takes the kind of control off the name, so CurvyEditEncryptMaster leads to "EncryptMaster"
    // and from there to the label looked up below. A name without either prefix is used whole.
    for (const char* prefix : {"CurvyEdit", "CurvyCombo"}) {
      if (role.startsWith(QLatin1String(prefix))) role = role.mid(int(qstrlen(prefix)));
    }
    const auto* info = findChild<QLabel*>(QStringLiteral("Label%1Info").arg(role));
    const QString explanation = info ? info->text() : QString();
    const auto* field = qobject_cast<QLineEdit*>(control);
    const QString placeholder = field ? field->placeholderText() : QString();
    // The placeholder is the better name, and the label then serves as the description. Without a
    // placeholder the label becomes the name and the hint the description.
    control->setAccessibleName(!placeholder.isEmpty() ? placeholder : explanation);
    control->setAccessibleDescription(!placeholder.isEmpty() ? explanation : hint);
  }
}

// ---------------------------------------------------------------- dropping a document

QString TFormMain::DroppedPdf(const QMimeData* data) const {
  // Decides for both drag handlers whether a drop is welcome: one local file ending in ".pdf" in
  // any case, on an open function page, with the engine idle. An empty result means no. The
  // content is examined only when the document is opened.
  if (!data || !data->hasUrls() || FEngine->IsBusy() || !VisibleFunctionPage()) return {};
  const QList<QUrl> urls = data->urls();
  if (urls.size() != 1 || !urls.front().isLocalFile()) return {};
  const QString path = urls.front().toLocalFile();
  if (!path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) return {};
  return path;
}

void TFormMain::dragEnterEvent(QDragEnterEvent* event) {
  if (DroppedPdf(event->mimeData()).isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
}

void TFormMain::dropEvent(QDropEvent* event) {
  // Checked again and not taken over from dragEnterEvent, because the engine or the visible page
  // may have changed while the drag went on.
  const QString path = DroppedPdf(event->mimeData());
  const std::optional<FunctionPageKind> kind = VisibleFunctionPage();
  if (path.isEmpty() || !kind) {
    event->ignore();
    return;
  }
  // The queued call carries copies of the kind and the path, as it runs after this handler has
  // returned. OpenSourceFile then checks once more that the engine is idle.
  event->acceptProposedAction();
  // Opened once the drop is over: the engine's work and the dialogs it may bring do
  // not belong inside the desktop's drag.
  QMetaObject::invokeMethod(
      this, [this, kind, path] { OpenSourceFile(*kind, path); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------- busy state, moving, closing

void TFormMain::SetBusy(bool busy) {
  // The pages take no input while the engine works, so no second action can start;
  // the title area stays usable.
  if (busy) FFocusBeforeBusy = focusWidget();
  // The focus was noted just before, because disabling a page takes the focus away from the
  // control that had it.
  FMainPage->setEnabled(!busy);
  for (FunctionPage* page : FPages) page->setEnabled(!busy);
  FSignPlacement->setEnabled(!busy);
  FWatermarkPlacement->setEnabled(!busy);
  FBusyBar->setVisible(busy);
  FProgressLabel->setVisible(busy);
  // FProgress is asked at the start of the run, so whether the work can be cancelled must be set
  // before the engine begins.
  FCancelLink->setVisible(busy && FProgress.Cancellable());
  FCancelLink->setEnabled(true);
  if (busy) {
    // Called at once so that the bar and the label do not show leftovers of the previous run until
    // the timer first fires.
    ShowProgress();
    FProgressTimer->start();
  } else {
    FProgressTimer->stop();
    // The timer is stopped first, and then the counters are made ready, so that the next run
    // begins without the figures of this one.
    FProgress.Reset(false);
  }
  // Qt keeps override cursors on a stack: each one set needs one restored, so the engine's signals
  // have to come in pairs of true and false.
  if (busy)
    QApplication::setOverrideCursor(Qt::BusyCursor);
  else
    QApplication::restoreOverrideCursor();
  // The focus returns to where it was, unless the run has hidden or disabled that control, for
  // instance by showing the completion panel's page state; then the first reachable control gets
  // it.
  if (!busy) {
    if (FFocusBeforeBusy && FFocusBeforeBusy->isVisible() && FFocusBeforeBusy->isEnabled())
      FFocusBeforeBusy->setFocus(Qt::OtherFocusReason);
    else
      FocusFirstControl();
    FFocusBeforeBusy.clear();
  }
  // Carries out a close that closeEvent put off. This requires that the engine already counts as
  // idle when it signals false; otherwise closeEvent would put the request off again.
  if (!busy && FCloseWhenIdle) {
    FCloseWhenIdle = false;
    close();
  }
}

// Called by the timer and once by SetBusy. As long as no total is known, the bar shows movement
// without a measure and the label stays empty.
void TFormMain::ShowProgress() {
  const auto [done, total] = FProgress.Done();
  if (total <= 0) {
    FBusyBar->setRange(0, 0);  // a busy sign without a measure
    FProgressLabel->clear();
    return;
  }
  // The bar counts in ints; a total beyond them is shown in proportion.
  const int scale = total > 1000000 ? int(total / 1000000 + 1) : 1;
  // Range and value are divided by the same factor, so the proportion is kept: a total of
  // 3,000,000 gives a factor of 4 and a range of 750,000, while 300 pages are counted one by one.
  FBusyBar->setRange(0, int(total / scale));
  FBusyBar->setValue(int(std::min(done, total) / scale));
  // The label shows the true count, not the scaled one, limited to the total so that it cannot
  // read "301 of 300". QLocale() writes it with the separators set by ApplyQtLanguage.
  const qlonglong shown = qlonglong(std::min(done, total));
  if (FProgress.Counted() == JobProgress::Unit::Percent)
    FProgressLabel->setText(
        LanguageText(*this, QStringLiteral("TextBusyPercent")).arg(QLocale().toString(shown)));
  else
    FProgressLabel->setText(
        LanguageText(*this, QStringLiteral("TextBusyPages"))
            .arg(QLocale().toString(shown), QLocale().toString(qlonglong(total))));
}

// The frameless window has no title bar of the desktop, so it is moved by its own title area.
// Buttons there keep their clicks to themselves; presses on the background are passed up to the
// window and arrive here.
void TFormMain::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || event->position().y() >= kTitleAreaHeight) {
    QWidget::mousePressEvent(event);
    return;
  }
  // On Wayland only the compositor may move a window.
  if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")) && windowHandle()) {
    // From here on the compositor leads the move, so FDragging stays false and mouseMoveEvent does
    // not interfere.
    windowHandle()->startSystemMove();
    return;
  }
  FDragging = true;
  // The distance from the window's corner to the pointer, kept during the drag: a window at (100,
  // 50) pressed at (130, 60) gives (30, 10), so with the pointer at (500, 300) the window belongs
  // at (470, 290).
  FDragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void TFormMain::mouseMoveEvent(QMouseEvent* event) {
  if (!FDragging) {
    QWidget::mouseMoveEvent(event);
    return;
  }
  const QPoint wanted = event->globalPosition().toPoint() - FDragOffset;
  // The screen under the pointer decides which edges count, so the window can be carried to
  // another one. Where the pointer is on no screen, the window's current screen is used, and
  // without that the window moves freely.
  QScreen* target = QGuiApplication::screenAt(event->globalPosition().toPoint());
  if (!target) target = screen();
  move(target ? SnapToScreenEdges(wanted, frameGeometry().size(), target->availableGeometry())
              : wanted);
}

void TFormMain::mouseReleaseEvent(QMouseEvent* event) {
  // Letting go of any button ends the drag, even if it is not the one that began it.
  FDragging = false;
  QWidget::mouseReleaseEvent(event);
}

void TFormMain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The first control of the page (the first tile) has the focus when the window first
  // shows; later showings (after minimising) keep the focus where it was.
  if (FShownBefore) return;
  FShownBefore = true;
  // Has to wait until now because FocusChain leaves out controls that are not visible, which in
  // the constructor means all of them.
  FocusFirstControl();
}

void TFormMain::closeEvent(QCloseEvent* event) {
  // The request is remembered, not lost: SetBusy closes the window when the engine reports that it
  // is idle. Until then the window stays, so that the running job still finds the objects it works
  // with.
  if (FEngine->IsBusy()) {
    // The engine's work is bounded; the window closes once it is done.
    FCloseWhenIdle = true;
    event->ignore();
    return;
  }
  event->accept();
}

}  // namespace tessaly::app
