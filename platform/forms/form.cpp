/*
 * Runs a form's life around its top-level window: the read components finish loading, the create
 * handler fires, and the destroy handler fires before anything is freed. FormWindow keeps its
 * placement on the screen, reports an accepted close through OnClosed and filters the
 * application's events for menu shortcuts. TForm owns that window and forwards showing, closing
 * and sizing to it.
 */
#include "platform/forms/form.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <algorithm>

#include "platform/forms/default_handling.h"

namespace forms {

QPoint KeepInside(const QRect& frame, const QRect& available) {
  const auto axis = [](int at, int size, int start, int length) {
    // The outer max wins for an oversized window: at 50, size 900, start 0 and length 800, min
    // gives -100 and max brings it back to 0.
    return std::max(start, std::min(at, start + length - size));
  };
  return {axis(frame.x(), frame.width(), available.x(), available.width()),
          axis(frame.y(), frame.height(), available.y(), available.height())};
}

void FormDeleter::operator()(TForm* form) const {
  // ~TForm would be too late for this, as the derived class's members are gone by then.
  form->BeforeDestruction();
  delete form;
}

FormWindow::FormWindow() {
  qApp->installEventFilter(this);
}

FormWindow::~FormWindow() {
  qApp->removeEventFilter(this);
}

void FormWindow::PlaceOnScreen(QPoint topLeft) {
  FPlacement = topLeft;
  MoveInsideScreen(topLeft);
}

void FormWindow::MoveInsideScreen(QPoint topLeft) {
  const QScreen* screen = QGuiApplication::screenAt(topLeft);
  // screenAt finds nothing for a point outside every screen.
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    move(topLeft);
    return;
  }
  move(KeepInside(QRect(topLeft, frameGeometry().size()), screen->availableGeometry()));
}

// A window manager puts its frame around the window only once it is shown,
// and the frame must fit on the screen as well.
bool FormWindow::event(QEvent* event) {
  // The sizes differ once the frame is known. FPlacement is cleared before moving, because the
  // move can raise another Move event that would come back here.
  if (event->type() == QEvent::Move && FPlacement && frameGeometry().size() != size()) {
    const QPoint topLeft = *FPlacement;
    FPlacement.reset();
    MoveInsideScreen(topLeft);
  }
  return QMainWindow::event(event);
}

void FormWindow::closeEvent(QCloseEvent* event) {
  QMainWindow::closeEvent(event);
  if (event->isAccepted() && OnClosed) OnClosed();
}

// Menu shortcuts come before the focused control's own keys, as on the
// desktop this form mirrors: Ctrl+X exits even from inside an edit box,
// where Qt would cut text instead.
bool FormWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::ShortcutOverride) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr || widget->window() != this) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (!IsMenuShortcut(QKeySequence(key->keyCombination()))) return false;
  // Ignored yet consumed: the focused control never gets to accept the override, which would make
  // the keys its own input, so Qt goes on to match the shortcut.
  event->ignore();
  return true;
}

bool FormWindow::IsMenuShortcut(const QKeySequence& keys) const {
  for (const QAction* action : findChildren<QAction*>()) {
    if (action->isEnabled() && !action->shortcut().isEmpty() && action->shortcut() == keys) {
      return true;
    }
  }
  return false;
}

TForm::TForm(rtl::TComponent* AOwner)
    : rtl::TComponent(AOwner), FWindow(std::make_unique<FormWindow>()) {
  FWindow->OnClosed = [this] {
    if (OnClosed) OnClosed();
  };
}

TForm::~TForm() {
  // The components go while the window still exists, as the form's children.
  while (ComponentCount() > 0) delete Components(ComponentCount() - 1);
  // The callback captures this form, while the window is freed only after this body.
  FWindow->OnClosed = nullptr;
}

HWND TForm::Handle() {
  return reinterpret_cast<HWND>(FWindow.get());
}

void TForm::SetFixedClientSize(int width, int height) {
  if (QWidget* client = FWindow->centralWidget()) client->setFixedSize(width, height);
  const QWidget* menu = FWindow->menuWidget();
  // The menu bar's height comes on top: a client 200 high under a menu 20 high fixes the window at
  // 220.
  FWindow->setFixedSize(width, height + (menu != nullptr ? menu->sizeHint().height() : 0));
}

void TForm::SetCloseButtonOnly() {
  FWindow->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
}

void TForm::SetWindowPosition(int left, int top) {
  FWindow->PlaceOnScreen({left, top});
}

void TForm::Show() {
  FWindow->show();
}

void TForm::Close() {
  FWindow->close();
}

bool TForm::Visible() const {
  return FWindow->isVisible();
}

void TForm::CompleteCreation() {
  // Taken out of the member first, so a component read during EndLoading cannot grow the vector
  // being walked.
  std::vector<rtl::TComponent*> read = std::move(FReadComponents);
  FReadComponents.clear();
  for (rtl::TComponent* component : read) component->EndLoading();
  // Set before firing, so OnDestroy still follows a create handler that throws; if EndLoading
  // throws, it does not.
  FCreateHandlerRan = true;
  Fire(OnCreate, this);
}

void TForm::BeforeDestruction() {
  if (FCreateHandlerRan) Fire(OnDestroy, this);
}

}  // namespace forms
