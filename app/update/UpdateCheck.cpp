#include "update/UpdateCheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QNetworkInformation>
#include <QProcess>
#include <QTemporaryFile>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <cstdio>

#include "update/InstallerVerifier.h"
#include "update/UpdatePopup.h"
#include "update/UpdateTransfer.h"

namespace {

// Error dialog entries of the message table.
constexpr int kRemoveFailedInstruction = 6;
constexpr int kRemoveFailedContent = 7;
constexpr int kRemoveFailedFooter = 8;
constexpr int kDownloadFailedInstruction = 12;
constexpr int kDownloadFailedContent = 13;
constexpr int kDownloadFailedFooter = 14;
constexpr int kPopupTextBeforeNew = 82;
constexpr int kPopupTextBeforeInstalled = 83;

// Where the pop-up opens, in window coordinates relative to the notice icon.
constexpr int kPopupLeft = 5;
constexpr int kPopupRaise = 45;

const QString kDescriptionPath = QStringLiteral("/update.ini");
const QString kDownloadFolder = QStringLiteral("/download/");
const QString kSignatureSuffix = QStringLiteral(".p7s");
const QString kInstallerArgument = QStringLiteral("--silent");

// The system's view of the connection. Only a definite "disconnected" stops the check:
// a system that cannot tell is taken as connected, and a local network may well reach
// the update server.
bool systemReportsConnection() {
  if (!QNetworkInformation::instance())
    QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
  const QNetworkInformation *info = QNetworkInformation::instance();
  return !info || info->reachability() != QNetworkInformation::Reachability::Disconnected;
}

// Removes an earlier installer at `path` without following a link placed there: a link
// is removed itself, never its target. False when something is left at the path.
bool removeOldInstaller(const QString &path) {
  const QByteArray native = QFile::encodeName(path);
  struct stat status {};
  if (::lstat(native.constData(), &status) != 0) return errno == ENOENT;
  if (S_ISDIR(status.st_mode)) return false;
  return ::unlink(native.constData()) == 0;
}

}  // namespace

UpdateCheck::UpdateCheck(QString thisVersion, QString appDataDir, MessageLookup messages,
                         ErrorPresenter showError, QObject *parent)
    : QObject(parent),
      m_thisVersion(std::move(thisVersion)),
      m_appDataDir(std::move(appDataDir)),
      m_messages(std::move(messages)),
      m_showError(std::move(showError)) {
  m_updInfo = ParseUpdateInfo(m_thisVersion, QByteArray());
  m_network.setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
}

UpdateCheck::~UpdateCheck() {
  // The transfers go first, while the network they use still exists, so that no answer
  // arrives at a half-destroyed check.
  delete m_checkTransfer.data();
  delete m_downloadTransfer.data();
}

void UpdateCheck::setStatusLine(QWidget *versionLabel, QWidget *noticeLabel, QWidget *noticeIcon) {
  m_versionLabel = versionLabel;
  m_noticeLabel = noticeLabel;
  m_noticeIcon = noticeIcon;
  for (QWidget *notice : {noticeLabel, noticeIcon}) {
    if (!notice) continue;
    notice->setCursor(Qt::PointingHandCursor);
    notice->setVisible(m_noticeShown);
    notice->installEventFilter(this);
  }
}

void UpdateCheck::start() {
  if (m_started) return;
  m_started = true;
  if (!m_settings) m_settings = UpdateSettings::load();
  const bool online = m_options.isOnline ? m_options.isOnline() : systemReportsConnection();
  if (!m_settings->isComplete() || !online) {
    // Answered later all the same, so that callers see one order of events.
    QTimer::singleShot(0, this, &UpdateCheck::finishCheck);
    return;
  }
  UpdateTransfer::Limits limits;
  limits.maxBytes = m_options.maxDescriptionBytes;
  limits.inactivityTimeoutMs = m_options.inactivityTimeoutMs;
  limits.totalTimeoutMs = m_options.checkTimeoutMs;
  m_checkTransfer = new UpdateTransfer(&m_network, updateUrl(m_settings->server, kDescriptionPath),
                                       limits, nullptr, {}, this);
  connect(m_checkTransfer, &UpdateTransfer::finished, this, &UpdateCheck::onDescription);
}

void UpdateCheck::finishCheck() { emit checkFinished(); }

void UpdateCheck::onDescription(bool ok) {
  UpdateTransfer *transfer = m_checkTransfer;
  m_checkTransfer = nullptr;
  if (ok) {
    m_updInfo = ParseUpdateInfo(m_thisVersion, transfer->body());
    if (isNewerVersion(m_updInfo.NetVersion, m_updInfo.ThisVersion)) showNotice();
  }
  transfer->deleteLater();
  finishCheck();
}

void UpdateCheck::showNotice() {
  m_noticeShown = true;
  if (m_versionLabel) m_versionLabel->hide();
  if (m_noticeLabel) m_noticeLabel->show();
  if (m_noticeIcon) m_noticeIcon->show();
  emit noticeShown();
}

bool UpdateCheck::eventFilter(QObject *watched, QEvent *event) {
  if (m_noticeShown && event->type() == QEvent::MouseButtonRelease &&
      (watched == m_noticeLabel || watched == m_noticeIcon) &&
      static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
    openPopup();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

QString UpdateCheck::message(int entry) const { return m_messages ? m_messages(entry) : QString(); }

QString UpdateCheck::popupText() const {
  return message(kPopupTextBeforeNew) + m_updInfo.NetVersion + message(kPopupTextBeforeInstalled) +
         m_updInfo.ThisVersion + QStringLiteral(".");
}

void UpdateCheck::openPopup() {
  if (!m_noticeShown || (m_popup && m_popup->isVisible())) return;
  QWidget *anchor = m_noticeIcon ? m_noticeIcon.data() : m_noticeLabel.data();
  QWidget *window = anchor ? anchor->window() : nullptr;
  if (!m_popup) {
    m_popup = new UpdatePopup(window);
    connect(m_popup, &UpdatePopup::cancelClicked, this, &UpdateCheck::cancel);
    connect(m_popup, &UpdatePopup::downloadClicked, this, &UpdateCheck::startInstallation);
  }
  m_popup->setInfoText(popupText());
  m_popup->setBusy(isDownloading());
  m_popup->adjustSize();
  if (window) {
    const int iconTop = anchor->mapTo(window, QPoint(0, 0)).y();
    m_popup->move(
        window->mapToGlobal(QPoint(kPopupLeft, iconTop - m_popup->height() + kPopupRaise)));
  }
  m_popup->show();
  m_popup->raise();
}

void UpdateCheck::closePopup() {
  if (m_popup) m_popup->hide();
}

void UpdateCheck::cancel() {
  // The user said no: the download ends quietly, without an error dialog.
  if (m_downloadTransfer) m_downloadTransfer->disconnect(this);
  endDownload();
  closePopup();
}

void UpdateCheck::setBusy(bool busy) {
  if (m_popup) m_popup->setBusy(busy);
}

QString UpdateCheck::installerFileName(const QString &version) {
  return QStringLiteral("tessaly-") + version + QStringLiteral(".run");
}

QString UpdateCheck::installerPath() const {
  return QDir(m_appDataDir).filePath(installerFileName(m_updInfo.NetVersion));
}

void UpdateCheck::startInstallation() {
  // The notice is shown only for a well-formed, newer version, so the file name built
  // from it is plain digits and points.
  if (!m_noticeShown || isDownloading()) return;
  setBusy(true);

  const QString target = installerPath();
  if (!removeOldInstaller(target)) {
    failInstallation(kRemoveFailedInstruction,
                     message(kRemoveFailedContent) + QStringLiteral("\n\n") + target,
                     kRemoveFailedFooter);
    return;
  }

  // Downloaded under a fresh name of its own, created exclusively, and renamed to the
  // final name only once verified: nothing unverified ever sits at that name.
  m_download = std::make_unique<QTemporaryFile>(
      QDir(m_appDataDir).filePath(QStringLiteral("tessaly-download-XXXXXX.part")));
  if (!m_download->open()) {
    failDownload();
    return;
  }
  UpdateTransfer::Limits limits;
  limits.maxBytes = m_options.maxInstallerBytes;
  limits.inactivityTimeoutMs = m_options.inactivityTimeoutMs;
  m_downloadTransfer = new UpdateTransfer(
      &m_network,
      updateUrl(m_settings->server, kDownloadFolder + installerFileName(m_updInfo.NetVersion)),
      limits, m_download.get(), {m_settings->user, m_settings->password}, this);
  connect(m_downloadTransfer, &UpdateTransfer::finished, this, &UpdateCheck::onInstallerDownloaded);
}

void UpdateCheck::onInstallerDownloaded(bool ok) {
  const qint64 size = m_downloadTransfer ? m_downloadTransfer->bytesReceived() : 0;
  if (m_downloadTransfer) m_downloadTransfer->deleteLater();
  m_downloadTransfer = nullptr;
  // A broken download is a failure even when part of the file arrived.
  if (!ok || size <= MinInstallerBytes || !m_download->flush()) {
    failDownload();
    return;
  }
  UpdateTransfer::Limits limits;
  limits.maxBytes = m_options.maxSignatureBytes;
  limits.inactivityTimeoutMs = m_options.inactivityTimeoutMs;
  m_downloadTransfer = new UpdateTransfer(
      &m_network,
      updateUrl(m_settings->server,
                kDownloadFolder + installerFileName(m_updInfo.NetVersion) + kSignatureSuffix),
      limits, nullptr, {m_settings->user, m_settings->password}, this);
  connect(m_downloadTransfer, &UpdateTransfer::finished, this, &UpdateCheck::onSignatureDownloaded);
}

void UpdateCheck::onSignatureDownloaded(bool ok) {
  const QByteArray signature = m_downloadTransfer ? m_downloadTransfer->body() : QByteArray();
  if (m_downloadTransfer) m_downloadTransfer->deleteLater();
  m_downloadTransfer = nullptr;
  if (!ok) {
    failDownload();
    return;
  }
  const InstallerTrust trust{m_settings->expectedSigner, m_settings->caFile};
  if (verifyInstallerSignature(m_download->fileName(), signature, trust) !=
      InstallerVerdict::Verified) {
    failDownload();
    return;
  }
  // The version the signed package names, not the one the description claimed.
  const std::optional<QString> packageVersion = readPackageVersion(m_download->fileName());
  const std::optional<int> order =
      packageVersion ? compareVersions(*packageVersion, m_updInfo.NetVersion) : std::nullopt;
  if (!order || *order < 0 || !isNewerVersion(*packageVersion, m_thisVersion)) {
    failDownload();
    return;
  }
  launchVerifiedInstaller();
}

void UpdateCheck::launchVerifiedInstaller() {
  const QString target = installerPath();
  m_download->close();
  if (!m_download->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ExeOwner)) {
    failDownload();
    return;
  }
  // rename() replaces whatever was put at the final name since, a link included,
  // without following it.
  if (::rename(QFile::encodeName(m_download->fileName()).constData(),
               QFile::encodeName(target).constData()) != 0) {
    failDownload();
    return;
  }
  m_download->setAutoRemove(false);
  m_download.reset();
  if (!QProcess::startDetached(target, {kInstallerArgument}, m_appDataDir)) {
    failDownload();
    return;
  }
  setBusy(false);
  emit installerStarted(target);
  if (m_options.endProgram) {
    m_options.endProgram();
  } else {
    QCoreApplication::quit();
  }
}

void UpdateCheck::endDownload() {
  if (m_downloadTransfer) {
    m_downloadTransfer->disconnect(this);
    m_downloadTransfer->deleteLater();
    m_downloadTransfer = nullptr;
  }
  m_download.reset();  // removes an unverified file
  setBusy(false);
}

void UpdateCheck::failDownload() {
  failInstallation(kDownloadFailedInstruction, message(kDownloadFailedContent),
                   kDownloadFailedFooter);
}

void UpdateCheck::failInstallation(int instruction, const QString &content, int footer) {
  endDownload();
  closePopup();
  if (m_showError) m_showError(message(instruction), content, message(footer));
  emit installationFailed();
}
