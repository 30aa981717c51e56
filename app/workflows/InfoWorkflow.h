// The information page's own controls and action: six edits for the document's title,
// author, subject, keywords, creating application and producer, filled from the chosen
// source and written into a new file.
//
// A source that carries signatures would lose them to a whole rewrite, so for such a
// source the page offers to append the changes as an incremental update after the
// signed bytes instead, which keeps every signature valid.
//
//   new InfoWorkflow(window);   // from InstallWorkflows; the window owns it
#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>

class QLabel;
class QLineEdit;

namespace tessaly::app {

class TFormMain;
class FunctionPage;

class InfoWorkflow : public QObject {
  Q_OBJECT
 public:
  // One of the six entries: its edit, the label that explains it, and its engine key.
  struct Entry {
    QLineEdit* Edit = nullptr;
    QLabel* Explanation = nullptr;
    int32_t Key = 0;  // the key GetInformation and SetInformation take
  };
  static constexpr int kEntryCount = 6;

  // The colours of an explanation label: while its edit has the focus, and otherwise.
  static inline const QColor kFocusColour{43, 123, 213};
  static inline const QColor kIdleColour{87, 87, 87};

  explicit InfoWorkflow(TFormMain& window);

  // The entries in the order they are set: title, author, subject, keywords, creator,
  // producer.
  const std::array<Entry, kEntryCount>& Entries() const { return FEntries; }

  // The action button: output choice, then the six entries set and the document written.
  void SaveInformation();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // What the source reader found, filled on the engine thread while the source opens.
  struct SourceFacts {
    std::array<QString, kEntryCount> Texts;
  };
  // The outcome of one run of the action on the engine thread.
  struct SaveOutcome {
    int32_t LoadResult = 0;
    int32_t LoadCode = 0;
    std::array<int32_t, kEntryCount> SetResults{};
    int32_t SaveResult = 0;
    int32_t SaveCode = 0;
    bool WriteFailed = false;  // the output could not be made (incremental form)
  };

  void BuildControls();
  void ClearEdits();
  void ShowSourceFacts();
  void ReportOutcome(const SaveOutcome& outcome, const QString& output, bool incremental);

  static void SaveWhole(const QString& source, const QString& password, const QString& output,
                        const std::array<QString, kEntryCount>& texts,
                        const std::array<int32_t, kEntryCount>& keys, SaveOutcome& outcome);
  static void SaveIncremental(const QString& source, const QString& password, const QString& output,
                              const std::array<QString, kEntryCount>& texts,
                              const std::array<int32_t, kEntryCount>& keys, SaveOutcome& outcome);

  TFormMain& FWindow;
  FunctionPage* FPage;
  std::array<Entry, kEntryCount> FEntries;
  // Shared with the source reader, which runs on the engine thread while the window waits.
  std::shared_ptr<SourceFacts> FFacts = std::make_shared<SourceFacts>();
};

}  // namespace tessaly::app
