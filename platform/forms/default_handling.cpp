/*
 * Runs event handlers and shows the exceptions that escape them. A depth counter tells the
 * outermost handler, which catches, from nested ones, which let errors pass. The counter is a
 * plain global, so handlers must share one thread.
 */
#include "platform/forms/default_handling.h"

#include "platform/forms/message_box.h"
#include "platform/rtl/exceptions.h"

namespace forms {
namespace {

int handlerDepth = 0;

class HandlerDepth {
 public:
  HandlerDepth() { ++handlerDepth; }
  ~HandlerDepth() { --handlerDepth; }
  HandlerDepth(const HandlerDepth&) = delete;
  HandlerDepth& operator=(const HandlerDepth&) = delete;
};

}  // namespace

void RunHandler(const std::function<void()>& handler) {
  if (!handler) return;
  if (handlerDepth > 0) {
    // An exception here also ends the handlers that led to this one.
    HandlerDepth nested;
    handler();
    return;
  }
  try {
    // Unwinding destroys this before the catch body, so handlers run while the error is shown
    // count as outermost again.
    HandlerDepth outermost;
    handler();
  } catch (...) {
    HandleException(std::current_exception());
  }
}

std::string ExceptionText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const rtl::Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "不明な例外が発生しました";
  }
}

void HandleException(std::exception_ptr error) {
  if (!error) return;
  ShowError(ExceptionText(error));
}

}  // namespace forms
