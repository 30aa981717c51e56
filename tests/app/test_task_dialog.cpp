// The task dialog and the window's dialog components.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "ScriptedPresenter.h"
#include "dialogs/DialogComponents.h"
#include "dialogs/TaskDialog.h"

using namespace tessaly::app;

class TestTaskDialog : public QObject {
  Q_OBJECT
 private slots:
  // Qt Test pairs this with the test of the same name without the suffix and runs that test once
  // per row.
  void buttonsAnswerFromHundred_data() {
    QTest::addColumn<int>("button");
    QTest::newRow("first") << 0;
    QTest::newRow("second") << 1;
    QTest::newRow("third") << 2;
  }
  void buttonsAnswerFromHundred() {
    QFETCH(int, button);
    TaskDialog dialog({QStringLiteral("Tessaly"),
                       QStringLiteral("I"),
                       QStringLiteral("C"),
                       QStringLiteral("F"),
                       {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")},
                       false});
    // Unlike exec, open returns at once, so the test can go on to click a button itself.
    dialog.open();
    auto* pressed = dialog.findChild<QPushButton*>(QStringLiteral("Button%1").arg(button));
    QVERIFY(pressed);
    QTest::mouseClick(pressed, Qt::LeftButton);
    // The result is the zero-based button index added to kFirstButton, so the row "third" expects
    // kFirstButton + 2.
    QCOMPARE(dialog.result(), kFirstButton + button);
    QVERIFY(!dialog.isVisible());
  }

  void textsArePlainAndWide() {
    // Holds both a tag and an entity, which rich text would render as bold and a bare ampersand.
    // QLabel::text returns the stored string in either format, so the textFormat check is needed
    // too.
    const QString path = QStringLiteral("/tmp/<b>bold</b>&amp;.pdf");
    // The dialog is not opened here, so isVisible would be false for every label; isHidden tells
    // whether the footer itself was hidden.
    TaskDialog dialog({QStringLiteral("Tessaly"),
                       QStringLiteral("Headline"),
                       QStringLiteral("Cannot open ") + path,
                       QString(),
                       {QStringLiteral("OK")},
                       false});
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Tessaly"));
    QVERIFY(dialog.minimumWidth() >= 450);
    for (const QString& name :
         {QStringLiteral("Instruction"), QStringLiteral("Content"), QStringLiteral("Footer")}) {
      auto* label = dialog.findChild<QLabel*>(name);
      QVERIFY(label);
      QCOMPARE(label->textFormat(), Qt::PlainText);
    }
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("Content"))->text(),
             QStringLiteral("Cannot open ") + path);
    // No footer: the footer line is not shown.
    QVERIFY(dialog.findChild<QLabel*>(QStringLiteral("Footer"))->isHidden());
    QVERIFY(!dialog.Input());
  }

  void passwordInputHidesTheText() {
    TaskDialog dialog({QStringLiteral("Tessaly"),
                       QStringLiteral("Password"),
                       QString(),
                       QString(),
                       {QStringLiteral("OK"), QStringLiteral("Abbrechen")},
                       true});
    QVERIFY(dialog.Input());
    QCOMPARE(dialog.Input()->echoMode(), QLineEdit::Password);
    QTest::keyClicks(dialog.Input(), QStringLiteral("secret"));
    QCOMPARE(dialog.InputText(), QStringLiteral("secret"));
    QVERIFY(!dialog.findChild<QLineEdit*>(QStringLiteral("Input"))->acceptDrops());
  }

  void componentsCarryTheirSettings() {
    ScriptedPresenter presenter;
    // Locals are destroyed in reverse order, so the component goes before the owner and presenter
    // it was given.
    QObject owner;
    TaskDialogComponent prompt(QStringLiteral("AdvInputMetroTaskDialogInput"),
                               {QStringLiteral("OK"), QStringLiteral("Abbrechen")}, true, presenter,
                               &owner);
    // Setting the property replaces the captions given to the constructor: the request below
    // carries Cancel, not Abbrechen.
    prompt.setProperty("CustomButtons",
                       QStringList{QStringLiteral("OK"), QStringLiteral("Cancel")});
    // Only one answer is queued, so the second Execute finds none left and returns 0.
    presenter.TaskAnswers.enqueue({kFirstButton, QStringLiteral("pw")});
    QCOMPARE(prompt.Execute(QStringLiteral("I"), QStringLiteral("C"), QStringLiteral("F")),
             kFirstButton);
    QCOMPARE(prompt.InputText(), QStringLiteral("pw"));
    const TaskDialogRequest& shown = presenter.TaskRequests.last();
    QCOMPARE(shown.Title, QStringLiteral("Tessaly"));
    QCOMPARE(shown.Buttons, (QStringList{QStringLiteral("OK"), QStringLiteral("Cancel")}));
    QVERIFY(shown.WithPasswordInput);
    QCOMPARE(shown.Instruction + shown.Content + shown.Footer, QStringLiteral("ICF"));
    // The next showing starts empty, and a cancelled prompt leaves nothing behind.
    QCOMPARE(prompt.Execute(QString(), QString(), QString()), 0);
    QVERIFY(prompt.InputText().isEmpty());
  }

  void fileDialogRemembersItsFolder() {
    ScriptedPresenter presenter;
    QObject owner;
    FileDialogComponent open(QStringLiteral("OpenDialogPDF"), FileDialogRequest::Open,
                             QStringLiteral("PDF-Dokument auswählen"), QStringLiteral("pdf"),
                             QStringLiteral("PDF|*.pdf"), presenter, &owner);
    // With no answer queued, the showing counts as cancelled and the file name stays empty.
    QVERIFY(!open.Execute());
    QVERIFY(open.FileName().isEmpty());
    presenter.FileAnswers.enqueue(QStringLiteral("/data/in/a.pdf"));
    QVERIFY(open.Execute());
    QCOMPARE(open.FileName(), QStringLiteral("/data/in/a.pdf"));
    presenter.FileAnswers.enqueue(QString());
    QVERIFY(!open.Execute());
    // A cancelled showing keeps the last file.
    QCOMPARE(open.FileName(), QStringLiteral("/data/in/a.pdf"));
    // This is the third request, made after a.pdf was accepted, so its directory is the folder
    // part of that path.
    const FileDialogRequest& last = presenter.FileRequests.last();
    QCOMPARE(last.Directory, QStringLiteral("/data/in"));
    QCOMPARE(last.Title, QStringLiteral("PDF-Dokument auswählen"));
    QCOMPARE(last.Filter, QStringLiteral("PDF|*.pdf"));
    QCOMPARE(last.DefaultSuffix, QStringLiteral("pdf"));
    QCOMPARE(last.DialogMode, FileDialogRequest::Open);
  }
};

// The macro supplies main with an application object, which widgets need before they are created.
QTEST_MAIN(TestTaskDialog)
#include "test_task_dialog.moc"
