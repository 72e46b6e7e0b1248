// The common comments of a track, as the desktop shows them.

#include "player/window/track_tags.h"

#include <gtest/gtest.h>

namespace {

// The names mix upper and lower case, and among them stand entries that must add nothing: a longer
// name (TITLEX), no name at all, no equals sign, and an empty value. A field of one value keeps
// the first usable comment, so "second" and "later" are dropped; artists and genres collect theirs
// in order.
TEST(TrackTags, TheCommonCommentsComeFromTheCommentsInAnyCase) {
  const std::string_view comments[] = {
      "artist=歌手",    "TITLEX=no",       "Title=曲",     "=nameless",
      "TITLE=second",   "ARTIST=Band",     "ARTIST",       "ARTIST=",
      "album=アルバム", "ALBUM=later",     "TrackNumber=", "TRACKNUMBER=07/12",
      "TRACKNUMBER=9",  "date=2004-05-06", "DATE=1999",    "GENRE=Game",
      "genre=Chiptune", "GENRE=",          "COMMENT=other"};
  const TrackTags tags = TagsFromComments(comments);
  EXPECT_EQ(tags.title, "曲");
  EXPECT_EQ(tags.artists, (std::vector<std::string>{"歌手", "Band"}));
  EXPECT_EQ(tags.album, "アルバム");
  // The empty TrackNumber= does not use up the field: 07/12 is the first that counts, its part
  // before the slash gives 7, and the later 9 changes nothing.
  EXPECT_EQ(tags.trackNumber, 7);
  EXPECT_EQ(tags.date, "2004-05-06");
  EXPECT_EQ(tags.genres, (std::vector<std::string>{"Game", "Chiptune"}));

  const TrackTags none = TagsFromComments({});
  EXPECT_TRUE(none.title.empty());
  EXPECT_TRUE(none.album.empty());
  EXPECT_FALSE(none.trackNumber.has_value());
}

TEST(TrackTags, ATrackNumberIsAWholeNumberOrNone) {
  struct Case {
    std::string_view comment;
    std::optional<int> number;
  };
  // Zero is a number, distinct from none; the last value has only digits but does not fit an int.
  const Case cases[] = {{"TRACKNUMBER=3", 3},
                        {"TRACKNUMBER=03/12", 3},
                        {"TRACKNUMBER=0", 0},
                        {"TRACKNUMBER=A1", std::nullopt},
                        {"TRACKNUMBER=3b", std::nullopt},
                        {"TRACKNUMBER=-2", std::nullopt},
                        {"TRACKNUMBER=99999999999", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    const std::string_view comments[] = {c.comment};
    EXPECT_EQ(TagsFromComments(comments).trackNumber, c.number);
  }
}

}  // namespace
