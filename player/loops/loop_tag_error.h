#pragma once
// Why a stream's loop tags could not be written: one line for the user, and
// what went wrong as a value, so that the window can say it in its own
// language (loop_tag_messages.h).

#include <cstdint>
#include <optional>
#include <string>

#include "platform/rtl/exceptions.h"
#include "player/output/output_file.h"

enum class TLoopTagProblem {
  // Reading the file.
  CannotOpen,  // SystemError()
  NotARegularFile,
  TooLarge,
  CannotRead,        // SystemError(), 0 when the file got shorter
  ChangedSinceRead,  // not the version the caller read
  ChangedWhileRead,
  // The stream.
  LibrariesNotLoaded,
  NotOggVorbis,
  UnsurvivableSetup,
  TooManyLinks,
  OtherStream,  // another stream's pages among the Vorbis headers
  IdentificationNotAlone,
  DamagedHeaders,
  EndsInHeaders,
  NotCommentHeader,
  NotSetupHeader,
  DamagedComment,
  NoFramingBit,
  // The loop.
  LoopOutside,  // Loop(), Samples()
  Chained,
  WouldNotPlayAsBefore,
  // Writing the file: Output() says why.
  CannotWrite,
  OutOfMemory,
};

struct TLoopOutside {
  int64_t start = 0;
  int64_t length = 0;
  int64_t samples = 0;  // in the stream
};

class ELoopTagError : public rtl::Exception {
 public:
  ELoopTagError(TLoopTagProblem problem, std::string message, int systemError = 0)
      : Exception(std::move(message)), FProblem(problem), FSystemError(systemError) {}
  ELoopTagError(const TLoopOutside& loop, std::string message)
      : Exception(std::move(message)), FProblem(TLoopTagProblem::LoopOutside), FLoop(loop) {}
  explicit ELoopTagError(const EOutputFileError& output)
      : Exception(output.what()),
        FProblem(TLoopTagProblem::CannotWrite),
        FSystemError(output.SystemError()),
        FOutput(output) {}

  TLoopTagProblem Problem() const { return FProblem; }
  int SystemError() const { return FSystemError; }  // errno, or 0
  const TLoopOutside& Loop() const { return FLoop; }
  const std::optional<EOutputFileError>& Output() const { return FOutput; }

 private:
  TLoopTagProblem FProblem;
  int FSystemError = 0;
  TLoopOutside FLoop;
  std::optional<EOutputFileError> FOutput;
};
