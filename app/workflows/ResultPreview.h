// The before/after pictures of page 1 that a function page shows on its completion panel
// after a successful action, so users see the watermark or the signature where they put
// it. Both pictures are drawn through a facade on the engine thread, at the preview's
// zoom, and fitted into two frames left and right of the completion gauge, each with its
// caption ("Vorher" / "Nachher"). They are cleared when the page chooses a new source or
// is left.
//
// A workflow, after its action succeeded and its completion panel is shown:
//
//   ShowResultPreview(window, FunctionPageKind::Sign, output);
//   // protect: ShowResultPreview(window, kind, output, userPassword.isEmpty() ? owner : user);
#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <array>

#include "window/FunctionPage.h"

class QLabel;

namespace tessaly::app {

class TFormMain;

// Draws page 1 of the page's source (opened with window.MasterPassword) and of `output`
// (opened with `outputPassword`) and shows both on the page's completion panel. False
// when nothing could be shown (no ResultPreview installed, the engine is busy or the
// program is ending); a picture the engine could not draw stays empty.
// `page` is the page to compare (the signature's page; 1 for actions on every page); the
// captions name it when it is not the first. The panel's output line shows `output`.
bool ShowResultPreview(TFormMain& window, FunctionPageKind kind, const QString& output,
                       const QString& outputPassword = QString(), int page = 1);

class ResultPreview : public QObject {
  Q_OBJECT
 public:
  // Adds the two frames to every page's completion panel; the window owns the result.
  // Called once from InstallWorkflows.
  static ResultPreview* Install(TFormMain& window);
  // The window's instance; none before Install.
  static ResultPreview* Of(const TFormMain& window);

  bool Show(FunctionPageKind kind, const QString& output, const QString& outputPassword,
            int page = 1);
  void Clear(FunctionPageKind kind);

  // The pictures as drawn (before fitting); null when none is shown.
  QImage Before(FunctionPageKind kind) const;
  QImage After(FunctionPageKind kind) const;

 private:
  explicit ResultPreview(TFormMain& window);

  struct Frames {
    QLabel* Before = nullptr;
    QLabel* After = nullptr;
    QLabel* BeforeCaption = nullptr;
    QLabel* AfterCaption = nullptr;
    QImage BeforeImage;
    QImage AfterImage;
    // The captions' own texts while a page number is added to them.
    QString BeforeText;
    QString AfterText;
  };
  TFormMain& FWindow;
  std::array<Frames, 4> FFrames;
};

}  // namespace tessaly::app
