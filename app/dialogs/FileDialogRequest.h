// What a file dialog asks for, in the terms of the window's dialog components.
#pragma once

#include <QString>
#include <QStringList>

namespace tessaly::app {

struct FileDialogRequest {
  enum Mode { Open, Save };
  Mode DialogMode = Open;
  QString Title;
  // Description and pattern alternating, separated by "|": "PDF|*.pdf".
  QString Filter;
  QString DefaultSuffix;  // without the point
  QString Directory;      // where the dialog starts; empty: the current folder
  QString FileName;       // preselected file, full path or name
  QStringList History;    // recent folders, newest first, offered beside the folder list
};

// The filter in Qt's form: "PDF (*.pdf);;BMP (*.bmp)". Patterns separated by ";" in one
// alternative become a space-separated list. An unpaired last description is dropped.
QString QtNameFilters(const QString& filter);

}  // namespace tessaly::app
