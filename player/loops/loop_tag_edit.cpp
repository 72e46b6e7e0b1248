/*
 * Makes a retagged copy of an Ogg file in memory. RetaggedFile reads the file, asks a decoder for
 * the first link's length and passes both to RewriteLoopTags, which checks the loop and swaps in a
 * new comment packet. A second decoder then opens the result, and the bytes are returned only when
 * links and samples agree with the original.
 */
#include "player/loops/loop_tag_edit.h"

#include <memory>

#include "decoder/OggVorbisUnit.h"
#include "platform/rtl/stream.h"
#include "player/loops/checked_decoder.h"
#include "player/loops/comment_header_rewrite.h"
#include "player/loops/loop_tag_error.h"
#include "player/output/command_input.h"

namespace {

namespace ov = OggVorbisUnit;

void CheckLoop(const TLoopTag& loop, int64_t streamSamples) {
  // The length is compared with what remains after start, so huge values cannot overflow a sum. In
  // a stream of 1000 samples, start 400 allows lengths from 1 to 600.
  if (loop.start < 0 || loop.length <= 0 || loop.start >= streamSamples ||
      loop.length > streamSamples - loop.start) {
    throw ELoopTagError("the loop LOOPSTART=" + std::to_string(loop.start) +
                        " LOOPLENGTH=" + std::to_string(loop.length) + " lies outside the " +
                        std::to_string(streamSamples) + " samples of the stream");
  }
}

// Links and samples as the decoder counts them.
class TOpenedStream {
 public:
  explicit TOpenedStream(std::span<const uint8_t> ogg) : FDecoder(ogg) {}
  int Links() { return static_cast<int>(ov::ov_streams(&FDecoder.File())); }
  int64_t Samples(int link) { return ov::ov_pcm_total(&FDecoder.File(), link); }

 private:
  Loops::CheckedDecoder FDecoder;
};

}  // namespace

std::vector<uint8_t> RewriteLoopTags(std::span<const uint8_t> ogg,
                                     const std::optional<TLoopTag>& loop, int64_t streamSamples) {
  if (loop) CheckLoop(*loop, streamSamples);
  TRewrittenStream rewritten = RewriteCommentHeader(ogg, [&](std::span<const uint8_t> packet) {
    return CommentPacketBytes(WithLoopComments(ParseCommentPacket(packet), loop));
  });
  // Whether more links follow is known only from the rewrite, so the refusal comes after it;
  // clearing skips it.
  if (loop && rewritten.laterStreams) {
    throw ELoopTagError(
        "a chained file: its loop tags are only read from its first link and are "
        "not written");
  }
  return std::move(rewritten.bytes);
}

std::vector<uint8_t> RetaggedFile(const std::string& path, const std::optional<TLoopTag>& loop) {
  const TCommandInput file = ReadCommandInput(path, "retag");
  const std::span<const uint8_t> original(file.stream->Memory(),
                                          static_cast<size_t>(file.stream->Size()));
  TOpenedStream before(original);
  std::vector<uint8_t> retagged = RewriteLoopTags(original, loop, before.Samples(0));
  TOpenedStream after(retagged);
  bool same = after.Links() == before.Links();
  // Differing link counts skip this loop, so lengths are only asked for links that both streams
  // have.
  for (int link = 0; same && link < before.Links(); ++link) {
    same = after.Samples(link) == before.Samples(link);
  }
  if (!same)
    throw ELoopTagError("the retagged stream would not play as before; " + path + " is kept");
  return retagged;
}
