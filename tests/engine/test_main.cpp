/*
 * Prepares the test program, then returns the test run's result as exit code.
 */
#include "tests/support/test_program.h"

int main(int argc, char** argv) {
  test_support::InitTestProgram(&argc, argv);
  test_support::FailOnUnexpectedHalt();
  return RUN_ALL_TESTS();
}
