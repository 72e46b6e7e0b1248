// The fault sweep: a first run records every checked sound platform call
// that the engine's start-up, opening, playing, seeking and closing a file,
// and the engine's shutdown make; then each of those calls is made to fail in
// turn, under each setting of the engine's error switches:
// - halt on error: the program shuts down normally and exits with 0 (run in
//   a child process);
// - raise on error: the exception reaches the caller, and the program can
//   shut down and start again;
// - neither: the program goes on to the end and never uses an object that
//   was not made (the sanitizer builds catch that).

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "platform/dsound/faults/fault_injection.h"
#include "platform/rtl/halt.h"
#include "tests/player/feeder/feeder_session.h"
#include "tests/support/decoder_libraries.h"
#include "tests/support/ogg_fixture.h"

namespace {

using dsound::faults::Op;

constexpr HRESULT kFailure = DSERR_GENERIC;

const std::vector<uint8_t>& File() {
  static const std::vector<uint8_t> file = [] {
    test_support::ensureDecoderLibraries();
    return test_support::makeOgg({.channels = 2, .rate = 44100, .frames = 44100 * 3});
  }();
  return file;
}

std::unique_ptr<feeder_session::FeederSession> gSession;

// Start-up, a file opened, played, seeked, loop played, paused, stopped and
// closed, shutdown. A render that finds the feeder stopped (its buffer could
// not be written) ends the playing part early.
void Scenario(TZELKDebugOption options) {
  gSession = std::make_unique<feeder_session::FeederSession>(options);
  feeder_session::FeederSession& session = *gSession;
  if (session.Open(File()) == StreamFeeder::OpenResult::Opened) {
    session.SetVolume(-600);
    session.SetPan(2000);
    session.SetFrequencyPosition(12);
    session.Play();
    constexpr int kTimeoutMs = 1500;
    if (session.Render(44100, true, kTimeoutMs)) {
      session.RawSeek(session.RawLength() / 2);
      session.LoopPlay(0.5);
      session.Render(22050, true, kTimeoutMs);
    }
    session.Pause();
    session.Play();
    session.Stop();
    session.Close();
  }
  gSession.reset();
}

struct Fault {
  Op op;
  unsigned nth;
};

std::vector<Fault> RecordCheckedCalls() {
  File();
  dsound::faults::Reset();
  dsound::faults::ResetCallCounts();
  Scenario({dsoExceptOnError});
  std::vector<Fault> faults;
  for (unsigned op = 0; op < dsound::faults::kOpCount; ++op) {
    for (unsigned n = 1; n <= dsound::faults::CallsMade(static_cast<Op>(op)); ++n) {
      faults.push_back({static_cast<Op>(op), n});
    }
  }
  return faults;
}

const std::vector<Fault>& Faults() {
  static const std::vector<Fault> faults = RecordCheckedCalls();
  return faults;
}

std::string Describe(const Fault& fault) {
  return "call " + std::to_string(fault.nth) + " of op " +
         std::to_string(static_cast<unsigned>(fault.op));
}

TEST(FaultSweep, TheScenarioMakesCallsOfEveryKindTheSweepNeeds) {
  const std::vector<Fault>& faults = Faults();
  std::printf("fault sweep: %zu checked calls\n", faults.size());
  for (Op op :
       {Op::DirectSoundCreate, Op::SetCooperativeLevel, Op::CreateSoundBuffer, Op::QueryInterface,
        Op::SetNotificationPositions, Op::Lock, Op::Unlock, Op::Play, Op::Stop, Op::GetStatus,
        Op::SetCurrentPosition, Op::SetFrequency, Op::SetVolume, Op::SetPan}) {
    EXPECT_TRUE(
        std::any_of(faults.begin(), faults.end(), [op](const Fault& f) { return f.op == op; }))
        << "op " << static_cast<unsigned>(op);
  }
}

TEST(FaultSweep, UnderRaiseOnErrorEachFailureReachesTheCallerAndThePlayerStartsAgain) {
  int raised = 0;
  for (const Fault& fault : Faults()) {
    SCOPED_TRACE(Describe(fault));
    dsound::faults::Reset();
    dsound::faults::FailCall(fault.op, kFailure, fault.nth);
    try {
      Scenario({dsoExceptOnError});
    } catch (const EZELK&) {
      ++raised;
      gSession.reset();
    }
  }
  dsound::faults::Reset();
  // The failures left nothing behind that a clean run trips over.
  EXPECT_NO_THROW(Scenario({dsoExceptOnError}));
  std::printf("fault sweep, raise on error: %zu faults, %d raised to the caller\n", Faults().size(),
              raised);
  EXPECT_GT(raised, 0);
}

TEST(FaultSweep, WithoutSwitchesEachFailureIsPassedOverAndTheRunGoesOn) {
  for (const Fault& fault : Faults()) {
    SCOPED_TRACE(Describe(fault));
    dsound::faults::Reset();
    dsound::faults::FailCall(fault.op, kFailure, fault.nth);
    EXPECT_NO_THROW(Scenario({}));
    gSession.reset();
  }
  dsound::faults::Reset();
}

// The leak check of a child runs before its exit, while the decoder
// libraries are loaded, so that the suppressions can name their frames.
void CheckLeaksNow() {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
}

// The child's exit: 0 after the shutdown that Halt runs, or after the run
// ended without one.
int RunChild(const Fault& fault) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    rtl::SetShutdownHandler([] {
      gSession.reset();
      CheckLeaksNow();
    });
    dsound::faults::Reset();
    dsound::faults::FailCall(fault.op, kFailure, fault.nth);
    Scenario({dsoHaltOnError});
    CheckLeaksNow();
    std::exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST(FaultSweep, UnderHaltOnErrorEachFailureEndsTheProgramNormallyWithExitCode0) {
  const std::vector<Fault>& faults = Faults();
  for (const Fault& fault : faults) {
    SCOPED_TRACE(Describe(fault));
    const int status = RunChild(fault);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
  }
}

}  // namespace
