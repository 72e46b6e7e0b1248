// Renders a tone source circling the listener through the engine, with 3D
// sound on, into a stereo WAV to listen to: spatial_tour [file.wav [seconds]].
// The source goes round once every four seconds on a circle of ten units
// whose centre lies four units ahead of the listener, starting straight ahead
// and turning to the right, so it passes the right ear, then behind (nearest,
// so loudest), then the left ear. Off the centre its distance changes all the
// time, so its level and, with the Doppler shift, its pitch rise and fall.
// What is heard is what the mixer makes of the 3D parameters; the program
// prints the level of each side every half second, so that the circle can
// also be read.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "engine/zelk.h"
#include "platform/dsound/output/output_selection.h"
#include "platform/rtl/component.h"
#include "platform/rtl/window_handle.h"
#include "platform/rtl/windowless_owner.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBlock = 441;  // 10 ms between parameter changes
constexpr double kRadius = 10.0;
constexpr double kCentreAhead = 4.0;
constexpr double kTurnSeconds = 4.0;

using Owner = rtl::TWindowlessOwner;

// One second of a 220 Hz tone with a few harmonics, which places better than
// a pure sine, as 16-bit mono; a whole number of periods, so it loops cleanly.
std::vector<int16_t> Tone() {
  std::vector<int16_t> samples(kRate);
  for (uint32_t i = 0; i < kRate; ++i) {
    const double t = 2.0 * std::numbers::pi * 220.0 * i / kRate;
    const double v = 0.5 * std::sin(t) + 0.25 * std::sin(2 * t) + 0.12 * std::sin(3 * t) +
                     0.06 * std::sin(5 * t);
    samples[i] = static_cast<int16_t>(std::lrint(v * 32767.0));
  }
  return samples;
}

DS3DBUFFER PlaceAt(DS3DBUFFER p, double seconds) {
  const double omega = 2.0 * std::numbers::pi / kTurnSeconds;
  const double angle = omega * seconds;
  p.vPosition = {static_cast<float>(kRadius * std::sin(angle)), 0.0f,
                 static_cast<float>(kCentreAhead + kRadius * std::cos(angle))};
  p.vVelocity = {static_cast<float>(kRadius * omega * std::cos(angle)), 0.0f,
                 static_cast<float>(-kRadius * omega * std::sin(angle))};
  return p;
}

void PutLittleEndian(std::FILE* file, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) std::fputc(static_cast<int>((value >> (8 * i)) & 0xFF), file);
}

bool WriteWav(const std::string& path, const std::vector<uint8_t>& frames) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const auto data = static_cast<uint32_t>(frames.size());
  std::fputs("RIFF", file);
  PutLittleEndian(file, 36 + data, 4);
  std::fputs("WAVEfmt ", file);
  PutLittleEndian(file, 16, 4);
  PutLittleEndian(file, 1, 2);  // PCM
  PutLittleEndian(file, 2, 2);
  PutLittleEndian(file, kRate, 4);
  PutLittleEndian(file, kRate * 4, 4);
  PutLittleEndian(file, 4, 2);
  PutLittleEndian(file, 16, 2);
  std::fputs("data", file);
  PutLittleEndian(file, data, 4);
  const bool written = std::fwrite(frames.data(), 1, frames.size(), file) == frames.size();
  return std::fclose(file) == 0 && written;
}

// Left and right levels in dB of full scale for each half second.
void PrintLevels(const std::vector<uint8_t>& frames) {
  const size_t window = kRate / 2;
  std::printf("  time   left  right  (dB of full scale)\n");
  for (size_t start = 0; (start + window) * 4 <= frames.size(); start += window) {
    double sums[2] = {0.0, 0.0};
    for (size_t i = start; i < start + window; ++i) {
      for (int side = 0; side < 2; ++side) {
        const size_t at = i * 4 + static_cast<size_t>(side) * 2;
        const auto sample = static_cast<int16_t>(frames[at] | frames[at + 1] << 8);
        sums[side] += static_cast<double>(sample) * sample;
      }
    }
    const auto level = [&](int side) {
      return 20.0 *
             std::log10(std::sqrt(sums[side] / static_cast<double>(window)) / 32768.0 + 1e-12);
    };
    std::printf("%6.1f %6.1f %6.1f\n", static_cast<double>(start) / kRate, level(0), level(1));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "spatial_tour.wav";
  const double seconds = argc > 2 ? std::atof(argv[2]) : 8.0;
  if (!(seconds > 0.0 && seconds <= 600.0)) {
    std::fprintf(stderr, "seconds must be above 0 and at most 600\n");
    return 2;
  }
  try {
    dsound::SelectOutput(dsound::OutputKind::Virtual);
    Owner owner;
    auto* zelk = new TZELK(&owner);  // owned by `owner`
    zelk->BeginLoading();
    zelk->SetDebugOption({dsoExceptOnError});
    zelk->SetUse3D(true);
    zelk->EndLoading();
    zelk->SetPrimaryFormat(kRate, 16, true);

    const std::vector<int16_t> tone = Tone();
    TZELKWave3D wave(zelk, kRate, 16, false, kRate * 2);
    wave.WriteBlock(0, tone.data(), kRate * 2);
    TZELKChannel* channel = zelk->GetChannel(0);
    DS3DBUFFER params = wave.Params3D()->GetParams();
    params.flMinDistance = 2.0f;
    wave.Params3D()->SetParams(PlaceAt(params, 0.0));
    channel->setWaveData(&wave);
    channel->Play();

    dsound::VirtualOutput* output = dsound::ActiveVirtualOutput();
    const auto blocks = static_cast<uint32_t>(seconds * kRate / kBlock);
    std::vector<uint8_t> rendered;
    rendered.reserve(static_cast<size_t>(blocks) * kBlock * 4);
    for (uint32_t b = 0; b < blocks; ++b) {
      channel->Params3D()->SetParams(PlaceAt(params, static_cast<double>(b) * kBlock / kRate));
      const std::vector<uint8_t> block = output->advance(kBlock);
      rendered.insert(rendered.end(), block.begin(), block.end());
    }
    channel->setWaveData(nullptr);
    if (!WriteWav(path, rendered)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s: %.1f s of a source circling the listener\n", path.c_str(), seconds);
    PrintLevels(rendered);
  } catch (const rtl::Exception& e) {
    std::fprintf(stderr, "%s\n", e.Message().c_str());
    return 1;
  }
  return 0;
}
