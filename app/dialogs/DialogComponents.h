// The window's dialogs as named, translatable objects. Each holds the settings the
// language files address by its object name in dynamic properties ("Title", "Filter",
// "CustomButtons", as the translation component reads them); showing it goes through
// the window's DialogPresenter.
#pragma once

#include <QObject>
#include <QStringList>

#include "dialogs/DialogPresenter.h"

namespace tessaly::app {

// A task dialog: the error dialog, the question dialog or the password prompt.
class TaskDialogComponent : public QObject {
  Q_OBJECT
 public:
  TaskDialogComponent(const QString& name, const QStringList& buttons, bool withPasswordInput,
                      DialogPresenter& presenter, QObject* parent);

  QString Title() const { return property("Title").toString(); }
  QStringList CustomButtons() const { return property("CustomButtons").toStringList(); }

  // Shows the dialog; answers kFirstButton for the first button, kFirstButton + 1 for
  // the next, 0 when closed otherwise. The password input starts empty each time, and
  // afterwards InputText() holds what was typed.
  int Execute(const QString& instruction, const QString& content, const QString& footer);
  QString InputText() const { return FInputText; }
  // Forgets the typed text (a password must not linger longer than needed).
  void ClearInputText() { FInputText.clear(); }

 private:
  DialogPresenter& FPresenter;
  bool FWithPasswordInput;
  QString FInputText;
};

// A file-open or file-save dialog. It remembers the last chosen file while the program
// runs (never between runs).
class FileDialogComponent : public QObject {
  Q_OBJECT
 public:
  FileDialogComponent(const QString& name, FileDialogRequest::Mode mode, const QString& title,
                      const QString& defaultSuffix, const QString& filter,
                      DialogPresenter& presenter, QObject* parent);

  QString Title() const { return property("Title").toString(); }
  QString Filter() const { return property("Filter").toString(); }

  // The last chosen file (empty at first) and the folder the next showing starts in.
  QString FileName() const { return FFileName; }
  void SetFileName(const QString& fileName) { FFileName = fileName; }
  QString InitialDir() const { return FInitialDir; }
  void SetInitialDir(const QString& folder) { FInitialDir = folder; }
  // Recent folders the dialog offers.
  void SetHistory(const QStringList& folders) { FHistory = folders; }

  // Shows the dialog; true when a file was chosen (FileName() then names it).
  bool Execute();

 private:
  DialogPresenter& FPresenter;
  FileDialogRequest::Mode FMode;
  QString FDefaultSuffix;
  QString FFileName;
  QString FInitialDir;
  QStringList FHistory;
};

}  // namespace tessaly::app
