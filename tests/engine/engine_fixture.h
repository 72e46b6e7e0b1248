#pragma once
// Engines on the virtual output, with the platform's fault injection reset
// and the debug log (in the test program's folder) removed around each test.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/zelk.h"
#include "platform/dsound/faults/fault_injection.h"
#include "platform/rtl/component.h"
#include "platform/rtl/window_handle.h"
#include "platform/rtl/windowless_owner.h"

namespace engine_test {

// Every engine test drives the sound API's fault seam.
using dsound::faults::FailCall;
using dsound::faults::Op;
using dsound::faults::OverrideRelease;
using dsound::faults::ReleaseOf;

// Stands in for the player's form: it owns its components and offers the
// window handle the cooperative level is set on.
using TestForm = rtl::TWindowlessOwner;

struct EngineSettings {
  TZELKDebugOption debugOption{};
  bool use3D = false;
  uint32_t channelCount = 8;
  bool stickyFocus = true;
};

// A form holding one TZELK, made as reading a stored form makes it: the
// constructor, the stored properties, then Loaded.
struct LoadedEngine {
  std::unique_ptr<TestForm> form;
  TZELK* zelk = nullptr;

  // Destroys the form and with it the engine.
  void Destroy() {
    form.reset();
    zelk = nullptr;
  }
};

LoadedEngine LoadEngine(const EngineSettings& settings = {});

// Applies the switches without an engine, as a component's SetDebugOption does.
void SetSwitches(TZELKDebugOption option);

// The debug log of this program and its lines.
std::string LogPath();
// Removes the log, or empties it once this run has written a line: from then
// on the engine only appends to the file it made.
void ClearLog();
// No file, or an empty one: no report has been logged since ClearLog.
bool LogHoldsNothing();
std::string ReadLogBytes();
// The log's lines as UTF-8 text, without their CR LF.
std::vector<std::string> ReadLogLines();
std::string LastLogLine();
// What a report's line says after "debug#NNNNN ... ".
std::string LineText(const std::string& line);

// Interleaved 16-bit stereo frames as bytes: frame i holds the samples
// (base + i, -(base + i)), so any shift or loss shows.
std::vector<uint8_t> RampBytes(uint32_t frames, int16_t base);

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace engine_test
