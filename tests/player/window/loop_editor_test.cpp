// The loop editor: opened from the functions menu for the open file, its
// controls move the loop as they say, the finder's candidates set it, the
// seam plays on a channel of its own, and a saved loop reaches the file and
// the open stream at once.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QSpinBox>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/dsound/output/output_selection.h"
#include "platform/rtl/format.h"
#include "player/loops/loop_tag_file.h"
#include "player/loops/loop_tag_messages.h"
#include "player/window/loop_editing.h"
#include "player/window/waveform_view.h"
#include "tests/player/ui_doubles.h"
#include "tests/player/window/player_fixture.h"
#include "tests/support/ogg_fixture.h"
#include "tests/support/reference_decoder.h"
#include "tests/support/synth_music.h"

namespace {

// ---------------------------------------------------------------------------
// What the editor computes

Loops::PcmAudio Mono(std::vector<float> samples) {
  return {.rate = 1000, .channels = 1, .samples = std::move(samples)};
}

TEST(LoopEditing, TimesAreMinutesSecondsAndCutMilliseconds) {
  struct Case {
    int64_t sample;
    long rate;
    const char* text;
  };
  // Milliseconds are cut, not rounded: 44099 / 44100 is 0.99998 s and reads .999, and 1000 / 44100
  // is 22.7 ms and reads .022.
  const Case cases[] = {{0, 44100, "0:00.000"},
                        {44099, 44100, "0:00.999"},
                        {44100 * 61 + 441, 44100, "1:01.010"},
                        {48000 * 600, 48000, "10:00.000"},
                        {1000, 44100, "0:00.022"}};
  for (const Case& c : cases) EXPECT_EQ(SampleTimeText(c.sample, c.rate), c.text) << c.sample;
}

// The sum of the channels crosses zero between samples 2 and 3 (2 is nearer
// zero) and between 5 and 6 (6 is nearer); sample 9 is zero.
TEST(LoopEditing, SnapsToTheNearestSampleAtAZeroCrossing) {
  // Interleaved stereo. The sums for frames 0 to 9 are 0.5, 0.4, 0.1, -0.2, -0.5, -0.3, 0.2, 0.6,
  // 0.6 and 0.
  const Loops::PcmAudio audio{
      .rate = 1000, .channels = 2, .samples = {0.3f,  0.2f,  0.2f,  0.2f,  0.0f,  0.1f, -0.1f,
                                               -0.1f, -0.3f, -0.2f, -0.2f, -0.1f, 0.1f, 0.1f,
                                               0.3f,  0.3f,  0.4f,  0.2f,  0.0f,  0.0f}};
  struct Case {
    int64_t frame;
    int64_t reach;
    int64_t snapped;
  };
  // Frame 4 lies two away from both 2 and 6, and the earlier one wins. With a reach of 1 nothing
  // is near enough to frames 0 and 4, so they come back unchanged.
  const Case cases[] = {{0, 100, 2}, {3, 100, 2}, {4, 100, 2}, {5, 100, 6},
                        {8, 100, 9}, {9, 100, 9}, {0, 1, 0},   {4, 1, 4}};
  for (const Case& c : cases) {
    EXPECT_EQ(NearestZeroCrossing(audio, c.frame, c.reach), c.snapped)
        << c.frame << " within " << c.reach;
  }
}

TEST(LoopEditing, TheSeamClipIsTheLoopsEndThenItsStart) {
  const Loops::PcmAudio stereo{
      .rate = 1000,
      .channels = 2,
      .samples = {0.0f, -0.0f, 0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f, 0.4f, -0.4f, 0.5f, -0.5f}};
  const auto q = [](float v) { return static_cast<int16_t>(std::lround(v * 32767)); };
  // The loop is a start and a length: {1, 3} covers frames 1 to 3. The clip is its last two
  // frames, 2 and 3, followed by its first two, 1 and 2.
  EXPECT_EQ(SeamClip(stereo, {1, 3}, 2, 2),
            (std::vector<int16_t>{q(0.2f), q(-0.2f), q(0.3f), q(-0.3f), q(0.1f), q(-0.1f), q(0.2f),
                                  q(-0.2f)}));
  // Cut at the stream's start; a mono stream plays on both sides.
  const Loops::PcmAudio mono = Mono({0.5f, 1.5f, -0.25f});
  // Each mono sample is written twice, for left and right. 1.5 is beyond full scale and is held at
  // 32767 instead of wrapping to a negative value.
  EXPECT_EQ(SeamClip(mono, {0, 2}, 3, 2),
            (std::vector<int16_t>{q(0.5f), q(0.5f), 32767, 32767, q(0.5f), q(0.5f), 32767, 32767,
                                  q(-0.25f), q(-0.25f)}));
}

// The waveform's summary holds every sample's range: over whole buckets the
// lowest and highest samples themselves, over any other range at most a
// bucket's worth more; two levels down it is as close.
TEST(LoopEditing, TheWaveformSummaryHoldsTheRangeOfTheSamples) {
  const std::vector<float> pcm = test_support::synthMusic({.seed = 4}, 100000);
  std::vector<float> left(pcm.size() / 2);
  std::vector<float> right(pcm.size() / 2);
  for (size_t i = 0; i < left.size(); ++i) {
    left[i] = pcm[2 * i];
    right[i] = pcm[2 * i + 1];
  }
  WaveformSummary summary(2);
  for (size_t at = 0; at < left.size(); at += 4096) {
    const size_t count = std::min<size_t>(4096, left.size() - at);
    const float* planar[] = {left.data() + at, right.data() + at};
    summary.Add(planar, static_cast<int64_t>(count));
  }
  summary.Finish();
  EXPECT_EQ(summary.Frames(), 100000);
  const int64_t bucket = WaveformSummary::kFinestFrames;
  const struct {
    int64_t first;
    int64_t end;
  } ranges[] = {{0, bucket}, {bucket * 3, bucket * 5}, {bucket * 16, bucket * 80}, {1001, 1500},
                {77, 99000}, {99990, 100000}};
  for (const auto& range : ranges) {
    for (int channel = 0; channel < 2; ++channel) {
      SCOPED_TRACE(std::to_string(range.first) + " " + std::to_string(channel));
      const std::vector<float>& samples = channel == 0 ? left : right;
      const auto [low, high] =
          std::minmax_element(samples.begin() + range.first, samples.begin() + range.end);
      const auto [summaryLow, summaryHigh] = summary.Range(channel, range.first, range.end);
      EXPECT_LE(summaryLow, *low);
      EXPECT_GE(summaryHigh, *high);
      if (range.first % bucket == 0 && range.end % bucket == 0) {
        EXPECT_NEAR(summaryLow, *low, 1.0 / 32767);
        EXPECT_NEAR(summaryHigh, *high, 1.0 / 32767);
      }
    }
  }
  EXPECT_EQ(summary.Range(0, 500, 500), (std::pair{0.0f, 0.0f}));
  // Three hours of stereo at 44.1 kHz in 20 MiB, against 3.5 GiB of floats.
  EXPECT_LT(WaveformSummary::BytesFor(3 * 3600 * 44100, 2), int64_t{20} << 20);
}

// ---------------------------------------------------------------------------
// The editor in the window

class LoopEditorTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    // A close with unsaved changes asks this function instead of showing a box that would wait for
    // a user. It counts the questions and gives the answer the test has set.
    FPreviousPrompt = LoopEditor::SetUnsavedPrompt([this](QWidget*) {
      ++FPrompts;
      return FAnswer;
    });
  }
  void TearDown() override {
    // The installed prompt points at this fixture, so the earlier one must be back before the
    // fixture is destroyed.
    LoopEditor::SetUnsavedPrompt(FPreviousPrompt);
    PlayerTest::TearDown();
  }

  // Opens a file through the File menu and its editor through the functions
  // menu, and waits for the editor to have decoded it.
  LoopEditor& OpenEditor(const std::string& path) {
    OpenThroughMenu(path);
    return OpenEditorOfOpenFile();
  }
  LoopEditor& OpenEditorOfOpenFile() {
    form().N7.Click();
    LoopEditor* editor = TForm1Probe::Editor(form());
    EXPECT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(test_doubles::WaitUntil([&] { return editor->Ready(); }));
    return *editor;
  }
  template <class Widget>
  static Widget& Child(LoopEditor& editor, const char* name) {
    auto* widget = editor.findChild<Widget*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return *widget;
  }
  static void Click(LoopEditor& editor, const char* button) {
    Child<QAbstractButton>(editor, button).click();
  }
  static std::string LabelText(LoopEditor& editor, const char* name) {
    return Child<QLabel>(editor, name).text().toStdString();
  }
  static std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // 保存 starts the save; the window goes on while it runs.
  static void SaveAndWait(LoopEditor& editor) {
    Click(editor, "SaveButton");
    EXPECT_TRUE(editor.Saving());
    EXPECT_TRUE(test_doubles::WaitUntil([&] { return !editor.Saving(); }));
  }
  // The message the save-error box gives for what the writer says when it
  // is asked to write `loop` into the file as `version` found it.
  static std::string SaveError(const std::string& path, EditedLoop loop,
                               const std::optional<FileVersion>& version) {
    try {
      WriteLoopTags(path, TLoopTag{loop.start, loop.length}, version);
    } catch (const std::exception& error) {
      return "ループを保存できません。\n" + LoopTagErrorInJapanese(error);
    }
    ADD_FAILURE() << "the writer took " << path;
    return "";
  }

  // With Cancel as the default, an editor with unsaved changes stays open unless a test chooses
  // otherwise.
  LoopEditor::UnsavedAnswer FAnswer = LoopEditor::UnsavedAnswer::Cancel;
  int FPrompts = 0;

 private:
  LoopEditor::UnsavedPrompt FPreviousPrompt;
};

constexpr int64_t kFrames = 20000;

TEST_F(LoopEditorTest, TheLastFunctionsItemOpensTheEditorOfTheOpenFileOnly) {
  auto* functions = form().Window()->findChild<QMenu*>("N1");
  ASSERT_NE(functions, nullptr);
  EXPECT_EQ(functions->actions().back()->objectName(), "N7");
  EXPECT_EQ(functions->actions().back()->text(), "ループ編集...");

  form().N7.Click();
  EXPECT_EQ(TForm1Probe::Editor(form()), nullptr);
  const std::vector<forms::MessageBoxRequest> messages = test_doubles::TakeMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "ループを編集するファイルが開かれていません。");

  // Without tags the loop is the whole stream; with them it is theirs.
  const std::string plain = WriteFile(MakeOgg({.frames = kFrames}));
  LoopEditor& first = OpenEditor(plain);
  EXPECT_EQ(first.Path(), plain);
  // An EditedLoop holds a start and a length, unlike the tags and SampleLoop, which hold a start
  // and an end.
  EXPECT_EQ(first.Loop(), (EditedLoop{0, kFrames}));
  EXPECT_FALSE(first.Modified());
  EXPECT_EQ(LabelText(first, "EndText"), "20000 サンプル  0:00.453");

  const std::string tagged = WriteFile(
      MakeOgg({.frames = kFrames, .tags = {{"LOOPSTART", "1000"}, {"LOOPEND", "15000"}}}));
  LoopEditor& second = OpenEditor(tagged);
  EXPECT_EQ(second.Path(), tagged);
  // LOOPEND is the sample after the last one played, so 15000 - 1000 gives a length of 14000.
  EXPECT_EQ(second.Loop(), (EditedLoop{1000, 14000}));
  EXPECT_EQ(LabelText(second, "StartTime"), "0:00.022");
  EXPECT_EQ(LabelText(second, "LengthTime"), "0:00.317");
  EXPECT_TRUE(test_doubles::TakeMessages().empty());
}

TEST_F(LoopEditorTest, ControlsMoveTheLoopAsTheySay) {
  LoopEditor& editor = OpenEditor(WriteFile(MakeOgg({.frames = kFrames})));
  const auto button = [](const char* name) { return [name](LoopEditor& e) { Click(e, name); }; };
  const auto box = [](const char* name, int value) {
    return [name, value](LoopEditor& e) { Child<QSpinBox>(e, name).setValue(value); };
  };
  struct Case {
    const char* what;
    EditedLoop from;
    std::function<void(LoopEditor&)> act;
    EditedLoop to;
  };
  const EditedLoop loop{1000, 10000};
  const EditedLoop whole{0, kFrames};
  // Moving the start keeps the end, here 11000, so the length changes the other way: 1001 and
  // 9999. Moving the end or the length keeps the start. A millisecond is 44 samples at 44100 Hz. A
  // step that would leave the stream or empty the loop changes nothing, while SetLoop pulls a loop
  // from outside onto the last sample, with length 1.
  const Case cases[] = {
      {"start +1", loop, button("StartPlusSampleButton"), {1001, 9999}},
      {"start -1", loop, button("StartMinusSampleButton"), {999, 10001}},
      {"start +1 ms", loop, button("StartPlusMsButton"), {1044, 9956}},
      {"start -1 ms", loop, button("StartMinusMsButton"), {956, 10044}},
      {"end +1", loop, button("EndPlusSampleButton"), {1000, 10001}},
      {"end -1", loop, button("EndMinusSampleButton"), {1000, 9999}},
      {"end +1 ms", loop, button("EndPlusMsButton"), {1000, 10044}},
      {"end -1 ms", loop, button("EndMinusMsButton"), {1000, 9956}},
      {"start box", loop, box("StartBox", 5000), {5000, 6000}},
      {"length box", loop, box("LengthBox", 300), {1000, 300}},
      {"start before the stream", whole, button("StartMinusSampleButton"), whole},
      {"end after the stream", whole, button("EndPlusMsButton"), whole},
      {"start onto the end", {1000, 1}, button("StartPlusSampleButton"), {1000, 1}},
      {"end onto the start", {1000, 1}, button("EndMinusMsButton"), {1000, 1}},
      {"loop outside the stream",
       whole,
       [](LoopEditor& e) {
         e.SetLoop({30000, 5});
       },
       {kFrames - 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row sets its own starting loop, so the order of the rows does not matter.
    editor.SetLoop(c.from);
    c.act(editor);
    EXPECT_EQ(editor.Loop(), c.to);
    // The boxes have to follow the loop as well. Setting a spin box from code emits its change
    // signal, so a box updated carelessly could move the loop a second time.
    EXPECT_EQ(Child<QSpinBox>(editor, "StartBox").value(), c.to.start);
    EXPECT_EQ(Child<QSpinBox>(editor, "LengthBox").value(), c.to.length);
  }
  EXPECT_TRUE(editor.Modified());
}

// Dragging a marker moves that end of the loop to the sample under the
// pointer; zoomed in far enough every sample has pixels of its own.
TEST_F(LoopEditorTest, TheMarkersAreDraggedToTheSampleUnderThePointer) {
  LoopEditor& editor = OpenEditor(WriteFile(MakeOgg({.frames = kFrames})));
  auto& view = Child<WaveformView>(editor, "WaveformView");
  editor.SetLoop({4000, 8000});
  const auto drag = [&](int64_t from, double toX) {
    // Mouse events take whole pixels, so the marker's position is rounded to the nearest one.
    const QPoint press(static_cast<int>(std::lround(view.XOf(from))), view.height() / 2);
    const QPoint release(static_cast<int>(std::lround(toX)), view.height() / 2);
    QTest::mousePress(&view, Qt::LeftButton, {}, press);
    QTest::mouseMove(&view, release);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, release);
    // Several samples can share a pixel, so the expected sample is read back from the view at the
    // release point instead of being worked out from the distance dragged.
    return view.SampleAt(release.x());
  };
  const int64_t start = drag(4000, view.XOf(4000) + 20);
  EXPECT_GT(start, 4000);
  // The end stays at 4000 + 8000 = 12000, so the length is what remains from the new start.
  EXPECT_EQ(editor.Loop(), (EditedLoop{start, 12000 - start}));
  const int64_t end = drag(12000, view.XOf(12000) + 30);
  EXPECT_EQ(editor.Loop(), (EditedLoop{start, end - start}));

  while (view.SamplesPerPixel() > WaveformView::kFinestPerPixel) {
    Click(editor, "ZoomInButton");
  }
  // At the finest zoom neighbouring samples are at least 16 pixels apart, so a pointer can pick
  // out a single one.
  EXPECT_GE(view.XOf(1) - view.XOf(0), 16.0);
  Click(editor, "ZoomAllButton");
  EXPECT_LE(view.XOf(kFrames), view.width());
}

TEST_F(LoopEditorTest, SnapPutsBothEndsOnZeroCrossings) {
  LoopEditor& editor = OpenEditor(WriteFile(MakeOgg({.channels = 1, .frames = kFrames})));
  // Decoded separately from the editor's own copy. The stream is mono, so a sample's index is also
  // its frame number.
  const Loops::PcmAudio audio = Loops::DecodeFirstLinkOfFile(editor.Path());
  editor.SetLoop({1000, 10000});
  Click(editor, "SnapButton");
  // A 300 Hz tone crosses zero every 74 samples.
  for (const int64_t sample : {editor.Loop().start, editor.Loop().End()}) {
    SCOPED_TRACE(sample);
    const float at = audio.samples[sample];
    const float before = audio.samples[sample - 1];
    const float after = audio.samples[sample + 1];
    // The sign must change on one side of the chosen sample, and the next line requires it to be
    // no farther from zero than its neighbours, with a small allowance for ties.
    EXPECT_TRUE((before < 0) != (at < 0) || (after < 0) != (at < 0));
    EXPECT_LE(std::fabs(at), std::min(std::fabs(before), std::fabs(after)) + 1e-6f);
  }
  // The crossings are 73.5 samples apart on average, so the nearest one lies well within this
  // bound on either side.
  EXPECT_LE(std::llabs(editor.Loop().start - 1000), 74);
  EXPECT_LE(std::llabs(editor.Loop().End() - 11000), 74);
}

TEST_F(LoopEditorTest, FindListsCandidatesAndChoosingOneSetsTheMarkers) {
  constexpr long kRate = 22050;
  const int64_t intro = 11000;
  const int64_t body = 44101;
  const std::vector<float> pcm = test_support::loopedMusic(
      {.rate = kRate, .channels = 2, .seed = 3}, intro, body, intro + 2 * body + 20000);
  LoopEditor& editor =
      OpenEditor(WriteFile(test_support::makeOggFromPcm({.channels = 2, .rate = kRate}, pcm)));
  Click(editor, "FindButton");
  EXPECT_TRUE(editor.Finding());
  ASSERT_TRUE(test_doubles::WaitUntil([&] { return !editor.Finding(); }));
  const std::vector<Loops::LoopCandidate> candidates = editor.Candidates();
  ASSERT_FALSE(candidates.empty());
  auto& list = Child<QListWidget>(editor, "CandidateList");
  ASSERT_EQ(list.count(), static_cast<int>(candidates.size()));
  // Each line is led by its rank, the order of the list; the seam's score,
  // which the ranking only starts from, is the line's tooltip.
  for (int row = 0; row < list.count(); ++row) {
    SCOPED_TRACE(row);
    const Loops::LoopCandidate& candidate = candidates[static_cast<size_t>(row)];
    EXPECT_EQ(list.item(row)->text().toStdString(),
              std::to_string(row + 1) + ".  開始 " + std::to_string(candidate.start) + "（" +
                  SampleTimeText(candidate.start, kRate) + "）  長さ " +
                  std::to_string(candidate.length) + "（" +
                  SampleTimeText(candidate.length, kRate) + "）");
    char score[16];
    std::snprintf(score, sizeof score, "%.3f", candidate.score);
    EXPECT_EQ(list.item(row)->toolTip().toStdString(), std::string("つなぎ目の一致 ") + score);
  }
  EXPECT_TRUE(candidates[0].length == body || candidates[0].length == 2 * body);
  // A search that ended shows it, and the stream's facts stay beside its word.
  EXPECT_EQ(Child<QProgressBar>(editor, "FindProgress").value(), 100);
  EXPECT_EQ(LabelText(editor, "StatusLabel"),
            std::to_string(candidates.size()) + " 個の候補が見つかりました。");
  EXPECT_EQ(LabelText(editor, "FactsLabel").rfind("22050 Hz  2 ch  ", 0), 0u);

  const int last = list.count() - 1;
  list.setCurrentRow(last);
  EXPECT_EQ(editor.Loop(), (EditedLoop{candidates[last].start, candidates[last].length}));
  EXPECT_TRUE(Child<QAbstractButton>(editor, "FindButton").isEnabled());
}

TEST_F(LoopEditorTest, FindCanBeCancelledAndRunAgain) {
  constexpr long kRate = 44100;
  const std::vector<float> pcm =
      test_support::synthMusic({.rate = kRate, .channels = 2, .seed = 5}, 30 * kRate);
  LoopEditor& editor =
      OpenEditor(WriteFile(test_support::makeOggFromPcm({.channels = 2, .rate = kRate}, pcm)));
  Click(editor, "FindButton");
  ASSERT_TRUE(Child<QAbstractButton>(editor, "CancelButton").isEnabled());
  Click(editor, "CancelButton");
  ASSERT_TRUE(test_doubles::WaitUntil([&] { return !editor.Finding(); }));
  EXPECT_EQ(LabelText(editor, "StatusLabel"), "検索を中止しました。");
  EXPECT_TRUE(editor.Candidates().empty());
  EXPECT_FALSE(Child<QAbstractButton>(editor, "CancelButton").isEnabled());
  EXPECT_EQ(Child<QProgressBar>(editor, "FindProgress").value(), 0);

  // Music that never repeats has nothing to offer, which is said beside
  // the stream's facts.
  Click(editor, "FindButton");
  ASSERT_TRUE(test_doubles::WaitUntil([&] { return !editor.Finding(); }, {}, 120000));
  EXPECT_EQ(LabelText(editor, "StatusLabel"), "繰り返す部分が見つかりません。");
  EXPECT_EQ(LabelText(editor, "FactsLabel"), "44100 Hz  2 ch  1323000 サンプル（0:30.000）");
  EXPECT_EQ(Child<QProgressBar>(editor, "FindProgress").value(), 100);
}

// A length the last page gives that is far too large is no reason to run
// out of memory: the editor shows the samples the stream holds. One too
// small, past which the samples could not be found again, is said in one
// line. A closed editor lets go of the stream.
TEST_F(LoopEditorTest, ADamagedLengthDoesNotStopTheEditorOrIsSaidInOneLine) {
  std::vector<uint8_t> ogg = MakeOgg({.frames = kFrames});
  const std::string capture = "OggS";
  const auto last = std::find_end(ogg.begin(), ogg.end(), capture.begin(), capture.end());
  const auto withLastGranule = [&](int64_t granule) {
    for (int b = 0; b < 8; ++b) {
      last[6 + b] = static_cast<uint8_t>(static_cast<uint64_t>(granule) >> (8 * b));
    }
    test_support::repairOggPageChecksums(ogg);
    return WriteFile(ogg);
  };
  LoopEditor& editor = OpenEditor(withLastGranule(int64_t{0x7000000000000000}));
  // Without its end trimmed to a length, the last packet plays whole.
  EXPECT_EQ(editor.Loop(), (EditedLoop{0, Loops::DecodeFirstLinkOfFile(editor.Path()).Frames()}));
  EXPECT_GE(editor.Loop().length, kFrames);
  EXPECT_TRUE(editor.close());
  EXPECT_FALSE(editor.Ready());

  OpenThroughMenu(withLastGranule(1000));
  form().N7.Click();
  LoopEditor* shortened = TForm1Probe::Editor(form());
  ASSERT_NE(shortened, nullptr);
  EXPECT_TRUE(test_doubles::WaitUntil(
      [&] { return LabelText(*shortened, "StatusLabel").rfind("読み込めません: ", 0) == 0; }));
  EXPECT_EQ(LabelText(*shortened, "StatusLabel").find('\n'), std::string::npos);
  EXPECT_NE(LabelText(*shortened, "StatusLabel").find("1000"), std::string::npos);
  EXPECT_FALSE(shortened->Ready());
  test_doubles::TakeMessages();
}

// The saved loop is in the file's tags, the audio is as it was, and the open
// stream plays it at once: the loop start box shows it as an open would, and
// loop play goes from its last sample to its first.
TEST_F(LoopEditorTest, SaveWritesTheTagsAndTheOpenStreamTakesTheLoop) {
  const std::vector<uint8_t> ogg = MakeOgg({.frames = kFrames, .tags = {{"TITLE", "曲"}}});
  const std::string path = WriteFile(ogg);
  LoopEditor& editor = OpenEditor(path);
  editor.SetLoop({1007, 11000});
  EXPECT_TRUE(editor.Modified());
  Click(editor, "SaveButton");
  // In the background: the controls wait, the bar shows that it is busy.
  ASSERT_TRUE(editor.Saving());
  EXPECT_FALSE(Child<QAbstractButton>(editor, "SaveButton").isEnabled());
  EXPECT_EQ(Child<QProgressBar>(editor, "FindProgress").maximum(), 0);
  EXPECT_EQ(LabelText(editor, "StatusLabel"), "保存中...");
  ASSERT_TRUE(test_doubles::WaitUntil([&] { return !editor.Saving(); }));
  EXPECT_TRUE(test_doubles::TakeMessages().empty());
  EXPECT_FALSE(editor.Modified());
  EXPECT_TRUE(Child<QAbstractButton>(editor, "SaveButton").isEnabled());
  EXPECT_EQ(LabelText(editor, "StatusLabel"), "保存しました。");

  EXPECT_EQ(TForm1Probe::Feeder(form()).TaggedLoop(), (SampleLoop{1007, 12007}));
  EXPECT_EQ(form().Edit1.Text(), rtl::FloatToStr(1007.0 / 44100.0));
  const std::vector<uint8_t> pcm = ReferencePcm(ogg);
  const std::vector<uint8_t> played = LoopPlayPasses(3);
  std::vector<uint8_t> expected(pcm.begin(), pcm.begin() + 12007 * 4);
  while (expected.size() < played.size()) {
    expected.insert(expected.end(), pcm.begin() + 1007 * 4, pcm.begin() + 12007 * 4);
  }
  expected.resize(played.size());
  EXPECT_EQ(FirstDifference(played, expected), std::nullopt);

  const std::vector<uint8_t> saved = FileBytes(path);
  EXPECT_EQ(ReferencePcm(saved), pcm);
  // The file the save left is the one the next save expects.
  editor.SetLoop({2000, 3000});
  SaveAndWait(editor);
  EXPECT_TRUE(test_doubles::TakeMessages().empty());
  EXPECT_EQ(TForm1Probe::Feeder(form()).TaggedLoop(), (SampleLoop{2000, 5000}));
  editor.SetLoop({1007, 11000});
  SaveAndWait(editor);
  form().Close1.Click();
  OpenThroughMenu(path);
  EXPECT_EQ(TForm1Probe::Feeder(form()).TaggedLoop(), (SampleLoop{1007, 12007}));
}

// A file that cannot be written keeps the editor's loop unsaved, says why,
// and leaves the open stream as it was; a close that asked to save stays open.
TEST_F(LoopEditorTest, AFailedSaveSaysSoAndKeepsTheLoopUnsaved) {
  const std::string path = WriteFile(MakeOgg({.frames = kFrames}));
  LoopEditor& editor = OpenEditor(path);
  const std::optional<FileVersion> opened = FileVersionAt(path);
  editor.SetLoop({100, 200});
  std::filesystem::remove(path);
  SaveAndWait(editor);
  const std::vector<forms::MessageBoxRequest> messages = test_doubles::TakeMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].kind, forms::MessageKind::Error);
  EXPECT_EQ(messages[0].text, SaveError(path, {100, 200}, opened));
  EXPECT_TRUE(editor.Modified());
  EXPECT_TRUE(Child<QAbstractButton>(editor, "SaveButton").isEnabled());
  EXPECT_EQ(TForm1Probe::Feeder(form()).TaggedLoop(), std::nullopt);

  FAnswer = LoopEditor::UnsavedAnswer::Save;
  EXPECT_FALSE(editor.close());
  EXPECT_TRUE(test_doubles::WaitUntil([&] { return !editor.Saving(); }));
  EXPECT_TRUE(editor.isVisible());
  EXPECT_EQ(test_doubles::TakeMessages().size(), 1u);
  FAnswer = LoopEditor::UnsavedAnswer::Discard;
  EXPECT_TRUE(editor.close());
}

// A file another program changed or replaced after the editor read it is
// not overwritten: the box says what the writer found, in Japanese.
TEST_F(LoopEditorTest, AFileChangedSinceTheEditorReadItIsRefused) {
  const std::string path = WriteFile(MakeOgg({.frames = kFrames}));
  const std::optional<FileVersion> opened = FileVersionAt(path);
  LoopEditor& editor = OpenEditor(path);
  // Another program's own retag, through a new file renamed over it.
  const std::string other = path + ".other";
  std::filesystem::copy_file(path, other);
  WriteLoopTags(other, TLoopTag{10, 20});
  std::filesystem::rename(other, path);
  const std::vector<uint8_t> theirs = FileBytes(path);

  editor.SetLoop({300, 400});
  SaveAndWait(editor);
  const std::vector<forms::MessageBoxRequest> messages = test_doubles::TakeMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].kind, forms::MessageKind::Error);
  EXPECT_EQ(messages[0].text, SaveError(path, {300, 400}, opened));
  EXPECT_EQ(FileBytes(path), theirs);
  EXPECT_TRUE(editor.Modified());
  EXPECT_EQ(TForm1Probe::Feeder(form()).TaggedLoop(), std::nullopt);
}

TEST_F(LoopEditorTest, UnsavedChangesAreAskedAboutOnClose) {
  struct Case {
    LoopEditor::UnsavedAnswer answer;
    bool closesAtOnce;
    bool staysOpen;
    bool fileTagged;
  };
  // A close that saves first closes once the save is done.
  const Case cases[] = {{LoopEditor::UnsavedAnswer::Cancel, false, true, false},
                        {LoopEditor::UnsavedAnswer::Discard, true, false, false},
                        {LoopEditor::UnsavedAnswer::Save, false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    const std::vector<uint8_t> ogg = MakeOgg({.frames = kFrames});
    const std::string path = WriteFile(ogg);
    LoopEditor& editor = OpenEditor(path);
    FPrompts = 0;
    FAnswer = c.answer;
    // Unchanged, nothing is asked.
    ASSERT_TRUE(editor.close());
    EXPECT_EQ(FPrompts, 0);

    LoopEditor& changed = OpenEditorOfOpenFile();
    changed.SetLoop({500, 600});
    EXPECT_EQ(changed.close(), c.closesAtOnce);
    EXPECT_EQ(FPrompts, 1);
    EXPECT_TRUE(test_doubles::WaitUntil([&] { return !changed.Saving(); }));
    EXPECT_EQ(changed.isVisible(), c.staysOpen);
    EXPECT_EQ(FileBytes(path) != ogg, c.fileTagged);
    if (c.staysOpen) {
      FAnswer = LoopEditor::UnsavedAnswer::Discard;
      EXPECT_TRUE(changed.close());
    }
  }
}

// The seam plays on its own channel from two seconds before the loop end
// into the loop start, and stops by itself or at a second click; the
// player's channel 0 keeps its buffer and its state.
TEST_F(LoopEditorTest, AuditionPlaysTheSeamOnItsOwnChannel) {
  const std::vector<uint8_t> ogg = MakeOgg({.frames = 5 * 44100});
  LoopEditor& editor = OpenEditor(WriteFile(ogg));
  // The loop starts at 1 second and lasts 3, so it ends at 4 seconds of a 5-second stream.
  editor.SetLoop({44100, 3 * 44100});
  TZELKChannel& audition = *form().ZELK1->GetChannel(LoopEditor::kAuditionChannel);
  TZELKWaveData* playerWave = TForm1Probe::WaveData(form());
  // Pausing a stopped player does nothing, so channel 0 is silent and the output carries the
  // audition alone.
  form().N5.Click();
  const uint32_t playerStatus = channel().GetStatus();

  Click(editor, "AuditionButton");
  EXPECT_TRUE(editor.Auditioning());
  EXPECT_NE(audition.GetStatus() & DSBSTATUS_PLAYING, 0u);
  EXPECT_EQ(channel().Wave(), playerWave);
  EXPECT_EQ(channel().GetStatus(), playerStatus);

  // What the output plays (channel 0 is silent): the clip, at the output's
  // own rate and format, within the rounding of the two conversions.
  const std::vector<uint8_t> heard = dsound::ActiveVirtualOutput()->advance(4 * 44100);
  const std::vector<int16_t> samples = test_support::referenceDecode(ogg).links[0].samples;
  // Two seconds up to the loop end, from 2 s to 4 s, then two from the loop start, from 1 s to 3
  // s. The offsets count single samples, two to a frame.
  std::vector<int16_t> expected(samples.begin() + 2 * 44100 * 2, samples.begin() + 4 * 44100 * 2);
  expected.insert(expected.end(), samples.begin() + 44100 * 2, samples.begin() + 3 * 44100 * 2);
  ASSERT_EQ(heard.size(), expected.size() * 2);
  int worst = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    // The output is little-endian, low byte first. The cast to 16 bits gives values above 32767
    // their negative sign back.
    const auto got = static_cast<int16_t>(heard[2 * i] | heard[2 * i + 1] << 8);
    worst = std::max(worst, std::abs(got - expected[i]));
  }
  EXPECT_LE(worst, 2);

  Click(editor, "AuditionButton");
  EXPECT_FALSE(editor.Auditioning());
  EXPECT_EQ(audition.GetStatus(), 0u);

  // Left alone it stops once the clip has played.
  form().N2.Click();
  // The player is now playing, so the end of the clip must stop the audition's channel and leave
  // channel 0 running on its own wave data.
  Click(editor, "AuditionButton");
  ASSERT_TRUE(editor.Auditioning());
  EXPECT_TRUE(test_doubles::WaitUntil([&] { return !editor.Auditioning(); }));
  EXPECT_EQ(audition.GetStatus(), 0u);
  EXPECT_NE(channel().GetStatus() & DSBSTATUS_PLAYING, 0u);
  EXPECT_EQ(channel().Wave(), playerWave);
}

// Quitting the window (Alt+F4, Ctrl+X, the bus's Quit) goes through the
// editor's question first, and every answer ends with the window shown or
// the window closed (which ends the program): never an editor left alone.
TEST_F(LoopEditorTest, QuittingTheWindowAsksTheEditorFirst) {
  struct Case {
    const char* name;
    LoopEditor::UnsavedAnswer answer;
    std::function<void(TForm1&)> quit;
    bool removeTheFile;  // the save fails
    bool windowCloses;
  };
  const auto altF4 = [](TForm1& f) { f.Window()->close(); };
  const auto ctrlX = [](TForm1& f) { f.Exit1.Click(); };
  const Case cases[] = {
      {"cancel, Alt+F4", LoopEditor::UnsavedAnswer::Cancel, altF4, false, false},
      {"cancel, Ctrl+X", LoopEditor::UnsavedAnswer::Cancel, ctrlX, false, false},
      {"discard", LoopEditor::UnsavedAnswer::Discard, ctrlX, false, true},
      {"save", LoopEditor::UnsavedAnswer::Save, altF4, false, true},
      {"save that fails", LoopEditor::UnsavedAnswer::Save, ctrlX, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A window of its own for each case.
    FForm.reset();
    FForm = forms::CreateForm<TForm1>(nullptr);
    int closed = 0;
    form().OnClosed = [&] { ++closed; };
    form().Show();
    const std::vector<uint8_t> ogg = MakeOgg({.frames = kFrames});
    const std::string path = WriteFile(ogg);
    LoopEditor& editor = OpenEditor(path);
    form().N2.Click();
    editor.SetLoop({500, 600});
    if (c.removeTheFile) std::filesystem::remove(path);
    FAnswer = c.answer;
    FPrompts = 0;
    c.quit(form());
    EXPECT_EQ(FPrompts, 1);
    // The editor goes with the window, at once or after its save.
    EXPECT_TRUE(test_doubles::WaitUntil([&] {
      const LoopEditor* open = TForm1Probe::Editor(form());
      return open == nullptr || !open->Saving();
    }));
    test_doubles::WaitUntil([&] { return closed > 0; }, test_doubles::Serve::QueuedCallsAndEvents,
                            c.windowCloses ? 20000 : 200);
    EXPECT_EQ(form().Visible(), !c.windowCloses);
    EXPECT_EQ(closed, c.windowCloses ? 1 : 0);
    EXPECT_EQ(test_doubles::TakeMessages().size(), c.removeTheFile ? 1u : 0u);
    if (c.answer == LoopEditor::UnsavedAnswer::Save && !c.removeTheFile) {
      EXPECT_NE(FileBytes(path), ogg);
    }
    if (c.windowCloses) {
      EXPECT_EQ(TForm1Probe::Editor(form()), nullptr);
    } else {
      // All as it was: the editor with its loop, the music going on.
      ASSERT_EQ(TForm1Probe::Editor(form()), &editor);
      EXPECT_TRUE(editor.isVisible());
      EXPECT_TRUE(editor.Modified());
      EXPECT_NE(channel().GetStatus() & DSBSTATUS_PLAYING, 0u);
      if (!c.removeTheFile) {
        EXPECT_EQ(FileBytes(path), ogg);
      }
      // Closing the editor now leaves the window to itself.
      FAnswer = LoopEditor::UnsavedAnswer::Discard;
      EXPECT_TRUE(editor.close());
      test_doubles::WaitUntil([] { return false; }, test_doubles::Serve::QueuedCallsAndEvents, 100);
      EXPECT_TRUE(form().Visible());
      EXPECT_EQ(closed, 0);
      // And the window's own quit then goes at once.
      FPrompts = 0;
      c.quit(form());
      EXPECT_EQ(FPrompts, 0);
      EXPECT_FALSE(form().Visible());
      EXPECT_EQ(closed, 1);
    }
  }
}

TEST_F(LoopEditorTest, EscapeClosesTheEditorAsItsCloseButtonDoes) {
  const std::string path = WriteFile(MakeOgg({.frames = kFrames}));
  for (const LoopEditor::UnsavedAnswer answer :
       {LoopEditor::UnsavedAnswer::Cancel, LoopEditor::UnsavedAnswer::Discard}) {
    SCOPED_TRACE(static_cast<int>(answer));
    LoopEditor& editor = OpenEditor(path);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
    editor.SetLoop({500, 600});
    FAnswer = answer;
    FPrompts = 0;
    Child<QSpinBox>(editor, "StartBox").setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(FPrompts, 1);
    EXPECT_EQ(editor.isVisible(), answer == LoopEditor::UnsavedAnswer::Cancel);
  }
  // Unchanged, it closes without a question.
  LoopEditor& editor = OpenEditorOfOpenFile();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
  FPrompts = 0;
  QTest::keyClick(&editor, Qt::Key_Escape);
  EXPECT_EQ(FPrompts, 0);
  EXPECT_FALSE(editor.isVisible());
}

// A 1280 x 800 screen at a scale of 2 leaves 640 x 400 pixels, a panel
// along its top 388 of them: the editor's smallest size fits there with a
// window manager's frame around it, and at that size every control is whole
// inside it.
TEST_F(LoopEditorTest, TheEditorFitsASmallScaledScreen) {
  LoopEditor& editor = OpenEditor(WriteFile(MakeOgg({.frames = kFrames})));
  const QSize frame(16, 40);
  // The editor's texts settle after its stream is read, and with them the
  // least size its layout allows: resize until the two agree.
  QSize smallest;
  ASSERT_TRUE(test_doubles::WaitUntil([&] {
    smallest = editor.minimumSize().expandedTo(editor.minimumSizeHint());
    editor.resize(smallest);
    return editor.size() == smallest;
  })) << smallest.width()
      << "x" << smallest.height() << " but " << editor.width() << "x" << editor.height();
  EXPECT_LE(smallest.width() + frame.width(), 640) << smallest.width();
  EXPECT_LE(smallest.height() + frame.height(), 388) << smallest.height();
  for (const char* name :
       {"WaveformView", "SeamView", "StartBox", "LengthBox", "EndMinusMsButton", "EndPlusMsButton",
        "SnapButton", "FindButton", "FindProgress", "CancelButton", "CandidateList",
        "AuditionButton", "SaveButton", "CloseButton", "FactsLabel", "StatusLabel"}) {
    SCOPED_TRACE(name);
    const auto& widget = Child<QWidget>(editor, name);
    const QRect place(widget.mapTo(&editor, QPoint(0, 0)), widget.size());
    EXPECT_TRUE(editor.rect().contains(place))
        << place.x() << "," << place.y() << " " << place.width() << "x" << place.height();
    EXPECT_GE(widget.height(), std::min(widget.sizeHint().height(), 20)) << widget.height();
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
      EXPECT_GT(widget.width(), button->fontMetrics().horizontalAdvance(button->text()));
    }
  }
}

// The markers' names stand on tags of their colours, which the navy trace
// of a loud stream does not show through.
TEST_F(LoopEditorTest, TheMarkersNamesReadOverTheTrace) {
  std::vector<float> loud(2 * kFrames);
  for (size_t i = 0; i < loud.size(); ++i) loud[i] = (i / 2) % 4 < 2 ? 0.95f : -0.95f;
  LoopEditor& editor =
      OpenEditor(WriteFile(test_support::makeOggFromPcm({.channels = 2, .rate = 44100}, loud)));
  auto& view = Child<WaveformView>(editor, "WaveformView");
  editor.SetLoop({4000, 8000});
  const QImage image = view.grab().toImage();
  const auto bluish = [](QRgb pixel) {
    return qBlue(pixel) > qRed(pixel) + 40 && qBlue(pixel) > qGreen(pixel) + 40;
  };
  struct Tag {
    const char* name;
    int from, to;  // x, beside the marker's line
    QColor colour;
  };
  const int start = static_cast<int>(view.XOf(4000));
  const int end = static_cast<int>(view.XOf(12000));
  const Tag tags[] = {{"開始", start + 3, start + 20, QColor(0, 120, 0)},
                      {"終了", end - 20, end - 3, QColor(190, 0, 0)}};
  for (const Tag& tag : tags) {
    SCOPED_TRACE(tag.name);
    int trace = 0;
    int own = 0;
    for (int y = 6; y < 16; ++y) {
      for (int x = tag.from; x < tag.to; ++x) {
        const QRgb pixel = image.pixel(x, y);
        trace += bluish(pixel) ? 1 : 0;
        own += pixel == tag.colour.rgb() ? 1 : 0;
      }
    }
    EXPECT_EQ(trace, 0);
    EXPECT_GT(own, 0);
  }
  // Beyond the tags the trace fills the lane.
  int trace = 0;
  for (int y = 6; y < 16; ++y) trace += bluish(image.pixel((start + end) / 2, y)) ? 1 : 0;
  EXPECT_GT(trace, 0);
}

}  // namespace
