// The main of the window tests: Qt without a display, one application for
// the whole program, message boxes and the open dialog that never wait for a
// user, and sound that only the test renders.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/dsound/output/output_selection.h"
#include "platform/forms/application.h"
#include "platform/rtl/halt.h"
#include "tests/player/ui_doubles.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  // Child processes re-run the program rather than fork a threaded one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  forms::TApplication application(argc, argv);
  application.Initialize();
  // A Halt that no test asked for must not look like a passing run.
  rtl::SetShutdownHandler([] {
    std::fputs("unexpected end of the program through Halt\n", stderr);
    std::_Exit(3);
  });
  dsound::SelectOutput(dsound::OutputKind::Virtual);
  test_doubles::InstallUiDoubles();
  return RUN_ALL_TESTS();
}
