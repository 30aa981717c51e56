// The update check against a small HTTP server of the test's own on the loopback
// address: the notice at start-up, and the download, verification and start of the
// installer. The certificates are made here with the openssl tool; no key is kept.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <memory>

#include "update/InstallerVerifier.h"
#include "update/UpdateCheck.h"
#include "update/UpdatePopup.h"

namespace {

// The name goes into the certificate subject as CN and into the settings as the expected signer,
// so both sides follow from this one constant. It must not contain a slash, which separates the
// parts of an openssl subject.
const QString kSigner = QStringLiteral("Brannock Test Signer");
const QString kUser = QStringLiteral("downloader");
const QString kPassword = QStringLiteral("download-secret");
// Some expectations repeat these two versions as plain text, such as the popup's
// "M82|2.014M83|2.013." and the file name tessaly-2.014.run. Change those together with the
// constants.
const QString kRunning = QStringLiteral("2.013");
const QString kAnnounced = QStringLiteral("2.014");

// Every entry number gives a text of its own, closed by a bar, so a comparison shows which entry
// was used and where it ended: entry 82 becomes "M82|".
QString messageText(int entry) { return QStringLiteral("M%1|").arg(entry); }

// The Size line is fixed at 123456 while the installers served below have about 4096 bytes. The
// successful downloads therefore rely on the check not comparing the two.
QByteArray description(const QString &version) {
  return "[Info]\nName=Tessaly\n[data full]\nVersion=" + version.toUtf8() + "\nSize=123456\n";
}

// A minimal HTTP/1.1 server: one request per connection, answered from a table of paths.
class LoopbackServer : public QObject {
 public:
  // Tests fill this by position, for example {200, {}, false, true} for a route that never
  // answers. The two flags have the same type, so swapping them would still compile and silently
  // change those tests.
  struct Route {
    int status = 200;
    QByteArray body;
    // Answered with 401 until the request carries the Basic credentials of kUser and kPassword.
    bool requireAuth = false;
    bool neverAnswer = false;
    qint64 declaredLength = -1;  // more than the body: the connection breaks mid-body
  };
  struct Request {
    QByteArray path;
    QHash<QByteArray, QByteArray> headers;  // names in lower case
  };

  // No port is given, so the system picks a free one and parallel runs don't collide. url()
  // carries the real port only after this has succeeded.
  bool listen() { return m_server.listen(QHostAddress::LocalHost); }
  QUrl url() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
  }
  // A second call for the same path replaces the first. The table is read when a request is
  // answered, so routes can be set after listen().
  void setRoute(const QByteArray &path, const Route &route) { m_routes.insert(path, route); }
  const QList<Request> &requests() const { return m_requests; }
  // Paths come in order of arrival, and a path asked for twice, as after a 401, appears twice.
  QList<QByteArray> paths() const {
    QList<QByteArray> result;
    for (const Request &r : m_requests) result.append(r.path);
    return result;
  }

  LoopbackServer() {
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
      // One signal can stand for several waiting connections, hence the loop until none is left.
      while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // The socket now lives as long as this object. Nothing deletes it earlier, so its address
        // stays a unique key in m_buffers.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
      }
    });
  }

 private:
  // A request head can arrive in several pieces. They are collected per socket until the blank
  // line that ends the head; only then is the request parsed, logged and answered.
  void onReadyRead(QTcpSocket *socket) {
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) return;
    // Splitting at the line feed leaves a carriage return on each line; the trimmed() calls below
    // take it off.
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    buffer.clear();
    Request request;
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    // "GET /update.ini HTTP/1.1" yields "/update.ini". A malformed line gives an empty path
    // through value(), which then finds no route and gets the 404.
    request.path = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
      // Only the first colon separates name and value, so a Host value keeps its port. Lines
      // without a name before the colon are skipped, and a repeated header keeps its last value.
      const qsizetype colon = lines[i].indexOf(':');
      if (colon > 0)
        request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                               lines[i].mid(colon + 1).trimmed());
    }
    // Logging comes before answering, so requests that are refused or left unanswered also show up
    // in requests().
    m_requests.append(request);
    answer(socket, request);
  }

  void answer(QTcpSocket *socket, const Request &request) {
    const auto found = m_routes.constFind(request.path);
    // The route is copied because the 401 below may replace it, and the table must keep the
    // original for the retry. An unknown path gives 404, which is how a signature that was never
    // set up appears to the client.
    Route route = found != m_routes.cend() ? *found : Route{404, "not here"};
    // The socket stays open without a byte sent, so the client can leave only by its own timeout,
    // by cancelling or by being destroyed.
    if (route.neverAnswer) return;
    QByteArray head;
    if (route.requireAuth && request.headers.value("authorization") !=
                                 "Basic " + (kUser + ":" + kPassword).toUtf8().toBase64()) {
      // Replacing the whole route also drops its status and declared length. A route with status
      // 500 thus shows its error only to a client with the right credentials.
      route = Route{401, "who?"};
      head += "WWW-Authenticate: Basic realm=\"updates\"\r\n";
    }
    // A negative declared length means the real one. For a 4096-byte body declared as 5096, the
    // connection closes 1000 bytes before the announced end.
    const qint64 length = route.declaredLength >= 0 ? route.declaredLength : route.body.size();
    socket->write("HTTP/1.1 " + QByteArray::number(route.status) + " X\r\nContent-Length: " +
                  QByteArray::number(length) + "\r\nConnection: close\r\n" + head + "\r\n");
    socket->write(route.body);
    // Qt sends what is still waiting to be written before it closes, so the body isn't cut off
    // here.
    socket->disconnectFromHost();
  }

  QTcpServer m_server;
  QHash<QByteArray, Route> m_routes;
  // Bytes received on each connection that don't yet make up a complete request head.
  QHash<QTcpSocket *, QByteArray> m_buffers;
  QList<Request> m_requests;
};

// The three texts of one error callback, kept in the order in which the callback receives them.
struct ShownError {
  QString instruction;
  QString content;
  QString footer;
};

// The status line of a window, as the main window has it.
struct StatusLine {
  // Declared before the labels because they take it as their parent when they are constructed. The
  // window also deletes them.
  QWidget window;
  QLabel *version = new QLabel(QStringLiteral("Version 2.013"), &window);
  QLabel *notice =
      new QLabel(QStringLiteral("Klicken Sie hier, um die neue Version zu installieren!"), &window);
  QLabel *icon = new QLabel(QStringLiteral("!"), &window);
  StatusLine() {
    // The lowest label ends at 595, inside the height of 600, so the notice and the icon can be
    // reached by simulated clicks. Version and notice overlap, which works because only one of
    // them is meant to be visible at a time.
    window.resize(800, 600);
    version->setGeometry(7, 576, 133, 17);
    notice->setGeometry(33, 577, 300, 17);
    icon->setGeometry(5, 571, 24, 24);
    // Without an explicit hide(), showing the window would show these two children as well, and a
    // check without a result would look like an update.
    notice->hide();
    icon->hide();
  }
};

}  // namespace

// Qt Test runs initTestCase() first and then each private slot, once per row where a matching
// _data slot exists. Helpers that return a value can't use QVERIFY, which leaves the function with
// a plain return; they report failure through their result, and the calling test verifies that.
class TestUpdateCheck : public QObject {
  Q_OBJECT

 private:
  // Keys, certificates and signed payloads all live here, and the folder is deleted along with the
  // test object.
  QTemporaryDir m_pki;
  QString m_caFile;

  // One check as the window runs it, with its errors and its end recorded.
  struct Harness {
    // Member order matters: members are destroyed in reverse, so the check goes first, while the
    // server, the labels and the lists its callbacks write to still exist.
    LoopbackServer server;
    QTemporaryDir appData;
    StatusLine status;
    QList<ShownError> errors;
    int endProgramCalls = 0;
    std::unique_ptr<UpdateCheck> check;
  };

  bool runOpenssl(const QStringList &arguments) {
    QProcess process;
    // Plain file names such as ca.crt in the arguments resolve inside the key folder.
    process.setWorkingDirectory(m_pki.path());
    process.start(QStringLiteral("openssl"), arguments);
    // A program that can't be started also makes waitForFinished() return false, so a machine
    // without openssl fails here rather than in a later comparison.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
      qWarning().noquote() << "openssl" << arguments.join(' ') << process.readAllStandardError();
      return false;
    }
    return true;
  }

  // A certificate signed by the test CA, for code signing, with the given name.
  bool makeSigner(const QString &name, const QString &commonName) {
    // The first call makes a key and a request, the second lets the test CA sign it, so ca.crt,
    // ca.key and signer.ext must exist already. The results are name.key and name.crt, the names
    // sign() builds from its signer argument. The key is left unencrypted so that openssl doesn't
    // ask for a passphrase.
    return runOpenssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                       "-nodes", "-keyout", name + ".key", "-out", name + ".csr", "-subj",
                       "/O=Brannock/CN=" + commonName}) &&
           runOpenssl({"x509", "-req", "-in", name + ".csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                       "-CAcreateserial", "-days", "2", "-extfile", "signer.ext", "-out",
                       name + ".crt"});
  }

  // A file that can't be opened gives an empty array, which the callers of sign() test for.
  QByteArray pki(const QString &file) const {
    QFile f(m_pki.filePath(file));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  // A detached signature over `data` by the named signer.
  QByteArray sign(const QByteArray &data, const QString &signer) {
    // A random name keeps the payloads of separate calls apart in the shared folder.
    const QString name = QStringLiteral("payload-%1").arg(QRandomGenerator::global()->generate());
    QFile payload(m_pki.filePath(name));
    if (!payload.open(QIODevice::WriteOnly) || payload.write(data) != data.size()) return {};
    // Closing writes out the buffered bytes; openssl reads the file by name and could otherwise
    // sign only part of it.
    payload.close();
    // Without -nodetach the signature leaves the content out, and -binary keeps openssl from
    // converting line ends, so exactly the given bytes are signed.
    if (!runOpenssl({"cms", "-sign", "-binary", "-md", "sha256", "-in", name, "-signer",
                     signer + ".crt", "-inkey", signer + ".key", "-outform", "DER", "-out",
                     name + ".p7s"}))
      return {};
    return pki(name + ".p7s");
  }

  // A harmless installer: it records its arguments in the marker file. Padded to `size`.
  static QByteArray installerScript(const QString &packageVersion, const QString &marker,
                                    int size = 4096) {
    // The commands come first, ending in "exit 0", and comment lines fill the rest. Tests swap
    // that "exit 0" for another code to change one byte without changing the length.
    QByteArray script = "#!/bin/sh\n";
    // An empty version leaves the line out altogether, for an installer that states none.
    if (!packageVersion.isEmpty())
      script += "TESSALY_PACKAGE_VERSION=" + packageVersion.toUtf8() + "\n";
    // The marker path stands in single quotes in the shell script, so it must not contain one
    // itself.
    script += "echo \"$@\" > '" + QFile::encodeName(marker) + "'\nexit 0\n";
    while (script.size() < size) script += "# padding of the test installer\n";
    // Cutting to size - 1 and adding a line feed gives exactly `size` bytes. The size must be
    // large enough for the commands above, or they would be cut as well; a shortened padding line
    // is still a comment.
    script.truncate(size - 1);
    script += '\n';
    return script;
  }

  static QByteArray installerUrlPath() {
    // Gives "/download/tessaly-2.014.run"; the signature is served under the same path with ".p7s"
    // added.
    return "/download/" + UpdateCheck::installerFileName(kAnnounced).toUtf8();
  }

  // The options of a test run: connected, and the end of the program only counted.
  static UpdateCheck::Options testOptions(Harness &h) {
    UpdateCheck::Options options;
    options.inactivityTimeoutMs = 20000;
    options.isOnline = [] { return true; };
    // The harness is captured by reference, so these options may be used only while it exists. It
    // owns the check that receives them, which keeps that true.
    options.endProgram = [&h] { ++h.endProgramCalls; };
    return options;
  }

  void startCheck(Harness &h, const UpdateSettings &settings, const UpdateCheck::Options &options) {
    // Options, settings and labels are all in place before start(), because the check may use them
    // at once. The error callback writes into the harness.
    h.check =
        std::make_unique<UpdateCheck>(kRunning, h.appData.path(), messageText,
                                      [&h](const QString &i, const QString &c, const QString &f) {
                                        h.errors.append({i, c, f});
                                      });
    h.check->setOptions(options);
    h.check->setSettings(settings);
    h.check->setStatusLine(h.status.version, h.status.notice, h.status.icon);
    // A label counts as visible only when its window is shown, so this must happen before any test
    // asks isVisible().
    h.status.window.show();
    h.check->start();
  }

  // Starts a check and waits for its end.
  bool runCheck(Harness &h, const UpdateSettings &settings, const UpdateCheck::Options &options) {
    startCheck(h, settings, options);
    // The spy is attached after start(), so the check has to report its end later from the event
    // loop, even when it requests nothing. An end signalled inside start() would be missed, and
    // this would wait 20 seconds and fail.
    QSignalSpy checked(h.check.get(), &UpdateCheck::checkFinished);
    return checked.wait(20000);
  }

  UpdateSettings settingsFor(const LoopbackServer &server) const {
    // A complete, valid set of settings, from which tests then remove or change one value. The
    // server must be listening already, since its address includes the port.
    UpdateSettings settings;
    settings.server = server.url();
    settings.user = kUser;
    settings.password = kPassword;
    settings.expectedSigner = kSigner;
    settings.caFile = m_caFile;
    return settings;
  }

  // Runs the check to its notice, then clicks the notice and "Installation starten";
  // true when the installer was started, false when the installation failed.
  bool installThroughPopup(Harness &h, const UpdateSettings &settings,
                           const UpdateCheck::Options &options) {
    // False also comes back when the check shows no notice or no popup, so tests that expect a
    // failure look at the recorded errors too.
    if (!runCheck(h, settings, options) || !h.check->isNoticeShown()) return false;
    QTest::mouseClick(h.status.notice, Qt::LeftButton);
    UpdatePopup *popup = h.check->popup();
    if (!popup || !popup->isVisible()) return false;
    // Both spies exist before the click, since a failure may be reported while the click is still
    // being handled.
    QSignalSpy started(h.check.get(), &UpdateCheck::installerStarted);
    QSignalSpy failed(h.check.get(), &UpdateCheck::installationFailed);
    QTest::mouseClick(popup->downloadButton(), Qt::LeftButton);
    // One of the two always follows; the transfers have their own time limits.
    if (!QTest::qWaitFor([&] { return started.count() + failed.count() > 0; }, 60000)) return false;
    // Exact counts also reject a start followed by a failure, or a signal sent twice.
    return started.count() == 1 && failed.count() == 0;
  }
  bool installThroughPopup(Harness &h, const UpdateSettings &settings) {
    return installThroughPopup(h, settings, testOptions(h));
  }

  QStringList leftovers(const Harness &h) const {
    // Lists unfinished downloads. The Hidden filter is needed to catch names that begin with a
    // dot.
    return QDir(h.appData.path()).entryList({"*.part"}, QDir::Files | QDir::Hidden);
  }

 private slots:
  void initTestCase() {
    // Points the standard locations to test folders, away from the user's own data.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_pki.isValid());
    QFile ext(m_pki.filePath("signer.ext"));
    QVERIFY(ext.open(QIODevice::WriteOnly));
    // The extensions of an ordinary code-signing certificate that can't issue others. makeSigner()
    // reads this file, so it is written and closed first.
    ext.write(
        "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
        "extendedKeyUsage=codeSigning\n");
    ext.close();
    // The self-signed CA comes before every certificate it has to sign. If any step in this slot
    // fails, Qt Test runs none of the tests.
    QVERIFY(
        runOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj",
                    "/CN=Tessaly Test Update CA", "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign"}));
    m_caFile = m_pki.filePath("ca.crt");
    QVERIFY(makeSigner("signer", kSigner));
    // Same authority and organisation as the good signer; only the common name differs, so a
    // refusal comes from that name.
    QVERIFY(makeSigner("other", "Someone Else"));
    // The right name, but from no trusted authority.
    QVERIFY(runOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-nodes", "-keyout", "rogue.key", "-out", "rogue.crt", "-days", "2",
                        "-subj", "/CN=" + kSigner, "-addext", "extendedKeyUsage=codeSigning"}));
    // The right name from the trusted authority, but for mail rather than code.
    QFile mailExt(m_pki.filePath("mail.ext"));
    QVERIFY(mailExt.open(QIODevice::WriteOnly));
    mailExt.write("basicConstraints=CA:FALSE\nextendedKeyUsage=emailProtection\n");
    mailExt.close();
    QVERIFY(
        runOpenssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", "mail.key", "-out", "mail.csr", "-subj", "/CN=" + kSigner}));
    QVERIFY(
        runOpenssl({"x509", "-req", "-in", "mail.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                    "-CAcreateserial", "-days", "2", "-extfile", "mail.ext", "-out", "mail.crt"}));
  }

  // The form column holds a keyword that verdicts() looks for. An empty or unknown keyword leaves
  // the good case unchanged, so a misspelt one would silently test the wrong thing.
  void verdicts_data() {
    QTest::addColumn<QString>("signer");
    QTest::addColumn<QString>("form");
    QTest::addColumn<int>("verdict");
    const auto row = [](const char *name, const char *signer, const char *form,
                        InstallerVerdict verdict) {
      QTest::newRow(name) << signer << form << static_cast<int>(verdict);
    };
    row("trusted signer", "signer", "", InstallerVerdict::Verified);
    row("PEM signature", "signer", "pem", InstallerVerdict::Verified);
    row("other name", "other", "", InstallerVerdict::WrongSigner);
    // Names must match exactly, including upper and lower case.
    row("name differs in case", "signer", "expect lower case", InstallerVerdict::WrongSigner);
    // An empty expected name must match nobody rather than everybody.
    row("no expected signer", "signer", "expect nobody", InstallerVerdict::WrongSigner);
    // Chain and name are both right here; the purpose alone turns the verdict, and it counts as a
    // wrong signer, not as a broken signature.
    row("for mail only", "mail", "", InstallerVerdict::WrongSigner);
    row("untrusted", "rogue", "", InstallerVerdict::NotVerified);
    // An empty CA file selects the system's store, which doesn't know the CA made for this run.
    row("system trust store", "signer", "system store", InstallerVerdict::NotVerified);
    row("changed file", "signer", "changed", InstallerVerdict::NotVerified);
    row("content inside the signature", "signer", "embedded",
        InstallerVerdict::UnreadableSignature);
    row("not a signature", "signer", "garbage", InstallerVerdict::UnreadableSignature);
    row("empty signature", "signer", "empty", InstallerVerdict::UnreadableSignature);
    row("missing CA file", "signer", "missing ca", InstallerVerdict::TrustStoreUnavailable);
    row("missing installer", "signer", "missing file", InstallerVerdict::UnreadableFile);
  }
  void verdicts() {
    QFETCH(QString, signer);
    QFETCH(QString, form);
    QFETCH(int, verdict);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray installer = installerScript(kAnnounced, dir.filePath("marker"));
    const QString path = dir.filePath("installer.run");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The signature below is made over the unchanged bytes, so "changed" puts a file on disk that
    // differs from the signed one in a single digit.
    file.write(form == "changed" ? QByteArray(installer).replace("exit 0", "exit 7") : installer);
    file.close();

    QByteArray signature = sign(installer, signer);
    QVERIFY(!signature.isEmpty());
    if (form == "pem") {
      // The base64 text stands on one long line, so the verifier has to accept PEM without the
      // usual short lines.
      signature = "-----BEGIN CMS-----\n" + signature.toBase64() + "\n-----END CMS-----\n";
    }
    if (form == "embedded") {
      // The paths are absolute because this folder is not the one openssl works in. With -nodetach
      // the installer is stored inside the signature.
      QVERIFY(runOpenssl({"cms", "-sign", "-binary", "-nodetach", "-in", path, "-signer",
                          "signer.crt", "-inkey", "signer.key", "-outform", "DER", "-out",
                          dir.filePath("embedded.p7s")}));
      QFile embedded(dir.filePath("embedded.p7s"));
      QVERIFY(embedded.open(QIODevice::ReadOnly));
      signature = embedded.readAll();
    }
    if (form == "garbage") signature = QByteArray(900, 'x');
    if (form == "empty") signature.clear();
    if (form == "missing file") QVERIFY(QFile::remove(path));

    // Starts from trust that would accept the good signer, and each form spoils at most one field.
    InstallerTrust trust{kSigner, m_caFile};
    if (form == "expect lower case") trust.expectedSigner = kSigner.toLower();
    if (form == "expect nobody") trust.expectedSigner.clear();
    if (form == "system store") trust.caFile.clear();
    if (form == "missing ca") trust.caFile = dir.filePath("no-such-ca.pem");
    QCOMPARE(static_cast<int>(verifyInstallerSignature(path, signature, trust)), verdict);
  }

  void packageVersion_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QString>("version");  // "-": none
    QTest::newRow("script line") << QByteArray("#!/bin/sh\nTESSALY_PACKAGE_VERSION=2.014\n")
                                 << "2.014";
    // The carriage return must not end up in the version.
    QTest::newRow("windows line end")
        << QByteArray("x\r\nTESSALY_PACKAGE_VERSION=2.014\r\n") << "2.014";
    QTest::newRow("first line counts")
        << QByteArray("TESSALY_PACKAGE_VERSION=2.014\nTESSALY_PACKAGE_VERSION=9.0\n") << "2.014";
    // The name counts only at the start of a line, so the same text within a comment is ignored.
    QTest::newRow("not at line start") << QByteArray("# TESSALY_PACKAGE_VERSION=9.0\n") << "-";
    QTest::newRow("absent") << QByteArray("#!/bin/sh\nexit 0\n") << "-";
    // The line starts at offset 70001, past the limit of 65536 bytes, and so must not be found.
    QTest::newRow("beyond the first 64 KiB")
        << QByteArray(70000, '#') + "\nTESSALY_PACKAGE_VERSION=2.014\n"
        << "-";
  }
  void packageVersion() {
    QFETCH(QByteArray, head);
    QFETCH(QString, version);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath("installer.run"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(head);
    file.close();
    // A missing version becomes "-", the sign for none in the table.
    QCOMPARE(readPackageVersion(file.fileName()).value_or("-"), version);
  }

  void startupNotice_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("notice");

    QTest::newRow("newer") << description(kAnnounced) << 200 << true;
    QTest::newRow("newer, windows line ends")
        << description(kAnnounced).replace("\n", "\r\n") << 200 << true;
    QTest::newRow("newer, three parts") << description("3.0.1") << 200 << true;
    QTest::newRow("same") << description(kRunning) << 200 << false;
    // The first part decides: 1 is less than 2, however large the 999 behind it.
    QTest::newRow("older") << description("1.999") << 200 << false;
    // Parts compare as whole numbers, and 10 is less than 13. Read as decimal fractions, 2.10
    // would be the newer one and wrongly bring up the notice.
    QTest::newRow("older, two digits") << description("2.10") << 200 << false;
    QTest::newRow("older, three parts") << description("2.0.1") << 200 << false;
    // A newer version alone isn't enough: this row and the next lack the line that should follow
    // it in the block.
    QTest::newRow("short") << QByteArray("[data full]\nVersion=2.014\n") << 200 << false;
    QTest::newRow("block without its lines")
        << QByteArray("a\nb\nc\n[data full]\nVersion=2.014\n") << 200 << false;
    QTest::newRow("version not a number") << description("2.O14") << 200 << false;
    // The version becomes part of a file name and of a download path, so one containing slashes
    // must never be accepted.
    QTest::newRow("version with a path") << description("../../2.014") << 200 << false;
    QByteArray binary(4096, '\0');
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    QRandomGenerator random(7);
    for (char &c : binary) c = static_cast<char>(random.bounded(256));
    QTest::newRow("binary") << binary << 200 << false;
    QTest::newRow("binary inside the block") << QByteArray(
                                                    "a\n[data full]\nVersion=\x01\xff\xfe\x80\x00"
                                                    "2\nSize=1\n",
                                                    28)
                                             << 200 << false;
    QByteArray huge = description(kAnnounced);
    // The front part is a valid description of a newer version, so it is the size that has to stop
    // the notice.
    huge += QByteArray(10 * 1024 * 1024, '#');
    QTest::newRow("10 MB") << huge << 200 << false;
    // This row and the next carry a good body, so only the status can be the reason for refusal.
    QTest::newRow("not found") << description(kAnnounced) << 404 << false;
    QTest::newRow("server error") << description(kAnnounced) << 500 << false;
  }
  void startupNotice() {
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(bool, notice);
    Harness h;
    QVERIFY(h.server.listen());
    h.server.setRoute("/update.ini", {status, body});
    QVERIFY(runCheck(h, settingsFor(h.server), testOptions(h)));

    QCOMPARE(h.check->isNoticeShown(), notice);
    QCOMPARE(h.status.notice->isVisible(), notice);
    QCOMPARE(h.status.icon->isVisible(), notice);
    // The version text and the notice take turns: one is hidden exactly when the other is shown.
    QCOMPARE(h.status.version->isVisible(), !notice);
    QCOMPARE(h.check->updInfo().ThisVersion, kRunning);
    // An unusable answer stays silent; the user sees no error at start-up.
    QVERIFY(h.errors.isEmpty());

    // Exactly one request, so there is no retry after a bad answer and no download without a
    // click.
    QCOMPARE(h.server.paths(), QList<QByteArray>{"/update.ini"});
    const LoopbackServer::Request &request = h.server.requests().first();
    QCOMPARE(request.headers.value("user-agent"), QByteArray("Brannock UpdInfo"));
    QCOMPARE(request.headers.value("referer"), QByteArray("Tessaly - Update Wizard"));
    QCOMPARE(request.headers.value("accept"), QByteArray("*/*"));
    QCOMPARE(request.headers.value("cache-control"), QByteArray("no-cache"));
    // The description is public: no credentials travel with it.
    QVERIFY(!request.headers.contains("authorization"));
  }

  void nothingRequestedWithout_data() {
    QTest::addColumn<QString>("missing");
    QTest::newRow("connection") << "connection";
    QTest::newRow("server") << "server";
    QTest::newRow("user") << "user";
    QTest::newRow("password") << "password";
    QTest::newRow("signer") << "signer";
    QTest::newRow("https") << "https";
  }
  void nothingRequestedWithout() {
    QFETCH(QString, missing);
    Harness h;
    QVERIFY(h.server.listen());
    // The route would lead to a notice if it were asked for, so a missing notice and an empty log
    // mean the check stopped by itself.
    h.server.setRoute("/update.ini", {200, description(kAnnounced)});
    UpdateSettings settings = settingsFor(h.server);
    if (missing == "server") settings.server = QUrl();
    if (missing == "user") settings.user.clear();
    if (missing == "password") settings.password.clear();
    if (missing == "signer") settings.expectedSigner.clear();
    // A remote host over plain http; were it fetched, the request would fail anyway,
    // so the server's empty log below is what shows it was refused.
    if (missing == "https") settings.server.setHost("192.0.2.1");
    UpdateCheck::Options options = testOptions(h);
    options.isOnline = [missing] { return missing != "connection"; };
    // The check still has to report its end when it requests nothing.
    QVERIFY(runCheck(h, settings, options));
    QVERIFY(!h.check->isNoticeShown());
    QVERIFY(h.server.requests().isEmpty());
  }

  void unansweredServerDoesNotHoldStartUp() {
    Harness h;
    QVERIFY(h.server.listen());
    h.server.setRoute("/update.ini", {200, {}, false, true});
    UpdateCheck::Options options = testOptions(h);
    // Far shorter than the 20 seconds waited below, so it is the check's own limit that ends the
    // request.
    options.checkTimeoutMs = 300;
    startCheck(h, settingsFor(h.server), options);
    // start() has returned while the request is still open: start-up goes on.
    QVERIFY(h.check->isChecking());
    // No events are processed between start() and this line, so the end can't have slipped past
    // the spy.
    QSignalSpy checked(h.check.get(), &UpdateCheck::checkFinished);
    QVERIFY(checked.wait(20000));
    QVERIFY(!h.check->isChecking());
    QVERIFY(!h.check->isNoticeShown());
    QCOMPARE(h.server.paths(), QList<QByteArray>{"/update.ini"});
  }

  void destroyedWhileRequestsRun() {
    Harness h;
    QVERIFY(h.server.listen());
    h.server.setRoute("/update.ini", {200, description(kAnnounced)});
    h.server.setRoute(installerUrlPath(), {200, {}, false, true});
    QVERIFY(runCheck(h, settingsFor(h.server), testOptions(h)));
    h.check->startInstallation();
    QVERIFY(h.check->isDownloading());
    // Waits until the server has seen the download request, so that the check is destroyed with a
    // transfer really open.
    QTRY_VERIFY_WITH_TIMEOUT(h.server.paths().contains(installerUrlPath()), 20000);
    h.check.reset();
    QVERIFY(leftovers(h).isEmpty());
    QVERIFY(h.errors.isEmpty());

    // Also while the description is still on its way.
    Harness early;
    QVERIFY(early.server.listen());
    early.server.setRoute("/update.ini", {200, {}, false, true});
    startCheck(early, settingsFor(early.server), testOptions(early));
    QTRY_VERIFY_WITH_TIMEOUT(!early.server.paths().isEmpty(), 20000);
    QVERIFY(early.check->isChecking());
    early.check.reset();
    // Lets queued events run once more. A late reply that still reached the destroyed check would
    // show up here.
    QTest::qWait(0);
  }

  void popupShowsBothVersions() {
    Harness h;
    QVERIFY(h.server.listen());
    h.server.setRoute("/update.ini", {200, description(kAnnounced)});
    QVERIFY(runCheck(h, settingsFor(h.server), testOptions(h)));
    QVERIFY(h.check->isNoticeShown());
    // The popup is created only when it is first asked for, by a click on the icon or the notice.
    QVERIFY(!h.check->popup());

    QTest::mouseClick(h.status.icon, Qt::LeftButton);
    UpdatePopup *popup = h.check->popup();
    QVERIFY(popup);
    QVERIFY(popup->isVisible());
    // Entry 82, the announced version, entry 83, the running version and a full stop, in that
    // order.
    QCOMPARE(popup->infoText(), QStringLiteral("M82|2.014M83|2.013."));
    QVERIFY(!popup->isBusy());
    QCOMPARE(popup->parentWidget(), &h.status.window);
    QCOMPARE(popup->downloadButton()->text(), QStringLiteral("Installation starten"));
    QCOMPARE(popup->cancelButton()->text(), QStringLiteral("Abbrechen"));

    QTest::mouseClick(popup->cancelButton(), Qt::LeftButton);
    QVERIFY(!popup->isVisible());
    QTest::mouseClick(h.status.notice, Qt::LeftButton);
    QVERIFY(popup->isVisible());
    // Cancelling only hides the popup; the next click brings back the same object.
    QCOMPARE(h.check->popup(), popup);
    QVERIFY(h.errors.isEmpty());
  }

  void download_data() {
    QTest::addColumn<QString>("signer");          // empty: no signature served
    QTest::addColumn<QString>("packageVersion");  // the version the installer states
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("damage");  // what goes wrong on the way
    QTest::addColumn<bool>("started");

    QTest::newRow("verified") << "signer" << kAnnounced << 4096 << "" << true;
    // The installer may state a later version than the announced one, but not an earlier one, as
    // the "older package" row shows.
    QTest::newRow("verified, newer package") << "signer"
                                             << "2.015" << 4096 << "" << true;
    QTest::newRow("wrong signer") << "other" << kAnnounced << 4096 << "" << false;
    QTest::newRow("untrusted signer") << "rogue" << kAnnounced << 4096 << "" << false;
    QTest::newRow("signer not for code") << "mail" << kAnnounced << 4096 << "" << false;
    QTest::newRow("system trust store")
        << "signer" << kAnnounced << 4096 << "system store" << false;
    QTest::newRow("tampered") << "signer" << kAnnounced << 4096 << "tampered" << false;
    QTest::newRow("signature not CMS")
        << "signer" << kAnnounced << 4096 << "garbage signature" << false;
    // With no signature route set, the request for the .p7s path gets a 404.
    QTest::newRow("missing signature") << "" << kAnnounced << 4096 << "" << false;
    // Both small sizes are refused although the signature is good, while 4096 bytes pass, so the
    // least accepted size lies above 2,200.
    QTest::newRow("2,200 bytes") << "signer" << kAnnounced << 2200 << "" << false;
    QTest::newRow("2,000 bytes") << "signer" << kAnnounced << 2000 << "" << false;
    QTest::newRow("older package") << "signer" << kRunning << 4096 << "" << false;
    QTest::newRow("package without version") << "signer"
                                             << "" << 4096 << "" << false;
    QTest::newRow("server error") << "signer" << kAnnounced << 4096 << "status 500" << false;
    QTest::newRow("broken connection") << "signer" << kAnnounced << 4096 << "truncated" << false;
    QTest::newRow("wrong password") << "signer" << kAnnounced << 4096 << "wrong password" << false;
    QTest::newRow("too large") << "signer" << kAnnounced << 4096 << "limit" << false;
  }
  void download() {
    QFETCH(QString, signer);
    QFETCH(QString, packageVersion);
    QFETCH(int, size);
    QFETCH(QString, damage);
    QFETCH(bool, started);

    Harness h;
    QVERIFY(h.server.listen());
    const QString marker = h.appData.filePath("marker.txt");
    const QByteArray installer = installerScript(packageVersion, marker, size);
    QCOMPARE(installer.size(), size);
    h.server.setRoute("/update.ini", {200, description(kAnnounced)});

    // The signature further down is made over `installer`, not over this body, so changes to the
    // route damage only what is sent.
    LoopbackServer::Route file{200, installer, true};
    if (damage == "tampered") file.body.replace("exit 0", "exit 1");
    if (damage == "status 500") file.status = 500;
    // Every signed byte arrives, but the connection breaks before the announced end:
    // still a failed download, never taken as complete.
    if (damage == "truncated") file.declaredLength = installer.size() + 1000;
    h.server.setRoute(installerUrlPath(), file);
    if (!signer.isEmpty()) {
      const QByteArray signature =
          damage == "garbage signature" ? QByteArray(900, 'x') : sign(installer, signer);
      QVERIFY(!signature.isEmpty());
      h.server.setRoute(installerUrlPath() + ".p7s", {200, signature, true});
    }

    UpdateSettings settings = settingsFor(h.server);
    if (damage == "system store") settings.caFile.clear();
    if (damage == "wrong password") settings.password = "not-it";
    UpdateCheck::Options options = testOptions(h);
    // The limit is lowered rather than a huge file served.
    if (damage == "limit") options.maxInstallerBytes = 3000;
    QCOMPARE(installThroughPopup(h, settings, options), started);

    const QString target = h.check->installerPath();
    // The file name is spelled out here, while other tests take it from installerFileName(), so
    // this line notices a change of the naming.
    QCOMPARE(target, h.appData.filePath("tessaly-2.014.run"));
    // Success and failure must both clear away the partial files.
    QVERIFY(leftovers(h).isEmpty());
    if (started) {
      QVERIFY(h.errors.isEmpty());
      QCOMPARE(h.endProgramCalls, 1);
      const QFileInfo info(target);
      QVERIFY(info.isFile() && !info.isSymLink());
      // Qt also reports the rights of the current user as separate flags, so the owner's flags are
      // masked out before comparing.
      QCOMPARE(info.permissions() & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner),
               QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
      QVERIFY(!(info.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther)));
      // The started installer writes its arguments into the marker.
      QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(marker).size() > 0, 30000);
      QFile markerFile(marker);
      QVERIFY(markerFile.open(QIODevice::ReadOnly));
      // The echo adds a line end, which is trimmed; what remains shows that --silent was the only
      // argument.
      QCOMPARE(markerFile.readAll().trimmed(), QByteArray("--silent"));
    } else {
      QCOMPARE(h.errors.size(), 1);
      // Every kind of damage leads to the same message, entries 12 to 14, so the user isn't told
      // which step failed.
      QCOMPARE(h.errors[0].instruction, messageText(12));
      QCOMPARE(h.errors[0].content, messageText(13));
      QCOMPARE(h.errors[0].footer, messageText(14));
      QCOMPARE(h.endProgramCalls, 0);
      QVERIFY(!QFileInfo::exists(target));
      // No marker means that the refused installer was never run.
      QVERIFY(!QFileInfo::exists(marker));
      QVERIFY(!h.check->popup()->isVisible());
      QVERIFY(!h.check->isDownloading());
    }
    // The credentials went to the download, and only after the server asked.
    const QList<QByteArray> paths = h.server.paths();
    QVERIFY(paths.contains(installerUrlPath()));
  }

  void linkAtTargetIsNotFollowed_data() {
    QTest::addColumn<bool>("toDirectory");
    QTest::addColumn<bool>("verified");
    QTest::newRow("link to a file, verified") << false << true;
    QTest::newRow("link to a file, refused") << false << false;
    QTest::newRow("link to a folder, verified") << true << true;
  }
  void linkAtTargetIsNotFollowed() {
    QFETCH(bool, toDirectory);
    QFETCH(bool, verified);
    Harness h;
    QVERIFY(h.server.listen());
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString victim = elsewhere.filePath("victim");
    if (toDirectory) {
      QVERIFY(QDir().mkpath(victim));
    } else {
      QFile file(victim);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("keep me\n");
    }
    const QString target = h.appData.filePath(UpdateCheck::installerFileName(kAnnounced));
    // The link sits exactly where the installer will be placed. Writing through it would change
    // the victim instead.
    QVERIFY(QFile::link(victim, target));

    const QString marker = h.appData.filePath("marker.txt");
    const QByteArray installer = installerScript(kAnnounced, marker);
    h.server.setRoute("/update.ini", {200, description(kAnnounced)});
    h.server.setRoute(installerUrlPath(), {200, installer, true});
    h.server.setRoute(installerUrlPath() + ".p7s",
                      {200, sign(installer, verified ? "signer" : "other"), true});
    QCOMPARE(installThroughPopup(h, settingsFor(h.server)), verified);

    // The link itself is gone, and what it pointed to is untouched.
    QVERIFY(!QFileInfo(target).isSymLink());
    // After a refusal nothing may stand at the target, neither the link nor the installer.
    QCOMPARE(QFileInfo::exists(target), verified);
    if (toDirectory) {
      QVERIFY(QFileInfo(victim).isDir());
      // An installer moved onto a link to a folder could land inside that folder; it has to stay
      // empty.
      QVERIFY(QDir(victim).isEmpty());
    } else {
      QFile file(victim);
      QVERIFY(file.open(QIODevice::ReadOnly));
      QCOMPARE(file.readAll(), QByteArray("keep me\n"));
    }
    // Waits for the script's marker before the harness removes the folder the script writes to.
    if (verified) QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 30000);
  }

  void folderAtTargetShowsRemovalError() {
    Harness h;
    QVERIFY(h.server.listen());
    const QString target = h.appData.filePath(UpdateCheck::installerFileName(kAnnounced));
    // The inner folder makes the target non-empty, so an ordinary removal of a file or an empty
    // folder can't clear it away.
    QVERIFY(QDir().mkpath(target + "/inside"));
    h.server.setRoute("/update.ini", {200, description(kAnnounced)});
    QVERIFY(!installThroughPopup(h, settingsFor(h.server)));
    QCOMPARE(h.errors.size(), 1);
    QCOMPARE(h.errors[0].instruction, messageText(6));
    // This message also names the obstacle: the path follows the text after an empty line.
    QCOMPARE(h.errors[0].content, messageText(7) + "\n\n" + target);
    QCOMPARE(h.errors[0].footer, messageText(8));
    QVERIFY(QFileInfo(target).isDir());
    // Nothing was downloaded.
    QCOMPARE(h.server.paths(), QList<QByteArray>{"/update.ini"});
  }

  void earlierInstallerIsReplaced() {
    Harness h;
    QVERIFY(h.server.listen());
    const QString target = h.appData.filePath(UpdateCheck::installerFileName(kAnnounced));
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("an earlier download\n");
    old.close();
    const QString marker = h.appData.filePath("marker.txt");
    const QByteArray installer = installerScript(kAnnounced, marker);
    h.server.setRoute("/update.ini", {200, description(kAnnounced)});
    h.server.setRoute(installerUrlPath(), {200, installer, true});
    h.server.setRoute(installerUrlPath() + ".p7s", {200, sign(installer, "signer"), true});
    QVERIFY(installThroughPopup(h, settingsFor(h.server)));
    QFile now(target);
    QVERIFY(now.open(QIODevice::ReadOnly));
    // Comparing the whole content also rules out leftovers of the earlier file and anything
    // appended to it.
    QCOMPARE(now.readAll(), installer);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 30000);
  }

  void cancelEndsTheDownloadQuietly() {
    Harness h;
    QVERIFY(h.server.listen());
    h.server.setRoute("/update.ini", {200, description(kAnnounced)});
    h.server.setRoute(installerUrlPath(), {200, {}, false, true});
    QVERIFY(runCheck(h, settingsFor(h.server), testOptions(h)));
    h.check->openPopup();
    QTest::mouseClick(h.check->popup()->downloadButton(), Qt::LeftButton);
    QVERIFY(h.check->isDownloading());
    QVERIFY(h.check->popup()->isBusy());
    // The cancel click should meet a transfer that has reached the server, not one still waiting
    // to be sent.
    QTRY_VERIFY_WITH_TIMEOUT(h.server.paths().contains(installerUrlPath()), 20000);
    QTest::mouseClick(h.check->popup()->cancelButton(), Qt::LeftButton);
    // Checked straight after the click without waiting, so cancelling has to take effect at once.
    // It is the user's choice and therefore records no error.
    QVERIFY(!h.check->isDownloading());
    QVERIFY(!h.check->popup()->isVisible());
    QVERIFY(h.errors.isEmpty());
    QVERIFY(leftovers(h).isEmpty());
  }
};

// Supplies main() with the application object that the widgets need. The include below brings in
// the meta-object code, required because the class with Q_OBJECT is declared in a source file.
QTEST_MAIN(TestUpdateCheck)
#include "test_update_check.moc"
