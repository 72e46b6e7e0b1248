#include "player/loops/comment_packet.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "player/loops/loop_tag_error.h"

namespace {

constexpr std::array<uint8_t, 7> CommentMagic = {3, 'v', 'o', 'r', 'b', 'i', 's'};
constexpr std::array<std::string_view, 5> LoopNames = {"LOOPSTART", "LOOP_START", "LOOPLENGTH",
                                                       "LOOPEND", "LOOP_END"};
// A comment's name ends at its first '='; one that has none within this many
// bytes is longer than every loop name.
constexpr size_t LoopNameReach = 11;

[[noreturn]] void Damaged() {
  throw ELoopTagError(TLoopTagProblem::DamagedComment, "the comment header is damaged");
}

// Every length read is checked against what is left of the packet.
void Need(const TPagedPacketReader& reader, size_t count) {
  if (count > reader.Left()) Damaged();
}

uint32_t Take32(TPagedPacketReader& reader) {
  std::array<uint8_t, 4> field{};
  Need(reader, field.size());
  reader.Read(field);
  return static_cast<uint32_t>(field[0]) | static_cast<uint32_t>(field[1]) << 8 |
         static_cast<uint32_t>(field[2]) << 16 | static_cast<uint32_t>(field[3]) << 24;
}

void Append32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

// Changes ASCII letters only, so neither the locale nor bytes above 127 affect the comparison.
char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsLoopName(std::string_view name) {
  return std::any_of(LoopNames.begin(), LoopNames.end(), [&](std::string_view loopName) {
    return std::equal(name.begin(), name.end(), loopName.begin(), loopName.end(),
                      [](char a, char b) { return Upper(a) == b; });
  });
}

// One comment as the edit sees it: its length, whether it is a loop
// comment, and the reader still at its length field.
struct TCommentAt {
  uint32_t length = 0;
  bool loop = false;
  TPagedPacketReader& reader;

  size_t Bytes() const { return size_t{4} + length; }

  // True when the comment is exactly `text`, read only when it is as long.
  bool Is(std::string_view text) const {
    if (length != text.size()) return false;
    TPagedPacketReader ahead = reader;
    ahead.Skip(4);
    std::string bytes(length, '\0');
    ahead.Read(std::span(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()));
    return bytes == text;
  }
};

// Hands `visit` each of `count` comments from where `reader` stands; `visit`
// moves the reader past the comment.
template <class Visit>
void ForEachComment(TPagedPacketReader& reader, uint32_t count, Visit visit) {
  for (uint32_t i = 0; i < count; ++i) {
    TPagedPacketReader ahead = reader;
    const uint32_t length = Take32(ahead);
    Need(ahead, length);
    std::array<char, LoopNameReach> start{};
    const size_t looked = std::min<size_t>(length, start.size());
    ahead.Read(std::span(reinterpret_cast<uint8_t*>(start.data()), looked));
    const std::string_view seen(start.data(), looked);
    const size_t equals = seen.find('=');
    const bool loop = equals != std::string_view::npos && IsLoopName(seen.substr(0, equals));
    visit(TCommentAt{length, loop, reader});
  }
}

std::string LoopComment(std::string_view text) {
  std::string out;
  Append32(out, static_cast<uint32_t>(text.size()));
  out.append(text);
  return out;
}

}  // namespace

TLoopCommentEdit::TLoopCommentEdit(const TPagedPacket& packet, const std::optional<TLoopTag>& loop)
    : FPacket(packet) {
  TPagedPacketReader reader(packet);
  std::array<uint8_t, CommentMagic.size()> magic{};
  Need(reader, magic.size());
  reader.Read(magic);
  if (magic != CommentMagic) {
    throw ELoopTagError(TLoopTagProblem::NotCommentHeader,
                        "the second packet is not a Vorbis comment header");
  }
  const uint32_t vendorLength = Take32(reader);
  Need(reader, vendorLength);
  reader.Skip(vendorLength);
  FCountAt = packet.size - reader.Left();
  FCount = Take32(reader);

  std::vector<std::string> wanted;
  if (loop) {
    wanted = {"LOOPSTART=" + std::to_string(loop->start),
              "LOOPLENGTH=" + std::to_string(loop->length)};
    for (const std::string& comment : wanted) FLoopComments += LoopComment(comment);
  }
  // The packet stays as it is only when its loop comments are the wanted
  // ones, in their order, side by side.
  uint32_t index = 0;
  uint32_t loops = 0;
  uint32_t firstLoopAt = 0;
  bool asWanted = true;
  size_t loopBytes = 0;
  ForEachComment(reader, FCount, [&](const TCommentAt& comment) {
    if (comment.loop) {
      if (loops == 0) firstLoopAt = index;
      asWanted = asWanted && loops < wanted.size() && index == firstLoopAt + loops &&
                 comment.Is(wanted[loops]);
      ++loops;
      loopBytes += comment.Bytes();
    }
    comment.reader.Skip(comment.Bytes());
    ++index;
  });
  std::array<uint8_t, 1> framing{};
  if (reader.Left() > 0) reader.Read(framing);
  if ((framing[0] & 1) == 0) {
    throw ELoopTagError(TLoopTagProblem::NoFramingBit, "the comment header lacks its framing bit");
  }
  FChanged = !(asWanted && loops == wanted.size());
  FNewCount = FCount - loops + static_cast<uint32_t>(wanted.size());
  FSize = packet.size - loopBytes + FLoopComments.size();
}

void TLoopCommentEdit::WriteTo(const TByteSink& sink) const {
  TPagedPacketReader reader(FPacket);
  reader.Pass(FCountAt, sink);
  reader.Skip(4);
  std::string count;
  Append32(count, FNewCount);
  const auto literal = [&](const std::string& bytes) {
    sink(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  };
  literal(count);
  bool placed = false;
  ForEachComment(reader, FCount, [&](const TCommentAt& comment) {
    if (!comment.loop) {
      comment.reader.Pass(comment.Bytes(), sink);
      return;
    }
    if (!placed) literal(FLoopComments);
    placed = true;
    comment.reader.Skip(comment.Bytes());
  });
  if (!placed) literal(FLoopComments);
  reader.Pass(reader.Left(), sink);
}
