/*
 * Tests the conversions between numbers and text, which share one global setting, the decimal
 * separator. Format and FloatToStr write it and StrToFloat expects it, so the tests that depend on
 * it fix it with a SeparatorScope. The last test reads the separator from a locale named in the
 * environment.
 */
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cmath>
#include <cstdlib>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"

namespace {

// Sets the global separator for one block and puts the former one back at its end, also when an
// assertion leaves the test early.
class SeparatorScope {
 public:
  // The initialiser list runs before the body, so the old value is saved before it is overwritten.
  explicit SeparatorScope(char separator) : FSaved(rtl::FormatSettings().DecimalSeparator) {
    rtl::FormatSettings().DecimalSeparator = separator;
  }
  ~SeparatorScope() { rtl::FormatSettings().DecimalSeparator = FSaved; }

 private:
  char FSaved;
};

struct FormatCase {
  const char* format;
  rtl::FormatArg arg;
  const char* expected;
};

TEST(Format, FormatsEachDirective) {
  SeparatorScope dot('.');
  // Without a precision %f gives two decimals. For %d the precision is a minimum number of digits:
  // 3 becomes 00003, while 100000 keeps all six. %x prints the bits of a negative int as unsigned,
  // in capitals.
  const FormatCase cases[] = {
      {"長さ %f sec", 215.534, "長さ 215.53 sec"},
      {"%f", 2.0, "2.00"},
      {"%.1f kbps", 128000.0 / 1024, "125.0 kbps"},
      {"%.3f KHz", 22050 / 1000.0, "22.050 KHz"},
      {"debug#%.5d ...", 3, "debug#00003 ..."},
      {"debug#%.5d ...", 100000, "debug#100000 ..."},
      {"(Error Code(%x))", static_cast<int>(0x88780064u), "(Error Code(88780064))"},
      {"(Error Code(%x))", static_cast<int>(0x80004005u), "(Error Code(80004005))"},
      {"(Error Code(%x))", 1, "(Error Code(1))"},
      {"%x", 0xabc, "ABC"},
      {"%d", -1, "-1"},
      {"%s は", "ファイル", "ファイル は"},
      {"100%%", 0, "100%"},
  };
  for (const auto& c : cases) {
    std::initializer_list<rtl::FormatArg> args{c.arg};
    EXPECT_EQ(rtl::Format(c.format, args), c.expected) << c.format;
  }
}

TEST(Format, FixedPointUsesTheDecimalSeparator) {
  SeparatorScope comma(',');
  EXPECT_EQ(rtl::Format("%.3f KHz", {22.05}), "22,050 KHz");
  EXPECT_EQ(rtl::Format("長さ %f sec", {215.534}), "長さ 215,53 sec");
  EXPECT_EQ(rtl::FloatToStr(-0.1), "-0,1");
  // Only numbers change: the full stops of the text stay.
  EXPECT_EQ(rtl::Format("debug#%.5d ... %s", {1, "a.b"}), "debug#00001 ... a.b");
}

TEST(Format, SeveralArguments) {
  EXPECT_EQ(rtl::Format("チャンネル番号%dは無効です、%d～%dの範囲で指定してください", {8, 0, 7}),
            "チャンネル番号8は無効です、0～7の範囲で指定してください");
}

TEST(Format, MalformedFormatRaises) {
  // One argument is too few for two directives. The cases below are an unknown directive, an
  // argument of the wrong type and a percent sign with nothing after it.
  EXPECT_THROW(rtl::Format("%d %d", {1}), rtl::EConvertError);
  EXPECT_THROW(rtl::Format("%q", {1}), rtl::EConvertError);
  EXPECT_THROW(rtl::Format("%s", {1}), rtl::EConvertError);
  EXPECT_THROW(rtl::Format("%", {}), rtl::EConvertError);
}

TEST(FloatToStr, ShortestGeneralForm) {
  SeparatorScope dot('.');
  // At most 15 significant digits are written and trailing zeros dropped, so 0.1 + 0.2, stored as
  // 0.30000000000000004, reads 0.3. Negative zero loses its sign, and very large or small values
  // take an exponent.
  const std::pair<double, const char*> cases[] = {
      {0.001, "0.001"},
      {1.0, "1"},
      {-0.1, "-0.1"},
      {0.1 + 0.2, "0.3"},
      {0.0, "0"},
      {-0.0, "0"},
      {1.5, "1.5"},
      {123456789012345.0, "123456789012345"},
      {1e20, "1E20"},
      {1.5e-7, "1.5E-7"},
      {2.0 / 3.0, "0.666666666666667"},
      {0.1 - 1.0 + 1.0, "0.1"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(rtl::FloatToStr(value), expected) << value;
  }
}

TEST(StrToFloat, AcceptsNumbersWithTheLocaleSeparator) {
  SeparatorScope dot('.');
  EXPECT_DOUBLE_EQ(rtl::StrToFloat("0.000"), 0.0);
  EXPECT_DOUBLE_EQ(rtl::StrToFloat("1.5"), 1.5);
  EXPECT_DOUBLE_EQ(rtl::StrToFloat(" -2.25 "), -2.25);
  EXPECT_DOUBLE_EQ(rtl::StrToFloat("+3"), 3.0);
  EXPECT_DOUBLE_EQ(rtl::StrToFloat(".5"), 0.5);
  EXPECT_DOUBLE_EQ(rtl::StrToFloat("1E3"), 1000.0);
  EXPECT_DOUBLE_EQ(rtl::StrToFloat("1.5e-1"), 0.15);
  // Nested in the dot scope: destruction runs in reverse, so the dot returns first and then the
  // separator from before the test.
  SeparatorScope comma(',');
  EXPECT_DOUBLE_EQ(rtl::StrToFloat("2,5"), 2.5);
  // With a comma set, the full stop is refused and not taken as a second decimal sign.
  EXPECT_THROW(rtl::StrToFloat("2.5"), rtl::EConvertError);
}

TEST(StrToFloat, RejectsNonNumbersWithTheMessage) {
  SeparatorScope dot('.');
  // C's strtod would accept inf, nan and 0x10, and would read the leading part of 1.2.3 or 1e;
  // here the whole text must be a plain decimal number.
  for (const char* text :
       {"", " ", "abc", "1.2.3", "1e", "--1", "inf", "nan", "0x10", "1,5", "."}) {
    try {
      rtl::StrToFloat(text);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const rtl::EConvertError& e) {
      EXPECT_EQ(e.Message(), std::string("'") + text + "' は浮動小数点数ではありません");
    }
  }
}

TEST(IntToStr, Decimal) {
  EXPECT_EQ(rtl::IntToStr(-1200), "-1200");
  EXPECT_EQ(rtl::IntToStr(0), "0");
  // Above INT32_MAX, so the parameter has to be wider than 32 bits.
  EXPECT_EQ(rtl::IntToStr(4294967295LL), "4294967295");
}

}  // namespace

namespace {

// Builds a German locale (decimal comma) in a private folder and names it in
// the environment, as a user's session would.
TEST(FormatSettings, SeparatorComesFromTheUsersLocale) {
  const std::string dir = ::testing::TempDir() + "rtl_locales";
  const std::string build = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
  // Where the folder or the locale cannot be built, the test is skipped, since that says nothing
  // about the code under test.
  if (std::system(("mkdir -p " + dir).c_str()) != 0 || std::system(build.c_str()) != 0) {
    GTEST_SKIP() << "localedef cannot build de_DE here";
  }
#if defined(__SANITIZE_ADDRESS__)
  // The C library keeps the locale path it parsed for the rest of the run.
  __lsan::ScopedDisabler keepsItsLocalePath;
#endif
  // LOCPATH tells the C library where to look for locales, and LC_ALL takes precedence over the
  // other locale variables.
  setenv("LOCPATH", dir.c_str(), 1);
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  const char german = rtl::UserLocaleDecimalSeparator();
  setenv("LC_ALL", "C", 1);
  // The second call must see the changed environment; a separator remembered from the first would
  // still be a comma.
  const char c = rtl::UserLocaleDecimalSeparator();
  unsetenv("LC_ALL");
  unsetenv("LOCPATH");
  EXPECT_EQ(german, ',');
  EXPECT_EQ(c, '.');
}

}  // namespace
