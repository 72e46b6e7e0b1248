#include "player/loops/loop_tag_edit.h"

#include <memory>

#include "decoder/OggVorbisUnit.h"
#include "platform/rtl/stream.h"
#include "player/loops/comment_header_rewrite.h"
#include "player/loops/loop_tag_error.h"

namespace {

namespace ov = OggVorbisUnit;

void CheckLoop(const TLoopTag& loop, int64_t streamSamples) {
  if (loop.start < 0 || loop.length <= 0 || loop.start >= streamSamples ||
      loop.length > streamSamples - loop.start) {
    throw ELoopTagError("the loop LOOPSTART=" + std::to_string(loop.start) +
                        " LOOPLENGTH=" + std::to_string(loop.length) + " lies outside the " +
                        std::to_string(streamSamples) + " samples of the stream");
  }
}

// A decoder opened over a copy of the bytes, closed again when it goes.
class TOpenedStream {
 public:
  explicit TOpenedStream(std::span<const uint8_t> ogg) {
    if (ov::ov_open_callbacks == nullptr)
      throw ELoopTagError("the decoder libraries are not loaded");
    auto stream = std::make_unique<rtl::TMemoryStream>();
    stream->Assign(ogg.data(), static_cast<int64_t>(ogg.size()));
    FSource = stream.get();
    if (ov::ov_open_callbacks(&FSource, &FFile, nullptr, 0, ov::OggVorbisCallbacks) != 0) {
      throw ELoopTagError("not an Ogg Vorbis stream the decoder can open");
    }
    // The decoder owns the stream from here on and deletes it at ov_clear.
    stream.release();
  }
  ~TOpenedStream() { ov::ov_clear(&FFile); }
  TOpenedStream(const TOpenedStream&) = delete;
  TOpenedStream& operator=(const TOpenedStream&) = delete;

  int Links() { return static_cast<int>(ov::ov_streams(&FFile)); }
  int64_t Samples(int link) { return ov::ov_pcm_total(&FFile, link); }

 private:
  rtl::TStream* FSource = nullptr;
  OggVorbis_File FFile{};
};

}  // namespace

std::vector<uint8_t> RewriteLoopTags(std::span<const uint8_t> ogg,
                                     const std::optional<TLoopTag>& loop, int64_t streamSamples) {
  if (loop) CheckLoop(*loop, streamSamples);
  TRewrittenStream rewritten = RewriteCommentHeader(ogg, [&](std::span<const uint8_t> packet) {
    return CommentPacketBytes(WithLoopComments(ParseCommentPacket(packet), loop));
  });
  if (loop && rewritten.laterStreams) {
    throw ELoopTagError(
        "a chained file: its loop tags are only read from its first link and are "
        "not written");
  }
  return std::move(rewritten.bytes);
}

int64_t FirstLinkSamples(std::span<const uint8_t> ogg) {
  return TOpenedStream(ogg).Samples(0);
}

std::vector<uint8_t> RetaggedFile(const std::string& path, const std::optional<TLoopTag>& loop) {
  rtl::TMemoryStream file;
  file.LoadFromFile(path);
  const std::span<const uint8_t> original(file.Memory(), static_cast<size_t>(file.Size()));
  TOpenedStream before(original);
  std::vector<uint8_t> retagged = RewriteLoopTags(original, loop, before.Samples(0));
  TOpenedStream after(retagged);
  bool same = after.Links() == before.Links();
  for (int link = 0; same && link < before.Links(); ++link) {
    same = after.Samples(link) == before.Samples(link);
  }
  if (!same)
    throw ELoopTagError("the retagged stream would not play as before; " + path + " is kept");
  return retagged;
}
