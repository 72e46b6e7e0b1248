/*
 * Works in two stages: the first value found under each kind of tag is kept as raw text, then the
 * kept values are parsed and checked against the stream's length. The overload for the decoder's
 * record only wraps its strings in views and passes them to the span overload, which holds all the
 * rules. The views borrow the comment text, and nothing outlives the call but the two numbers
 * returned.
 */
#include "player/feeder/loop_tags.h"

#include <vorbis/codec.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

namespace {

// The values index FoundTags::text, so their order must match the names bound to that array in
// LoopFromComments.
enum class Tag { Start, Length, End };

bool SameName(std::string_view name, std::string_view wanted) {
  return std::equal(name.begin(), name.end(), wanted.begin(), wanted.end(), [](char a, char b) {
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    return upper(a) == upper(b);
  });
}

std::optional<Tag> TagOf(std::string_view name) {
  if (SameName(name, "LOOPSTART") || SameName(name, "LOOP_START")) return Tag::Start;
  if (SameName(name, "LOOPLENGTH")) return Tag::Length;
  if (SameName(name, "LOOPEND") || SameName(name, "LOOP_END")) return Tag::End;
  return std::nullopt;
}

// Digits only, around them at most blanks; anything else is not a sample count.
std::optional<int64_t> WholeNumber(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  // The digit test is what refuses a minus sign, which from_chars would accept.
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still overflow int64_t, which from_chars reports as an error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct FoundTags {
  // nullopt: absent; a value that is no count makes the loop void.
  std::optional<std::string_view> text[3];
};

}  // namespace

std::optional<SampleLoop> LoopFromComments(std::span<const std::string_view> comments,
                                           int64_t streamSamples) {
  FoundTags found;
  for (std::string_view comment : comments) {
    const size_t equals = comment.find('=');
    if (equals == std::string_view::npos) continue;
    const std::optional<Tag> tag = TagOf(comment.substr(0, equals));
    if (!tag) continue;
    auto& slot = found.text[static_cast<int>(*tag)];
    // A first value that is no count still takes the slot, so a later good duplicate does not
    // rescue the loop.
    if (!slot) slot = comment.substr(equals + 1);
  }
  const auto& [startText, lengthText, endText] = found.text;
  if (!startText) return std::nullopt;
  const std::optional<int64_t> start = WholeNumber(*startText);
  if (!start || *start >= streamSamples) return std::nullopt;

  int64_t end = streamSamples;
  if (lengthText) {
    const std::optional<int64_t> length = WholeNumber(*lengthText);
    // Subtracting cannot overflow, as start + length could. With 1000 samples and a start of 400,
    // a length of 600 ends at 1000 and 601 is refused.
    if (!length || *length > streamSamples - *start) return std::nullopt;
    end = *start + *length;
  } else if (endText) {
    const std::optional<int64_t> tagged = WholeNumber(*endText);
    if (!tagged || *tagged > streamSamples) return std::nullopt;
    end = *tagged;
  }
  // Catches a length of 0 as well as an end tag at or before the start.
  if (end <= *start) return std::nullopt;
  return SampleLoop{*start, end};
}

std::optional<SampleLoop> LoopFromComments(const vorbis_comment* comments, int64_t streamSamples) {
  if (comments == nullptr || comments->user_comments == nullptr) return std::nullopt;
  std::vector<std::string_view> texts;
  for (int i = 0; i < comments->comments; ++i) {
    const char* text = comments->user_comments[i];
    if (text == nullptr) continue;
    const int length = comments->comment_lengths != nullptr ? comments->comment_lengths[i] : -1;
    texts.emplace_back(text, length >= 0 ? static_cast<size_t>(length) : std::strlen(text));
  }
  return LoopFromComments(texts, streamSamples);
}
