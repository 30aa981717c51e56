// The small window that offers the new version: a text with both version numbers, the
// buttons "Abbrechen" and "Installation starten", and a busy bar shown while the
// installer downloads. It stays on top of the main window and only shows; what the
// buttons do is up to whoever connects to them.
//
// The controls carry the object names the language files use (RzLabelUpdateInfo is set
// at run time and left out of translation); the header text is the dynamic property
// "HeaderCaption" of the pop-up, so that a language file can replace it.
#pragma once

#include <QFrame>

class QLabel;
class QProgressBar;
class QPushButton;

class UpdatePopup : public QFrame {
  Q_OBJECT

 public:
  explicit UpdatePopup(QWidget *parent = nullptr);

  void setInfoText(const QString &text);
  QString infoText() const;
  void setBusy(bool busy);
  bool isBusy() const;

  QPushButton *cancelButton() const { return m_cancel; }
  QPushButton *downloadButton() const { return m_download; }

 signals:
  void cancelClicked();
  void downloadClicked();

 protected:
  bool event(QEvent *event) override;

 private:
  QLabel *m_header = nullptr;
  QLabel *m_info = nullptr;
  QPushButton *m_cancel = nullptr;
  QPushButton *m_download = nullptr;
  QProgressBar *m_busyBar = nullptr;
};
