#pragma once
// The window library's default handling of errors raised inside handlers.
//
// Every handler the library calls (a click, a change, the form's create and
// destroy handlers, a call queued for the UI thread) runs inside RunHandler.
// An exception that leaves the outermost handler is shown in a message box
// with its text and is then forgotten: the program goes on with the state the
// handler had reached. A handler that runs nested inside another one (a
// change event raised by a position the outer handler set) lets its exception
// travel on to the outer handler, which reports it once. Nothing escapes into
// Qt's event loop. UI thread only.

#include <exception>
#include <functional>
#include <string>

namespace forms {

void RunHandler(const std::function<void()>& handler);

// The text the default handling shows for an exception.
std::string ExceptionText(std::exception_ptr error);

// Shows the exception's text in an error message box.
void HandleException(std::exception_ptr error);

}  // namespace forms
