#include "player/feeder/stream_feeder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "decoder/checked_open.h"
#include "platform/dsound/dsound.h"

namespace {

// A stream that reports nothing but holes is given up on within a pass.
constexpr int kMaxHolesInARow = 64;

}  // namespace

StreamFeeder::StreamFeeder(FeederDisplaySink& display) : FDisplay(display) {}

StreamFeeder::~StreamFeeder() {
  Close();
}

StreamFeeder::OpenResult StreamFeeder::Open(std::unique_ptr<rtl::TMemoryStream> stream) {
  Close();
  // A notification thread of a buffer attached before may still run a pass.
  std::lock_guard lock(FLock);
  // The library dies decoding some setup headers it accepts at open, and its
  // open itself can overflow a stack or rescan a long tail for minutes; see
  // checked_open.h for how the open avoids each.
  const int64_t fileBytes = stream->Size();
  switch (OggVorbisUnit::openChecked(std::move(stream), FStream, FVorbisFile)) {
    case OggVorbisUnit::CheckedOpen::Opened:
      break;
    case OggVorbisUnit::CheckedOpen::NotOggVorbis:
      return OpenResult::NotOggVorbis;
    case OggVorbisUnit::CheckedOpen::UnsurvivableSetup:
      return OpenResult::UnsurvivableSetup;
    case OggVorbisUnit::CheckedOpen::TooManyLinks:
      return OpenResult::TooManyLinks;
  }
  FOpen = true;
  FFileBytes = fileBytes;
  FDecoderBroken = false;
  if (!ReadStreamFormat()) {
    Close();
    return OpenResult::RateOutOfRange;
  }
  ReadLoopTags();
  FLock.setClosing(false);
  return OpenResult::Opened;
}

bool StreamFeeder::ReadStreamFormat() {
  const vorbis_info& first = FVorbisFile.vi[0];
  FStreamRate = first.rate;
  // Checked before any buffer is made: the platform refuses a buffer at
  // another rate, and the engine's report of that would end the program for
  // what is only a file the player cannot play.
  if (FStreamRate < static_cast<long>(DSBFREQUENCY_MIN) ||
      FStreamRate > static_cast<long>(DSBFREQUENCY_MAX)) {
    return false;
  }
  FBufferChannels = first.channels > 1 ? 2 : 1;
  int widest = 1;
  bool fits = true;
  for (int link = 0; link < FVorbisFile.links; ++link) {
    widest = std::max(widest, LinkChannels(link));
    fits = fits && LinkChannels(link) == FBufferChannels;
  }
  FAdapter = fits ? nullptr : std::make_unique<PcmChannelAdapter>(FBufferChannels, widest);
  bool oneRate = true;
  for (int link = 0; link < FVorbisFile.links; ++link) {
    oneRate = oneRate && LinkRate(link) == FStreamRate;
  }
  FResampler = oneRate ? nullptr : std::make_unique<LinkResampler>(FBufferChannels, FStreamRate);
  return true;
}

long StreamFeeder::LinkRate(int link) const {
  const int index = link >= 0 && link < FVorbisFile.links ? link : 0;
  return FVorbisFile.vi[index].rate;
}

void StreamFeeder::ReadLoopTags() {
  const int64_t samples = OggVorbisUnit::ov_pcm_total(&FVorbisFile, -1);
  FTaggedLoop = samples > 0 ? LoopFromComments(OggVorbisUnit::ov_comment(&FVorbisFile, 0), samples)
                            : std::nullopt;
  std::lock_guard lock(FLoopStartLock);
  // A sample of another stream means nothing in this one.
  FLoopStartSample.reset();
}

void StreamFeeder::SetTaggedLoop(const SampleLoop& loop) {
  // A pass reads the loop's end as it decodes.
  std::lock_guard lock(FLock);
  FTaggedLoop = loop;
}

void StreamFeeder::SetLoopStart(double seconds) {
  std::lock_guard lock(FLoopStartLock);
  FLoopStartSeconds = seconds;
  FLoopStartSample.reset();
}

void StreamFeeder::SetLoopStartSample(int64_t sample) {
  std::lock_guard lock(FLoopStartLock);
  FLoopStartSeconds = FStreamRate > 0 ? static_cast<double>(sample) / FStreamRate : 0.0;
  FLoopStartSample = sample;
}

int StreamFeeder::LinkChannels(int link) const {
  const int index = link >= 0 && link < FVorbisFile.links ? link : 0;
  return FVorbisFile.vi[index].channels;
}

int64_t StreamFeeder::StreamBytes() const {
  return FOpen ? FFileBytes : 0;
}

void StreamFeeder::Attach(TZELKGenWave* wave) {
  if (wave != nullptr && wave->BufferSize() > kBufferBytes) {
    throw std::invalid_argument("the wave buffer is larger than the feeder's staging buffer");
  }
  std::lock_guard lock(FLock);
  FWave = wave;
}

void StreamFeeder::SilenceBuffer() {
  std::lock_guard lock(FLock);
  if (FWave == nullptr) return;
  FDecodeBuffer->fill(0);
  FWave->WriteBlock(0, FDecodeBuffer->data(), FWave->BufferSize());
}

void StreamFeeder::Close() {
  if (!FOpen) return;
  FLock.setClosing(true);
  std::lock_guard lock(FLock);
  OggVorbisUnit::ov_clear(&FVorbisFile);
  FStream = nullptr;
  FOpen = false;
  FAdapter.reset();
  FResampler.reset();
  FTaggedLoop.reset();
  FWave = nullptr;
}

// ---------------------------------------------------------------------------
// Passes

void StreamFeeder::Refill(uint32_t offset, uint32_t size) {
  if (size > kBufferBytes) throw std::out_of_range("a refill larger than the staging buffer");
  if (!FLock.lockUnlessClosing()) return;
  std::lock_guard lock(FLock, std::adopt_lock);
  if (size == 0 || !FOpen || FWave == nullptr) return;
  FPassWentRound = false;
  FillStaging(size);
  // The last position of the pass is the only one the display would show.
  PostDisplay();
  FWave->WriteBlock(offset, FDecodeBuffer->data(), size);
}

void StreamFeeder::FillStaging(uint32_t size) {
  // Where this pass last sent the decoder at an end of the stream.
  enum class Rewound { No, ToLoopStart, ToStart } rewound = Rewound::No;
  Target rewoundFor;      // the target chosen at that end
  Repetition repetition;  // length 0 until one has been decoded
  uint32_t at = 0;
  if (FDecoderBroken) {
    Silence(0, size);
    return;
  }
  while (at < size) {
    const uint32_t start = at;
    const Outcome outcome = DecodeUntilEnd(at, size);
    if (outcome == Outcome::Filled) return;
    if (outcome == Outcome::Failed) {
      Silence(at, size);
      return;
    }
    const uint32_t got = at - start;
    if (got == 0 && rewound == Rewound::ToStart) {
      // Not even the start gives sound: a stream without audio.
      Silence(at, size);
      return;
    }
    if (got == 0 && rewound == Rewound::ToLoopStart) {
      // The decoder refused the loop start (before 0, at or past the end),
      // so the stream goes on from its beginning instead.
      TimeSeek(0.0);
      rewound = Rewound::ToStart;
      continue;
    }
    if (rewound != Rewound::No && repetition.length == 0) {
      repetition = {rewoundFor, start, got};
    }
    if (repetition.length != 0) CopyRepetitions(repetition, at, size);
    rewoundFor = EndOfStreamTarget();
    SeekTo(rewoundFor);
    FPassWentRound = true;
    rewound = rewoundFor.AtStreamStart() ? Rewound::ToStart : Rewound::ToLoopStart;
  }
}

StreamFeeder::Outcome StreamFeeder::DecodeUntilEnd(uint32_t& at, uint32_t size) {
  int holes = 0;
  for (;;) {
    const long result = ReadPcm(at, size);
    if (!DecoderUsable(result)) return Outcome::Failed;
    if (result > 0) {
      at += static_cast<uint32_t>(result);
      holes = 0;
      if (at == size) return Outcome::Filled;
    } else if (result == 0) {
      return Outcome::EndOfStream;
    } else if (result != OV_HOLE || ++holes > kMaxHolesInARow) {
      return Outcome::Failed;
    }
  }
}

long StreamFeeder::ReadPcm(uint32_t at, uint32_t size) {
  uint8_t* destination = FDecodeBuffer->data() + at;
  if (FResampler) {
    const uint32_t frameBytes = static_cast<uint32_t>(FBufferChannels) * 2;
    const uint32_t room = (size - at) / frameBytes;
    if (room == 0) return OV_EINVAL;
    const long frames = FResampler->Read(*this, destination, room);
    return frames > 0 ? frames * static_cast<long>(frameBytes) : frames;
  }
  int link = 0;
  return ReadLinkPcm(destination, size - at, link);
}

long StreamFeeder::ReadLinkPcm(uint8_t* destination, uint32_t bytes, int& link) {
  int bitstream = 0;
  if (!FAdapter) {
    const long result =
        ReadDecoder(reinterpret_cast<char*>(destination), static_cast<int>(bytes), &bitstream);
    link = bitstream;
    return result;
  }
  const uint32_t frameBytes = static_cast<uint32_t>(FBufferChannels) * 2;
  const uint32_t room = bytes / frameBytes;
  if (room == 0) return OV_EINVAL;
  if (FAdapter->Empty()) {
    const long result = ReadDecoder(FAdapter->Scratch(), FAdapter->ScratchBytes(), &bitstream);
    if (result <= 0) return result;
    FAdapter->Filled(static_cast<int>(result), LinkChannels(bitstream));
    FAdapterLink = bitstream;
  }
  link = FAdapterLink;
  return static_cast<long>(FAdapter->Drain(destination, room) * frameBytes);
}

long StreamFeeder::ReadDecoder(char* destination, int bytes, int* bitstream) {
  const std::optional<int64_t> end = LoopEnd();
  if (!end) return OggVorbisUnit::ov_read(&FVorbisFile, destination, bytes, 0, 2, 1, bitstream);
  // A decoder at or past the loop end is at the end of the loop's stream.
  const int64_t before = OggVorbisUnit::ov_pcm_tell(&FVorbisFile);
  if (before >= *end) return 0;
  const long result = OggVorbisUnit::ov_read(&FVorbisFile, destination, bytes, 0, 2, 1, bitstream);
  if (result <= 0) return result;
  // What was decoded past the loop end is dropped; the next read finds the end.
  const long frameBytes = static_cast<long>(LinkChannels(*bitstream)) * 2;
  const int64_t frames = result / frameBytes;
  return static_cast<long>(std::min(frames, *end - before) * frameBytes);
}

std::optional<int64_t> StreamFeeder::LoopEnd() const {
  if (!FLoopPlay.load() || !FTaggedLoop) return std::nullopt;
  return FTaggedLoop->end;
}

StreamFeeder::Target StreamFeeder::EndOfStreamTarget() const {
  if (!FLoopPlay.load()) return {};
  std::lock_guard lock(FLoopStartLock);
  return {FLoopStartSeconds, FLoopStartSample, LoopEnd()};
}

void StreamFeeder::CopyRepetitions(const Repetition& repetition, uint32_t& at, uint32_t size) {
  // The last repetition of the pass is decoded for real, so that the decoder
  // ends the pass exactly where decoding every repetition would leave it.
  while (size - at > repetition.length && EndOfStreamTarget() == repetition.target) {
    std::memcpy(FDecodeBuffer->data() + at, FDecodeBuffer->data() + repetition.start,
                repetition.length);
    at += repetition.length;
  }
}

void StreamFeeder::Silence(uint32_t from, uint32_t to) {
  std::fill(FDecodeBuffer->begin() + from, FDecodeBuffer->begin() + to, uint8_t{0});
}

double StreamFeeder::DecoderSeconds(OggVorbis_File& vf) {
  // The decoder's time is asked for only at a position it can tell: before
  // the start of its stream it would read outside its own tables.
  return OggVorbisUnit::ov_pcm_tell(&vf) >= 0 ? OggVorbisUnit::ov_time_tell(&vf) : 0.0;
}

void StreamFeeder::PostDisplay() {
  FDisplay.ShowFeederPosition({DecoderSeconds(FVorbisFile),
                               static_cast<int32_t>(OggVorbisUnit::ov_raw_tell(&FVorbisFile)),
                               FPassWentRound});
}

// ---------------------------------------------------------------------------
// Commands

void StreamFeeder::Stop(TZELKChannel& channel) {
  std::lock_guard lock(FLock);
  channel.Stop();
  if (FOpen) TimeSeek(0.0);
  if (FWave != nullptr) {
    FDecodeBuffer->fill(0);
    FWave->WriteBlock(0, FDecodeBuffer->data(), FWave->BufferSize());
  }
  channel.SetCurrentPosition(0);
}

void StreamFeeder::RawSeek(int64_t position) {
  std::lock_guard lock(FLock);
  if (!FOpen || FDecoderBroken) return;
  DecoderUsable(OggVorbisUnit::ov_raw_seek(&FVorbisFile, position));
  ForgetPending();
}

void StreamFeeder::PcmSeek(int64_t sample) {
  std::lock_guard lock(FLock);
  if (!FOpen) return;
  SeekTo(Target{.sample = sample, .end = std::nullopt});
}

void StreamFeeder::SeekTo(const Target& target) {
  if (!target.sample) {
    TimeSeek(target.seconds);
    return;
  }
  if (FDecoderBroken) return;
  DecoderUsable(OggVorbisUnit::ov_pcm_seek(&FVorbisFile, *target.sample));
  ForgetPending();
}

void StreamFeeder::TimeSeek(double seconds) {
  if (FDecoderBroken) return;
  DecoderUsable(OggVorbisUnit::ov_time_seek(&FVorbisFile, seconds));
  ForgetPending();
}

void StreamFeeder::ForgetPending() {
  if (FAdapter) FAdapter->Reset();
  if (FResampler) FResampler->Reset();
}

bool StreamFeeder::DecoderUsable(long result) {
  if (result == OV_EBADLINK) FDecoderBroken = true;
  return !FDecoderBroken;
}
