#pragma once
// The window on the desktop: it takes files dropped on it, carries the class
// and the name of the player's desktop entry, and, given a bus connection,
// offers its commands on the bus as an MPRIS2 player (without a bus there,
// nothing is offered).

#include <QDBusConnection>
#include <optional>

#include "player/window/Unit1.h"

// Attaches the desktop's side to Form, which owns it from then on; without a
// connection, the drops and the names only.
void AttachDesktop(TForm1& Form, std::optional<QDBusConnection> Connection);
