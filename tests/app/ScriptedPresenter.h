// A dialog presenter for tests: it records every request and answers from queues the
// test fills beforehand, so no dialog ever blocks.
#pragma once

#include <QList>
#include <QQueue>
#include <QString>
#include <QUrl>

#include "dialogs/DialogPresenter.h"

namespace tessaly::app {

class ScriptedPresenter : public DialogPresenter {
 public:
  struct TaskAnswer {
    int Button = 0;  // kFirstButton, kFirstButton + 1, ... or 0
    QString Input;
  };

  // What the next dialogs answer; an empty queue answers 0 (closed) or "" (cancelled).
  QQueue<TaskAnswer> TaskAnswers;
  QQueue<QString> FileAnswers;
  bool OpenUrlResult = true;

  // What was shown.
  QList<TaskDialogRequest> TaskRequests;
  QList<FileDialogRequest> FileRequests;
  QList<QPair<QString, QString>> WarningBoxes;
  QList<QUrl> OpenedUrls;

  int ShowTaskDialog(const TaskDialogRequest& request, QString* input) override {
    TaskRequests << request;
    const TaskAnswer answer = TaskAnswers.isEmpty() ? TaskAnswer{} : TaskAnswers.dequeue();
    if (input && request.WithPasswordInput) *input = answer.Input;
    return answer.Button;
  }
  QString ShowFileDialog(const FileDialogRequest& request) override {
    FileRequests << request;
    return FileAnswers.isEmpty() ? QString() : FileAnswers.dequeue();
  }
  void ShowWarningBox(const QString& title, const QString& text) override {
    WarningBoxes << qMakePair(title, text);
  }
  bool OpenUrl(const QUrl& url) override {
    OpenedUrls << url;
    return OpenUrlResult;
  }
};

}  // namespace tessaly::app
