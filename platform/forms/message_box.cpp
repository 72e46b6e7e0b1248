/*
 * Shows messages and errors through one path: Show builds a request with the fixed caption and
 * hands it to the installed presenter, or to a modal QMessageBox when none is set. Show also
 * counts the boxes in progress, which MessageBoxShown reads. Presenter and count are shared by the
 * whole process.
 */
#include "platform/forms/message_box.h"

#include <QApplication>
#include <QMessageBox>

namespace forms {
namespace {

MessageBoxPresenter& Presenter() {
  static MessageBoxPresenter presenter;
  return presenter;
}

// The application's title, which is the program's name.
constexpr const char* kCaption = "Project1";

void ShowWithQt(const MessageBoxRequest& request) {
  MakeMessageBox(request, QApplication::activeWindow())->exec();
}

// A count rather than a flag, since boxes can nest: closing the inner of two leaves 1.
int boxesShown = 0;

class BoxShown {
 public:
  BoxShown() { ++boxesShown; }
  ~BoxShown() { --boxesShown; }
  BoxShown(const BoxShown&) = delete;
  BoxShown& operator=(const BoxShown&) = delete;
};

void Show(MessageKind kind, const std::string& text) {
  const MessageBoxRequest request{kind, kCaption, text};
  // Its destructor lowers the count even when the presenter throws.
  const BoxShown shown;
  if (Presenter()) {
    Presenter()(request);
  } else {
    ShowWithQt(request);
  }
}

}  // namespace

std::unique_ptr<QMessageBox> MakeMessageBox(const MessageBoxRequest& request, QWidget* parent) {
  return std::make_unique<QMessageBox>(
      request.kind == MessageKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
      QString::fromStdString(request.caption), QString::fromStdString(request.text),
      QMessageBox::Ok, parent);
}

MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter) {
  MessageBoxPresenter previous = std::move(Presenter());
  Presenter() = std::move(presenter);
  return previous;
}

void ShowMessage(const std::string& text) {
  Show(MessageKind::Information, text);
}

void ShowError(const std::string& text) {
  Show(MessageKind::Error, text);
}

bool MessageBoxShown() {
  return boxesShown > 0;
}

}  // namespace forms
