#pragma once
// The window on the desktop: it takes files dropped on it, carries the class
// and the name of the player's desktop entry, and offers its commands on the
// session bus as an MPRIS2 player (without a bus, only the first two).

#include <QDBusConnection>

#include "player/window/Unit1.h"

// Attaches the desktop's side to Form, which owns it from then on.
void AttachDesktop(TForm1& Form, QDBusConnection Connection);
