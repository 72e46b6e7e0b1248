#pragma once
// Stand-ins for the user at modal boxes: message boxes are recorded and
// answered at once; the open dialog answers with whatever the test queued
// (cancel when nothing is queued); and the user's mouse wheel. UI thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/forms/message_box.h"

class QPoint;
class QWidget;

namespace test_doubles {

void InstallUiDoubles();

// Every box shown since the last call, oldest first; the record is emptied.
std::vector<forms::MessageBoxRequest> TakeMessages();

// The next Execute of an open dialog chooses this path (nothing: cancel).
void QueueDialogAnswer(std::optional<std::string> path);

enum class Serve { QueuedCallsAndEvents, EventsOnly };

// Waits, serving the UI thread's queued calls and events (or Qt's events
// only, when the loop's own pump is under test), until `done` holds or the
// generous time-out passes; returns whether it held.
bool WaitUntil(const std::function<bool()>& done, Serve serve = Serve::QueuedCallsAndEvents,
               int timeoutMs = 20000);

// A turn of the wheel over the middle of `widget`, in eighths of a degree
// (120 is one notch); `inverted` for a "natural" wheel.
void TurnWheel(QWidget& widget, QPoint angle, bool inverted = false);

}  // namespace test_doubles
