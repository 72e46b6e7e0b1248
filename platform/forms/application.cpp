#include "platform/forms/application.h"

#include <QApplication>
#include <QFont>

#include "platform/forms/default_handling.h"
#include "platform/forms/library_translations.h"
#include "platform/forms/queued_call_pump.h"
#include "platform/forms/run_scoped_settings.h"
#include "platform/rtl/halt.h"

namespace forms {
namespace {

TApplication* current = nullptr;

// The last line of defence: a handler that was not wrapped still must not
// throw through Qt's code.
class GuardedQApplication : public QApplication {
 public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (...) {
      HandleException(std::current_exception());
      return false;
    }
  }
};

// Nothing may read Qt settings from the user's folder before they are
// scoped to the run.
std::unique_ptr<QApplication> MakeQApplication(int& argc, char** argv) {
  KeepLibrarySettingsToTheRun();
  return std::make_unique<GuardedQApplication>(argc, argv);
}

}  // namespace

TApplication::TApplication(int& argc, char** argv)
    : FQt(MakeQApplication(argc, argv)),
      FLibraryTexts(std::make_unique<JapaneseLibraryTexts>()),
      FPump(std::make_unique<QueuedCallPump>()) {
  current = this;
  // The forms' windows are closed and destroyed by the program, not by Qt
  // when the last one disappears.
  FQt->setQuitOnLastWindowClosed(false);
  RegisterShutdown();
}

void TApplication::RegisterShutdown() {
  rtl::SetShutdownHandler([this] { ShutDown(); });
}

TApplication::~TApplication() {
  DestroyForms();
  rtl::SetShutdownHandler({});
  FPump.reset();
  current = nullptr;
}

void TApplication::ShutDown() {
  DestroyForms();
  FPump.reset();
  FLibraryTexts.reset();
  FQt.reset();
}

void TApplication::Initialize() {
  RegisterFontSubstitutes();
}

void TApplication::Run() {
  if (FTerminated) return;
  if (FMainForm != nullptr) FMainForm->Show();
  FQt->exec();
}

void TApplication::Terminate() {
  FTerminated = true;
  QCoreApplication::quit();
}

void TApplication::Adopt(FormPtr<TForm> form) {
  TForm* adopted = form.get();
  FForms.push_back(std::move(form));
  if (FMainForm == nullptr) {
    FMainForm = adopted;
    adopted->OnClosed = [this] { Terminate(); };
  }
}

void TApplication::DestroyForms() {
  while (!FForms.empty()) {
    FormPtr<TForm> form = std::move(FForms.back());
    FForms.pop_back();
    if (form.get() == FMainForm) FMainForm = nullptr;
    form.reset();
  }
}

TApplication& Application() {
  return *current;
}

void RegisterFontSubstitutes() {
  // The stored layouts were made for this font's narrow Latin letters and
  // digits (6 pixels at a 12-pixel height), which the Japanese gothics here
  // draw wider. Latin text takes a face of about its widths, the first
  // installed of a close one and a slightly narrower one; Japanese text falls
  // through to the gothics, which also take everything when neither is there.
  QFont::insertSubstitutions("ＭＳ Ｐゴシック", {"Roboto Condensed", "Liberation Sans Narrow",
                                                 "IPAPGothic", "IPA Pゴシック", "IPAGothic"});
  QFont::insertSubstitutions("ＭＳ ゴシック", {"IPAGothic", "IPAゴシック"});
}

}  // namespace forms
