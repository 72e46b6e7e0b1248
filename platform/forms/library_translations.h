#pragma once
// The window library's own texts (dialog buttons, the open dialog's labels,
// the edit boxes' context menus) in Japanese, whatever the user's locale, so
// that they match the program's Japanese interface.

#include <QTranslator>

namespace forms {

// Loads Qt's Japanese translations from Qt's translations folder and installs
// them into the running application. When the file is missing, the library
// texts stay in English and a line on the standard error stream says why.
// The translator must outlive its use; make it after the QApplication.
class JapaneseLibraryTexts {
 public:
  JapaneseLibraryTexts();
  JapaneseLibraryTexts(const JapaneseLibraryTexts&) = delete;
  JapaneseLibraryTexts& operator=(const JapaneseLibraryTexts&) = delete;

  bool Loaded() const { return FLoaded; }

 private:
  QTranslator FTranslator;
  bool FLoaded = false;
};

}  // namespace forms
