#pragma once
// An owner for components that need a form's window but run without one
// (rendering to a file, tests, examples): it owns them as a form would and
// offers a handle that nothing draws on. The virtual output never uses it.

#include "platform/rtl/component.h"
#include "platform/rtl/window_handle.h"

namespace rtl {

class TWindowlessOwner : public TComponent, public IWindowHandleOwner {
 public:
  TWindowlessOwner() : TComponent(nullptr) {}
  HWND Handle() override { return reinterpret_cast<HWND>(&FWindow); }

 private:
  int FWindow = 0;
};

}  // namespace rtl
