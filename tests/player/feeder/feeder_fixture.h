#pragma once
// The stream feeder without a window: an engine on the virtual output, the
// feeder over fixture bytes, a wave buffer of the player's kind on channel 0
// whose notifications refill through the feeder, and a display that records
// what each pass reports.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/zelk.h"
#include "platform/rtl/component.h"
#include "platform/rtl/window_handle.h"
#include "platform/rtl/windowless_owner.h"
#include "player/feeder/stream_feeder.h"
#include "tests/support/decoder_state.h"
#include "tests/support/entry_override.h"
#include "tests/support/first_difference.h"
#include "tests/support/ogg_fixture.h"

namespace feeder_test {

constexpr uint32_t kBuffer = StreamFeeder::kBufferBytes;
constexpr uint32_t kHalf = kBuffer / 2;

class RecordingDisplay : public FeederDisplaySink {
 public:
  void ShowFeederPosition(const FeederDisplay& display) override;
  // What was reported since the last call.
  std::vector<FeederDisplay> Take();

 private:
  std::mutex FLock;
  std::vector<FeederDisplay> FShown;
};

// Stands in for the player's form: it owns the engine and offers the window
// handle the cooperative level is set on.
using HostForm = rtl::TWindowlessOwner;

using test_support::OwnDecoder;

class FeederTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static std::vector<uint8_t> MakeOgg(const test_support::FixtureOptions& options);
  // Opens the bytes with the feeder; on success makes the buffer for the
  // stream's format, attaches it and silences it, as the player's open does.
  StreamFeeder::OpenResult Open(const std::vector<uint8_t>& ogg);
  // The first `size` staged bytes of the last pass.
  std::vector<uint8_t> Staged(uint32_t size) const;

  std::unique_ptr<HostForm> FForm;
  TZELK* FZelk = nullptr;  // owned by FForm
  RecordingDisplay FDisplay;
  StreamFeeder FFeeder{FDisplay};
  // Before the feeder goes: its notification thread calls the feeder.
  std::unique_ptr<TZELKWaveData> FWave;
};

using test_support::FirstDifference;

}  // namespace feeder_test
