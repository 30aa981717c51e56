// One GET request to the update server, bounded in size and time.
//
// The body goes either into memory (the description, the signature) or into a file the
// caller opened (the installer). The transfer ends with exactly one finished() signal;
// it fails when the server answers with an error status, the body exceeds its limit, the
// connection breaks, a redirect leads to an address that is not allowed, or the time
// runs out. Credentials, when given, are offered only when the update server itself
// asks for them.
#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

class QAuthenticator;
class QIODevice;
class QNetworkAccessManager;

// The fixed request headers of every update request.
QNetworkRequest makeUpdateRequest(const QUrl &url, int inactivityTimeoutMs);
// The server's base address with `path` appended to its path.
QUrl updateUrl(const QUrl &server, const QString &path);

class UpdateTransfer : public QObject {
  Q_OBJECT

 public:
  struct Limits {
    qint64 maxBytes = 0;
    int inactivityTimeoutMs = 60000;  // no byte for this long ends the transfer
    int totalTimeoutMs = 0;           // 0: no overall limit
  };
  struct Credentials {
    QString user;
    QString password;
  };

  // Starts at once. `sink` (not owned) receives the body when given; else it is kept
  // in memory. Credentials are offered to the host of `url` only.
  UpdateTransfer(QNetworkAccessManager *network, const QUrl &url, const Limits &limits,
                 QIODevice *sink = nullptr, const Credentials &credentials = {},
                 QObject *parent = nullptr);
  ~UpdateTransfer() override;

  bool isRunning() const { return m_running; }
  bool succeeded() const { return m_succeeded; }
  QByteArray body() const { return m_body; }
  qint64 bytesReceived() const { return m_bytesReceived; }

  // Ends the transfer as failed; finished() follows at once.
  void abort();

 signals:
  void finished(bool succeeded);

 private:
  void onReadyRead();
  void onFinished();
  void onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
  void fail();
  void finish(bool succeeded);

  QPointer<QNetworkReply> m_reply;
  QIODevice *m_sink = nullptr;
  Limits m_limits;
  Credentials m_credentials;
  QString m_host;
  bool m_credentialsOffered = false;
  QByteArray m_body;
  qint64 m_bytesReceived = 0;
  QTimer m_deadline;
  bool m_running = true;
  bool m_succeeded = false;
};
