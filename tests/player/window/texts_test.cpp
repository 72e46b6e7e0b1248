// The texts of the top panel and the frequency label: at start, after an
// open and after a close, with the user's decimal separator.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/rtl/format.h"
#include "tests/player/window/player_fixture.h"

namespace {

class Texts : public PlayerTest {
 protected:
  void TearDown() override {
    rtl::FormatSettings().DecimalSeparator = '.';
    PlayerTest::TearDown();
  }

  std::vector<std::string> TopPanel() {
    TForm1& f = form();
    return {f.Label1.Caption(), f.Label7.Caption(), f.Label8.Caption(), f.Label9.Caption(),
            f.Label5.Caption(), f.Label2.Caption(), f.Label10.Caption()};
  }
};

TEST_F(Texts, AtStart) {
  EXPECT_EQ(TopPanel(), (std::vector<std::string>{"", "Closed", "0KB", "0:00", "bps",
                                                  "再生時間の表示", "0KHz"}));
  EXPECT_EQ(form().Label11.Caption(), "0");
  EXPECT_EQ(form().Label12.Caption(), "0");
  EXPECT_EQ(form().Edit1.Text(), "0.000");
  EXPECT_FALSE(form().GroupBox1.Enabled());
}

TEST_F(Texts, AfterOpenTheFileFactsWithTheLocalesSeparator) {
  // The decoder's answers, fixed so that the formats can be seen at work.
  EntryOverride bitrate(
      OggVorbisUnit::ov_bitrate, +[](OggVorbis_File*, int) -> long { return 128000; });
  EntryOverride length(
      OggVorbisUnit::ov_time_total, +[](OggVorbis_File*, int) { return 215.534; });
  EntryOverride compressed(
      OggVorbisUnit::ov_raw_total, +[](OggVorbis_File*, int) -> ogg_int64_t { return 1234567; });
  struct Case {
    char separator;
    long rate;
    std::vector<std::string> expected;  // Label7, Label5, Label9, Label10
  };
  const Case cases[] = {
      {'.', 22050, {"Opened", "125.0 kbps", "長さ 215.53 sec", "22.050 KHz"}},
      {',', 44100, {"Opened", "125,0 kbps", "長さ 215,53 sec", "44,100 KHz"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.separator);
    rtl::FormatSettings().DecimalSeparator = c.separator;
    const std::vector<uint8_t> ogg = MakeOgg({.channels = 2, .rate = c.rate, .frames = 4000});
    const std::string path = WriteFile(ogg);
    OpenThroughMenu(path);
    TForm1& f = form();
    EXPECT_EQ(f.Label1.Caption(), path);
    EXPECT_EQ((std::vector<std::string>{f.Label7.Caption(), f.Label5.Caption(), f.Label9.Caption(),
                                        f.Label10.Caption()}),
              c.expected);
    EXPECT_EQ(f.Label8.Caption(), std::to_string(ogg.size() / 1000) + "KB");
    EXPECT_EQ(f.TrackBar4.Min(), 0);
    EXPECT_EQ(f.TrackBar4.Max(), 1234567);
    EXPECT_EQ(f.TrackBar4.Position(), 0);
    EXPECT_TRUE(f.GroupBox1.Enabled());
  }
}

// Facts the decoder cannot compute come back as its error codes or as no
// number at all; the label is then left empty, while a real value is shown
// however large it is.
struct FactScript {
  static inline long bitrate = 0;
  static inline double length = 0.0;
  static long Bitrate(OggVorbis_File*, int) { return bitrate; }
  static double Length(OggVorbis_File*, int) { return length; }
};

TEST_F(Texts, FactsTheDecoderCannotComputeLeaveTheirLabelEmpty) {
  const std::string path = WriteFile(MakeOgg({.channels = 2, .rate = 44100, .frames = 4410}));
  struct Case {
    const char* name;
    long bitrate;
    double length;
    std::string label5, label9;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"real facts", 131072, 215.534, "128.0 kbps", "長さ 215.53 sec"},
      {"a zero length", std::numeric_limits<long>::min(), 0.0, "", "長さ 0.00 sec"},
      {"error codes", OV_EINVAL, OV_EINVAL, "", ""},
      {"no stream", OV_FALSE, OV_FALSE, "", ""},
      {"not a number", 0, std::nan(""), "0.0 kbps", ""},
      {"infinite", 0, inf, "0.0 kbps", ""},
      {"negative infinity", 0, -inf, "0.0 kbps", ""},
      {"a very long stream", 1L << 40, 1e9, "1073741824.0 kbps", "長さ 1000000000.00 sec"},
  };
  EntryOverride bitrate(OggVorbisUnit::ov_bitrate, &FactScript::Bitrate);
  EntryOverride length(OggVorbisUnit::ov_time_total, &FactScript::Length);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FactScript::bitrate = c.bitrate;
    FactScript::length = c.length;
    OpenThroughMenu(path);
    ASSERT_TRUE(TForm1Probe::Opened(form()));
    EXPECT_EQ(form().Label5.Caption(), c.label5);
    EXPECT_EQ(form().Label9.Caption(), c.label9);
  }
}

// Every page's granule position zeroed, as in a stream written without them:
// the decoder measures a length of 0 and has no bitrate for it.
TEST_F(Texts, AStreamWithoutGranulePositionsShowsNoBitrate) {
  std::vector<uint8_t> ogg = MakeOgg({.channels = 2, .rate = 44100, .frames = 44100});
  for (size_t at = 0; at + 27 <= ogg.size(); ++at) {
    if (std::memcmp(&ogg[at], "OggS", 4) == 0) std::fill_n(ogg.begin() + at + 6, 8, uint8_t{0});
  }
  test_support::repairOggPageChecksums(ogg);
  OpenThroughMenu(WriteFile(ogg));
  ASSERT_TRUE(TForm1Probe::Opened(form()));
  EXPECT_EQ(form().Label5.Caption(), "");
  EXPECT_EQ(form().Label9.Caption(), "長さ 0.00 sec");
}

TEST_F(Texts, TheSizeIsInWholeThousandsOfBytes) {
  // Bytes after the last page are ignored by the decoder but count for the size.
  for (const size_t size : {size_t{1500000}, size_t{2999}}) {
    std::vector<uint8_t> ogg = MakeOgg({.channels = 1, .rate = 8000, .frames = 800});
    ASSERT_LT(ogg.size(), size);
    ogg.resize(size, 0);
    OpenThroughMenu(WriteFile(ogg));
    ASSERT_TRUE(TForm1Probe::Opened(form()));
    EXPECT_EQ(form().Label8.Caption(), std::to_string(size / 1000) + "KB");
  }
}

TEST_F(Texts, AfterCloseTheFactsAreResetButThePlayTimeAndRateStay) {
  OpenThroughMenu(WriteFile(MakeOgg({.channels = 2, .rate = 22050, .frames = 22050})));
  TForm1& f = form();
  f.TrackBar4.SetPosition(5);
  f.Label2.SetCaption("時間 0.50 sec");
  const int max = f.TrackBar4.Max();
  f.Close1.Click();
  EXPECT_EQ(TopPanel(), (std::vector<std::string>{"ファイルが指定されていません。", "Closed", "0KB",
                                                  "", "", "時間 0.50 sec", "22.050 KHz"}));
  EXPECT_EQ(f.TrackBar4.Position(), 0);
  EXPECT_EQ(f.TrackBar4.Max(), max);
  EXPECT_FALSE(f.GroupBox1.Enabled());
}

TEST_F(Texts, CloseWithNoFileOpenOnlySetsTheFileName) {
  form().Close1.Click();
  EXPECT_EQ(TopPanel(), (std::vector<std::string>{"ファイルが指定されていません。", "Closed", "0KB",
                                                  "0:00", "bps", "再生時間の表示", "0KHz"}));
}

}  // namespace
