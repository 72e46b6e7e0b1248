/*
 * Pins down when a track bar raises its change event. Moves by program raise one only if the
 * position changes, while keys, wheel notches and the end of a drag raise one even if it does not.
 * The fixture wraps a real Qt slider and appends the position to a list at each event, so a test
 * compares both the number of events and their values. Tests clear the list after bringing the bar
 * to its starting position.
 */
#include <gtest/gtest.h>

#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <functional>
#include <vector>

#include "platform/forms/track_bar.h"
#include "tests/player/ui_doubles.h"

namespace {

// Exposes where the thumb is drawn, so that a drag can grab it.
class Slider : public QSlider {
 public:
  Slider() : QSlider(Qt::Horizontal) {}
  QPoint ThumbCentre() {
    QStyleOptionSlider option;
    // Protected in QSlider, which is why a subclass is needed to find the thumb.
    initStyleOption(&option);
    return style()
        ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this)
        .center();
  }
};

class TrackBarEvents : public ::testing::Test {
 protected:
  // The bar is built on the slider's address, so the slider is declared before it.
  TrackBarEvents() : bar(&slider) {
    slider.setGeometry(0, 0, 200, 30);
    slider.setRange(0, 10);
    slider.setPageStep(2);
    bar.OnChange = [this](forms::TObject* sender) {
      EXPECT_EQ(sender, &bar);
      // Read inside the event, so the list also shows that the position is already updated when
      // the handler runs.
      seen.push_back(bar.Position());
    };
    slider.show();
  }

  Slider slider;
  forms::TTrackBar bar;
  std::vector<int> seen;  // the position at each change event
};

TEST_F(TrackBarEvents, AProgrammaticMoveRaisesOneEventOnlyWhenThePositionChanges) {
  bar.SetPosition(4);
  bar.SetPosition(4);
  bar.SetPosition(25);  // clamped to 10
  bar.SetPosition(99);  // clamped to 10 again: no change
  EXPECT_EQ(seen, (std::vector<int>{4, 10}));
}

TEST_F(TrackBarEvents, ARangeChangeThatMovesThePositionRaisesNothing) {
  bar.SetPosition(8);
  seen.clear();
  // The position has to drop from 8 to 5 to stay in range, but this is no move of the thumb by
  // user or program, so the handler stays silent.
  bar.SetMax(5);
  EXPECT_EQ(bar.Position(), 5);
  EXPECT_TRUE(seen.empty());
}

TEST_F(TrackBarEvents, EveryKeyStrokeRaisesAnEventAlsoAtTheEndOfTheRange) {
  bar.SetPosition(10);
  seen.clear();
  QTest::keyClick(&slider, Qt::Key_Right);  // already at the end
  QTest::keyClick(&slider, Qt::Key_Left);
  QTest::keyClick(&slider, Qt::Key_PageDown);
  // Right cannot go past 10 yet still counts; Left gives 9, and Page Down takes off the page of 2
  // to give 7.
  EXPECT_EQ(seen, (std::vector<int>{10, 9, 7}));
}

TEST_F(TrackBarEvents, ADragRaisesOneEventPerMovementAndOneMoreAtItsEnd) {
  const QPoint start = slider.ThumbCentre();
  QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, start);
  QTest::mouseMove(&slider, start + QPoint(60, 0));
  QTest::mouseMove(&slider, start + QPoint(120, 0));
  QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, start + QPoint(120, 0));
  // The press alone raises nothing: two events come from the movements and one from the release.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_LT(seen[0], seen[1]);
  EXPECT_EQ(seen[2], seen[1]) << "the end of the drag repeats the last position";
  EXPECT_EQ(bar.Position(), seen[2]);
}

using test_doubles::TurnWheel;

TEST_F(TrackBarEvents, PageKeysAndEachWheelNotchMoveByOnePageWithOneEvent) {
  slider.setRange(0, 100);
  bar.SetPageSize(7);
  EXPECT_EQ(bar.PageSize(), 7);
  bar.SetPosition(50);
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<int> seen;
  };
  // The steps run in order and each starts where the one before ended, from 50 on, so they cannot
  // be reordered without new expected values. A wheel notch is 120 units and moves by the page of
  // 7.
  const Step steps[] = {
      {"Page Up", [&] { QTest::keyClick(&slider, Qt::Key_PageUp); }, {57}},
      {"Page Down", [&] { QTest::keyClick(&slider, Qt::Key_PageDown); }, {50}},
      {"a notch up",
       [&] {
         TurnWheel(slider, {0, 120});
       },
       {57}},
      {"two notches down at once",
       [&] {
         // -240 units are two notches and raise two events, 57 to 50 to 43, rather than one jump
         // of 14.
         TurnWheel(slider, {0, -240});
       },
       {50, 43}},
      {"half a notch, then another half",
       [&] {
         // Parts of a notch add up: nothing happens at 60, and the second 60 completes 120 for a
         // single event.
         TurnWheel(slider, {0, 60});
         TurnWheel(slider, {0, 60});
       },
       {50}},
      {"half a notch, then half back: no notch",
       [&] {
         TurnWheel(slider, {0, 60});
         TurnWheel(slider, {0, -60});
       },
       {}},
      {"a natural wheel turned up",
       [&] {
         // The flag marks the direction as inverted, so a positive turn moves down here, from 50
         // to 43.
         TurnWheel(slider, {0, 120}, true);
       },
       {43}},
      {"a sideways wheel to the right",
       [&] {
         TurnWheel(slider, {-120, 0});
       },
       {50}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    seen.clear();
    step.act();
    EXPECT_EQ(seen, step.seen);
  }
  bar.SetPosition(100);
  seen.clear();
  TurnWheel(slider, {0, 120});
  EXPECT_EQ(seen, (std::vector<int>{100})) << "at the end, still one event";
  // A page of zero would make page keys do nothing; the size is raised to 1.
  bar.SetPageSize(0);
  EXPECT_EQ(bar.PageSize(), 1);
}

TEST_F(TrackBarEvents, AClickOnTheGrooveStepsAPageOrJumpsThereWhenAsked) {
  slider.setRange(0, 100);
  bar.SetPageSize(10);
  // With the slider 200 wide this is x = 180, nine tenths of the way along a range of 0 to 100.
  const QPoint nearTheEnd(slider.width() * 9 / 10, slider.height() / 2);
  QTest::mouseClick(&slider, Qt::LeftButton, Qt::NoModifier, nearTheEnd);
  EXPECT_EQ(seen, (std::vector<int>{10})) << "a page toward the click";

  bar.JumpToClicks();
  bar.SetPosition(0);
  seen.clear();
  QTest::mouseClick(&slider, Qt::LeftButton, Qt::NoModifier, nearTheEnd);
  ASSERT_EQ(seen.size(), 2u) << "the jump, and the end of the drag it starts"
                             << ::testing::PrintToString(seen);
  // The thumb's width shifts the result a little with the style, hence the tolerance around 90.
  EXPECT_NEAR(seen[0], 90, 5);
  EXPECT_EQ(seen[1], seen[0]);
  EXPECT_EQ(bar.Position(), seen[0]);
}

TEST_F(TrackBarEvents, TicksAtTheEndsOnlyFollowTheRange) {
  bar.SetTickMarks(forms::TickMarks::EndsOnly);
  bar.SetMax(12345);
  // An interval as long as the range leaves ticks at its two ends only, so it has to be updated
  // when the maximum changes.
  EXPECT_EQ(slider.tickInterval(), 12345);
  EXPECT_EQ(slider.tickPosition(), QSlider::TicksBelow);
  bar.SetTickMarks(forms::TickMarks::Every, 100);
  EXPECT_EQ(slider.tickInterval(), 100);
}

}  // namespace
