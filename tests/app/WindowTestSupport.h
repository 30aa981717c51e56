// Shared by the window tests: a window built on a private copy of the language files
// with a scripted presenter, and a plain reader of the language files to compare with.
#pragma once

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>

#include "ScriptedPresenter.h"
#include "window/TFormMain.h"

namespace tessaly::app {

// key -> value of the [FormMain] section, values decoded as the program reads them
// ("<text>" loses its brackets).
inline QHash<QString, QString> ReadLanguageFile(const QString& path) {
  QHash<QString, QString> values;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return values;
  bool inSection = false;
  for (const QByteArray& raw : file.readAll().split('\n')) {
    const QString line = QString::fromUtf8(raw).trimmed();
    if (line.startsWith(QLatin1Char('['))) {
      inSection = line == QStringLiteral("[FormMain]");
      continue;
    }
    const int equals = line.indexOf(QLatin1Char('='));
    if (!inSection || equals <= 0 || line.startsWith(QLatin1Char(';'))) continue;
    QString value = line.mid(equals + 1);
    if (value.size() > 1 && value.startsWith(QLatin1Char('<')) && value.endsWith(QLatin1Char('>')))
      value = value.mid(1, value.size() - 2);
    values.insert(line.left(equals), value);
  }
  return values;
}

inline QString SourceLanguageFile(const QString& code) {
  return QStringLiteral(TESSALY_SOURCE_DIR "/lang/") + code + QStringLiteral(".ini");
}

// A program folder with copies of de.ini and en.ini (or none).
struct ProgramFolder {
  QTemporaryDir Dir;
  explicit ProgramFolder(bool withLanguages = true) {
    if (!withLanguages) return;
    for (const QString& code : {QStringLiteral("de"), QStringLiteral("en")})
      QFile::copy(SourceLanguageFile(code), Dir.filePath(code + QStringLiteral(".ini")));
  }
  QString Path() const { return Dir.path(); }
  QString File(const QString& name) const { return Dir.filePath(name); }
};

struct WindowUnderTest {
  ScriptedPresenter* Presenter = nullptr;  // owned by the window
  int EndProgramCalls = 0;
  std::unique_ptr<TFormMain> Window;

  explicit WindowUnderTest(const QString& programDir, QLocale::Language system = QLocale::German,
                           TempFolder* temp = nullptr) {
    auto presenter = std::make_unique<ScriptedPresenter>();
    Presenter = presenter.get();
    FormMainOptions options;
    options.ProgramDir = programDir;
    options.Presenter = std::move(presenter);
    options.SystemLanguage = system;
    options.Temp = temp;
    options.EndProgram = [this] { ++EndProgramCalls; };
    Window = std::make_unique<TFormMain>(std::move(options));
  }
  TFormMain* operator->() const { return Window.get(); }
};

// Forgets what earlier tests stored.
inline void ClearSettings() {
  QSettings settings(QStringLiteral("Brannock"), QStringLiteral("Tessaly"));
  settings.clear();
  settings.sync();
}

}  // namespace tessaly::app
