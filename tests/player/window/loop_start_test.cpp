// The window and a stream's loop comments: the box shows the tagged start,
// and loop play restarts at exactly that sample until the box is edited.

#include <gtest/gtest.h>

#include "platform/rtl/format.h"
#include "tests/player/window/player_fixture.h"
#include "tests/support/reference_decoder.h"

namespace {

using LoopStart = PlayerTest;

// 1007 / 44100 in seconds, written with 15 digits and read back, is just
// short of sample 1007: a seek by time would start a sample early.
TEST_F(LoopStart, TheTaggedStartIsShownAndLoopPlayRestartsAtItsSample) {
  const SampleLoop loop{1007, 12007};
  const std::vector<uint8_t> ogg =
      MakeOgg({.channels = 2,
               .rate = 44100,
               .frames = 20000,
               .tags = {{"LOOPSTART", "1007"}, {"LOOPLENGTH", "11000"}}});
  form().Edit1.SetText("2.5");
  OpenThroughMenu(WriteFile(ogg));
  EXPECT_EQ(form().Edit1.Text(), rtl::FloatToStr(1007.0 / 44100.0));
  EXPECT_EQ(TForm1Probe::LoopStart(form()), rtl::StrToFloat(form().Edit1.Text()));

  const std::vector<uint8_t> pcm = ReferencePcm(ogg);
  const std::vector<uint8_t> played = LoopPlayPasses(3);
  std::vector<uint8_t> expected(pcm.begin(), pcm.begin() + loop.end * 4);
  while (expected.size() < played.size()) {
    expected.insert(expected.end(), pcm.begin() + loop.start * 4, pcm.begin() + loop.end * 4);
  }
  expected.resize(played.size());
  EXPECT_EQ(FirstDifference(played, expected), std::nullopt);
}

// Once the box is edited its seconds count, as for any stream; a file
// without tags leaves the box as it was.
TEST_F(LoopStart, AnEditedBoxOrAnUntaggedFileGoesBySeconds) {
  const std::vector<uint8_t> tagged =
      MakeOgg({.channels = 2, .rate = 44100, .frames = 20000, .tags = {{"LOOPSTART", "4410"}}});
  OpenThroughMenu(WriteFile(tagged));
  EXPECT_EQ(form().Edit1.Text(), rtl::FloatToStr(0.1));
  form().SpeedButton5.Click();  // +0.1
  EXPECT_EQ(TForm1Probe::LoopStart(form()), rtl::StrToFloat(rtl::FloatToStr(0.2)));
  const std::vector<uint8_t> pcm = ReferencePcm(tagged);
  const std::vector<uint8_t> played = LoopPlayPasses(2);
  // The loop still ends at the tagged end (here the stream's end) but
  // restarts at 0.2 s.
  std::vector<uint8_t> expected(pcm.begin(), pcm.end());
  while (expected.size() < played.size()) {
    expected.insert(expected.end(), pcm.begin() + 8820 * 4, pcm.end());
  }
  expected.resize(played.size());
  EXPECT_EQ(FirstDifference(played, expected), std::nullopt);

  OpenThroughMenu(WriteFile(MakeOgg({.channels = 2, .rate = 44100, .frames = 20000})));
  EXPECT_EQ(form().Edit1.Text(), rtl::FloatToStr(0.2));
}

}  // namespace
