/*
 * Shows each request as a Qt dialog that blocks in its own event loop until it is answered, and
 * reduces the outcome to a plain value: a button number, a path or nothing. The dialog objects
 * live on the stack for one showing. Local files meant for the desktop are first checked against
 * its table of default programs.
 */
#include "dialogs/DialogPresenter.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>

namespace tessaly::app {

namespace {

// Whether the desktop has a program for the file's type. xdg-open starts, and Qt reports
// success, even when none is set up, so the desktop's table is asked first; where it
// cannot be asked the answer is yes and opening decides.
bool HasDefaultProgram(const QString& path) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
  const QString query = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  if (query.isEmpty()) return true;
  const QString type = QMimeDatabase().mimeTypeForFile(path).name();
  QProcess process;
  process.start(query, {QStringLiteral("query"), QStringLiteral("default"), type});
  constexpr int kAnswerTimeoutMs = 3000;
  // A failed start, a timeout and a crash all end up here. The process is killed and waited for
  // before its object goes away, so the caller can be held up for about twice the timeout, 6
  // seconds, at worst.
  if (!process.waitForFinished(kAnswerTimeoutMs) || process.exitStatus() != QProcess::NormalExit) {
    process.kill();
    process.waitForFinished(kAnswerTimeoutMs);
    return true;
  }
  // xdg-mime prints the name of the default program's desktop entry, and nothing when none is set.
  return !process.readAllStandardOutput().trimmed().isEmpty();
#else
  Q_UNUSED(path);
  return true;
#endif
}

}  // namespace

int WidgetDialogPresenter::ShowTaskDialog(const TaskDialogRequest& request, QString* input) {
  TaskDialog dialog(request, FParent);
  const int answer = dialog.exec();
  // Copied however the dialog was closed, so text typed before a cancel reaches the caller too.
  if (input && request.WithPasswordInput) *input = dialog.InputText();
  // Escape and the window's close button give 0, below kFirstButton (100); the third button gives
  // 102 and passes unchanged.
  return answer >= kFirstButton ? answer : 0;
}

QString WidgetDialogPresenter::ShowFileDialog(const FileDialogRequest& request) {
  QFileDialog dialog(FParent, request.Title, request.Directory);
  dialog.setObjectName(QStringLiteral("FileDialog"));
  dialog.setNameFilter(QtNameFilters(request.Filter));
  dialog.setDefaultSuffix(request.DefaultSuffix);
  // The sidebar and history set below belong to Qt's own dialog; a native one need not show them.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  if (request.DialogMode == FileDialogRequest::Save) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The window asks before replacing, in its own language (TFormMain::ChooseOutputFile).
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::ReadOnly, false);
  }
  dialog.setSizeGripEnabled(true);
  if (!request.History.isEmpty()) {
    dialog.setHistory(request.History);
    QList<QUrl> places = dialog.sidebarUrls();
    for (const QString& folder : request.History) {
      const QUrl place = QUrl::fromLocalFile(folder);
      if (!places.contains(place)) places.append(place);
    }
    dialog.setSidebarUrls(places);
  }
  // Only the bare name is selected, since a full path would move the dialog away from
  // request.Directory.
  if (!request.FileName.isEmpty()) dialog.selectFile(QFileInfo(request.FileName).fileName());
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList chosen = dialog.selectedFiles();
  return chosen.isEmpty() ? QString() : chosen.front();
}

void WidgetDialogPresenter::ShowWarningBox(const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, FParent);
  // By default the box guesses the format and would render text that looks like markup.
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

bool WidgetDialogPresenter::OpenUrl(const QUrl& url) {
  // A folder counts as a local file here and is looked up by its own type, inode/directory.
  if (url.isLocalFile() && !HasDefaultProgram(url.toLocalFile())) return false;
  return QDesktopServices::openUrl(url);
}

}  // namespace tessaly::app
