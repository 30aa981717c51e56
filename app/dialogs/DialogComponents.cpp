/*
 * Turns the settings kept in each dialog object into a request, passes it to the presenter and
 * keeps what comes back for the caller. Titles, button captions and filters are read from the
 * dynamic properties at every showing, so a translation applied between two showings takes effect
 * without rebuilding the object.
 */
#include "dialogs/DialogComponents.h"

#include <QFileInfo>

namespace tessaly::app {

TaskDialogComponent::TaskDialogComponent(const QString& name, const QStringList& buttons,
                                         bool withPasswordInput, DialogPresenter& presenter,
                                         QObject* parent)
    : QObject(parent), FPresenter(presenter), FWithPasswordInput(withPasswordInput) {
  setObjectName(name);
  setProperty("Title", QStringLiteral("Tessaly"));
  setProperty("CustomButtons", buttons);
}

int TaskDialogComponent::Execute(const QString& instruction, const QString& content,
                                 const QString& footer) {
  FInputText.clear();
  TaskDialogRequest request;
  request.Title = Title();
  request.Instruction = instruction;
  request.Content = content;
  request.Footer = footer;
  request.Buttons = CustomButtons();
  request.WithPasswordInput = FWithPasswordInput;
  // Without a password input the presenter gets a null pointer, and InputText() stays empty.
  return FPresenter.ShowTaskDialog(request, FWithPasswordInput ? &FInputText : nullptr);
}

FileDialogComponent::FileDialogComponent(const QString& name, FileDialogRequest::Mode mode,
                                         const QString& title, const QString& defaultSuffix,
                                         const QString& filter, DialogPresenter& presenter,
                                         QObject* parent)
    : QObject(parent), FPresenter(presenter), FMode(mode), FDefaultSuffix(defaultSuffix) {
  setObjectName(name);
  setProperty("Title", title);
  setProperty("Filter", filter);
}

bool FileDialogComponent::Execute() {
  FileDialogRequest request;
  request.DialogMode = FMode;
  request.Title = Title();
  request.Filter = Filter();
  request.DefaultSuffix = FDefaultSuffix;
  request.FileName = FFileName;
  request.History = FHistory;
  // A set folder wins over the folder of the remembered file. With no folder set and
  // "/home/a/x.pdf" remembered, the dialog starts in "/home/a"; with neither, Directory stays
  // empty.
  request.Directory = !FInitialDir.isEmpty() ? FInitialDir
                      : FFileName.isEmpty()  ? QString()
                                             : QFileInfo(FFileName).absolutePath();
  const QString chosen = FPresenter.ShowFileDialog(request);
  // Cancelling leaves the remembered file and folder untouched, so FileName() still answers the
  // earlier choice.
  if (chosen.isEmpty()) return false;
  FFileName = chosen;
  // The next showing starts where this one ended.
  FInitialDir = QFileInfo(chosen).absolutePath();
  return true;
}

}  // namespace tessaly::app
