/*
 * Brings crash reports to the user along two paths that meet in OfferReport. Constructing the
 * handler arms the signal reports, and Attach then queues an offer for the reports already
 * waiting. An exception goes from GuardedApplication::notify to HandleException, which writes a
 * report first and asks second. Both paths need the window given to Attach, held in a QPointer
 * that turns null when the window is destroyed.
 */
#include "crash/CrashHandler.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <exception>

#include "settings/AppSettings.h"
#include "window/TFormMain.h"

namespace tessaly::app {

namespace {

// The offer's own loop: the showing buttons bring it back; this only bounds it.
constexpr int kMaxOfferRounds = 50;
constexpr qint64 kMaxReportShown = 64 * 1024;

// A file that cannot be opened gives an empty string, and so does the empty path of a report that
// could not be written.
QString ReadReport(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.read(kMaxReportShown));
}

}  // namespace

CrashHandler::CrashHandler(const QString& folder)
    : FFolder(folder.isEmpty() ? AppDataDir() : folder) {
  InstallFatalSignalReports(FFolder);
}

CrashHandler::~CrashHandler() { RemoveFatalSignalReports(); }

// The queued call captures this, so the handler must still exist when it runs; with the window as
// context, the call is dropped if the window is destroyed first.
void CrashHandler::Attach(TFormMain* window) {
  FWindow = window;
  if (!window) return;
  const QStringList pending = PendingCrashReports(FFolder);
  if (pending.isEmpty()) return;
  // Offered once the window is up; reports of earlier runs only, never this run's.
  QTimer::singleShot(0, window, [this, pending] {
    for (const QString& path : pending) {
      // Renaming comes before asking, so once it succeeds a crash during the dialog does not bring
      // the same report up again.
      const QString offered = MarkCrashReportOffered(path);
      // Restart and Close both end here; reports not reached keep their pending names for the next
      // start.
      if (OfferReport(offered, QString()) != Choice::Continue) {
        if (FWindow) FWindow->close();
        return;
      }
    }
  });
}

CrashTexts CrashHandler::Texts() const {
  CrashTexts texts;
  if (!FWindow) return texts;
  for (int i = 0; i < 10; ++i) texts.Entries[size_t(i)] = FWindow->Msg(47 + i);
  return texts;
}

CrashHandler::Choice CrashHandler::HandleException(const QString& what) {
  // The write comes before the window check, so a report can remain even when nobody can be asked.
  const QString path = WriteCrashReport(FFolder, QStringLiteral("unhandled exception"), what);
  if (!FWindow) return Choice::Close;
  return OfferReport(path, what);
}

CrashHandler::Choice CrashHandler::OfferReport(const QString& reportPath, const QString& cause) {
  if (!FWindow) return Choice::Close;
  const CrashTexts texts = Texts();
  const QString mailTo = AppSettings().readString(QStringLiteral("CrashReportMailTo")).trimmed();
  QStringList captions;
  QList<int> roles;  // index into texts.Entries of each button
  if (!mailTo.isEmpty()) {
    captions << texts.SendCaption();
    roles << 3;
  }
  captions << texts.SaveCaption() << texts.ShowCaption() << texts.ContinueCaption()
           << texts.RestartCaption() << texts.CloseCaption();
  roles << 4 << 6 << 7 << 8 << 9;

  DialogPresenter& presenter = FWindow->Presenter();
  for (int round = 0; round < kMaxOfferRounds; ++round) {
    TaskDialogRequest request;
    request.Title = QStringLiteral("Tessaly");
    request.Instruction = texts.ExceptionMessage();
    request.Content = cause;
    request.Footer = reportPath;
    request.Buttons = captions;
    // With a recipient, the second button answers 101, which gives index 1 and role 4, save;
    // without one, role 4 sits at index 0. A dialog closed otherwise answers 0, giving -100 and so
    // Close.
    const int answer = presenter.ShowTaskDialog(request, nullptr) - kFirstButton;
    if (answer < 0 || answer >= roles.size()) return Choice::Close;
    switch (roles[answer]) {
      case 3: {
        QUrl mail(QStringLiteral("mailto:") + mailTo);
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("subject"), texts.Subject());
        query.addQueryItem(QStringLiteral("body"), ReadReport(reportPath));
        mail.setQuery(query);
        presenter.OpenUrl(mail);
        break;
      }
      case 4: {
        FileDialogRequest save;
        save.DialogMode = FileDialogRequest::Save;
        save.Title = texts.SaveCaption();
        save.Filter = QStringLiteral("TXT|*.txt");
        save.DefaultSuffix = QStringLiteral("txt");
        save.FileName = QFileInfo(reportPath).fileName();
        const QString target = presenter.ShowFileDialog(save);
        if (!target.isEmpty() && target != reportPath) {
          // QFile::copy does not overwrite, so an existing target is removed first; the check
          // above keeps equal paths from deleting the report itself.
          QFile::remove(target);
          QFile::copy(reportPath, target);
        }
        break;
      }
      case 6: {
        TaskDialogRequest show;
        show.Title = QStringLiteral("Tessaly");
        show.Instruction = texts.ShowCaption();
        show.Content = ReadReport(reportPath);
        show.Buttons = {QStringLiteral("OK")};
        presenter.ShowTaskDialog(show, nullptr);
        break;
      }
      case 7:
        return Choice::Continue;
      case 8: {
        QProcess::startDetached(QCoreApplication::applicationFilePath(), {});
        return Choice::Restart;
      }
      default:
        return Choice::Close;
    }
  }
  return Choice::Close;
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
  QString what;
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    what = QString::fromLocal8Bit(error.what());
  } catch (...) {
    what = QStringLiteral("unknown exception");
  }
  const CrashHandler::Choice choice =
      FHandler ? FHandler->HandleException(what) : CrashHandler::Choice::Close;
  // Restart leaves too, since OfferReport has already started the new process. The call only asks
  // the event loop to end, so notify still returns.
  if (choice != CrashHandler::Choice::Continue) QCoreApplication::exit(1);
  return false;
}

}  // namespace tessaly::app
