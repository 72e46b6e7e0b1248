#pragma once
// One player per user session: a start of the window first offers its file
// to the player that already runs there, through that player's MPRIS name on
// the session bus. The running one opens and plays the file as an OpenUri
// from the bus does, or without a file brings its window to the front
// (Raise). A player that does not answer within the time-out (hung, or
// stopped in a debugger) is left alone, and the start goes on as if there
// were none; it is asked first whether it answers at all, so that a player
// that goes on later does not open the file too.

#include <QDBusConnection>
#include <chrono>
#include <string>

struct HandOver {
  enum class Outcome {
    // The running player took the file, or came to the front.
    Taken,
    // The running player answered that it cannot take the file now.
    Refused,
    // No player runs, or it did not answer: this start opens its own window.
    NoPlayer,
  };
  Outcome outcome = Outcome::NoPlayer;
  std::string error;  // for Refused: the running player's answer
};

inline constexpr std::chrono::milliseconds kHandOverTimeout{2000};

// `file` as given on the command line (relative names are read against this
// process's working folder); empty: none.
HandOver HandToRunningPlayer(QDBusConnection bus, const std::string& file,
                             std::chrono::milliseconds timeout = kHandOverTimeout);
