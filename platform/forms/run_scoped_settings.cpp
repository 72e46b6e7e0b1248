#include "platform/forms/run_scoped_settings.h"

#include <QSettings>
#include <iostream>

namespace forms {
namespace {

// Not a folder, so no settings file can be made below it, not even by root:
// the settings are then neither read nor kept.
constexpr const char* kNowhere = "/dev/null";

}  // namespace

RunScopedSettings::RunScopedSettings() {
  QString folder = FFolder.path();
  if (!FFolder.isValid()) {
    std::cerr << "Project1: no folder of this run for the window library's settings ("
              << FFolder.errorString().toStdString() << "); they are not kept" << std::endl;
    folder = kNowhere;
  }
  for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
    QSettings::setPath(format, QSettings::UserScope, folder);
  }
}

}  // namespace forms
