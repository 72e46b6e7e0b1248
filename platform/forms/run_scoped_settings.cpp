#include "platform/forms/run_scoped_settings.h"

#include <QSettings>

namespace forms {
namespace {

// Not a folder, so no settings file can be made below it, not even by root,
// and nothing is left behind when the process is killed.
constexpr const char* kNowhere = "/dev/null";

}  // namespace

void KeepLibrarySettingsToTheRun() {
  for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
    QSettings::setPath(format, QSettings::UserScope, kNowhere);
  }
}

}  // namespace forms
