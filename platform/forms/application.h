#pragma once
// The application object: Qt's application, the message loop, the forms it
// owns, and the hooks that tie the run-time layer to the loop:
// - calls queued for the UI thread (rtl/main_thread.h) run on the loop;
//   an exception from one is shown by the default handling;
// - rtl::Halt destroys the forms (each runs its destroy handler and frees
//   its components), then Qt's application, before the process exits;
// - no exception crosses Qt's event loop: one that reaches it is shown as
//   the default handling shows handler errors;
// - the window library speaks Japanese and keeps no settings past the run.
// One instance at a time, made and used on the UI thread.

#include <memory>
#include <vector>

#include "platform/forms/form.h"

class QApplication;

namespace forms {

class JapaneseLibraryTexts;
class QueuedCallPump;

class TApplication {
 public:
  // Qt's application is made here; argc and argv must outlive this object.
  TApplication(int& argc, char** argv);
  // Destroys the forms (the last one created first), then Qt's application.
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Registers the font substitutes the forms' stored fonts need.
  void Initialize();

  // Creates a form of class T and keeps it; the first one becomes the main
  // form. `reference` is set before the form's loading completes, so the
  // create handler can already be reached through it.
  template <class T>
  void CreateForm(T*& reference) {
    FormPtr<T> form(new T(nullptr));
    reference = form.get();
    TForm* created = form.get();
    Adopt(FormPtr<TForm>(form.release()));
    created->CompleteCreation();
  }

  // Shows the main form and runs the message loop until Terminate or until
  // the main form closes. Returns at once when Terminate came first.
  void Run();
  void Terminate();
  bool Terminated() const { return FTerminated; }

  TForm* MainForm() const { return FMainForm; }

  // Makes rtl::Halt run this application's shutdown; the constructor does.
  void RegisterShutdown();

  // Destroys every form, the last one created first. Safe to re-enter: a
  // form destroyed already is not destroyed again.
  void DestroyForms();

 private:
  void Adopt(FormPtr<TForm> form);
  // What rtl::Halt runs: the process exits right after, so nothing that is
  // torn down here is used again, even when Qt's loop called the Halt.
  void ShutDown();

  std::unique_ptr<QApplication> FQt;
  std::unique_ptr<JapaneseLibraryTexts> FLibraryTexts;
  std::unique_ptr<QueuedCallPump> FPump;
  std::vector<FormPtr<TForm>> FForms;
  TForm* FMainForm = nullptr;
  bool FTerminated = false;
};

// The application that exists now; there must be one.
TApplication& Application();

// The font substitutes for the stored fonts: "ＭＳ Ｐゴシック" (and its
// fixed-pitch sibling) fall back to an installed Japanese gothic, so that no
// text shows as boxes; the proportional one draws Latin text in a face of its
// widths, so that texts fit where the stored layouts put them.
void RegisterFontSubstitutes();

}  // namespace forms
