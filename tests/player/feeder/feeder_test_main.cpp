// The main of the programs that drive the feeder without a window: sound
// that only the test renders.

#include "platform/dsound/output/output_selection.h"
#include "tests/support/test_program.h"

int main(int argc, char** argv) {
  test_support::InitTestProgram(&argc, argv);
  test_support::FailOnUnexpectedHalt();
  dsound::SelectOutput(dsound::OutputKind::Virtual);
  return RUN_ALL_TESTS();
}
