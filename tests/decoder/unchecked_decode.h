#pragma once
// Runs in a death test's child: decodes a whole file with the decoder library
// and nothing in front of it, as the player would without its checks.

#include <gtest/gtest.h>
#include <sys/wait.h>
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

// What the installed library does with a file when nothing checks it first.
enum class Unchecked {
  DiesOfDivisionByZero,
  NeverFinishes,
  DiesOfItsStack,
  RefusesAtOpen,
  DecodesToTheEnd,
};

// Killed by the overflow's signal, or, under the sanitizers, ended by their
// report of it: anything but the child's own exits of 0 (decoded) and 2
// (refused).
inline bool diedOfItsStack(int status) {
  return WIFSIGNALED(status) ||
         (WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 2);
}

// Decodes `ogg` in a death test's child and expects `unchecked` of it.
inline void expectUncheckedDecode(const std::vector<uint8_t>& ogg, Unchecked unchecked) {
  switch (unchecked) {
    case Unchecked::DiesOfDivisionByZero:
      EXPECT_EXIT(decodeToEndWithDefaultFpeAction(ogg), ::testing::KilledBySignal(SIGFPE), "");
      break;
    case Unchecked::NeverFinishes:
      EXPECT_EXIT(decodeToEndWithDefaultFpeAction(ogg), ::testing::KilledBySignal(SIGALRM), "");
      break;
    case Unchecked::DiesOfItsStack:
      EXPECT_EXIT(decodeToEndWithDefaultFpeAction(ogg), diedOfItsStack, "");
      break;
    case Unchecked::RefusesAtOpen:
      EXPECT_EXIT(decodeToEndWithDefaultFpeAction(ogg), ::testing::ExitedWithCode(2), "");
      break;
    case Unchecked::DecodesToTheEnd:
      EXPECT_EXIT(decodeToEndWithDefaultFpeAction(ogg), ::testing::ExitedWithCode(0), "");
      break;
  }
}
