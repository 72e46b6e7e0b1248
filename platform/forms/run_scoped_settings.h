#pragma once
// Keeps the window library's per-user settings inside this run.
//
// Qt's file dialog saves its history, last folder, sidebar and column layout
// into the user's configuration (QtProject.conf) and starts from there the
// next time, across every Qt program. The player keeps no state between
// runs, so Qt's user-scope settings are pointed below a path that can never
// hold a file: Qt reads nothing and writes nothing there (the file dialog
// still remembers its last folder in memory for the rest of the run). Call
// before anything reads Qt settings.

namespace forms {

void KeepLibrarySettingsToTheRun();

}  // namespace forms
