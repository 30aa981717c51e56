// Running the programs nobody here wrote (qpdf, pdfinfo, pdfsig, pdftoppm, exiftool) that
// judge the window's outputs.
#pragma once

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

struct ToolRun {
  int ExitCode = -1;
  QString Output;
};

// Runs `program` without a shell. Output holds its standard output, and its standard error
// too when `withErrors`; ExitCode is -1 when it could not start, crashed or did not end
// within ten minutes.
inline ToolRun RunTool(const QString& program, const QStringList& arguments,
                       bool withErrors = true) {
  QProcess process;
  process.setProcessChannelMode(withErrors ? QProcess::MergedChannels : QProcess::SeparateChannels);
  process.start(program, arguments);
  if (!process.waitForStarted() || !process.waitForFinished(600000)) {
    process.kill();
    process.waitForFinished();
    return {};
  }
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          QString::fromUtf8(process.readAllStandardOutput())};
}

inline bool HaveTool(const QString& program) {
  return !QStandardPaths::findExecutable(program).isEmpty();
}
