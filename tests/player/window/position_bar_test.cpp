// The position bar and the feeder: seeks from the bar, and the feeder's own
// moves of it.

#include <gtest/gtest.h>

#include <QSlider>
#include <QTest>
#include <functional>
#include <memory>

#include "tests/player/ui_doubles.h"
#include "tests/player/window/player_fixture.h"
#include "tests/support/decoder_state.h"

namespace {

// The output buffer is refilled one half at a time, so a half, in bytes, is the unit in which
// these tests count refills and compare sound.
constexpr size_t kHalf = TForm1::kBufferBytes / 2;

using test_support::OwnDecoder;

class PositionBar : public PlayerTest {
 protected:
  void OpenAndPlay(const std::vector<uint8_t>& ogg) {
    OpenThroughMenu(WriteFile(ogg));
    // Counting starts between the open and the play, so that the first refill is already included;
    // Settle and Render wait on this count.
    CountPasses();
    form().N2.Click();
  }
  // Render takes frames, and a frame of 16-bit stereo is 4 bytes, hence the division.
  std::vector<uint8_t> RenderHalves(int halves) { return Render(kHalf / 4 * halves); }
};

// A second decoder over the same bytes makes the same raw seek, so both land on the same page and
// the sound can be compared byte for byte, without a tolerance.
TEST_F(PositionBar, ThePositionBarSeeksAndTheNextRefillStartsThere) {
  const std::vector<uint8_t> ogg = MakeOgg({.channels = 2, .rate = 44100, .frames = 44100 * 4});
  OpenAndPlay(ogg);
  RenderHalves(2);
  // No refill may be pending when the bar moves: one that ran after the seek would put the new
  // sound into the first two halves, which are skipped below.
  Settle();
  // The bar counts bytes of the compressed file, not time, so the same number serves as its
  // position and as the raw seek's target.
  const int target = static_cast<int>(ogg.size() / 2);
  form().TrackBar4.SetPosition(target);  // as a user's move would

  OwnDecoder expected(ogg);
  OggVorbisUnit::ov_raw_seek(expected.File(), target);
  const std::vector<uint8_t> fromSeek = expected.Read(kHalf);

  // The two halves already written play first; then the refill after the seek.
  const std::vector<uint8_t> heard = RenderHalves(3);
  const std::vector<uint8_t> refill(heard.begin() + 2 * kHalf, heard.end());
  EXPECT_FALSE(FirstDifference(refill, fromSeek).has_value());
}

TEST_F(PositionBar, PageKeysAndTheWheelMoveFiveSecondsAndAClickJumpsThere) {
  OpenThroughMenu(WriteFile(MakeOgg({.channels = 2, .rate = 44100, .frames = 44100 * 20})));
  auto* bar = static_cast<QSlider*>(form().TrackBar4.Widget());
  // Read from the decoder rather than the bar, so a bar that moved without seeking would fail.
  const auto seconds = [&] { return static_cast<double>(DecoderSample(form())) / 44100.0; };
  QTest::keyClick(bar, Qt::Key_PageUp);
  EXPECT_NEAR(seconds(), 5.0, 1.0);
  test_doubles::TurnWheel(*bar, {0, 120});
  EXPECT_NEAR(seconds(), 10.0, 1.0);
  QTest::keyClick(bar, Qt::Key_PageDown);
  EXPECT_NEAR(seconds(), 5.0, 1.0);
  QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                    QPoint(bar->width() * 3 / 4, bar->height() / 2));
  // Three quarters of the width is 15 s of the 20 s file. Bytes map to time only roughly in
  // compressed sound, hence the wide margins.
  EXPECT_NEAR(seconds(), 15.0, 1.5) << "where the bar was clicked";
  EXPECT_NEAR(form().TrackBar4.Position(), form().TrackBar4.Max() * 3 / 4,
              form().TrackBar4.Max() / 20);
}

TEST_F(PositionBar, AnArrowKeyMovesAboutOneSecond) {
  OpenThroughMenu(WriteFile(MakeOgg({.channels = 2, .rate = 44100, .frames = 44100 * 20})));
  auto* bar = static_cast<QSlider*>(form().TrackBar4.Widget());
  const auto seconds = [&] { return static_cast<double>(DecoderSample(form())) / 44100.0; };
  QTest::keyClick(bar, Qt::Key_Right);
  QTest::keyClick(bar, Qt::Key_Right);
  QTest::keyClick(bar, Qt::Key_Right);
  // The margin is smaller than a step: with one key press lost the decoder would be near 2 s,
  // below the 2.4 s accepted here.
  EXPECT_NEAR(seconds(), 3.0, 0.6);
  QTest::keyClick(bar, Qt::Key_Left);
  EXPECT_NEAR(seconds(), 2.0, 0.6);
}

// What the desktop is told of the position's jumps.
class SeekWatch : public TWindowCompanion {
 public:
  // The form owns the watch once attached, so the count stays with the test and is reached by
  // reference.
  explicit SeekWatch(int& seeks) : FSeeks(seeks) {}
  void WindowChanged() override {}
  void WindowSeeked() override { ++FSeeks; }

 private:
  int& FSeeks;
};

TEST_F(PositionBar, EachMoveOfTheUserIsOneJumpForTheDesktop) {
  OpenThroughMenu(WriteFile(MakeOgg({.channels = 2, .rate = 44100, .frames = 44100 * 20})));
  int seeks = 0;
  form().Attach(std::make_unique<SeekWatch>(seeks));
  auto* bar = static_cast<QSlider*>(form().TrackBar4.Widget());
  struct Step {
    const char* what;
    std::function<void()> act;
    int seeks;
  };
  const auto click = [bar](int x) {
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(x, bar->height() / 2));
  };
  // The steps share one form and run in order, each starting from where the one before left the
  // bar and the decoder.
  const Step steps[] = {
      {"a click", [&] { click(bar->width() / 2); }, 1},
      {"a click at the same place: the decoder is there", [&] { click(bar->width() / 2); }, 0},
      {"a click elsewhere", [&] { click(bar->width() / 4); }, 1},
      {"an arrow key", [&] { QTest::keyClick(bar, Qt::Key_Right); }, 1},
      {"Page Down", [&] { QTest::keyClick(bar, Qt::Key_PageDown); }, 1},
      {"a feeder pass, then a click where it left the decoder",
       [&] {
         // Both calls fall under one count: if the feeder's move were reported as well as the
         // click, the step would give 2.
         TForm1Probe::ShowFeederDisplay(form(), 1.0, form().TrackBar4.Position() + 100);
         click(bar->width() / 4);
       },
       1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    seeks = 0;
    step.act();
    EXPECT_EQ(seeks, step.seeks);
  }
  // The form outlives this function but the counter does not, so the watch is detached while its
  // reference is still valid.
  form().Attach(nullptr);
}

// Stands in for the library's seek and passes each call on, so the decoder really moves. The entry
// is a plain function pointer that can't carry state, hence the static members; `real` must be set
// before the first call.
struct SeekCount {
  static inline std::remove_reference_t<decltype(OggVorbisUnit::ov_raw_seek)> real = nullptr;
  static inline int seeks = 0;
  static int Seek(OggVorbis_File* vf, ogg_int64_t position) {
    ++seeks;
    return real(vf, position);
  }
};

TEST_F(PositionBar, ItsOwnMovesOfTheBarDoNotSeekButAUserMoveRightAfterOneDoes) {
  OpenAndPlay(MakeOgg({.channels = 2, .rate = 44100, .frames = 44100 * 4}));
  RenderHalves(2);
  Settle();
  EntryOverride rawSeek(OggVorbisUnit::ov_raw_seek, &SeekCount::Seek);
  SeekCount::real = rawSeek.Saved();
  auto* slider = static_cast<QSlider*>(form().TrackBar4.Widget());
  // Setting a slider to the value it already has emits no change signal. A feeder mark cleared
  // only by the change handler would then stay set and swallow the user's next move, so both cases
  // are tried.
  for (const bool samePosition : {true, false}) {
    SCOPED_TRACE(samePosition ? "to the bar's own position" : "to another position");
    SeekCount::seeks = 0;
    // Read afresh in each round, as the key press of the first has moved the bar.
    const int at = form().TrackBar4.Position();
    TForm1Probe::ShowFeederDisplay(form(), 1.0, samePosition ? at : at + 7);
    EXPECT_EQ(SeekCount::seeks, 0);
    EXPECT_FALSE(TForm1Probe::PositionByFeeder(form()));
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(SeekCount::seeks, 1) << "the user's move";
  }
}

}  // namespace
