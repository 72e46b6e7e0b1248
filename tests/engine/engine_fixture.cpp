/*
 * Loads engines inside a form for the tests and reads their debug log back as comparable text. Log
 * bytes are decoded from CP932 to UTF-8, split into lines and cut down to the message, with the
 * file read afresh on each call. The fixture clears faults, report switches and the log on both
 * sides of a test.
 */
#include "tests/engine/engine_fixture.h"

#include <iconv.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "engine/debug_report.h"
#include "platform/dsound/faults/fault_injection.h"
#include "platform/dsound/output/output_selection.h"

namespace engine_test {
namespace {

std::string CodePage932ToUtf8(const std::string& bytes) {
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP932 converter");
  // One input byte yields at most three UTF-8 bytes, as half-width katakana does; the spare four
  // keep the buffer non-empty for an empty log.
  std::string out(bytes.size() * 3 + 4, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* dest = out.data();
  size_t outLeft = out.size();
  const size_t result = iconv(cd, &in, &inLeft, &dest, &outLeft);
  iconv_close(cd);
  if (result == static_cast<size_t>(-1)) throw std::runtime_error("log is not CP932");
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace

LoadedEngine LoadEngine(const EngineSettings& settings) {
  LoadedEngine engine;
  engine.form = std::make_unique<TestForm>();
  engine.zelk = new TZELK(engine.form.get());  // owned by the form
  engine.zelk->BeginLoading();
  engine.zelk->SetDebugOption(settings.debugOption);
  engine.zelk->SetUse3D(settings.use3D);
  engine.zelk->SetChannelCount(settings.channelCount);
  engine.zelk->SetStickyFocus(settings.stickyFocus);
  engine.zelk->EndLoading();
  // Moving the form's pointer leaves the form itself in place, so zelk stays valid in the returned
  // value.
  return engine;
}

void SetSwitches(TZELKDebugOption option) {
  zelk::ApplyReportSwitches(option);
}

std::string LogPath() {
  return zelk::DebugLogPath();
}

void ClearLog() {
  std::filesystem::remove_all(LogPath());
  if (DebugLineCount() > 0) std::ofstream(LogPath(), std::ios::binary | std::ios::trunc);
}

bool LogHoldsNothing() {
  return ReadLogBytes().empty();
}

std::string ReadLogBytes() {
  std::ifstream in(LogPath(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> ReadLogLines() {
  const std::string text = CodePage932ToUtf8(ReadLogBytes());
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  // Text after the last CR LF is kept but marked, so an unfinished line fails a comparison instead
  // of passing as a whole one.
  if (start != text.size()) lines.push_back(text.substr(start) + "<no CR LF>");
  return lines;
}

std::string LastLogLine() {
  const std::vector<std::string> lines = ReadLogLines();
  return lines.empty() ? std::string() : lines.back();
}

std::string LineText(const std::string& line) {
  const size_t dots = line.find(" ... ");
  // In "debug#00012 ... text" the separator is found at 11 and the message starts at 16; a line
  // without it gives an empty string.
  return dots == std::string::npos ? std::string() : line.substr(dots + 5);
}

std::vector<uint8_t> RampBytes(uint32_t frames, int16_t base) {
  std::vector<uint8_t> bytes;
  bytes.reserve(frames * 4);
  for (uint32_t i = 0; i < frames; ++i) {
    // The remainder keeps the sample and its negation within 16 bits: base 3000 reaches 29999 at
    // frame 26999 and 0 at frame 27000.
    const auto sample = static_cast<int16_t>((base + static_cast<int32_t>(i)) % 30000);
    for (int16_t s : {sample, static_cast<int16_t>(-sample)}) {
      const auto u = static_cast<uint16_t>(s);
      bytes.push_back(static_cast<uint8_t>(u & 0xFF));
      bytes.push_back(static_cast<uint8_t>(u >> 8));
    }
  }
  return bytes;
}

void EngineTest::SetUp() {
  dsound::SelectOutput(dsound::OutputKind::Virtual);
  dsound::faults::Reset();
  SetSwitches({});
  ClearLog();
}

void EngineTest::TearDown() {
  dsound::faults::Reset();
  SetSwitches({});
  ClearLog();
}

}  // namespace engine_test
