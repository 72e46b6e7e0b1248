#include "tests/player/ui_doubles.h"

#include <QCoreApplication>
#include <QWheelEvent>
#include <QWidget>
#include <chrono>
#include <deque>
#include <thread>

#include "platform/forms/open_dialog.h"
#include "platform/rtl/main_thread.h"

namespace test_doubles {
namespace {

std::vector<forms::MessageBoxRequest>& Messages() {
  static std::vector<forms::MessageBoxRequest> messages;
  return messages;
}

std::deque<std::optional<std::string>>& DialogAnswers() {
  static std::deque<std::optional<std::string>> answers;
  return answers;
}

}  // namespace

void InstallUiDoubles() {
  forms::SetMessageBoxPresenter(
      [](const forms::MessageBoxRequest& request) { Messages().push_back(request); });
  forms::SetOpenDialogPresenter([](const forms::OpenDialogRequest&) -> std::optional<std::string> {
    // With nothing queued, the dialog answers as it does for a queued nullopt.
    if (DialogAnswers().empty()) return std::nullopt;
    std::optional<std::string> answer = DialogAnswers().front();
    DialogAnswers().pop_front();
    return answer;
  });
}

std::vector<forms::MessageBoxRequest> TakeMessages() {
  std::vector<forms::MessageBoxRequest> taken;
  // Swapping with an empty vector also clears the store, so the next call returns only newer
  // messages.
  taken.swap(Messages());
  return taken;
}

void QueueDialogAnswer(std::optional<std::string> path) {
  DialogAnswers().push_back(std::move(path));
}

// The condition is tested after events are processed and before the deadline, so even a timeout of
// 0 gets one full round.
bool WaitUntil(const std::function<bool()>& done, Serve serve, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (serve == Serve::QueuedCallsAndEvents) rtl::RunQueuedCalls();
    QCoreApplication::processEvents();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void TurnWheel(QWidget& widget, QPoint angle, bool inverted) {
  const QPointF at = QRectF(widget.rect()).center();
  QWheelEvent wheel(at, widget.mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, inverted);
  // sendEvent delivers before it returns, so the event can live on the stack and its effects can
  // be checked at once.
  QCoreApplication::sendEvent(&widget, &wheel);
}

}  // namespace test_doubles
