/*
 * Turns the program's arguments into one CommandLine value, and builds the usage, error and
 * version texts. Parser goes through the arguments once from left to right: Take sorts each one,
 * the first that is not the window library's settles the action, and names and window options are
 * only collected. Finish then checks what was collected against that action and fills the result.
 * Each failure goes through Fail, which keeps the first message and so ends the pass; Parse turns
 * it into BadUsage.
 */
#include "player/desktop/command_line.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

// Numbers on the command line are read the same in every locale.
template <class Whole = int>
std::optional<Whole> WholeNumber(std::string_view text) {
  // from_chars stops at the first character it cannot use, so its end must be the end of the text:
  // "12" gives 12, while "12x", "+12" and " 12" give nothing. "-5" does parse, so callers check
  // the range.
  Whole value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A whole number too large for the type that would take it.
template <class Whole>
bool TooLarge(std::string_view text) {
  Whole value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // On overflow from_chars still moves past all the digits, so "99999999999999999999" is too large
  // for int64_t, but the same digits followed by "x" are merely not a number.
  return error == std::errc::result_out_of_range && end == text.data() + text.size() &&
         !text.starts_with('-');
}

std::optional<double> Decimal(std::string_view text) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars also reads "inf" and "nan", hence the finite test; "1,5" fails because reading
  // stops at the comma.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// The window library's documented options: those that take the next
// argument as their value, those that take none, and those whose value
// follows "=" in the same argument.
constexpr std::string_view kWindowOptionsWithValue[] = {
    "-platform",        "-platformpluginpath", "-platformtheme", "-plugin",
    "-qwindowgeometry", "-qwindowicon",        "-qwindowtitle",  "-session",
    "-display",         "-geometry",           "-style",         "-stylesheet"};
constexpr std::string_view kWindowOptionsAlone[] = {"-reverse", "-widgetcount"};
// These match by their beginning: "-style=x" is taken here, while "-style" alone matches in the
// first list and takes the next argument.
constexpr std::string_view kWindowOptionsJoined[] = {"-style=", "-stylesheet=", "-qmljsdebugger="};

template <size_t N>
bool Among(std::string_view argument, const std::string_view (&options)[N]) {
  for (std::string_view option : options) {
    if (argument == option) return true;
  }
  return false;
}

bool IsJoinedWindowOption(std::string_view argument) {
  for (std::string_view option : kWindowOptionsJoined) {
    if (argument.starts_with(option)) return true;
  }
  return false;
}

// Each command of ours, with what it runs.
constexpr struct {
  std::string_view name;
  CommandLine::Action action;
} kCommands[] = {
    {"--render", CommandLine::Action::Render},    {"--find-loop", CommandLine::Action::FindLoop},
    {"--set-loop", CommandLine::Action::SetLoop}, {"--clear-loop", CommandLine::Action::ClearLoop},
    {"--help", CommandLine::Action::Help},        {"-h", CommandLine::Action::Help},
    {"--version", CommandLine::Action::Version},  {"-v", CommandLine::Action::Version},
};

// Compares whole names, so "--render=x" is no command: Take passes it to Option, which refuses it
// as unknown.
std::optional<CommandLine::Action> CommandAction(std::string_view argument) {
  for (const auto& command : kCommands) {
    if (argument == command.name) return command.action;
  }
  return std::nullopt;
}

// Not in kCommands because it has no action of its own: it modifies a window start and may also
// follow the file name.
constexpr std::string_view kNewInstance = "--new-instance";

// One pass over the arguments; the first that is not the window library's
// says which form of the command this is.
class Parser {
 public:
  explicit Parser(std::span<const std::string_view> arguments) : FArguments(arguments) {}

  CommandLine Parse() {
    // FAt is a member because Value moves it past an option's value, which this loop then does not
    // see as an argument of its own.
    for (FAt = 0; FAt < FArguments.size() && FResult.error.empty(); ++FAt) Take(FArguments[FAt]);
    if (FResult.error.empty()) Finish();
    // Set last, since Finish chooses its checks by the action. The result is then moved out, so a
    // parser serves one Parse.
    if (!FResult.error.empty()) FResult.action = CommandLine::Action::BadUsage;
    return std::move(FResult);
  }

 private:
  void Take(std::string_view argument) {
    if (FOptionsEnded) return Positional(argument);
    if (argument == "--") {
      // Keeps an action already chosen: "--render -- a.wav --b.ogg" still renders, while "--
      // --help" opens a file called --help.
      Decide(CommandLine::Action::RunWindow);
      FOptionsEnded = true;
    } else if (Among(argument, kWindowOptionsWithValue)) {
      // Window options are collected without deciding the action, so a command may still follow
      // them. FinishRender and FinishLoop refuse them later with a message that names the option;
      // --help and --version ignore them.
      FWindowLibrary.emplace_back(argument);
      if (const auto value = Value(argument)) FWindowLibrary.emplace_back(*value);
    } else if (Among(argument, kWindowOptionsAlone) || IsJoinedWindowOption(argument)) {
      FWindowLibrary.emplace_back(argument);
    } else if (const auto action = CommandAction(argument)) {
      Command(argument, *action);
    } else if (argument == kNewInstance) {
      NewInstance();
    } else if (argument.starts_with("--")) {
      Option(argument);
    } else {
      Positional(argument);
    }
  }

  void Decide(CommandLine::Action action) {
    // The first decision stands. Option and NewInstance compare FResult.action afterwards to learn
    // whether they fit it.
    if (!FDecided) FResult.action = action;
    FDecided = true;
  }

  void Command(std::string_view argument, CommandLine::Action action) {
    // A file name, "--" or another command before this one has already decided, so "a.ogg --render
    // out.wav" fails here.
    if (FDecided) return Fail(std::string(argument) + " must come first, as the usage shows");
    Decide(action);
    FCommand = argument;
  }

  void Option(std::string_view argument) {
    const size_t equals = argument.find('=');
    const std::string_view name = argument.substr(0, equals);
    if (name != "--loops" && name != "--fade") {
      return Fail("unknown option '" + std::string(argument) + "'");
    }
    // With nothing decided yet this settles on the window, so "--loops 3 --render ..." is refused
    // just below instead of waiting for a later --render.
    Decide(CommandLine::Action::RunWindow);
    if (FResult.action != CommandLine::Action::Render) {
      return Fail(std::string(name) + " goes only with --render, as the usage shows");
    }
    // "--loops=" gives an empty value, which the number readers refuse, and not a missing one.
    const std::optional<std::string_view> value =
        equals == std::string_view::npos ? Value(name) : argument.substr(equals + 1);
    // Value has already recorded the error.
    if (!value) return;
    RenderRequest& request = FResult.render;
    if (name == "--loops") {
      const std::optional<int> loops = WholeNumber(*value);
      if (!loops || *loops < 1) {
        return Fail("--loops needs a whole number of at least 1, not '" + std::string(*value) +
                    "'");
      }
      request.loops = *loops;
    } else {
      const std::optional<double> fade = Decimal(*value);
      if (!fade || *fade < 0.0) {
        return Fail("--fade needs a number of seconds of at least 0, not '" + std::string(*value) +
                    "'");
      }
      request.fadeSeconds = *fade;
    }
  }

  void NewInstance() {
    Decide(CommandLine::Action::RunWindow);
    if (FResult.action != CommandLine::Action::RunWindow) {
      return Fail(std::string(kNewInstance) + " goes only with the window, as the usage shows");
    }
    FResult.newInstance = true;
  }

  // The next argument, whatever it starts with.
  std::optional<std::string_view> Value(std::string_view option) {
    // FAt is the option's own index, so this holds when it is the last argument. Otherwise the
    // next one is consumed whatever it is: "--loops --fade" reads "--fade" as the count, which
    // then fails as a number.
    if (FAt + 1 == FArguments.size()) {
      Fail(std::string(option) + " needs a value");
      return std::nullopt;
    }
    return FArguments[++FAt];
  }

  void Positional(std::string_view argument) {
    Decide(CommandLine::Action::RunWindow);
    FPositional.emplace_back(argument);
  }

  void Finish() {
    switch (FResult.action) {
      case CommandLine::Action::Help:
      case CommandLine::Action::Version:
        // FCommand is set here because only Command can choose these two actions; it holds the
        // spelling used, "-h" or "--help".
        if (!FPositional.empty()) Fail(FCommand + " takes nothing after it");
        return;
      case CommandLine::Action::Render:
        return FinishRender();
      case CommandLine::Action::FindLoop:
      case CommandLine::Action::ClearLoop:
        return FinishLoop(0);
      case CommandLine::Action::SetLoop:
        return FinishLoop(2);
      case CommandLine::Action::RunWindow:
        return FinishWindow();
      case CommandLine::Action::BadUsage:
        return;
    }
  }

  void FinishRender() {
    if (!FWindowLibrary.empty()) {
      return Fail(FWindowLibrary.front() + " is for the window, which --render does not open");
    }
    // The order is output, then input. Each wrong count has its own message: one name means the
    // input is missing, three that the third is too many.
    if (FPositional.empty()) return Fail("--render needs the output file and the file to render");
    if (FPositional.size() == 1) return Fail("--render needs the file to render after the output");
    if (FPositional.size() > 2) {
      return Fail("--render takes one file to render, not also '" + FPositional[2] + "'");
    }
    if (FPositional[0].empty()) return Fail("the output file name is empty");
    if (FPositional[1].empty()) return Fail("the file name is empty");
    FResult.render.output = FPositional[0];
    FResult.render.input = FPositional[1];
  }

  // `numbers` whole numbers (START LENGTH) before the file.
  void FinishLoop(size_t numbers) {
    if (!FWindowLibrary.empty()) {
      return Fail(FWindowLibrary.front() + " is for the window, which " + FCommand +
                  " does not open");
    }
    const std::string needs =
        numbers == 0 ? " needs the file" : " needs START, LENGTH and the file";
    // The file follows the numbers, so --set-loop needs 2 + 1 = 3 arguments and FPositional[2] is
    // the file; the other loop commands need one and use FPositional[0].
    if (FPositional.size() < numbers + 1) return Fail(FCommand + needs);
    if (FPositional.size() > numbers + 1) {
      return Fail(FCommand + " takes one file, not also '" + FPositional[numbers + 1] + "'");
    }
    if (numbers == 2) {
      for (size_t i = 0; i < 2; ++i) {
        // Tested before WholeNumber, which returns nothing both for overflow and for text that is
        // no number: 9223372036854775808, one above the limit, gets this message and not "needs a
        // whole number".
        if (TooLarge<int64_t>(FPositional[i])) {
          return Fail(std::string(i == 0 ? "START" : "LENGTH") + " '" + FPositional[i] +
                      "' is too large: a number of samples is at most " +
                      std::to_string(INT64_MAX));
        }
      }
      const std::optional<int64_t> start = WholeNumber<int64_t>(FPositional[0]);
      if (!start || *start < 0) {
        return Fail("START needs a whole number of samples of at least 0, not '" + FPositional[0] +
                    "'");
      }
      const std::optional<int64_t> length = WholeNumber<int64_t>(FPositional[1]);
      if (!length || *length < 1) {
        return Fail("LENGTH needs a whole number of samples of at least 1, not '" + FPositional[1] +
                    "'");
      }
      FResult.loop.start = *start;
      FResult.loop.length = *length;
    }
    if (FPositional[numbers].empty()) return Fail("the file name is empty");
    FResult.loop.file = FPositional[numbers];
  }

  void FinishWindow() {
    FResult.windowLibraryArguments = std::move(FWindowLibrary);
    if (FPositional.size() > 1) {
      return Fail("the window opens one file, not also '" + FPositional[1] + "'");
    }
    // An empty openFile means no file, so an empty name has to be refused instead of opening the
    // window without one.
    if (FPositional.size() == 1 && FPositional[0].empty()) return Fail("the file name is empty");
    if (FPositional.size() == 1) FResult.openFile = FPositional[0];
  }

  void Fail(std::string error) {
    // Callers may go on after a failure without losing the message that explains it.
    if (FResult.error.empty()) FResult.error = std::move(error);
  }

  std::span<const std::string_view> FArguments;
  size_t FAt = 0;
  CommandLine FResult;
  // Needed beside the action because RunWindow is both the starting value and a possible decision.
  bool FDecided = false;
  bool FOptionsEnded = false;
  std::string FCommand;
  std::vector<std::string> FPositional;
  std::vector<std::string> FWindowLibrary;
};

}  // namespace

CommandLine ParseCommandLine(std::span<const std::string_view> arguments) {
  return Parser(arguments).Parse();
}

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  std::vector<std::string_view> arguments;
  // Starts at 1 to skip the program's name; the views point into argv, while the result owns its
  // strings.
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return ParseCommandLine(arguments);
}

// Only the name is filled in: a new option or a changed default has to be written into this text
// by hand as well.
std::string UsageText(std::string_view program) {
  const std::string name(program);
  return "Usage: " + name + " [FILE]\n" +                                              //
         "       " + name + " --new-instance [FILE]\n" +                               //
         "       " + name + " --render OUT.wav [--loops N] [--fade SECONDS] FILE\n" +  //
         "       " + name + " --find-loop FILE\n" +                                    //
         "       " + name + " --set-loop START LENGTH FILE\n" +                        //
         "       " + name + " --clear-loop FILE\n" +                                   //
         "       " + name + " --help | -h\n" +                                         //
         "       " + name + " --version | -v\n" +
         "\n"
         "Without options the player's window opens, and plays FILE when one is given.\n"
         "  When the player already runs in this session, FILE goes to it instead (it\n"
         "  opens and plays it; without FILE its window comes to the front) and this start\n"
         "  ends; one that does not answer within 2 seconds is left alone and a new window\n"
         "  opens. --new-instance opens a new window all the same.\n"
         "--render writes what loop play of FILE plays to OUT.wav, without a window or\n"
         "  sound device: the stream to its loop end, then N - 1 more passes of the loop\n"
         "  (N is 2 unless --loops says otherwise), then with --fade SECONDS more of the\n"
         "  loop fading out to silence. The loop comes from the stream's LOOPSTART with\n"
         "  LOOPLENGTH or LOOPEND comments; without them the loop is the whole stream.\n"
         "  The WAV is 16-bit PCM at the rate of the stream's first link: mono for a mono\n"
         "  stream, stereo for any other (more channels are mixed down to two). OUT.wav\n"
         "  \"-\" writes it to standard output.\n"
         "--find-loop prints up to 5 loops of FILE that play on without a seam, best\n"
         "  first, one a line: LOOPSTART=<first sample> LOOPLENGTH=<samples> score=<0..1>\n"
         "  (1: the seam cannot be told from the stream); status 1 when nothing repeats.\n"
         "--set-loop writes LOOPSTART=START and LOOPLENGTH=LENGTH (samples) into FILE's\n"
         "  comments in place, replacing its earlier loop comments and keeping every other\n"
         "  comment and every audio packet as it was; --clear-loop removes them. A loop\n"
         "  outside the stream is refused and FILE is left as it was.\n"
         "  Of a chained file (several streams one after another) the loop commands\n"
         "  analyse and tag the first stream; --set-loop refuses a chained file.\n"
         "\n"
         "-- ends the options, for a FILE that starts with \"--\". The window library's\n"
         "own options (-platform NAME, -style NAME, -reverse, ...) go to the window.\n";
}

std::string UsageErrorText(std::string_view program, std::string_view error) {
  const std::string name(program);
  return name + ": " + std::string(error) + "\n" + "Try '" + name + " --help' for the usage.\n";
}

std::string VersionText(std::string_view program) {
  // ZELK_VERSION must be a string literal, as it is joined to its neighbours at compile time.
  return std::string(program) + " " ZELK_VERSION "\n";
}
