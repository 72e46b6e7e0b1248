#pragma once
// What the mains of the test programs share: Google Test with death tests
// that re-run the program rather than fork a threaded one, and a Halt that no
// test asked for, which must fail the run rather than look like a passing one.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/rtl/halt.h"

namespace test_support {

inline void InitTestProgram(int* argc, char** argv) {
  ::testing::InitGoogleTest(argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
}

// After anything that installs a shutdown handler of its own.
inline void FailOnUnexpectedHalt() {
  rtl::SetShutdownHandler([] {
    std::fputs("unexpected end of the program through Halt\n", stderr);
    std::_Exit(3);
  });
}

}  // namespace test_support
