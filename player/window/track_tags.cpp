/*
 * Sorts NAME=value comments into the fields of TrackTags, and turns a decoder's comment table into
 * views that can be sorted so. Title, album and date keep their first non-empty value, artists and
 * genres gather theirs in order, and the track number waits for the first value that parses. The
 * tags own their strings, while the views still point into the decoder's table.
 */
#include "player/window/track_tags.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

namespace {

// The value of a NAME=value comment when its name is `name`, in any case.
std::optional<std::string_view> CommentValue(std::string_view comment, std::string_view name) {
  // "TITLES=x" is no TITLE, as it has an S where the '=' must stand. "TITLE=" passes with an empty
  // value, which TagsFromComments then leaves out.
  if (comment.size() <= name.size() || comment[name.size()] != '=') return std::nullopt;
  const bool same = std::equal(name.begin(), name.end(), comment.begin(), [](char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) ==
           std::toupper(static_cast<unsigned char>(b));
  });
  if (!same) return std::nullopt;
  return comment.substr(name.size() + 1);
}

// The whole number a track number starts with, before any "/total".
std::optional<int> LeadingNumber(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data() || value < 0) return std::nullopt;
  // "03/12" gives 3; "3a", "/12", "-1" and a number too large for an int give nothing.
  if (end != text.data() + text.size() && *end != '/') return std::nullopt;
  return value;
}

void TakeFirst(std::string& field, std::string_view value) {
  if (field.empty()) field = value;
}

}  // namespace

TrackTags TagsFromComments(std::span<const std::string_view> comments) {
  TrackTags tags;
  for (std::string_view comment : comments) {
    const auto value = [comment](std::string_view name) {
      const std::optional<std::string_view> found = CommentValue(comment, name);
      return found && !found->empty() ? found : std::nullopt;
    };
    if (const auto title = value("TITLE")) {
      TakeFirst(tags.title, *title);
    } else if (const auto artist = value("ARTIST")) {
      tags.artists.emplace_back(*artist);
    } else if (const auto album = value("ALBUM")) {
      TakeFirst(tags.album, *album);
    } else if (const auto number = value("TRACKNUMBER")) {
      if (!tags.trackNumber) tags.trackNumber = LeadingNumber(*number);
    } else if (const auto date = value("DATE")) {
      TakeFirst(tags.date, *date);
    } else if (const auto genre = value("GENRE")) {
      tags.genres.emplace_back(*genre);
    }
  }
  return tags;
}

std::vector<std::string_view> CommentTexts(const vorbis_comment* comments) {
  std::vector<std::string_view> texts;
  if (comments == nullptr || comments->user_comments == nullptr) return texts;
  for (int i = 0; i < comments->comments; ++i) {
    const char* text = comments->user_comments[i];
    if (text == nullptr) continue;
    const int length = comments->comment_lengths != nullptr ? comments->comment_lengths[i] : -1;
    // The view is good for as long as the table keeps its text. Without a usable length the text
    // is taken up to its terminating zero.
    texts.emplace_back(text, length >= 0 ? static_cast<size_t>(length) : std::strlen(text));
  }
  return texts;
}
