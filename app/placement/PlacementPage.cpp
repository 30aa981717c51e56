#include "placement/PlacementPage.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "placement/PagePicture.h"
#include "placement/PlacedImage.h"
#include "placement/PlacementView.h"

namespace tessaly::app {

namespace {

// Object names and built-in texts of the two pages; the language files address the controls
// by these names.
struct PageNames {
  const char* page;
  const char* menuBar;
  const char* pageLabel;
  const char* pageLabelText;
  const char* pageList;
  int pageListLeft;
  const char* cancelButton;
  const char* applyButton;
  const char* scrollArea;
  const char* view;
};

constexpr PageNames kSignatureNames{"RzPanelSignImagePos",        "RzPanelSignImageMenu",
                                    "LabelSignImagePage",         "Signatur einfügen auf Seite:",
                                    "CurvySpinSignImagePage",     188,
                                    "RzBmpButtonSignImageCancel", "RzBmpButtonSignImageApply",
                                    "ScrollBoxSignImage",         "ImageSign"};
constexpr PageNames kWatermarkNames{
    "RzPanelWatermarkImagePos",        "RzPanelWatermarkImageMenu",
    "LabelWatermarkImagePage",         "Seite:",
    "CurvySpinWatermarkImagePage",     88,
    "RzBmpButtonWatermarkImageCancel", "RzBmpButtonWatermarkImageApply",
    "ScrollBoxWatermarkImage",         "ImageWatermark"};

const PageNames& namesOf(PlacementKind kind) {
  return kind == PlacementKind::Signature ? kSignatureNames : kWatermarkNames;
}

// Stored values come from settings and earlier runs; beyond this no page picture reaches, and
// the widget coordinates stay far from overflowing.
constexpr qint64 kLargestCoordinate = 1 << 24;

// Clamping happens in 64 bits, before the narrowing to int, so a huge stored value ends at the
// limit instead of wrapping to an unrelated coordinate.
int boundedCoordinate(qint64 value) {
  return int(std::clamp(value, -kLargestCoordinate, kLargestCoordinate));
}

}  // namespace

PlacementPage::PlacementPage(PlacementKind kind, QWidget* parent) : QWidget(parent), m_kind(kind) {
  buildLayout();
}

PlacementPage::~PlacementPage() = default;

void PlacementPage::buildLayout() {
  const PageNames& names = namesOf(m_kind);
  setObjectName(QString::fromLatin1(names.page));
  setFixedSize(794, 498);

  m_menuBar = new QWidget(this);
  m_menuBar->setObjectName(QString::fromLatin1(names.menuBar));
  m_menuBar->setGeometry(0, 0, 794, 41);

  // The label and the page box side by side: the box moves with the label's text,
  // whichever language it is in.
  auto* pageChoice = new QWidget(m_menuBar);
  pageChoice->setGeometry(12, 4, 270, 32);
  auto* row = new QHBoxLayout(pageChoice);
  row->setContentsMargins(0, 0, 0, 0);
  m_pageLabel = new QLabel(QString::fromUtf8(names.pageLabelText), pageChoice);
  m_pageLabel->setObjectName(QString::fromLatin1(names.pageLabel));
  m_pageList = new QSpinBox(pageChoice);
  m_pageList->setObjectName(QString::fromLatin1(names.pageList));
  m_pageList->setRange(1, 1);
  m_pageList->setKeyboardTracking(false);
  m_pageList->setMinimumWidth(names.pageListLeft > 100 ? 67 : 80);
  m_pageLabel->setBuddy(m_pageList);
  row->addWidget(m_pageLabel);
  row->addWidget(m_pageList);
  row->addStretch(1);

  m_cancelButton = new QPushButton(QStringLiteral("&Abbrechen"), m_menuBar);
  m_cancelButton->setObjectName(QString::fromLatin1(names.cancelButton));
  m_cancelButton->setGeometry(384, 4, 202, 32);

  m_applyButton = new QPushButton(QStringLiteral("&Position übernehmen"), m_menuBar);
  m_applyButton->setObjectName(QString::fromLatin1(names.applyButton));
  m_applyButton->setGeometry(590, 4, 200, 32);

  // Zoom out, in, and the whole page; their hints name them.
  const QString role = QString::fromLatin1(names.cancelButton).remove(QStringLiteral("Cancel"));
  const auto zoomButton = [this, &role](const char* suffix, const QString& text, const char* hint,
                                        int left) {
    auto* button = new QPushButton(text, m_menuBar);
    button->setObjectName(role + QLatin1String(suffix));
    button->setToolTip(QString::fromUtf8(hint));
    button->setGeometry(left, 4, 30, 32);
    return button;
  };
  m_zoomOutButton = zoomButton("ZoomOut", QStringLiteral("\u2212"), "Verkleinern (Strg+-)", 284);
  m_zoomInButton = zoomButton("ZoomIn", QStringLiteral("+"), "Vergrößern (Strg++)", 316);
  m_zoomFitButton = zoomButton("ZoomFit", QStringLiteral("\u25A3"), "Ganze Seite (Strg+0)", 348);
  connect(m_zoomOutButton, &QPushButton::clicked, this, [this] { zoomBy(1 / kZoomStep); });
  connect(m_zoomInButton, &QPushButton::clicked, this, [this] { zoomBy(kZoomStep); });
  connect(m_zoomFitButton, &QPushButton::clicked, this, &PlacementPage::fitToView);
  for (const auto& [keys, button] :
       {std::pair{QKeySequence(QKeySequence::ZoomOut), m_zoomOutButton},
        std::pair{QKeySequence(QKeySequence::ZoomIn), m_zoomInButton},
        std::pair{QKeySequence(Qt::CTRL | Qt::Key_0), m_zoomFitButton}}) {
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, button, &QPushButton::click);
  }

  m_scrollArea = new QScrollArea(this);
  m_scrollArea->setObjectName(QString::fromLatin1(names.scrollArea));
  m_scrollArea->setGeometry(0, 41, 794, 457);
  m_scrollArea->setFrameShape(QFrame::NoFrame);
  m_scrollArea->setWidgetResizable(false);
  m_scrollArea->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

  m_view = new PlacementView;
  m_view->setObjectName(QString::fromLatin1(names.view));
  m_scrollArea->setWidget(m_view);

  connect(m_cancelButton, &QPushButton::clicked, this, &PlacementPage::cancel);
  connect(m_applyButton, &QPushButton::clicked, this, &PlacementPage::apply);
  connect(m_pageList, &QSpinBox::valueChanged, this,
          [this](int number) { pageListChanged(number - 1); });
  // Dragging near an edge of the view scrolls the page along.
  m_autoScroll = new QTimer(this);
  m_autoScroll->setInterval(30);
  connect(m_autoScroll, &QTimer::timeout, this, &PlacementPage::scrollOn);
  connect(m_view, &PlacementView::dragging, this, &PlacementPage::dragged);
  connect(m_view, &PlacementView::imageResized, this, [this](const QRect& rect) {
    // From the first resize on, the image stretches to the size the user gave it.
    m_imageOwnSize = false;
    m_imageSize = rect.size();
  });
}

// Neither the view nor the remembered image size changes here. The next fill takes only the
// position from this rectangle: with 10, 10, 107, 107 stored, a 300 x 200 image not yet resized
// appears at 10, 10 in 300 x 200, if the page has room.
void PlacementPage::setStoredRect(const PlacementRect& rect) { m_stored = rect; }

// Only the lower bound can be checked here; the upper one waits until showPage knows the page
// count.
void PlacementPage::setSignPage(int page) { m_signPage = std::max(1, page); }

// Zero width and height make the rectangle count as not placed. With the source name cleared, a
// page-list change does nothing until the next fill.
void PlacementPage::resetForNewSource() {
  m_stored = PlacementRect{10, 10, 0, 0};
  m_signPage = 1;
  m_imageOwnSize = true;
  m_imageSize = QSize();
  m_sourceFile.clear();
  m_password.clear();
  m_imageFile.clear();
  selectFirstPageEntry();
}

bool PlacementPage::isResizing() const { return m_view->isResizing(); }

PlacementOutcome PlacementPage::open(const QString& sourceFile, const QString& password,
                                     const QString& imageFile) {
  if (sourceFile.isEmpty() || !QFileInfo(sourceFile).isFile())
    return PlacementOutcome::SourceMissing;
  if (imageFile.isEmpty() || !QFileInfo(imageFile).isFile()) return PlacementOutcome::ImageMissing;
  if (m_kind == PlacementKind::Watermark) selectFirstPageEntry();
  const PlacementOutcome outcome = fill(sourceFile, password, imageFile);
  if (outcome == PlacementOutcome::Filled) fitToView();
  return outcome;
}

namespace {
// How near an edge of the view the pointer starts the scrolling, and how far one step goes.
constexpr int kScrollMargin = 24;
constexpr int kScrollStep = 16;
}  // namespace

void PlacementPage::dragged(const QPoint& position) {
  m_dragPosition = position;
  // The pointer itself stays in sight; nearer the edge than the margin, the timer scrolls on.
  m_scrollArea->ensureVisible(position.x(), position.y(), kScrollMargin / 3, kScrollMargin / 3);
  if (!m_autoScroll->isActive()) m_autoScroll->start();
}

void PlacementPage::scrollOn() {
  if (!m_view->isMoving() && !m_view->isResizing()) {
    m_autoScroll->stop();
    return;
  }
  const QPoint seen = m_view->mapTo(m_scrollArea->viewport(), m_dragPosition);
  const QSize room = m_scrollArea->viewport()->size();
  QPoint step;
  if (seen.x() < kScrollMargin) step.rx() = -kScrollStep;
  if (seen.x() > room.width() - kScrollMargin) step.rx() = kScrollStep;
  if (seen.y() < kScrollMargin) step.ry() = -kScrollStep;
  if (seen.y() > room.height() - kScrollMargin) step.ry() = kScrollStep;
  QScrollBar* across = m_scrollArea->horizontalScrollBar();
  QScrollBar* down = m_scrollArea->verticalScrollBar();
  const QPoint before(across->value(), down->value());
  across->setValue(before.x() + step.x());
  down->setValue(before.y() + step.y());
  const QPoint moved = QPoint(across->value(), down->value()) - before;
  if (moved.isNull()) return;
  // The pointer stands still while the page moves under it: the drag goes on from there.
  const QPoint position = m_dragPosition + moved;
  QMouseEvent follow(QEvent::MouseMove, QPointF(position), QPointF(m_view->mapToGlobal(position)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(m_view, &follow);
}

void PlacementPage::fitToView() {
  const QSize page = m_view->pageSize();
  if (page.isEmpty()) return;
  // The scroll area's own size: the view is fitted before the page is first shown.
  const QSize room = m_scrollArea->size() - QSize(4, 4);
  const qreal fit =
      std::min(qreal(room.width()) / page.width(), qreal(room.height()) / page.height());
  m_view->setZoom(std::min<qreal>(1.0, fit));
}

void PlacementPage::zoomBy(qreal factor) {
  // The middle of what is seen stays in the middle.
  QScrollBar* across = m_scrollArea->horizontalScrollBar();
  QScrollBar* down = m_scrollArea->verticalScrollBar();
  const QSize seen = m_scrollArea->viewport()->size();
  const QPoint middle = m_view->toPage(
      QPointF(across->value() + seen.width() / 2.0, down->value() + seen.height() / 2.0));
  m_view->setZoom(m_view->zoom() * factor);
  const QPoint shown = m_view->fromPage(middle);
  across->setValue(shown.x() - seen.width() / 2);
  down->setValue(shown.y() - seen.height() / 2);
}

PlacementOutcome PlacementPage::fill(const QString& sourceFile, const QString& password,
                                     const QString& imageFile) {
  m_sourceFile = sourceFile;
  m_password = password;
  m_imageFile = imageFile;
  const int page = m_kind == PlacementKind::Signature ? m_signPage : m_pageList->value();
  if (!showPage(page)) return PlacementOutcome::SourceUnreadable;
  return placeImage();
}

bool PlacementPage::showPage(int page) {
  m_scrollArea->horizontalScrollBar()->setValue(0);
  m_scrollArea->verticalScrollBar()->setValue(0);
  const PagePicture picture =
      renderPagePicture(m_sourceFile, m_password, page, devicePixelRatioF());
  if (!picture.Opened) {
    m_view->setPagePicture(QImage());
    return false;
  }
  // A page the engine could not draw shows as an empty page; the image can still be placed.
  m_view->setPagePicture(picture.Image);

  // Setting the range is not a choice of the user's: no redraw follows.
  const QSignalBlocker quiet(m_pageList);
  const int previous = m_pageList->value();
  m_pageCount = std::max(0, picture.PageCount);
  m_pageList->setRange(1, std::max(1, m_pageCount));
  m_pageList->setSuffix(QStringLiteral(" / %1").arg(std::max(1, m_pageCount)));
  m_pageList->setEnabled(m_pageCount > 1);
  if (m_pageCount > 0) {
    // The engine drew the last page for a SignPage past the end; that is the page kept.
    if (m_kind == PlacementKind::Signature) m_signPage = std::min(m_signPage, m_pageCount);
    m_pageList->setValue(m_kind == PlacementKind::Signature
                             ? m_signPage
                             : (previous >= 1 && previous <= m_pageCount ? previous : 1));
  }
  return true;
}

// An unreadable image returns before the view is touched, so the previously placed image stays
// there. Otherwise the view may correct the rectangle: a 100 x 100 image stored at 800, 1000 on an
// 816 x 1056 page is shown, and then stored, at 716, 956.
PlacementOutcome PlacementPage::placeImage() {
  const PlacedImage image = loadPlacedImage(m_imageFile);
  if (image.Size.isEmpty()) return PlacementOutcome::ImageUnreadable;
  m_view->setPlacedImage(image.Picture, image.Transparent);
  const QSize size = m_imageOwnSize || m_imageSize.isEmpty() ? image.Size : m_imageSize;
  m_view->setImageRect(QRect(boundedCoordinate(m_stored.X), boundedCoordinate(m_stored.Y),
                             size.width(), size.height()));
  // The view keeps the image on the page, so what it shows is what is stored.
  const QRect shown = m_view->imageRect();
  m_stored = PlacementRect{shown.x(), shown.y(), shown.width(), shown.height()};
  return PlacementOutcome::Filled;
}

void PlacementPage::selectFirstPageEntry() {
  const QSignalBlocker quiet(m_pageList);
  m_pageList->setValue(1);
}

void PlacementPage::pageListChanged(int index) {
  // Index -1 means that nothing is selected, and an empty source name that there is no document to
  // redraw.
  if (index < 0 || m_sourceFile.isEmpty()) return;
  if (m_kind == PlacementKind::Signature) {
    // The signature goes on the chosen page; the image returns to its stored place.
    m_signPage = index + 1;
    // The arguments are the same members that fill assigns to, which is harmless because assigning
    // a QString to itself leaves it unchanged.
    if (fill(m_sourceFile, m_password, m_imageFile) == PlacementOutcome::SourceUnreadable)
      emit sourceCannotBeOpened(m_sourceFile);
  } else if (!showPage(index + 1)) {
    // Only the picture changes on the watermark page: it has no page of its own.
    emit sourceCannotBeOpened(m_sourceFile);
  }
}

void PlacementPage::apply() {
  const QRect shown = m_view->imageRect();
  m_stored = PlacementRect{shown.x(), shown.y(), shown.width(), shown.height()};
  emit applied();
}

// The remembered size is reset too, otherwise the next fill would bring back the abandoned resize.
// The position in the view stays where the user dragged it; the next fill returns the image to the
// stored place.
void PlacementPage::cancel() {
  const QSize storedSize(boundedCoordinate(m_stored.Width), boundedCoordinate(m_stored.Height));
  m_imageSize = storedSize;
  m_view->setImageRect(QRect(m_view->imageRect().topLeft(), storedSize));
  emit cancelled();
}

}  // namespace tessaly::app
