// The main of the programs that drive the feeder without a window: sound
// that only the test renders, and a Halt that no test asked for fails the run.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/dsound/output/output_selection.h"
#include "platform/rtl/halt.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  rtl::SetShutdownHandler([] {
    std::fputs("unexpected end of the program through Halt\n", stderr);
    std::_Exit(3);
  });
  dsound::SelectOutput(dsound::OutputKind::Virtual);
  return RUN_ALL_TESTS();
}
