/*
 * Builds the whole dialog in the constructor, from top to bottom: headline, message, optional
 * password field, button row and footer. A pressed button ends the dialog with a number made from
 * its position, and the typed text stays readable until the dialog object is destroyed.
 */
#include "dialogs/TaskDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessaly::app {

namespace {

QLabel* PlainLabel(const QString& text, const QString& name, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setText(text);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // An empty text hides its label, so the layout gives it no room. The label needs its parent by
  // now: showing one without a parent would open it as a window of its own.
  label->setVisible(!text.isEmpty());
  return label;
}

}  // namespace

TaskDialog::TaskDialog(const TaskDialogRequest& request, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TaskDialog"));
  setWindowTitle(request.Title);
  setMinimumWidth(kMinimumWidth);
  setModal(true);

  auto* layout = new QVBoxLayout(this);
  QLabel* instruction = PlainLabel(request.Instruction, QStringLiteral("Instruction"), this);
  QFont headline = instruction->font();
  headline.setPixelSize(18);
  instruction->setFont(headline);
  instruction->setStyleSheet(QStringLiteral("color: rgb(43, 123, 213);"));
  layout->addWidget(instruction);
  layout->addWidget(PlainLabel(request.Content, QStringLiteral("Content"), this));

  if (request.WithPasswordInput) {
    FInput = new QLineEdit(this);
    FInput->setObjectName(QStringLiteral("Input"));
    FInput->setEchoMode(QLineEdit::Password);
    // A dropped file's name is no password.
    FInput->setAcceptDrops(false);
    layout->addWidget(FInput);
  }

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  for (int i = 0; i < request.Buttons.size(); ++i) {
    auto* button = new QPushButton(request.Buttons[i], this);
    button->setObjectName(QStringLiteral("Button%1").arg(i));
    // Enter in the password field presses the first button.
    button->setDefault(i == 0);
    // The position is captured by value, as the loop variable is gone when the click comes; the
    // second button ends the dialog with 101.
    connect(button, &QPushButton::clicked, this, [this, i] { done(kFirstButton + i); });
    buttons->addWidget(button);
  }
  layout->addLayout(buttons);

  QLabel* footer = PlainLabel(request.Footer, QStringLiteral("Footer"), this);
  footer->setStyleSheet(QStringLiteral("color: rgb(87, 87, 87);"));
  layout->addWidget(footer);
}

QString TaskDialog::InputText() const { return FInput ? FInput->text() : QString(); }

}  // namespace tessaly::app
