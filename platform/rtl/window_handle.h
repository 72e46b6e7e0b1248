#pragma once
// What a form offers to components that need its window: the handle the
// sound device's cooperative level is set on. The form creates its window
// when the handle is first asked for.

#include "platform/kernel/win_types.h"

namespace rtl {

class IWindowHandleOwner {
 public:
  virtual HWND Handle() = 0;

 protected:
  ~IWindowHandleOwner() = default;
};

}  // namespace rtl
