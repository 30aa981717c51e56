// A message dialog in the task-dialog style: a headline (instruction), the message
// (content), a small footer and buttons of the caller's choosing; optionally a text
// input, used as the password prompt.
//
// Every text is shown as plain text: messages carry file paths and other outside text,
// which must never be read as markup.
#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QLineEdit;

namespace tessaly::app {

// What one dialog shows. The first button answers kFirstButton, the next one more.
struct TaskDialogRequest {
  QString Title;
  QString Instruction;
  QString Content;
  QString Footer;
  QStringList Buttons;
  bool WithPasswordInput = false;
};

constexpr int kFirstButton = 100;

class TaskDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TaskDialog(const TaskDialogRequest& request, QWidget* parent = nullptr);

  // The entered text (empty without an input).
  QString InputText() const;
  QLineEdit* Input() const { return FInput; }

  static constexpr int kMinimumWidth = 450;

 private:
  QLineEdit* FInput = nullptr;
};

}  // namespace tessaly::app
