#include "player/output/removed_on_signal.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace {

// The handler reads the slots while the program may be arming or disarming
// one: a slot is armed by its folder, stored after its name.
struct Slot {
  std::atomic<bool> taken{false};
  std::atomic<int> folder{-1};
  char name[NAME_MAX + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

std::array<Slot, 4> gSlots;

// The signals with a fixed number whose default action ends the process;
// every real-time signal the C library leaves to programs does too.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                                  SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,
                                  SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                                  SIGPROF, SIGIO,   SIGPWR,    SIGSYS};
// The ones a faulting instruction raises, which comes again when retried.
constexpr int kFaultSignals[] = {SIGILL, SIGTRAP, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

std::array<struct sigaction, NSIG> gPrevious;
std::once_flag gInstalled;

bool IsFault(int signal) {
  for (int fault : kFaultSignals) {
    if (fault == signal) return true;
  }
  return false;
}

void RemoveArmedNames() {
  for (Slot& slot : gSlots) {
    const int folder = slot.folder.load(std::memory_order_acquire);
    if (folder >= 0) unlinkat(folder, slot.name, 0);
  }
}

// Only async-signal-safe calls from here on.
void OnEndingSignal(int signal, siginfo_t* info, void*) {
  const int savedErrno = errno;
  RemoveArmedNames();
  sigaction(signal, &gPrevious[static_cast<size_t>(signal)], nullptr);
  // A fault the processor raised comes again, to the previous action, when
  // the handler returns to the instruction; a signal that was sent, or one
  // the kernel raised for another reason, is raised again, unblocked so that
  // it arrives at once.
  if (!(IsFault(signal) && info->si_code > 0)) {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
  }
  errno = savedErrno;
}

void InstallHandler(int signal) {
  struct sigaction& previous = gPrevious[static_cast<size_t>(signal)];
  if (sigaction(signal, nullptr, &previous) != 0) return;
  // A handler of the program's own may let the process go on, so its
  // files must stay; one for a fault (a sanitizer's) reports it and ends.
  if (previous.sa_handler != SIG_DFL && !IsFault(signal)) return;
  struct sigaction action {};
  action.sa_sigaction = OnEndingSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

void InstallHandlers() {
  for (int signal : kEndingSignals) InstallHandler(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) InstallHandler(signal);
}

}  // namespace

RemovedOnSignal::RemovedOnSignal(int folder, const std::string& name) : FSlot(-1) {
  if (name.size() > NAME_MAX) throw std::length_error("a file name longer than NAME_MAX");
  std::call_once(gInstalled, InstallHandlers);
  for (size_t i = 0; i < gSlots.size(); ++i) {
    bool free = false;
    if (!gSlots[i].taken.compare_exchange_strong(free, true)) continue;
    std::memcpy(gSlots[i].name, name.c_str(), name.size() + 1);
    gSlots[i].folder.store(folder, std::memory_order_release);
    FSlot = static_cast<int>(i);
    return;
  }
  throw std::length_error("too many files to remove on a signal at once");
}

RemovedOnSignal::~RemovedOnSignal() {
  Slot& slot = gSlots[static_cast<size_t>(FSlot)];
  slot.folder.store(-1, std::memory_order_release);
  slot.taken.store(false, std::memory_order_release);
}
