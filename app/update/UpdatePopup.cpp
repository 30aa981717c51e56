/*
 * Builds the update pop-up and keeps its visible state in step with the calls made on it. The
 * constructor creates the controls, lays them out and passes both button clicks on as signals.
 * Afterwards setInfoText() and setBusy() change what is shown, while event() copies a new header
 * caption from the dynamic property into the label.
 */
#include "update/UpdatePopup.h"

#include <QDynamicPropertyChangeEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const char *const kHeaderProperty = "HeaderCaption";
constexpr int kInfoWidth = 282;

}  // namespace

UpdatePopup::UpdatePopup(QWidget *parent)
    : QFrame(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("AdvSmoothPopupUpdate"));
  setFrameShape(QFrame::Box);
  // Setting a dynamic property sends its change event at once, so event() already runs here while
  // m_header is still null. The caption therefore reaches the label through its constructor
  // argument two lines below.
  setProperty(kHeaderProperty, QStringLiteral("Update-Assistent"));

  m_header = new QLabel(property(kHeaderProperty).toString(), this);
  QFont headerFont = m_header->font();
  headerFont.setBold(true);
  m_header->setFont(headerFont);

  auto *panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("RzPanelUpdate"));

  m_info = new QLabel(
      QStringLiteral("Der Update-Assistent lädt jetzt Version x.xxx herunter und ersetzt die "
                     "installierte Version x.xxx."),
      panel);
  m_info->setObjectName(QStringLiteral("RzLabelUpdateInfo"));
  m_info->setFixedWidth(kInfoWidth);
  m_info->setAlignment(Qt::AlignCenter);
  m_info->setWordWrap(true);

  m_cancel = new QPushButton(QStringLiteral("Abbrechen"), panel);
  m_cancel->setObjectName(QStringLiteral("RzBmpButtonUpdateCancel"));
  m_download = new QPushButton(QStringLiteral("Installation starten"), panel);
  m_download->setObjectName(QStringLiteral("RzBmpButtonUpdateDownload"));

  m_busyBar = new QProgressBar(panel);
  m_busyBar->setObjectName(QStringLiteral("AdvSmoothWin8MarqueeUpdate"));
  m_busyBar->setRange(0, 0);  // no known end: an animated busy bar
  m_busyBar->setTextVisible(false);
  m_busyBar->setVisible(false);

  auto *buttons = new QHBoxLayout;
  buttons->addWidget(m_cancel);
  buttons->addStretch();
  buttons->addWidget(m_download);

  auto *panelLayout = new QVBoxLayout(panel);
  panelLayout->addWidget(m_info, 0, Qt::AlignHCenter);
  panelLayout->addLayout(buttons);
  panelLayout->addWidget(m_busyBar);

  auto *layout = new QVBoxLayout(this);
  layout->addWidget(m_header);
  layout->addWidget(panel);

  // Signal connected to signal: a click is re-emitted unchanged, and nothing in this class closes
  // the pop-up or starts a download.
  connect(m_cancel, &QPushButton::clicked, this, &UpdatePopup::cancelClicked);
  connect(m_download, &QPushButton::clicked, this, &UpdatePopup::downloadClicked);
  adjustSize();
}

void UpdatePopup::setInfoText(const QString &text) { m_info->setText(text); }

QString UpdatePopup::infoText() const { return m_info->text(); }

void UpdatePopup::setBusy(bool busy) {
  m_busyBar->setVisible(busy);
  // One download at a time: the button waits until this one has ended.
  m_download->setEnabled(!busy);
}

// The bar's own hidden flag is the only busy state kept. isVisible() would not do here, because it
// is also false while the pop-up itself is not on screen.
bool UpdatePopup::isBusy() const { return !m_busyBar->isHidden(); }

bool UpdatePopup::event(QEvent *event) {
  // The null test covers the change event sent from the constructor before the label exists.
  if (m_header && event->type() == QEvent::DynamicPropertyChange &&
      static_cast<QDynamicPropertyChangeEvent *>(event)->propertyName() == kHeaderProperty) {
    m_header->setText(property(kHeaderProperty).toString());
  }
  // The base class still has to see the event, whether or not the caption was taken from it.
  return QFrame::event(event);
}
