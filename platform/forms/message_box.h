#pragma once
// Modal message boxes with an OK button and the program's name as their
// caption, replaceable for tests.
//
// The default presenter opens a QMessageBox and returns when the user has
// closed it. A test installs its own presenter, which must return at once,
// so that no modal box ever waits for a user. UI thread only.

#include <functional>
#include <memory>
#include <string>

class QMessageBox;
class QWidget;

namespace forms {

enum class MessageKind { Information, Error };

struct MessageBoxRequest {
  MessageKind kind;
  std::string caption;
  std::string text;
};

using MessageBoxPresenter = std::function<void(const MessageBoxRequest&)>;

// An empty presenter restores the default one. Returns the previous presenter.
MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter);

// The box the default presenter runs, ready for exec().
std::unique_ptr<QMessageBox> MakeMessageBox(const MessageBoxRequest& request, QWidget* parent);

// A plain message, as the program shows its own notices.
void ShowMessage(const std::string& text);

// An error's text, as the default handling shows it.
void ShowError(const std::string& text);

// Whether a box is showing now: true inside the presenter's call, which for
// the default one runs a nested event loop until the user closes the box.
bool MessageBoxShown();

}  // namespace forms
