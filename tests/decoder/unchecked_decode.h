#pragma once
// Runs in a death test's child: decodes a whole file with the decoder library
// and nothing in front of it, as the player would without its checks.

#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tests/decoder/opened_stream.h"

// A decode still running after kHangSeconds is taken for one that never ends.
inline constexpr unsigned kHangSeconds = 10;

// Exits 0 when the whole file decoded and 2 when the open refused it; a
// division by zero ends it by SIGFPE (the default action: the sanitizers' own
// handlers would turn the signal into an ordinary exit), a hang by SIGALRM.
[[noreturn]] inline void decodeToEndWithDefaultFpeAction(const std::vector<uint8_t>& ogg) {
  std::signal(SIGFPE, SIG_DFL);
  alarm(kHangSeconds);
  OpenedStream opened(ogg);
  if (opened.result() != 0) std::_Exit(2);
  opened.readToEnd();
  std::_Exit(0);
}
