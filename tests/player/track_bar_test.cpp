/*
 * Checks when a forms::TTrackBar laid over a QSlider reports a change. The fixture's handler
 * appends the bar's position to a list, and each test drives the bar by calls or the slider by
 * simulated input, then compares that list. Tests that need a starting position set it first and
 * clear the list, since that move is recorded too.
 */
#include <gtest/gtest.h>

#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <vector>

#include "platform/forms/track_bar.h"

namespace {

// Exposes where the thumb is drawn, so that a drag can grab it.
class Slider : public QSlider {
 public:
  Slider() : QSlider(Qt::Horizontal) {}
  // Asks the style for the handle's rectangle, since its place depends on the style and the
  // current value.
  QPoint ThumbCentre() {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()
        ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this)
        .center();
  }
};

class TrackBarEvents : public ::testing::Test {
 protected:
  TrackBarEvents() : bar(&slider) {
    slider.setGeometry(0, 0, 200, 30);
    slider.setRange(0, 10);
    slider.setPageStep(2);
    // Attached after the range and page step are set, so the list starts empty.
    bar.OnChange = [this](forms::TObject* sender) {
      EXPECT_EQ(sender, &bar);
      seen.push_back(bar.Position());
    };
    slider.show();
  }

  // Declared before the bar, so it is built first and destroyed last; the bar holds its address.
  Slider slider;
  forms::TTrackBar bar;
  std::vector<int> seen;  // the position at each change event
};

// From 0, the calls give 4, nothing, 10 and nothing.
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
  // The new maximum pulls the position from 8 down to 5 without an event.
  bar.SetMax(5);
  EXPECT_EQ(bar.Position(), 5);
  EXPECT_TRUE(seen.empty());
}

// Right at 10 still reports 10, Left gives 9, and PageDown takes off the page step of 2, giving 7.
TEST_F(TrackBarEvents, EveryKeyStrokeRaisesAnEventAlsoAtTheEndOfTheRange) {
  bar.SetPosition(10);
  seen.clear();
  QTest::keyClick(&slider, Qt::Key_Right);  // already at the end
  QTest::keyClick(&slider, Qt::Key_Left);
  QTest::keyClick(&slider, Qt::Key_PageDown);
  EXPECT_EQ(seen, (std::vector<int>{10, 9, 7}));
}

TEST_F(TrackBarEvents, ADragRaisesOneEventPerMovementAndOneMoreAtItsEnd) {
  // Pressing on the handle itself starts a drag; a press on the groove would be handled
  // differently.
  const QPoint start = slider.ThumbCentre();
  QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, start);
  QTest::mouseMove(&slider, start + QPoint(60, 0));
  QTest::mouseMove(&slider, start + QPoint(120, 0));
  QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, start + QPoint(120, 0));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_LT(seen[0], seen[1]);
  EXPECT_EQ(seen[2], seen[1]) << "the end of the drag repeats the last position";
  EXPECT_EQ(bar.Position(), seen[2]);
}

TEST_F(TrackBarEvents, TicksAtTheEndsOnlyFollowTheRange) {
  bar.SetTickMarks(forms::TickMarks::EndsOnly);
  // Set after the tick mode, to show that the interval is updated with the range: 0 to 12345 gives
  // 12345.
  bar.SetMax(12345);
  EXPECT_EQ(slider.tickInterval(), 12345);
  EXPECT_EQ(slider.tickPosition(), QSlider::TicksBelow);
  bar.SetTickMarks(forms::TickMarks::Every, 100);
  EXPECT_EQ(slider.tickInterval(), 100);
}

}  // namespace
