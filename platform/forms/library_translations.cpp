/*
 * Loads Qt's Japanese base texts and installs them in the running application; when loading fails
 * it installs nothing, names the searched folder on standard error and leaves Loaded false.
 */
#include "platform/forms/library_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <iostream>

namespace forms {

JapaneseLibraryTexts::JapaneseLibraryTexts() {
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  FLoaded = FTranslator.load(QLocale(QLocale::Japanese, QLocale::Japan), "qtbase", "_", folder);
  if (FLoaded) {
    QCoreApplication::installTranslator(&FTranslator);
  } else {
    std::cerr << "Project1: no Japanese texts for the window library in " << folder.toStdString()
              << "; its buttons and menus stay in English" << std::endl;
  }
}

}  // namespace forms
