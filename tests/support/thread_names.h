#pragma once
// The names of this process's threads as the system lists them (what top -H
// and a debugger show), and waits for one to appear or for all of one name to
// be gone.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

inline std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

// How many threads run under `name` once at least one does, or 0 when none
// has within the time-out: a thread names itself as it starts.
inline long CountThreadsOnceNamed(const std::string& name,
                                  std::chrono::seconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::vector<std::string> names = ThreadNames();
    const long count = std::count(names.begin(), names.end(), name);
    if (count > 0 || std::chrono::steady_clock::now() >= deadline) return count;
    std::this_thread::yield();
  }
}

// Whether, within the time-out, no thread runs under `name`. A thread that
// was joined is still listed for a moment: the join returns as soon as the
// thread has let go of its memory, and the system lists it until it has
// finished exiting, which under load takes milliseconds.
inline bool NoThreadNamedWithin(const std::string& name,
                                std::chrono::seconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::vector<std::string> names = ThreadNames();
    if (std::count(names.begin(), names.end(), name) == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
}

}  // namespace test_support
