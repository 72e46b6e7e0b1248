#pragma once
// Keeps the window library's per-user settings inside this run.
//
// Qt's file dialog saves its history, last folder, sidebar and column layout
// into the user's configuration (QtProject.conf) and starts from there the
// next time, across every Qt program. The player keeps no state between runs,
// so Qt's user-scope settings are pointed at a folder of this run that is
// removed with this object. Make it before anything reads Qt settings.

#include <QTemporaryDir>

namespace forms {

class RunScopedSettings {
 public:
  RunScopedSettings();
  RunScopedSettings(const RunScopedSettings&) = delete;
  RunScopedSettings& operator=(const RunScopedSettings&) = delete;

 private:
  QTemporaryDir FFolder;
};

}  // namespace forms
