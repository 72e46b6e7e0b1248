#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/rtl/halt.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Child processes re-run the program rather than fork a threaded one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A report that ends the program where a test did not ask for it would
  // otherwise look like a passing run.
  rtl::SetShutdownHandler([] {
    std::fputs("unexpected end of the program through Halt\n", stderr);
    std::_Exit(3);
  });
  return RUN_ALL_TESTS();
}
