// The playback commands and the state table they follow.

#include <gtest/gtest.h>

#include "tests/player/ui_doubles.h"
#include "tests/player/window/player_fixture.h"

namespace {

// Clicks the playback menu items of a real window and checks what each does to channel 0, the loop
// mode and the decoder's position. Enter brings an open four-second file into a starting state,
// Run clicks one item, and the table test compares the decoder's sample before and after. The
// other tests cover a window with no file, a loop start that is not a number, and a resume after a
// pause.
enum class State { StoppedAtStart, Playing, LoopPlaying, Paused };
enum class Command { Play, LoopPlay, Stop, Pause };

const char* NameOf(State s) {
  switch (s) {
    case State::StoppedAtStart:
      return "stopped at the start";
    case State::Playing:
      return "playing";
    case State::LoopPlaying:
      return "loop playing";
    case State::Paused:
      return "paused";
  }
  return "?";
}

const char* NameOf(Command c) {
  switch (c) {
    case Command::Play:
      return "play";
    case Command::LoopPlay:
      return "loop play";
    case Command::Stop:
      return "stop";
    case Command::Pause:
      return "pause";
  }
  return "?";
}

class Commands : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    FPath = WriteFile(MakeOgg({.channels = 2, .rate = 44100, .frames = 44100 * 4}));
    OpenThroughMenu(FPath);
    CountPasses();
  }

  // A new window with the same file open, as at the start of a test.
  void StartOver() {
    // The old window is destroyed first; a plain assignment would build the new one while the old
    // one still lived.
    FForm.reset();
    FForm = forms::CreateForm<TForm1>(nullptr);
    OpenThroughMenu(FPath);
    CountPasses();
  }

  std::string FPath;

  int64_t DecoderSample() { return ::DecoderSample(form()); }

  void Run(Command c) {
    switch (c) {
      case Command::Play:
        form().N2.Click();
        break;
      case Command::LoopPlay:
        form().N3.Click();
        break;
      case Command::Stop:
        form().N4.Click();
        break;
      case Command::Pause:
        form().N5.Click();
        break;
    }
  }

  // Brings the open file into a state with the decoder well under way where
  // that state has it so.
  void Enter(State s) {
    // Leaves before the last assertion, which this state could not meet: its decoder stands at
    // sample 0.
    if (s == State::StoppedAtStart) return;
    Run(s == State::LoopPlaying ? Command::LoopPlay : Command::Play);
    RestartCursorCount();
    // 70560 frames, 1.6 of the file's 4 seconds at 44100 a second, so the stream's end is not
    // reached.
    Render(44100 * 8 / 5);
    Settle();
    if (s == State::Paused) Run(Command::Pause);
    // A position above 0 lets the table tell a rewind from a decoder left alone. A failure here
    // returns from Enter only; the calling test runs on.
    ASSERT_GT(DecoderSample(), 0);
  }
};

TEST_F(Commands, FollowTheStateTable) {
  struct Row {
    State from;
    Command command;
    State to;
    bool decoderMoves;  // false: the command leaves the decoder where it was
  };
  const Row table[] = {
      {State::StoppedAtStart, Command::Play, State::Playing, false},
      {State::StoppedAtStart, Command::LoopPlay, State::LoopPlaying, false},
      {State::StoppedAtStart, Command::Stop, State::StoppedAtStart, false},
      {State::StoppedAtStart, Command::Pause, State::StoppedAtStart, false},
      {State::Playing, Command::Play, State::Playing, false},
      {State::Playing, Command::LoopPlay, State::LoopPlaying, false},
      {State::LoopPlaying, Command::Play, State::Playing, false},
      {State::Playing, Command::Stop, State::StoppedAtStart, true},
      {State::Playing, Command::Pause, State::Paused, false},
      {State::Paused, Command::Play, State::Playing, false},
      {State::Paused, Command::LoopPlay, State::LoopPlaying, false},
      {State::Paused, Command::Stop, State::Paused, false},
      {State::Paused, Command::Pause, State::Paused, false},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(std::string(NameOf(row.from)) + " + " + NameOf(row.command));
    StartOver();
    Enter(row.from);
    const int64_t before = DecoderSample();
    Run(row.command);
    const int64_t after = DecoderSample();

    const bool playing = row.to == State::Playing || row.to == State::LoopPlaying;
    // The status is 0 both when paused and when stopped, so only the decoder's position tells
    // those two apart: it is kept by a pause and 0 after a stop.
    EXPECT_EQ(channel().GetStatus() != 0, playing);
    if (playing) {
      EXPECT_EQ(TForm1Probe::LoopPlay(form()), row.to == State::LoopPlaying);
    }
    if (row.decoderMoves) {
      EXPECT_EQ(after, 0) << "rewound";
    } else {
      EXPECT_EQ(after, before);
    }
    // Also covers the rows that began at the start, where an unchanged position alone would not
    // prove that it is 0.
    if (row.to == State::StoppedAtStart) {
      EXPECT_EQ(after, 0);
    }
    EXPECT_TRUE(test_doubles::TakeMessages().empty());
  }
}

TEST_F(Commands, DoNothingWithoutAFile) {
  form().Close1.Click();
  for (Command c : {Command::Play, Command::LoopPlay, Command::Stop, Command::Pause}) {
    Run(c);
    EXPECT_EQ(channel().GetStatus(), 0u) << NameOf(c);
  }
  EXPECT_FALSE(TForm1Probe::LoopPlay(form())) << "loop play did not even set the mode";
}

TEST_F(Commands, LoopPlayWithANonNumberShowsTheErrorAndKeepsThePreviousLoopStart) {
  form().Edit1.SetText("0.25");
  form().Edit1.SetText("abc");
  // The change to "abc" reports its own error. Taking it here leaves the next count to the click
  // alone.
  auto messages = test_doubles::TakeMessages();
  ASSERT_EQ(messages.size(), 1u) << "from the box's own change";
  form().N3.Click();
  messages = test_doubles::TakeMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "'abc' は浮動小数点数ではありません");
  // Loop mode is on although the start failed, and the loop start is still the 0.25 of the last
  // valid text.
  EXPECT_TRUE(TForm1Probe::LoopPlay(form()));
  EXPECT_EQ(TForm1Probe::LoopStart(form()), 0.25);
  EXPECT_EQ(channel().GetStatus(), 0u) << "not started";
}

TEST_F(Commands, PauseThenPlayResumesDecodingWhereItStood) {
  form().N2.Click();
  RestartCursorCount();
  Render(44100 * 8 / 5);
  Settle();
  form().N5.Click();
  const int64_t stood = DecoderSample();
  form().N4.Click();  // does nothing while paused
  // Stop rewinds only while playing. If it did so here, the next play would begin at 0 instead of
  // where the pause left the decoder.
  EXPECT_EQ(DecoderSample(), stood);
  form().N2.Click();
  EXPECT_EQ(DecoderSample(), stood);
  EXPECT_NE(channel().GetStatus(), 0u);
}

}  // namespace
