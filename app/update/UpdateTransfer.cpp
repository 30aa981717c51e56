/*
 * Runs a single download from request to result. The constructor sends the request and connects
 * the reply; onReadyRead() counts and stores the bytes, and onFinished() judges the outcome.
 * Errors, limits and abort() lead through fail() to finish(), the one place that ends the transfer
 * and emits finished(). m_running guards that step, so whichever ending comes first wins and later
 * ones do nothing.
 */
#include "update/UpdateTransfer.h"

#include <QAuthenticator>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include "update/UpdateSettings.h"

namespace {

constexpr int kMaxRedirects = 5;
const QByteArray kReferrer = "Tessaly - Update Wizard";
const QByteArray kUserAgent = "Brannock UpdInfo";

}  // namespace

QNetworkRequest makeUpdateRequest(const QUrl &url, int inactivityTimeoutMs) {
  QNetworkRequest request(url);
  request.setRawHeader("Referer", kReferrer);
  request.setHeader(QNetworkRequest::UserAgentHeader, kUserAgent);
  request.setRawHeader("Accept", "*/*");
  request.setRawHeader("Cache-Control", "no-cache");
  request.setRawHeader("Pragma", "no-cache");
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  // Each redirect is checked against the same address rule before it is followed.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::UserVerifiedRedirectPolicy);
  request.setMaximumRedirectsAllowed(kMaxRedirects);
  request.setTransferTimeout(inactivityTimeoutMs);
  return request;
}

QUrl updateUrl(const QUrl &server, const QString &path) {
  QUrl url = server;
  // Trailing slashes are cut so that the join yields exactly one: "/updates//" with "/info.txt"
  // becomes "/updates/info.txt". `path` must bring its own leading slash.
  QString base = url.path();
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  url.setPath(base + path);
  url.setQuery(QString());
  url.setFragment(QString());
  return url;
}

UpdateTransfer::UpdateTransfer(QNetworkAccessManager *network, const QUrl &url,
                               const Limits &limits, QIODevice *sink,
                               const Credentials &credentials, QObject *parent)
    : QObject(parent),
      m_sink(sink),
      m_limits(limits),
      m_credentials(credentials),
      m_host(url.host()) {
  // This signal belongs to the manager and fires for all of its replies, which is why the handler
  // compares the reply with m_reply.
  connect(network, &QNetworkAccessManager::authenticationRequired, this,
          &UpdateTransfer::onAuthenticationRequired);
  m_reply = network->get(makeUpdateRequest(url, limits.inactivityTimeoutMs));
  connect(m_reply, &QNetworkReply::readyRead, this, &UpdateTransfer::onReadyRead);
  connect(m_reply, &QNetworkReply::finished, this, &UpdateTransfer::onFinished);
  // Under the user-verified policy a redirect waits until redirectAllowed() is emitted.
  connect(m_reply, &QNetworkReply::redirected, this, [this](const QUrl &target) {
    if (isAllowedUpdateUrl(target)) {
      emit m_reply->redirectAllowed();
    } else {
      fail();
    }
  });
  // Ends an oversized download before its body arrives. A server may leave the length out, so
  // onReadyRead() counts the real bytes as well.
  connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] {
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > m_limits.maxBytes) fail();
  });
  if (limits.totalTimeoutMs > 0) {
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &UpdateTransfer::fail);
    m_deadline.start(limits.totalTimeoutMs);
  }
}

// Disconnecting comes first because abort() makes the reply emit finished(), which must not reach
// an object being destroyed. Deleting a running transfer thus emits no finished() of its own.
UpdateTransfer::~UpdateTransfer() {
  if (m_reply) {
    m_reply->disconnect(this);
    m_reply->abort();
    m_reply->deleteLater();
  }
}

void UpdateTransfer::abort() { fail(); }

void UpdateTransfer::onReadyRead() {
  if (!m_running) return;
  const QByteArray chunk = m_reply->readAll();
  m_bytesReceived += chunk.size();
  // A body of exactly maxBytes still passes; the default limit of 0 admits only an empty one.
  if (m_bytesReceived > m_limits.maxBytes) {
    fail();
    return;
  }
  if (m_sink) {
    if (m_sink->write(chunk) != chunk.size()) fail();
  } else {
    m_body.append(chunk);
  }
}

void UpdateTransfer::onFinished() {
  if (!m_running) return;
  // Fetches bytes that are still buffered. This can itself fail the transfer through the limit or
  // the sink, hence the second look at m_running.
  onReadyRead();
  if (!m_running) return;
  // Without an HTTP status the attribute converts to 0, which counts as failure.
  const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  finish(m_reply->error() == QNetworkReply::NoError && status >= 200 && status < 300);
}

void UpdateTransfer::onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator) {
  // Offered once: a second request for them means they were refused, and asking again
  // would loop. Never to a host a redirect led to.
  if (reply != m_reply || m_credentialsOffered || m_credentials.user.isEmpty()) return;
  if (reply->url().host() != m_host || !isAllowedUpdateUrl(reply->url())) return;
  m_credentialsOffered = true;
  authenticator->setUser(m_credentials.user);
  authenticator->setPassword(m_credentials.password);
}

void UpdateTransfer::fail() { finish(false); }

void UpdateTransfer::finish(bool succeeded) {
  if (!m_running) return;
  // Cleared before anything else, so that a nested call returns at the test above.
  m_running = false;
  m_succeeded = succeeded;
  m_deadline.stop();
  // No partial body is left in memory after a failure; bytes already written to a sink stay there.
  if (!succeeded) m_body.clear();
  if (m_reply) {
    m_reply->disconnect(this);
    m_reply->abort();
    // Deleted later, not here, because this code may be running inside one of the reply's own
    // signals.
    m_reply->deleteLater();
    m_reply = nullptr;
  }
  // Emitted last, so that receivers find the result, the body and the running flag in their final
  // state.
  emit finished(succeeded);
}
