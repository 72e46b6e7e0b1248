#include "player/desktop/command_line.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

namespace {

CommandLine BadUsage(std::string error) {
  CommandLine result;
  result.action = CommandLine::Action::BadUsage;
  result.error = std::move(error);
  return result;
}

// Numbers on the command line are read the same in every locale.
std::optional<int> WholeNumber(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> Decimal(std::string_view text) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

bool IsOption(std::string_view argument) {
  return argument.size() > 1 && argument.front() == '-';
}

// What follows "--render".
CommandLine ParseRender(std::span<const std::string_view> arguments) {
  CommandLine result;
  result.action = CommandLine::Action::Render;
  RenderRequest& request = result.render;
  if (arguments.empty() || IsOption(arguments.front())) {
    return BadUsage("--render needs the output file");
  }
  request.output = arguments.front();
  std::vector<std::string_view> files;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--loops" || argument == "--fade") {
      if (i + 1 == arguments.size()) return BadUsage(std::string(argument) + " needs a value");
      const std::string_view value = arguments[++i];
      if (argument == "--loops") {
        const std::optional<int> loops = WholeNumber(value);
        if (!loops || *loops < 1) {
          return BadUsage("--loops needs a whole number of at least 1, not '" + std::string(value) +
                          "'");
        }
        request.loops = *loops;
      } else {
        const std::optional<double> fade = Decimal(value);
        if (!fade || *fade < 0.0) {
          return BadUsage("--fade needs a number of seconds of at least 0, not '" +
                          std::string(value) + "'");
        }
        request.fadeSeconds = *fade;
      }
    } else if (IsOption(argument)) {
      return BadUsage("unknown option '" + std::string(argument) + "'");
    } else {
      files.push_back(argument);
    }
  }
  if (files.empty()) return BadUsage("--render needs the file to render");
  if (files.size() > 1)
    return BadUsage("--render takes one file, not '" + std::string(files[1]) + "'");
  request.input = files.front();
  return result;
}

// The window's arguments: at most one file, no option of ours but "--".
CommandLine ParseWindowArguments(std::span<const std::string_view> arguments) {
  CommandLine result;
  bool optionsEnded = false;
  for (std::string_view argument : arguments) {
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && IsOption(argument)) {
      if (argument == "--render" || argument == "--help" || argument == "--version" ||
          argument == "--loops" || argument == "--fade") {
        return BadUsage(std::string(argument) + " must come first, as the usage shows");
      }
      return BadUsage("unknown option '" + std::string(argument) + "'");
    } else if (!result.openFile.empty()) {
      return BadUsage("the window opens one file, not also '" + std::string(argument) + "'");
    } else if (argument.empty()) {
      return BadUsage("the file name is empty");
    } else {
      result.openFile = argument;
    }
  }
  return result;
}

CommandLine OnlyCommand(std::span<const std::string_view> arguments, CommandLine::Action action) {
  if (arguments.size() > 1) {
    return BadUsage(std::string(arguments.front()) + " takes nothing after it");
  }
  CommandLine result;
  result.action = action;
  return result;
}

}  // namespace

CommandLine ParseCommandLine(std::span<const std::string_view> arguments) {
  if (arguments.empty()) return {};
  if (arguments.front() == "--help") return OnlyCommand(arguments, CommandLine::Action::Help);
  if (arguments.front() == "--version") return OnlyCommand(arguments, CommandLine::Action::Version);
  if (arguments.front() == "--render") return ParseRender(arguments.subspan(1));
  return ParseWindowArguments(arguments);
}

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  std::vector<std::string_view> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return ParseCommandLine(arguments);
}

bool HasWindowLibraryOptions(std::span<const std::string_view> arguments) {
  for (std::string_view argument : arguments) {
    if (argument == "--") return false;
    if (argument.size() > 1 && argument[0] == '-' && argument[1] != '-') return true;
  }
  return false;
}

bool HasWindowLibraryOptions(int argc, const char* const* argv) {
  std::vector<std::string_view> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return HasWindowLibraryOptions(arguments);
}

std::string UsageText(std::string_view program) {
  const std::string name(program);
  return "Usage: " + name + " [FILE]\n" +  //
         "       " + name + " --render OUT.wav [--loops N] [--fade SECONDS] FILE\n" + "       " +
         name + " --help\n" + "       " + name + " --version\n" +
         "\n"
         "Without options the player's window opens, and opens FILE when one is given.\n"
         "--render writes what loop play of FILE plays to OUT.wav (16-bit PCM at the\n"
         "  stream's own rate and channels), without a window or sound device: the\n"
         "  stream to its loop end, then N - 1 more passes of the loop (N is 2 unless\n"
         "  --loops says otherwise), then with --fade SECONDS more of the loop fading\n"
         "  out to silence. The loop comes from the stream's LOOPSTART with LOOPLENGTH\n"
         "  or LOOPEND comments; without them the loop is the whole stream.\n";
}

std::string VersionText(std::string_view program) {
  return std::string(program) + " " ZELK_VERSION "\n";
}
