// Everything the window shows modally or hands to the desktop goes through one
// presenter: the task dialogs, the file dialogs, the warning box and opening files.
// The program uses WidgetDialogPresenter; tests put in their own to answer without
// blocking.
#pragma once

#include <QString>
#include <QUrl>

#include "dialogs/FileDialogRequest.h"
#include "dialogs/TaskDialog.h"

class QWidget;

namespace tessaly::app {

class DialogPresenter {
 public:
  virtual ~DialogPresenter() = default;
  // Shows the dialog modally; answers the pressed button (kFirstButton, kFirstButton + 1,
  // ...) or 0 when it was closed otherwise. With a password input, `input` receives the
  // entered text (and is not touched otherwise).
  virtual int ShowTaskDialog(const TaskDialogRequest& request, QString* input) = 0;
  // Shows a file dialog; answers the chosen path, empty when cancelled.
  virtual QString ShowFileDialog(const FileDialogRequest& request) = 0;
  // The system-modal warning that ends the program when no language file is found.
  virtual void ShowWarningBox(const QString& title, const QString& text) = 0;
  // Hands a file or folder to the desktop (the user's viewer or file manager).
  virtual bool OpenUrl(const QUrl& url) = 0;
};

class WidgetDialogPresenter : public DialogPresenter {
 public:
  // Dialogs are centred over `parent` (which must outlive the presenter's use).
  explicit WidgetDialogPresenter(QWidget* parent) : FParent(parent) {}
  int ShowTaskDialog(const TaskDialogRequest& request, QString* input) override;
  QString ShowFileDialog(const FileDialogRequest& request) override;
  void ShowWarningBox(const QString& title, const QString& text) override;
  bool OpenUrl(const QUrl& url) override;

 private:
  QWidget* FParent;
};

}  // namespace tessaly::app
