#include "player/render/render.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <numbers>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "decoder/OggVorbisUnit.h"
#include "decoder/checked_open.h"
#include "decoder/decoded_length.h"
#include "engine/zelk.h"
#include "platform/dsound/output/output_selection.h"
#include "platform/rtl/checked.h"
#include "platform/rtl/component.h"
#include "platform/rtl/stream.h"
#include "platform/rtl/window_handle.h"
#include "platform/rtl/windowless_owner.h"
#include "player/feeder/stream_feeder.h"
#include "player/output/command_input.h"
#include "player/output/progress_line.h"
#include "player/render/wav_file.h"

namespace {

// Far more frames than the mixer reads ahead of its cursor, and fewer than a half.
constexpr uint32_t kAheadFrames = 1024;

// The engine's owner: it offers the window handle the device's cooperative
// level is set on, which the virtual output never uses.
using RenderHost = rtl::TWindowlessOwner;

class NoDisplay : public FeederDisplaySink {
 public:
  void ShowFeederPosition(const FeederDisplay&) override {}
};

std::string OpenRefusal(StreamFeeder::OpenResult result) {
  switch (result) {
    case StreamFeeder::OpenResult::Opened:
      break;
    case StreamFeeder::OpenResult::NotOggVorbis:
      return "it is not an Ogg Vorbis stream";
    case StreamFeeder::OpenResult::RateOutOfRange:
      return "its sample rate is outside what the mixer plays";
    case StreamFeeder::OpenResult::UnsurvivableSetup:
      return "its setup header is one the decoder library cannot decode safely";
    case StreamFeeder::OpenResult::TooManyLinks:
      return OggVorbisUnit::TooManyLinksText();
  }
  throw std::logic_error("no refusal");
}

double Hours(int64_t frames, uint32_t rate) {
  return static_cast<double>(frames) / rate / 3600.0;
}

// What a WAV file holds at this rate and channels, for messages.
std::string WavLimit(uint32_t rate, uint16_t channels) {
  char text[96];
  std::snprintf(text, sizeof text, "a WAV file holds at most %.1f hours at %u Hz with %u channel%s",
                Hours(static_cast<int64_t>(WavFileWriter::MaxFrames(channels)), rate), rate,
                unsigned{channels}, channels == 1 ? "" : "s");
  return text;
}

std::string StreamTooLong(int64_t frames, uint32_t rate, uint16_t channels) {
  char text[128];
  std::snprintf(text, sizeof text,
                "the stream claims %lld frames (%.3g hours), so its length is damaged or ",
                static_cast<long long>(frames), Hours(frames, rate));
  return text + std::string("too long: ") + WavLimit(rate, channels);
}

int16_t Faded(int16_t sample, double gain) {
  return static_cast<int16_t>(std::clamp(std::lround(sample * gain), -32768L, 32767L));
}

// The frames the buffer receives for the decoder's samples [from, to): a
// link at another rate than link 0 is resampled, and each of its stretches
// rounded, as the feeder does. Raises rtl::EIntOverflow for lengths beyond
// what 64 bits count, which only a damaged stream claims.
int64_t BufferFrames(OggVorbis_File& vf, int64_t from, int64_t to) {
  const long rate = vf.vi[0].rate;
  int64_t frames = 0;
  int64_t linkStart = 0;
  for (int link = 0; link < vf.links; ++link) {
    const int64_t length = OggVorbisUnit::ov_pcm_total(&vf, link);
    const long linkRate = vf.vi[link].rate;
    const int64_t linkEnd = rtl::CheckedAdd(linkStart, length);
    const int64_t piece = std::min(to, linkEnd) - std::max(from, linkStart);
    if (piece > 0) {
      frames = rtl::CheckedAdd(
          frames, linkRate == rate ? piece
                                   : rtl::CheckedAdd<int64_t>(rtl::CheckedMul<int64_t>(piece, rate),
                                                              linkRate / 2) /
                                         linkRate);
    }
    linkStart = linkEnd;
  }
  return frames;
}

// The samples the stream holds. The last page's granule position of a single
// link may claim more than its packets decode to; the decoder then ends early
// and loop play would go round inside what the claim calls one pass.
int64_t AudioSamples(OggVorbis_File& vf) {
  const int64_t claimed = OggVorbisUnit::ov_pcm_total(&vf, -1);
  if (OggVorbisUnit::ov_streams(&vf) != 1) return claimed;
  return OggVorbisUnit::decodedLengthOfFirstLink(OggVorbisUnit::openedBytes(vf), vf);
}

// The loop's first pass in the output, for players of the WAV that loop it:
// it ends where the intro does.
std::optional<WavLoop> FirstLoopPass(const RenderPlan& plan) {
  if (plan.loopFrames <= 0) return std::nullopt;
  return WavLoop{static_cast<uint64_t>(plan.introFrames - plan.loopFrames),
                 static_cast<uint64_t>(plan.introFrames)};
}

// Everything one render needs, made in the order it must go in reverse.
class Renderer {
 public:
  explicit Renderer(const RenderRequest& request) {
    TCommandInput input = ReadCommandInput(request.input, "render");
    const StreamFeeder::OpenResult opened = FFeeder.Open(std::move(input.stream));
    if (opened != StreamFeeder::OpenResult::Opened) {
      throw std::runtime_error("cannot render " + request.input + ": " + OpenRefusal(opened));
    }
    const int64_t samples =
        FFeeder.WithDecoder([](OggVorbis_File& vf) { return AudioSamples(vf); });
    if (samples <= 0) throw std::runtime_error(request.input + " holds no audio");
    const auto rate = static_cast<uint32_t>(FFeeder.Rate());
    const uint16_t channels = FFeeder.Stereo() ? 2 : 1;
    const SampleLoop loop = FFeeder.TaggedLoop().value_or(SampleLoop{0, samples});
    try {
      const auto [intro, loopFrames] = FFeeder.WithDecoder([&](OggVorbis_File& vf) {
        return std::pair(BufferFrames(vf, 0, loop.end), BufferFrames(vf, loop.start, loop.end));
      });
      FPlan = PlanRender(rate, channels, intro, loopFrames, request.loops, request.fadeSeconds);
    } catch (const rtl::EIntOverflow&) {
      throw std::runtime_error("cannot render " + request.input + ": " +
                               StreamTooLong(samples, rate, channels));
    } catch (const RenderTooLong& error) {
      throw std::runtime_error("cannot render " + request.input + ": " + error.what());
    }
    FWriter = std::make_unique<WavFileWriter>(request.output, FPlan.rate, FPlan.channels,
                                              static_cast<uint64_t>(FPlan.totalFrames),
                                              FirstLoopPass(FPlan), input.identity);
    StartEngine();
    FFeeder.SetLoopPlay(true);
    if (FFeeder.TaggedLoop()) {
      FFeeder.SetLoopStartSample(loop.start);
    } else {
      FFeeder.SetLoopStart(0.0);
    }
  }
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  ~Renderer() {
    if (FZelk != nullptr) FZelk->GetChannel(0)->Stop();
    FWave.reset();
    FFeeder.Close();
  }

  void Run(const std::function<void(double)>& progress) {
    dsound::VirtualOutput* output = dsound::ActiveVirtualOutput();
    const uint32_t blockAlign = FPlan.channels * 2u;
    const uint32_t halfFrames = StreamFeeder::kBufferBytes / 2 / blockAlign;
    // A play starts with the buffer's silence, which is not rendered.
    int64_t skip = StreamFeeder::kBufferBytes / blockAlign;
    int64_t written = 0;
    std::vector<int16_t> half(size_t{halfFrames} * FPlan.channels);
    int64_t refills = 0;
    FZelk->GetChannel(0)->Play();
    for (int64_t played = 0; written < FPlan.totalFrames; ++played) {
      // The mixer reads a little ahead of its cursor: the half that played
      // before this one must be refilled before the cursor nears its end.
      // Its notification came while the first part of this half was mixed;
      // the refill runs here, as a notification thread would only be woken
      // to run it while this one waited.
      output->advanceInto(halfFrames - kAheadFrames, half.data());
      refills += FWave->DispatchNotifications();
      if (refills < played)
        throw std::runtime_error("the stream feeder stopped refilling the buffer");
      output->advanceInto(kAheadFrames, half.data() + (halfFrames - kAheadFrames) * FPlan.channels);
      const int64_t skipped = std::min<int64_t>(skip, halfFrames);
      skip -= skipped;
      const int64_t frames = std::min<int64_t>(halfFrames - skipped, FPlan.totalFrames - written);
      std::span<int16_t> kept(half.data() + skipped * FPlan.channels,
                              static_cast<size_t>(frames * FPlan.channels));
      FadeOut(kept, written);
      FWriter->Write(kept);
      written += frames;
      progress(static_cast<double>(written) / static_cast<double>(FPlan.totalFrames));
    }
    FWriter->Commit();
  }

 private:
  void StartEngine() {
    dsound::SelectOutput(dsound::OutputKind::Virtual);
    FZelk = new TZELK(&FHost);  // owned by the host
    FZelk->BeginLoading();
    FZelk->SetDebugOption({dsoExceptOnError});
    FZelk->EndLoading();
    if (!FZelk->Initialized() || dsound::ActiveVirtualOutput() == nullptr) {
      throw std::runtime_error("the mixer could not be started");
    }
    FZelk->SetPrimaryFormat(static_cast<int32_t>(FPlan.rate), 16, FPlan.channels == 2);
    FWave = std::make_unique<TZELKWaveData>(FZelk, FPlan.rate, 16, FPlan.channels == 2,
                                            StreamFeeder::kBufferBytes, TZELKNotifyCaller::Owner);
    FWave->OnNotify = [this](TZELKGenWave*, TZELKChannel*, uint32_t offset, uint32_t size) {
      FFeeder.Refill(offset, size);
    };
    FFeeder.Attach(FWave.get());
    FZelk->GetChannel(0)->setWaveData(FWave.get());
    FFeeder.SilenceBuffer();
  }

  // `first` is the output frame the samples begin at.
  void FadeOut(std::span<int16_t> samples, int64_t first) const {
    const int64_t fadeStart = FPlan.totalFrames - FPlan.fadeFrames;
    const int64_t frames = static_cast<int64_t>(samples.size()) / FPlan.channels;
    for (int64_t f = std::max<int64_t>(0, fadeStart - first); f < frames; ++f) {
      const double gain = FadeGain(first + f - fadeStart, FPlan.fadeFrames);
      for (int c = 0; c < FPlan.channels; ++c) {
        int16_t& sample = samples[static_cast<size_t>(f * FPlan.channels + c)];
        sample = Faded(sample, gain);
      }
    }
  }

  RenderPlan FPlan;
  RenderHost FHost;
  TZELK* FZelk = nullptr;  // owned by FHost
  NoDisplay FDisplay;
  StreamFeeder FFeeder{FDisplay};
  std::unique_ptr<WavFileWriter> FWriter;
  // Before the feeder goes: its refills write to it.
  std::unique_ptr<TZELKWaveData> FWave;
};

}  // namespace

RenderPlan PlanRender(uint32_t rate, uint16_t channels, int64_t introFrames, int64_t loopFrames,
                      int loops, double fadeSeconds) {
  RenderPlan plan{rate, channels, introFrames, loopFrames, 0, 0};
  const auto most = static_cast<int64_t>(WavFileWriter::MaxFrames(channels));
  if (introFrames > most) throw RenderTooLong(StreamTooLong(introFrames, rate, channels));
  try {
    plan.fadeFrames = rtl::RangeChecked<int64_t>(std::round(fadeSeconds * rate));
    plan.totalFrames = rtl::CheckedAdd(
        rtl::CheckedAdd(introFrames, rtl::CheckedMul<int64_t>(loops - 1, loopFrames)),
        plan.fadeFrames);
  } catch (const rtl::Exception&) {
    plan.totalFrames = -1;
  }
  if (plan.totalFrames < 0 || plan.totalFrames > most) {
    char text[160];
    std::snprintf(text, sizeof text, "--loops %d with --fade %g makes a render too long: ", loops,
                  fadeSeconds);
    throw RenderTooLong(text + WavLimit(rate, channels));
  }
  return plan;
}

double FadeGain(int64_t i, int64_t n) {
  return 0.5 *
         (1.0 + std::cos(std::numbers::pi * static_cast<double>(i + 1) / static_cast<double>(n)));
}

void RenderToWav(const RenderRequest& request, const std::function<void(double)>& progress) {
  Renderer renderer(request);
  renderer.Run(progress);
}

int RunRenderCommand(const RenderRequest& request, const std::string& program) {
  if (!OggVorbisUnit::LoadOggVorbisLibraries()) {
    std::fprintf(stderr, "%s: cannot load the Ogg Vorbis libraries\n", program.c_str());
    return 1;
  }
  ProgressLine progress(stderr, program, "rendering");
  try {
    RenderToWav(request, [&](double share) { progress.Show(share); });
  } catch (const std::exception& error) {
    progress.End();
    std::fprintf(stderr, "%s: %s\n", program.c_str(), error.what());
    return 1;
  }
  return 0;
}
