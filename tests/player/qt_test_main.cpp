// The main of the window tests: Qt without a display, one application for
// the whole program, message boxes and the open dialog that never wait for a
// user, and sound that only the test renders.

#include <cstdlib>

#include "platform/dsound/output/output_selection.h"
#include "platform/forms/application.h"
#include "tests/player/ui_doubles.h"
#include "tests/support/test_program.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  test_support::InitTestProgram(&argc, argv);
  forms::TApplication application(argc, argv);
  application.Initialize();
  test_support::FailOnUnexpectedHalt();
  dsound::SelectOutput(dsound::OutputKind::Virtual);
  test_doubles::InstallUiDoubles();
  return RUN_ALL_TESTS();
}
