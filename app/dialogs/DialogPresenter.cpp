/*
 * Shows each request as a modal Qt dialog over the parent widget and waits in the dialog's own
 * event loop for the answer. Cancelling comes back as 0 or an empty path; URLs go to the desktop
 * without a dialog.
 */
#include "dialogs/DialogPresenter.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace tessaly::app {

int WidgetDialogPresenter::ShowTaskDialog(const TaskDialogRequest& request, QString* input) {
  TaskDialog dialog(request, FParent);
  const int answer = dialog.exec();
  // Copied whatever the answer, so a cancelled prompt also hands over its text; the return value
  // tells the cases apart.
  if (input && request.WithPasswordInput) *input = dialog.InputText();
  // Qt's own results, 0 and 1, lie below the first button's 100, and both become 0.
  return answer >= kFirstButton ? answer : 0;
}

QString WidgetDialogPresenter::ShowFileDialog(const FileDialogRequest& request) {
  QFileDialog dialog(FParent, request.Title, request.Directory);
  dialog.setObjectName(QStringLiteral("FileDialog"));
  dialog.setNameFilter(QtNameFilters(request.Filter));
  dialog.setDefaultSuffix(request.DefaultSuffix);
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  if (request.DialogMode == FileDialogRequest::Save) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The same-file check guards the source; other files are replaced as asked.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::ReadOnly, false);
  }
  dialog.setSizeGripEnabled(true);
  // Only the name is selected; the folder comes from request.Directory.
  if (!request.FileName.isEmpty()) dialog.selectFile(QFileInfo(request.FileName).fileName());
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList chosen = dialog.selectedFiles();
  return chosen.isEmpty() ? QString() : chosen.front();
}

void WidgetDialogPresenter::ShowWarningBox(const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, FParent);
  // Without this, QMessageBox would guess the format and could read the text as markup.
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

bool WidgetDialogPresenter::OpenUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

}  // namespace tessaly::app
