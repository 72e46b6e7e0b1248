#include "player/loops/comment_packet.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <string_view>

#include "player/loops/loop_tag_error.h"

namespace {

constexpr std::array<uint8_t, 7> CommentMagic = {3, 'v', 'o', 'r', 'b', 'i', 's'};

// Reads the packet front to back; every length is checked against what is left.
class TPacketReader {
 public:
  explicit TPacketReader(std::span<const uint8_t> bytes) : FBytes(bytes) {}

  uint32_t Take32() {
    const std::span<const uint8_t> field = Take(4);
    return static_cast<uint32_t>(field[0]) | static_cast<uint32_t>(field[1]) << 8 |
           static_cast<uint32_t>(field[2]) << 16 | static_cast<uint32_t>(field[3]) << 24;
  }

  std::string TakeText(uint32_t length) {
    const std::span<const uint8_t> text = Take(length);
    return std::string(text.begin(), text.end());
  }

  std::span<const uint8_t> Take(size_t count) {
    if (count > FBytes.size() - FAt)
      throw ELoopTagError(TLoopTagProblem::DamagedComment, "the comment header is damaged");
    const std::span<const uint8_t> taken = FBytes.subspan(FAt, count);
    FAt += count;
    return taken;
  }

  size_t Left() const { return FBytes.size() - FAt; }

 private:
  std::span<const uint8_t> FBytes;
  size_t FAt = 0;
};

void Append32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void AppendText(std::vector<uint8_t>& out, const std::string& text) {
  Append32(out, static_cast<uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsLoopComment(std::string_view comment) {
  const size_t equals = comment.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string_view name = comment.substr(0, equals);
  static constexpr std::array<std::string_view, 5> LoopNames = {
      "LOOPSTART", "LOOP_START", "LOOPLENGTH", "LOOPEND", "LOOP_END"};
  return std::any_of(LoopNames.begin(), LoopNames.end(), [&](std::string_view loopName) {
    return std::equal(name.begin(), name.end(), loopName.begin(), loopName.end(),
                      [](char a, char b) { return Upper(a) == b; });
  });
}

}  // namespace

TCommentPacket ParseCommentPacket(std::span<const uint8_t> packet) {
  TPacketReader reader(packet);
  const std::span<const uint8_t> magic = reader.Take(CommentMagic.size());
  if (!std::equal(magic.begin(), magic.end(), CommentMagic.begin())) {
    throw ELoopTagError(TLoopTagProblem::NotCommentHeader,
                        "the second packet is not a Vorbis comment header");
  }
  TCommentPacket parsed;
  parsed.vendor = reader.TakeText(reader.Take32());
  const uint32_t count = reader.Take32();
  // Each comment takes at least its four length bytes.
  if (count > reader.Left() / 4)
    throw ELoopTagError(TLoopTagProblem::DamagedComment, "the comment header is damaged");
  parsed.comments.reserve(count);
  for (uint32_t i = 0; i < count; ++i) parsed.comments.push_back(reader.TakeText(reader.Take32()));
  const std::span<const uint8_t> trailer = reader.Take(reader.Left());
  if (trailer.empty() || (trailer[0] & 1) == 0) {
    throw ELoopTagError(TLoopTagProblem::NoFramingBit, "the comment header lacks its framing bit");
  }
  parsed.trailer.assign(trailer.begin(), trailer.end());
  return parsed;
}

std::vector<uint8_t> CommentPacketBytes(const TCommentPacket& packet) {
  std::vector<uint8_t> out(CommentMagic.begin(), CommentMagic.end());
  AppendText(out, packet.vendor);
  Append32(out, static_cast<uint32_t>(packet.comments.size()));
  for (const std::string& comment : packet.comments) AppendText(out, comment);
  out.insert(out.end(), packet.trailer.begin(), packet.trailer.end());
  return out;
}

TCommentPacket WithLoopComments(TCommentPacket packet, const std::optional<TLoopTag>& loop) {
  std::vector<std::string>& comments = packet.comments;
  const auto firstLoop = std::find_if(comments.begin(), comments.end(),
                                      [](const std::string& c) { return IsLoopComment(c); });
  const auto place = std::distance(comments.begin(), firstLoop);
  comments.erase(std::remove_if(comments.begin(), comments.end(),
                                [](const std::string& c) { return IsLoopComment(c); }),
                 comments.end());
  if (loop) {
    comments.insert(comments.begin() + place, {"LOOPSTART=" + std::to_string(loop->start),
                                               "LOOPLENGTH=" + std::to_string(loop->length)});
  }
  return packet;
}
