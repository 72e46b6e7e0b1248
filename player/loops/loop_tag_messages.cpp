/*
 * Turns an exception into one Japanese line for the window. The exception's dynamic type picks the
 * path: a tag error goes through the switch over its problem, an output error through the switch
 * over its own. A tag error for a failed write carries the output error inside it, so both paths
 * end in the same wording. Reasons from errno are put in parentheses within the sentence; the
 * exception's own what() text is not shown.
 */
#include "player/loops/loop_tag_messages.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "decoder/checked_open.h"
#include "player/loops/loop_tag_error.h"
#include "player/output/output_file.h"

namespace {

using TOutputProblem = EOutputFileError::TProblem;

// The system's reasons that a user meets, in Japanese; any other in the
// system's own words.
std::string SystemReason(int error) {
  // These are phrases without a closing 。, because the callers set them inside a sentence of their
  // own.
  switch (error) {
    case EACCES:
    case EPERM:
      return "権限がありません";
    case ENOENT:
      return "見つかりません";
    case ENOSPC:
      return "ディスクの空きが足りません";
    case EDQUOT:
      return "ディスクの使用量の制限を超えました";
    case EROFS:
      return "読み取り専用のファイルシステムです";
    case EIO:
      return "入出力エラーが起きました";
    case ENOTDIR:
      return "パスの途中にフォルダーでないものがあります";
    case ELOOP:
      return "シンボリックリンクが多すぎるか循環しています";
    case ENAMETOOLONG:
      return "名前が長すぎます";
    case EFBIG:
      return "ファイルが大きすぎます";
    case EISDIR:
      return "フォルダーです";
    case ENOMEM:
      return "メモリが足りません";
    default:
      // strerror may reuse its buffer at the next call, so its text is copied into the returned
      // string at once.
      return std::string("システムエラー: ") + std::strerror(error);
  }
}

std::string WriteError(const EOutputFileError& output) {
  // There is no default here, so a compiler that checks switches over enums can point out a new
  // problem that has no wording yet.
  switch (output.Problem()) {
    case TOutputProblem::EmptyName:
      return "ファイル名が空です。";
    case TOutputProblem::NamesFolder:
    case TOutputProblem::IsFolder:
      return "書き込み先がフォルダーです。";
    case TOutputProblem::IsInput:
      return "書き込み先が読み込み中のファイルです。";
    case TOutputProblem::NotAFile:
      return "書き込み先がファイルでも FIFO でもデバイスでもありません。";
    case TOutputProblem::Terminal:
      return "書き込み先が端末です。";
    case TOutputProblem::FileNotWritable:
      return "ファイルに書き込む権限がありません (" + SystemReason(output.SystemError()) + ")。";
    case TOutputProblem::FolderNotWritable:
      // Detail() is the folder's name here, and the extended attribute's name under
      // AttributeNotKept.
      return "フォルダー " + output.Detail() +
             " に書き込めないため、ファイルを置き換えられません (" +
             SystemReason(output.SystemError()) + ")。";
    case TOutputProblem::HardLinks:
      // Count() is how many names the file has: with 3, the line reads "ファイルに 3 個の名前".
      return "ファイルに " + std::to_string(output.Count()) +
             " 個の名前 (ハードリンク) "
             "があり、置き換えると他の名前に古い内容が残るため書き込みません。";
    case TOutputProblem::OwnerNotKept:
      return "ファイルは他のユーザーまたはグループのもので、書き換えると所有者を保てないため書き込"
             "みません。";
    case TOutputProblem::AttributeNotKept:
      return "ファイルの拡張属性 " + output.Detail() + " を保てないため書き込みません (" +
             SystemReason(output.SystemError()) + ")。";
    case TOutputProblem::Changed:
      return "書き込み中にファイルが別のプログラムによって変更または置き換えられました。そちらの内"
             "容を残しました。";
    case TOutputProblem::Appeared:
      return "書き込み中に同じ名前のファイルが別のプログラムによって作られました。そちらを残しまし"
             "た。";
    case TOutputProblem::System:
      return "ファイルを書き込めません (" + SystemReason(output.SystemError()) + ")。";
  }
  // Reached only by a value that the switch does not list; the function must return a string even
  // then.
  return "ファイルを書き込めません。";
}

std::string LoopTagError(const ELoopTagError& error) {
  switch (error.Problem()) {
    case TLoopTagProblem::CannotOpen:
      return "ファイルを開けません (" + SystemReason(error.SystemError()) + ")。";
    case TLoopTagProblem::NotARegularFile:
      return "通常のファイルではないため書き込めません。";
    case TLoopTagProblem::TooLarge:
      return "ファイルが 2 GiB 以上あるため書き込めません。";
    case TLoopTagProblem::CannotRead:
      // An error of 0 means that the file got shorter, not that a call failed, so there is no
      // system reason to look up.
      return error.SystemError() != 0
                 ? "ファイルを読み込めません (" + SystemReason(error.SystemError()) + ")。"
                 : "読み込み中にファイルが短くなりました。";
    case TLoopTagProblem::ChangedSinceRead:
      return "ファイルは開いた後に別のプログラムによって変更または置き換えられています。そちらの内"
             "容を残し、書き込みませんでした。";
    case TLoopTagProblem::ChangedWhileRead:
      return "読み込み中にファイルが別のプログラムによって変更されました。書き込みませんでした。";
    case TLoopTagProblem::LibrariesNotLoaded:
      return "Ogg Vorbis のライブラリが読み込まれていません。";
    case TLoopTagProblem::NotOggVorbis:
      return "Ogg Vorbis のストリームではありません。";
    case TLoopTagProblem::UnsurvivableSetup:
      return "セットアップヘッダーがデコーダーで安全に扱えないものです。";
    case TLoopTagProblem::TooManyLinks:
      // The limit is taken from the decoder's constant, so the message follows a change to it.
      return "連結されたストリームが " + std::to_string(OggVorbisUnit::kMostLinks) +
             " 個を超えていて、デコーダーが限られたメモリと時間で開けません。";
    case TLoopTagProblem::OtherStream:
      return "映像など別のストリームが Vorbis "
             "のヘッダーと交互に並んでいるため、このファイルにはループタグを書き込めません。";
    case TLoopTagProblem::IdentificationNotAlone:
      return "識別ヘッダーが最初のページに単独で置かれていないため書き込めません。";
    case TLoopTagProblem::DamagedHeaders:
      return "ストリームのヘッダーのページが壊れています。";
    case TLoopTagProblem::EndsInHeaders:
      return "ストリームがヘッダーの途中で終わっています。";
    case TLoopTagProblem::NotCommentHeader:
      return "2 番目のパケットが Vorbis のコメントヘッダーではありません。";
    case TLoopTagProblem::NotSetupHeader:
      return "3 番目のパケットが Vorbis のセットアップヘッダーではありません。";
    case TLoopTagProblem::DamagedComment:
      return "コメントヘッダーが壊れています。";
    case TLoopTagProblem::NoFramingBit:
      return "コメントヘッダーにフレーミングビットがありません。";
    case TLoopTagProblem::LoopOutside:
      // The three numbers come from the TLoopOutside in the error: start 900, length 200 and 1000
      // samples give "開始 900、長さ 200 サンプル" and "1000 サンプルの外".
      return "ループ (開始 " + std::to_string(error.Loop().start) + "、長さ " +
             std::to_string(error.Loop().length) + " サンプル) がストリームの " +
             std::to_string(error.Loop().samples) + " サンプルの外に出ています。";
    case TLoopTagProblem::Chained:
      return "複数のストリームをつないだファイルです。ループタグは最初のストリームからしか読まれな"
             "いため書き込みません。";
    case TLoopTagProblem::WouldNotPlayAsBefore:
      return "書き換えたストリームが元どおりに再生できなくなるため、ファイルはそのままにしました。";
    case TLoopTagProblem::CannotWrite:
      // Output() is filled only when the error was made from an EOutputFileError. One made from a
      // bare CannotWrite has none, and gets the general line below.
      if (error.Output()) return WriteError(*error.Output());
      return "ファイルを書き込めません。";
    case TLoopTagProblem::OutOfMemory:
      return "メモリが足りないため書き込めませんでした。ファイルはそのままです。";
  }
  return "ループタグを書き込めません。";
}

}  // namespace

std::string LoopTagErrorInJapanese(const std::exception& error) {
  // The pointer form of dynamic_cast gives null for another type instead of throwing, so the tests
  // can follow one another.
  if (const auto* tagError = dynamic_cast<const ELoopTagError*>(&error)) {
    return LoopTagError(*tagError);
  }
  // WriteLoopTags wraps output errors and bad_alloc in ELoopTagError itself; this test and the
  // next serve a caller that passes on one caught elsewhere.
  if (const auto* output = dynamic_cast<const EOutputFileError*>(&error)) {
    return WriteError(*output);
  }
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "メモリが足りません。";
  return "ループタグを書き込めませんでした。";
}
