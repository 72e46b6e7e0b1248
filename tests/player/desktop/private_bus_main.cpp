// The main of the test programs that use a session bus: every run gets a bus
// of its own (dbus-run-session), so that nothing they start ever shows up on,
// or collides with, the bus of the desktop the tests run on.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <vector>

#if defined(__SANITIZE_THREAD__)
// Qt's bus thread and libdbus hand messages to the main thread through Qt's
// own locks, which an uninstrumented Qt hides from ThreadSanitizer, so the
// allocations and locks those libraries make look like races. Only their
// calls are ignored: every access of our own code is still checked.
extern "C" const char* __tsan_default_options() {
  return "ignore_noninstrumented_modules=1";
}
#endif

int main(int argc, char** argv) {
  if (!std::getenv("ZELK_TEST_PRIVATE_BUS")) {
    setenv("ZELK_TEST_PRIVATE_BUS", "1", 1);
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
      std::perror("/proc/self/exe");
      return 1;
    }
    std::vector<char*> command{const_cast<char*>("dbus-run-session"), const_cast<char*>("--"),
                               self};
    for (int i = 1; i < argc; ++i) command.push_back(argv[i]);
    command.push_back(nullptr);
    execvp(command[0], command.data());
    std::perror("dbus-run-session");
    return 1;
  }
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
