// The check for a newer version at start-up, the update notice in the status line, and
// the download, verification and start of the new installer.
//
// The window creates one UpdateCheck, hands it the status-line widgets, a lookup into
// its message table and its error dialog, and starts it; start() returns at once and
// the answer arrives later on the window's thread:
//
//   auto *update = new UpdateCheck(versionText, AppDataDir(),
//       [this](int entry) { return LangStrings[entry]; },
//       [this](const QString &i, const QString &c, const QString &f) { showError(i, c, f); },
//       this);
//   update->setStatusLine(LabelVersion, RzLabelUpdate, ImageUpdate);
//   update->start();
//
// A click on the notice opens the pop-up (UpdatePopup) with entries 82 and 83;
// "Installation starten" downloads "tessaly-<version>.run" and its signature
// "tessaly-<version>.run.p7s" from "/download/" on the update server into a temporary
// file in the application folder. Only a file larger than 2,200 bytes whose signature
// verifies (InstallerVerifier.h) and whose own version is at least the announced one is
// renamed to its final name and started, with the argument "--silent"; the program then
// ends. Anything else is deleted and shows the error dialog with entries 12, 13, 14.
#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "update/UpdateInfo.h"
#include "update/UpdatePopup.h"
#include "update/UpdateSettings.h"
#include "update/UpdateTransfer.h"

class QTemporaryFile;
class QWidget;

class UpdateCheck : public QObject {
  Q_OBJECT

 public:
  // Entry `entry` (1 to 90) of the window's message table.
  using MessageLookup = std::function<QString(int entry)>;
  // Shows the modal error dialog with instruction, content and footer.
  using ErrorPresenter = std::function<void(const QString &instruction, const QString &content,
                                            const QString &footer)>;

  struct Options {
    int checkTimeoutMs = 30000;       // the whole description request
    int inactivityTimeoutMs = 60000;  // any request without a byte for this long fails
    qint64 maxDescriptionBytes = 64 * 1024;
    qint64 maxInstallerBytes = 512LL * 1024 * 1024;
    qint64 maxSignatureBytes = 256 * 1024;
    // Whether the system reports a connection; empty: QNetworkInformation's
    // reachability, and "connected" when the system cannot tell.
    std::function<bool()> isOnline;
    // Ends the program after the installer started; empty: QCoreApplication::quit().
    std::function<void()> endProgram;
  };

  // Installers of this size or smaller are refused: no real installer is that small.
  static constexpr qint64 MinInstallerBytes = 2200;

  UpdateCheck(QString thisVersion, QString appDataDir, MessageLookup messages,
              ErrorPresenter showError, QObject *parent = nullptr);
  ~UpdateCheck() override;

  void setOptions(Options options) { m_options = std::move(options); }
  // The settings to use; without this call start() reads UpdateSettings::load().
  void setSettings(const UpdateSettings &settings) { m_settings = settings; }
  // The widgets of the status line (not owned; any may be null): the version label is
  // hidden and the notice label and icon shown when a newer version is announced. A
  // click on the notice opens the pop-up, whose parent is the notice's window.
  void setStatusLine(QWidget *versionLabel, QWidget *noticeLabel, QWidget *noticeIcon);

  // Starts the check once; returns at once. Without complete settings or a connection
  // nothing is requested. checkFinished() follows in every case.
  void start();
  bool isChecking() const { return m_checkTransfer != nullptr; }

  const TUpdateInfo &updInfo() const { return m_updInfo; }
  bool isNoticeShown() const { return m_noticeShown; }

  // The notice's click: opens the pop-up unless it is open already.
  void openPopup();
  // "Abbrechen": ends a running download and closes the pop-up.
  void cancel();
  // "Installation starten". Does nothing while a download runs or without a notice.
  void startInstallation();
  bool isDownloading() const { return m_download != nullptr; }

  // The pop-up, once the notice was clicked; owned by the notice's window.
  UpdatePopup *popup() const { return m_popup; }
  // [82] + NetVersion + [83] + ThisVersion + ".".
  QString popupText() const;

  // "tessaly-<version>.run" and where it is kept.
  static QString installerFileName(const QString &version);
  QString installerPath() const;

 signals:
  void checkFinished();
  void noticeShown();
  void installationFailed();
  void installerStarted(const QString &path);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void finishCheck();
  void onDescription(bool ok);
  void showNotice();
  void onInstallerDownloaded(bool ok);
  void onSignatureDownloaded(bool ok);
  void launchVerifiedInstaller();
  void failInstallation(int instruction, const QString &content, int footer);
  void failDownload();
  void endDownload();
  void closePopup();
  void setBusy(bool busy);
  QString message(int entry) const;

  const QString m_thisVersion;
  const QString m_appDataDir;
  MessageLookup m_messages;
  ErrorPresenter m_showError;
  Options m_options;
  std::optional<UpdateSettings> m_settings;

  QNetworkAccessManager m_network;
  TUpdateInfo m_updInfo;
  bool m_started = false;
  bool m_noticeShown = false;

  QPointer<QWidget> m_versionLabel;
  QPointer<QWidget> m_noticeLabel;
  QPointer<QWidget> m_noticeIcon;
  QPointer<UpdatePopup> m_popup;

  QPointer<UpdateTransfer> m_checkTransfer;
  QPointer<UpdateTransfer> m_downloadTransfer;
  std::unique_ptr<QTemporaryFile> m_download;  // the installer until it is verified
};
