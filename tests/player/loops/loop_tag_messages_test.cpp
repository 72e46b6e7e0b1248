// The loop editor's lines for the tag writer's refusals: one Japanese line
// for each, saying what is wrong or what changed, and never the writer's
// English line or a library's text.

#include "player/loops/loop_tag_messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "player/loops/loop_tag_error.h"
#include "player/output/output_file.h"

namespace {

using TOutputProblem = EOutputFileError::TProblem;

// Looks at single bytes without decoding. ASCII is below 0x80, continuation bytes are 0x80 to 0xBF
// and two-byte leads end at 0xDF, so none of them can match. One Japanese character is enough,
// even in a line that also holds a path or number.
bool HasJapanese(const std::string& text) {
  // Hiragana, katakana and the common kanji are three UTF-8 bytes led by
  // 0xE3 to 0xE9.
  for (unsigned char c : text) {
    // The loop variable is unsigned for this test: as a signed char 0xE3 would be -29 and never
    // match. "ル" is E3 83 AB, so it returns at its first byte.
    if (c >= 0xE3 && c <= 0xE9) return true;
  }
  return false;
}

// Builds one error for each listed problem and checks that no two give the same line.
TEST(LoopTagMessages, EveryRefusalHasAJapaneseLineOfItsOwn) {
  // LoopOutside is left out because it is built from its numbers further down. The list is kept by
  // hand, so a problem added to the enum has to be added here to be covered.
  const TLoopTagProblem problems[] = {
      TLoopTagProblem::CannotOpen,
      TLoopTagProblem::NotARegularFile,
      TLoopTagProblem::TooLarge,
      TLoopTagProblem::CannotRead,
      TLoopTagProblem::ChangedSinceRead,
      TLoopTagProblem::ChangedWhileRead,
      TLoopTagProblem::LibrariesNotLoaded,
      TLoopTagProblem::NotOggVorbis,
      TLoopTagProblem::UnsurvivableSetup,
      TLoopTagProblem::TooManyLinks,
      TLoopTagProblem::OtherStream,
      TLoopTagProblem::IdentificationNotAlone,
      TLoopTagProblem::DamagedHeaders,
      TLoopTagProblem::EndsInHeaders,
      TLoopTagProblem::NotCommentHeader,
      TLoopTagProblem::NotSetupHeader,
      TLoopTagProblem::DamagedComment,
      TLoopTagProblem::NoFramingBit,
      TLoopTagProblem::Chained,
      TLoopTagProblem::WouldNotPlayAsBefore,
      TLoopTagProblem::OutOfMemory,
  };
  const TOutputProblem outputProblems[] = {
      TOutputProblem::EmptyName,
      TOutputProblem::IsFolder,
      TOutputProblem::IsInput,
      TOutputProblem::NotAFile,
      TOutputProblem::Terminal,
      TOutputProblem::FileNotWritable,
      TOutputProblem::FolderNotWritable,
      TOutputProblem::HardLinks,
      TOutputProblem::OwnerNotKept,
      TOutputProblem::AttributeNotKept,
      TOutputProblem::Changed,
      TOutputProblem::Appeared,
      TOutputProblem::System,
  };
  std::vector<ELoopTagError> errors;
  for (TLoopTagProblem problem : problems) {
    // "an English line" is a marker: the check for "English" below fails if the writer's own text
    // gets into the Japanese one.
    errors.emplace_back(problem, "an English line", EIO);
  }
  // Start 5 and length 10 reach sample 15 in a stream of 7.
  errors.emplace_back(TLoopOutside{5, 10, 7}, "an English line");
  for (TOutputProblem problem : outputProblems) {
    errors.emplace_back(EOutputFileError(problem, "an English line", ENOSPC, "x", 2));
  }
  std::map<std::string, int> seen;
  for (const ELoopTagError& error : errors) {
    const std::string line = LoopTagErrorInJapanese(error);
    SCOPED_TRACE(line);
    EXPECT_TRUE(HasJapanese(line));
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find("English"), std::string::npos);
    // A new key starts at 0, so the first use counts 1 and a repeated line gives 2 and fails.
    EXPECT_EQ(++seen[line], 1) << "two refusals say the same";
  }
}

TEST(LoopTagMessages, SayWhatIsWrongWithTheirParticulars) {
  // Pins the exact wording where a line carries values: the loop's numbers, the folder, the number
  // of names, or a reason taken from errno. CannotRead with errno 0 has no system error to name,
  // so its line says that the file became shorter.
  const struct {
    ELoopTagError error;
    std::string line;
  } cases[] = {
      {ELoopTagError(TLoopOutside{1'000'000'000, 5000, 21'952}, "e"),
       "ループ (開始 1000000000、長さ 5000 サンプル) がストリームの 21952 "
       "サンプルの外に出ています。"},
      {ELoopTagError(TLoopTagProblem::CannotOpen, "e", ENOENT),
       "ファイルを開けません (見つかりません)。"},
      {ELoopTagError(TLoopTagProblem::CannotRead, "e", 0),
       "読み込み中にファイルが短くなりました。"},
      {ELoopTagError(EOutputFileError(TOutputProblem::FolderNotWritable, "e", EACCES, "/music/")),
       "フォルダー /music/ に書き込めないため、ファイルを置き換えられません (権限がありません)。"},
      {ELoopTagError(EOutputFileError(TOutputProblem::System, "e", ENOSPC)),
       "ファイルを書き込めません (ディスクの空きが足りません)。"},
      {ELoopTagError(EOutputFileError(TOutputProblem::HardLinks, "e", 0, "", 3)),
       "ファイルに 3 個の名前 (ハードリンク) "
       "があり、置き換えると他の名前に古い内容が残るため書き込みません。"},
  };
  for (const auto& c : cases) EXPECT_EQ(LoopTagErrorInJapanese(c.error), c.line);
}

TEST(LoopTagMessages, OtherErrorsGiveNoInternalText) {
  const std::bad_alloc noMemory;
  EXPECT_EQ(LoopTagErrorInJapanese(noMemory), "メモリが足りません。");
  // The what() text here names a library function, which must not reach the user; a Japanese line
  // still has to come back.
  const std::length_error internal("vector::reserve");
  EXPECT_EQ(LoopTagErrorInJapanese(internal).find("vector"), std::string::npos);
  EXPECT_TRUE(HasJapanese(LoopTagErrorInJapanese(internal)));
}

}  // namespace
