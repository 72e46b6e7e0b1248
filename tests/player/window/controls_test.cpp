// Frequency, volume and pan bars with their labels and "CL" buttons, and the
// loop start box with its step buttons.

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include "platform/dsound/faults/fault_injection.h"
#include "tests/player/ui_doubles.h"
#include "tests/player/window/player_fixture.h"

namespace {

class Controls : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    OpenThroughMenu(WriteFile(MakeOgg({.channels = 2, .rate = 44100, .frames = 4000})));
  }
};

TEST_F(Controls, TheFrequencyBarScalesTheStreamsRate) {
  struct Case {
    int position;
    const char* label;
    uint32_t frequency;
  };
  // Position 10 is the stream's own rate and each tick a tenth of it: 20 gives 44100 * 2 = 88200.
  // At 7 the exact product is 30870, which the label shows, while the channel is pinned one lower
  // at 30869.
  for (const Case& c : {Case{20, "88.200 KHz", 88200}, Case{5, "22.050 KHz", 22050},
                        Case{15, "66.150 KHz", 66150}, Case{7, "30.870 KHz", 30869}}) {
    form().TrackBar1.SetPosition(c.position);
    EXPECT_EQ(form().Label10.Caption(), c.label) << c.position;
    EXPECT_EQ(channel().Frequency(), c.frequency) << c.position;
  }
  // The reset sends the rate to the channel as well as moving the bar, so 44100 is read back
  // rather than the 7 tick's rate.
  form().Button4.Click();
  EXPECT_EQ(form().TrackBar1.Position(), 10);
  EXPECT_EQ(form().Label10.Caption(), "44.100 KHz");
  EXPECT_EQ(channel().Frequency(), 44100u);
}

// The label shows the rate that is heard: a rate the platform refuses is
// not played, and the label keeps the one that is.
TEST_F(Controls, TheFrequencyLabelKeepsTheRateThatPlaysWhenARateIsRefused) {
  OpenThroughMenu(WriteFile(test_support::withSampleRate(
      MakeOgg({.channels = 2, .rate = 44100, .frames = 4000}), 200000)));
  ASSERT_EQ(form().Label10.Caption(), "200.000 KHz");
  struct Case {
    int position;
    bool refusedAnyway;  // a refusal within the platform's range
    const char* label;
    uint32_t frequency;
  };
  // The order matters, as a refused row expects what the row before left. 20 asks for 400000 and
  // is refused before any rate was applied, hence frequency 0; 5 gives 100000; 15 asks for 300000
  // and leaves that in place; 8 would be a valid 160000 but is made to fail; 9 shows that the next
  // rate gets through again.
  const Case cases[] = {{20, false, "200.000 KHz", 0},
                        {5, false, "100.000 KHz", 100000},
                        {15, false, "100.000 KHz", 100000},
                        {8, true, "100.000 KHz", 100000},
                        {9, false, "180.000 KHz", 180000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    // Armed before the bar moves, because SetPosition makes the call that has to fail.
    if (c.refusedAnyway) dsound::faults::FailCall(dsound::faults::Op::SetFrequency, DSERR_GENERIC);
    form().TrackBar1.SetPosition(c.position);
    EXPECT_EQ(form().Label10.Caption(), c.label);
    EXPECT_EQ(channel().Frequency(), c.frequency);
  }
  EXPECT_TRUE(test_doubles::TakeMessages().empty()) << "a refused rate is not reported";
}

TEST_F(Controls, VolumeAndPanGoToTheChannelAndTheirLabels) {
  form().TrackBar2.SetPosition(-1200);
  form().TrackBar3.SetPosition(-300);
  EXPECT_EQ(form().Label11.Caption(), "-1200");
  EXPECT_EQ(form().Label12.Caption(), "-300");
  EXPECT_EQ(channel().Volume(), -1200);
  EXPECT_EQ(channel().Pan(), -300);
  form().Button5.Click();
  form().Button1.Click();
  EXPECT_EQ(form().Label11.Caption(), "0");
  EXPECT_EQ(form().Label12.Caption(), "0");
  EXPECT_EQ(channel().Volume(), 0);
  EXPECT_EQ(channel().Pan(), 0);
}

TEST_F(Controls, TheWheelAndThePageKeysStepTheBarsByWhatCanBeHeard) {
  // One tick of frequency, a decibel of volume, a tenth of the pan's range.
  struct Case {
    forms::TTrackBar* bar;
    forms::TLabel* label;
    const char* afterNotchUp;
    const char* afterPageDowns;
  };
  TForm1& f = form();
  // The volume starts at its top, so the notch up leaves it at 0 and the two pages down give -200.
  // The frequency goes from tick 10 to 11 and then to 9, which is 39690; the pan goes 0, 200, 0,
  // -200.
  const Case cases[] = {
      {&f.TrackBar1, &f.Label10, "48.510 KHz", "39.690 KHz"},
      {&f.TrackBar2, &f.Label11, "0", "-200"},
      {&f.TrackBar3, &f.Label12, "200", "-200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bar->Widget()->objectName().toStdString());
    test_doubles::TurnWheel(*c.bar->Widget(), {0, 120});
    EXPECT_EQ(c.label->Caption(), c.afterNotchUp);
    QTest::keyClick(c.bar->Widget(), Qt::Key_PageDown);
    QTest::keyClick(c.bar->Widget(), Qt::Key_PageDown);
    // Down and up again must cancel out. Were the downward notch ignored, the upward one would
    // leave the volume at -100 instead of -200.
    test_doubles::TurnWheel(*c.bar->Widget(), {0, -120});
    test_doubles::TurnWheel(*c.bar->Widget(), {0, 120});
    EXPECT_EQ(c.label->Caption(), c.afterPageDowns);
  }
  EXPECT_EQ(channel().Frequency(), 39690u);
  EXPECT_EQ(channel().Volume(), -200);
  EXPECT_EQ(channel().Pan(), -200);
}

TEST_F(Controls, ArrowKeysStepTheBarsByAFifthOfTheirPage) {
  // The frequency's page is one tick, its smallest step.
  struct Case {
    forms::TTrackBar* bar;
    forms::TLabel* label;
    const char* afterRight;
    const char* afterTwoLefts;
  };
  TForm1& f = form();
  // A fifth of the pan's 200 is 40, so right, left, left ends at -40. The volume's step is 20:
  // right is stopped at the top, and two lefts make -40.
  const Case cases[] = {
      {&f.TrackBar1, &f.Label10, "48.510 KHz", "39.690 KHz"},
      {&f.TrackBar2, &f.Label11, "0", "-40"},
      {&f.TrackBar3, &f.Label12, "40", "-40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bar->Widget()->objectName().toStdString());
    QTest::keyClick(c.bar->Widget(), Qt::Key_Right);
    EXPECT_EQ(c.label->Caption(), c.afterRight);
    QTest::keyClick(c.bar->Widget(), Qt::Key_Left);
    QTest::keyClick(c.bar->Widget(), Qt::Key_Left);
    EXPECT_EQ(c.label->Caption(), c.afterTwoLefts);
  }
  EXPECT_EQ(channel().Volume(), -40);
  EXPECT_EQ(channel().Pan(), -40);
}

TEST_F(Controls, ClearingABarThatWasNotMovedDoesNothing) {
  form().Button4.Click();
  form().Button5.Click();
  form().Button1.Click();
  // Still 0, not the 44100 the same button leaves after a real move: a bar already at rest sends
  // the channel nothing.
  EXPECT_EQ(channel().Frequency(), 0u) << "never applied";
  EXPECT_EQ(form().Label10.Caption(), "44.100 KHz");
  EXPECT_EQ(form().Label11.Caption(), "0");
}

TEST_F(Controls, StepButtonsStepTheLoopStartByTheirTag) {
  struct Case {
    const char* text;
    // A pointer to member lets the table name a button without a form; it is bound to the
    // fixture's form at the click.
    forms::TButton TForm1::*button;
    const char* result;
  };
  // The buttons come in pairs of plus and minus 1, 0.1, 0.01 and 0.001. The result is written
  // without padding, so "0.000" plus 1 reads "1", and values below zero are accepted.
  const Case cases[] = {
      {"0.000", &TForm1::SpeedButton9, "0.001"}, {"0.000", &TForm1::SpeedButton1, "1"},
      {"0.000", &TForm1::SpeedButton6, "-0.1"},  {"0.000", &TForm1::SpeedButton8, "-0.01"},
      {"0.2", &TForm1::SpeedButton5, "0.3"},     {"1", &TForm1::SpeedButton2, "0"},
      {"0.5", &TForm1::SpeedButton7, "0.51"},    {"-1", &TForm1::SpeedButton10, "-1.001"},
  };
  for (const Case& c : cases) {
    form().Edit1.SetText(c.text);
    (form().*c.button).Click();
    EXPECT_EQ(form().Edit1.Text(), c.result) << c.text;
    // Compared exactly: in doubles 0.2 + 0.1 is slightly more than 0.3, so the stored loop start
    // has to equal the number shown in the box, not the raw sum.
    EXPECT_EQ(TForm1Probe::LoopStart(form()), std::stod(c.result)) << c.text;
  }
  EXPECT_TRUE(test_doubles::TakeMessages().empty());
}

TEST_F(Controls, ANonNumberInTheLoopStartBoxIsShownAndChangesNothing) {
  form().Edit1.SetText("2.5");
  for (const char* text : {"abc", ""}) {
    form().Edit1.SetText(text);
    form().SpeedButton1.Click();
    EXPECT_EQ(form().Edit1.Text(), text);
    EXPECT_EQ(TForm1Probe::LoopStart(form()), 2.5);
    const auto messages = test_doubles::TakeMessages();
    // An assertion, since messages[1] is read next. The record is emptied on each pass, so the
    // count covers one text only.
    ASSERT_EQ(messages.size(), 2u) << "the box's change, then the step";
    EXPECT_EQ(messages[1].text, std::string("'") + text + "' は浮動小数点数ではありません");
    EXPECT_EQ(messages[1].kind, forms::MessageKind::Error);
  }
}

TEST_F(Controls, TheSoundControlsCanBeUsedOnlyWhileAFileIsOpen) {
  EXPECT_TRUE(form().GroupBox1.Enabled());
  form().Close1.Click();
  EXPECT_FALSE(form().GroupBox1.Enabled());
  EXPECT_FALSE(form().TrackBar1.Widget()->isEnabled());
  EXPECT_FALSE(form().SpeedButton9.Widget()->isEnabled());
  EXPECT_TRUE(form().TrackBar4.Widget()->isEnabled()) << "the position bar stays usable";
  // With no stream open the move has to pass quietly, without a message box.
  form().TrackBar4.SetPosition(3);  // nothing to seek
  EXPECT_TRUE(test_doubles::TakeMessages().empty());
}

}  // namespace
