// Times the desktop window: how long after the process started the window is first
// shown, and how long after a document was chosen on the protect page its preview is
// on screen. The window is built exactly as the program builds it; only the dialog
// presenter differs, answering the open-file dialog with the given document.
//
//   bench_window FILE.pdf
//
// prints two lines and exits (bench/window_start.py runs it and takes the medians):
//
//   shown <ms since the process started, from /proc/self/stat> <ms since main()>
//   preview <ms from the dialog's answer to the painted preview> <width>x<height>
//   memory <KiB resident when idle> <KiB 3 s after the preview> <KiB 3 s after a job>
//
// The job, after the preview, is the engine work of a watermark on the window's own engine
// runner: the document loaded for drawing, every page selected (each gets its drawing
// layer) and the whole document saved to a temporary file.
//
// Exit status 0 when the preview was shown, 1 when the window showed a message or no
// preview came, 2 for wrong arguments.
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

#include "crash/CrashHandler.h"
#include "dialogs/DialogPresenter.h"
#include "engine/EngineRunner.h"
#include "facade/DovudiPDFLibrary1112.h"
#include "support/TempFolder.h"
#include "support/TerminationSignals.h"
#include "window/ClickableLabel.h"
#include "window/FunctionPage.h"
#include "window/TFormMain.h"

namespace {

using Clock = std::chrono::steady_clock;

using tessaly::app::DialogPresenter;
using tessaly::app::FileDialogRequest;
using tessaly::app::FunctionPageKind;
using tessaly::app::TaskDialogRequest;
using tessaly::app::TFormMain;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Milliseconds since this process started: the kernel's start time (field 22 of
// /proc/self/stat, in clock ticks after boot) against the boot clock now. Negative when
// it cannot be read.
double MillisecondsSinceProcessStart() {
  QFile file(QStringLiteral("/proc/self/stat"));
  if (!file.open(QIODevice::ReadOnly)) return -1;
  const QByteArray stat = file.read(4096);
  // The command name (field 2) may hold spaces and parentheses: count after its last ')'.
  const qsizetype nameEnd = stat.lastIndexOf(')');
  if (nameEnd < 0) return -1;
  const QList<QByteArray> fields = stat.mid(nameEnd + 1).simplified().split(' ');
  const qsizetype startField = 22 - 3;  // the first field after the name is field 3
  if (fields.size() <= startField) return -1;
  bool ok = false;
  const double startTicks = fields[startField].toDouble(&ok);
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  timespec now{};
  if (!ok || ticksPerSecond <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return -1;
  const double nowMs = double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
  return nowMs - startTicks * 1000.0 / double(ticksPerSecond);
}

// The resident memory of this process in KiB (VmRSS of /proc/self/status); -1 unknown.
long ResidentKiB() {
  QFile file(QStringLiteral("/proc/self/status"));
  if (!file.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (!line.startsWith("VmRSS:")) continue;
    bool ok = false;
    const long kib = line.mid(6).trimmed().split(' ').value(0).toLong(&ok);
    return ok ? kib : -1;
  }
  return -1;
}

// How long after the preview the window's memory is read: time for it to settle.
constexpr std::chrono::seconds kSettle{3};

// Answers every open-file dialog with one document and closes every other dialog,
// remembering when it answered and whether the window had anything to say.
class BenchPresenter : public DialogPresenter {
 public:
  explicit BenchPresenter(QString document) : FDocument(std::move(document)) {}

  int ShowTaskDialog(const TaskDialogRequest& request, QString*) override {
    FMessages << request.Instruction + QStringLiteral(" ") + request.Content;
    return 0;
  }
  QString ShowFileDialog(const FileDialogRequest& request) override {
    if (request.DialogMode != FileDialogRequest::Open) return QString();
    FAnswered = Clock::now();
    return FDocument;
  }
  void ShowWarningBox(const QString& title, const QString& text) override {
    FMessages << title + QStringLiteral(": ") + text;
  }
  bool OpenUrl(const QUrl&) override { return false; }

  Clock::time_point Answered() const { return FAnswered; }
  const QStringList& Messages() const { return FMessages; }

 private:
  QString FDocument;
  Clock::time_point FAnswered;
  QStringList FMessages;
};

// Calls `done` once, right after the first event of `type` whose receiver `accepts`
// has been handled (the filter itself runs before the receiver sees the event).
class FirstEventWatch : public QObject {
 public:
  FirstEventWatch(QEvent::Type type, std::function<bool(QObject*)> accepts,
                  std::function<void()> done)
      : FType(type), FAccepts(std::move(accepts)), FDone(std::move(done)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!FFired && event->type() == FType && FAccepts(watched)) {
      FFired = true;
      QTimer::singleShot(0, this, [this] { FDone(); });
    }
    return false;
  }

 private:
  QEvent::Type FType;
  std::function<bool(QObject*)> FAccepts;
  std::function<void()> FDone;
  bool FFired = false;
};

// A left click on `link`, as the mouse gives it.
void Click(tessaly::app::ClickableLabel* link) {
  const QPointF centre = QRectF(link->rect()).center();
  const QPointF global = link->mapToGlobal(centre);
  QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(link, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(link, &release);
}

void Fail(const BenchPresenter& presenter, const char* what) {
  std::fprintf(stderr, "bench_window: %s\n", what);
  for (const QString& message : presenter.Messages())
    std::fprintf(stderr, "bench_window: the window said: %s\n", qPrintable(message));
  QCoreApplication::exit(1);
}

}  // namespace

int main(int argc, char* argv[]) {
  const Clock::time_point mainEntered = Clock::now();
  tessaly::app::GuardedApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tessaly"));
  QApplication::setOrganizationName(QStringLiteral("Brannock"));
  QApplication::setApplicationDisplayName(QStringLiteral("Tessaly"));
  const QStringList arguments = QCoreApplication::arguments();
  if (arguments.size() != 2 || !QFileInfo(arguments[1]).isFile()) {
    std::fprintf(stderr, "usage: bench_window FILE.pdf\n");
    return 2;
  }
  const QString document = QFileInfo(arguments[1]).absoluteFilePath();

  tessaly::app::CrashHandler crashHandler;
  application.SetCrashHandler(&crashHandler);
  tessaly::app::TempFolder temp(QDir::tempPath());
  tessaly::app::TerminationSignals termination;
  QObject::connect(&termination, &tessaly::app::TerminationSignals::terminationRequested,
                   &application, [&temp] {
                     temp.Remove();
                     QCoreApplication::exit(1);
                   });

  auto presenter = std::make_unique<BenchPresenter>(document);
  const BenchPresenter& answers = *presenter;
  tessaly::app::FormMainOptions options;
  options.Temp = &temp;
  options.Presenter = std::move(presenter);
  TFormMain window(std::move(options));
  crashHandler.Attach(&window);
  if (!window.Start()) {
    Fail(answers, "no language file beside the program");
    application.SetCrashHandler(nullptr);
    return 1;
  }

  const FunctionPageKind kind = FunctionPageKind::Encrypt;
  QLabel* preview = window.Page(kind)->PreviewImage();
  bool choosing = false;
  long idleKiB = -1;  // the window's memory once shown, before any job

  // Second: the preview painted after the document was chosen.
  FirstEventWatch previewPainted(
      QEvent::Paint,
      [&](QObject* watched) {
        return watched == preview && choosing && !preview->pixmap().isNull();
      },
      [&] {
        const double ms = MillisecondsSince(answers.Answered());
        const QSize size = preview->pixmap().size();
        std::printf("preview %.1f %dx%d\n", ms, size.width(), size.height());
        std::fflush(stdout);
        QTimer::singleShot(kSettle, [&] {
          const long afterPreview = ResidentKiB();
          bool saved = false;
          const QString output = QDir(temp.Path()).filePath(QStringLiteral("bench-job.pdf"));
          window.Engine().Run([&] {
            tessaly::TDovudiPDFLibrary1112 pdf;
            if (pdf.LoadFromFile(document.toStdU16String(), u"") != 1) return;
            for (int32_t page = 1; page <= pdf.PageCount(); ++page) pdf.SelectPage(page);
            saved = pdf.SaveToFile(output.toStdU16String()) == 1;
          });
          QFile::remove(output);
          if (!saved) return Fail(answers, "the job on the engine runner failed");
          QTimer::singleShot(kSettle, [&, afterPreview] {
            std::printf("memory %ld %ld %ld\n", idleKiB, afterPreview, ResidentKiB());
            std::fflush(stdout);
            QCoreApplication::exit(0);
          });
        });
      });
  preview->installEventFilter(&previewPainted);

  const auto chooseDocument = [&] {
    // The tile's action, then the page's select link.
    window.ShowFunctionPage(kind);
    idleKiB = ResidentKiB();
    choosing = true;
    Click(window.Page(kind)->SelectLink());
    // The click returns once the document is open and its preview set (or refused).
    if (window.SourceFile(kind) != document || preview->pixmap().isNull())
      Fail(answers, "the document's preview was not shown");
  };

  // First: the window exposed, and its first frame handled.
  FirstEventWatch windowShown(
      QEvent::Expose,
      [&](QObject* watched) {
        return watched == window.windowHandle() && window.windowHandle()->isExposed();
      },
      [&] {
        std::printf("shown %.1f %.1f\n", MillisecondsSinceProcessStart(),
                    MillisecondsSince(mainEntered));
        std::fflush(stdout);
        // The idle memory is read once the window has settled too.
        QTimer::singleShot(kSettle, &window, chooseDocument);
      });
  // On the application: the window's handle, which receives it, is made by show().
  application.installEventFilter(&windowShown);

  // Every wait is bounded: a window that never shows or a preview that never comes
  // ends the run as a failure.
  QTimer::singleShot(std::chrono::minutes(5), &application,
                     [&] { Fail(answers, "no preview within 5 minutes"); });

  window.show();
  const int status = QApplication::exec();
  application.SetCrashHandler(nullptr);
  return status;
}
