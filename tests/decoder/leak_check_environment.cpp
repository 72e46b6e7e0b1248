// In the AddressSanitizer build, the leak check runs when the tests are done,
// while the decoder libraries are still loaded. At exit the unit's end step
// has unloaded them, and a leak inside one of them would show an unknown
// module that no suppression can name.

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

namespace {

class LeakCheckWhileLoaded : public ::testing::Environment {
 public:
  void TearDown() override { __lsan_do_leak_check(); }
};

const ::testing::Environment* const leakCheck =
    ::testing::AddGlobalTestEnvironment(new LeakCheckWhileLoaded);

}  // namespace
#endif
