#pragma once
// The common comments of a track, read from its NAME=value comments (names
// in any case, values in UTF-8 as the comments carry them, empty values left
// out): what the desktop shows of it and what the sound server names its
// stream after.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/OggVorbisUnit.h"

struct TrackTags {
  std::string title;  // the first TITLE
  std::vector<std::string> artists;
  std::string album;  // the first ALBUM
  // The first TRACKNUMBER that starts with a whole number ("3", "03/12").
  std::optional<int> trackNumber;
  std::string date;  // the first DATE, as written
  std::vector<std::string> genres;
};

TrackTags TagsFromComments(std::span<const std::string_view> comments);

// The comments of a decoder's comment header, without copying them.
std::vector<std::string_view> CommentTexts(const vorbis_comment* comments);
