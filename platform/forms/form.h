#pragma once
// The form: a window that owns its components.
//
// Creating a form follows the stored-description protocol: the derived
// class's constructor builds the window from its Designer description and
// creates its non-visual components with ReadComponent, in stored order, each
// in the loading state; CompleteCreation then calls Loaded on each of them,
// in the same order, and then runs the create handler. Destroying a form
// through FormPtr runs the destroy handler while the whole form still exists,
// then frees the components (the last one created first), then the window.
// A form is destroyed only through FormPtr. UI thread only.

#include <QMainWindow>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/forms/controls.h"
#include "platform/rtl/component.h"
#include "platform/rtl/window_handle.h"

namespace forms {

class TForm;

// Where a window of `frame` (its frame's geometry) goes: where it is when it
// lies inside `available`, else moved just enough to lie inside it; a window
// larger than `available` keeps its top left corner inside.
QPoint KeepInside(const QRect& frame, const QRect& available);

// Runs the destroy handler before any part of the form is torn down.
struct FormDeleter {
  void operator()(TForm* form) const;
};

template <class T>
using FormPtr = std::unique_ptr<T, FormDeleter>;

// The top-level window of a form.
class FormWindow : public QMainWindow {
 public:
  FormWindow();
  ~FormWindow() override;
  FormWindow(const FormWindow&) = delete;
  FormWindow& operator=(const FormWindow&) = delete;

  // Called once the window has been closed (by the user or by Close).
  std::function<void()> OnClosed;

  // Moves the window to `topLeft`, or just enough from it to lie on the
  // screen's available area; once more when its frame becomes known.
  void PlaceOnScreen(QPoint topLeft);

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool IsMenuShortcut(const QKeySequence& keys) const;
  void MoveInsideScreen(QPoint topLeft);

  std::optional<QPoint> FPlacement;
};

class TForm : public rtl::TComponent, public rtl::IWindowHandleOwner, public TObject {
 public:
  ~TForm() override;

  // A stable identity of the form's window for the sound device.
  HWND Handle() override;
  FormWindow* Window() const { return FWindow.get(); }

  // A single fixed border: the client area under the menu bar is exactly
  // width x height and cannot be resized. Call once the window is built.
  void SetFixedClientSize(int width, int height);
  // Of the caption buttons only the system menu's close.
  void SetCloseButtonOnly();
  // Puts the window's top left corner there, or as near as keeps the whole
  // window on the available part of the screen there (and again once a
  // window manager has put its frame around the shown window).
  void SetWindowPosition(int left, int top);

  void Show();
  // Closes the window; when it is the application's main form the
  // application's message loop ends.
  void Close();
  bool Visible() const;

  // Part of creating the form (see above); CreateForm calls it once.
  void CompleteCreation();

  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;
  // Called after the window has closed.
  std::function<void()> OnClosed;

 protected:
  explicit TForm(rtl::TComponent* AOwner);

  // Creates a component owned by this form, in the loading state.
  template <class C, class... Args>
  C* ReadComponent(Args&&... args) {
    // Owned by this form: TComponent frees it with the form.
    C* component = new C(this, std::forward<Args>(args)...);
    component->BeginLoading();
    FReadComponents.push_back(component);
    return component;
  }

 private:
  friend struct FormDeleter;
  void BeforeDestruction();

  std::unique_ptr<FormWindow> FWindow;
  std::vector<rtl::TComponent*> FReadComponents;
  bool FCreateHandlerRan = false;
};

// Creates a form of class T: its constructor, then CompleteCreation.
template <class T, class... Args>
FormPtr<T> CreateForm(Args&&... args) {
  FormPtr<T> form(new T(std::forward<Args>(args)...));
  form->CompleteCreation();
  return form;
}

}  // namespace forms
