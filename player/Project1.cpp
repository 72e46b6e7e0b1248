// The player program: one window, run until it is closed, playing the file
// named on the command line (or that file handed to the player already
// running in the session); or, without a window, loop play of a file into
// a WAV file (--render), or the loop workshop's commands (--find-loop,
// --set-loop, --clear-loop). The window is opened from its own module
// (window_entry.h).

#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "platform/kernel/executable_path.h"
#include "platform/kernel/libraries.h"
#include "player/desktop/command_line.h"
#include "player/loops/find_loop_command.h"
#include "player/loops/loop_tag_command.h"
#include "player/render/render.h"
#include "player/window_entry.h"

namespace {

// Everything but the window.
int RunCommand(const CommandLine& command, const std::string& program) {
  switch (command.action) {
    case CommandLine::Action::Help:
      std::fputs(UsageText(program).c_str(), stdout);
      return 0;
    case CommandLine::Action::Version:
      std::fputs(VersionText(program).c_str(), stdout);
      return 0;
    case CommandLine::Action::BadUsage:
      std::fputs(UsageErrorText(program, command.error).c_str(), stderr);
      return kBadUsageStatus;
    case CommandLine::Action::Render:
      return RunRenderCommand(command.render, program);
    case CommandLine::Action::FindLoop:
      return Loops::RunFindLoopCommand(command.loop.file, program, stdout, stderr);
    case CommandLine::Action::SetLoop:
      return Loops::RunLoopTagCommand(
          command.loop.file, TLoopTag{command.loop.start, command.loop.length}, program, stderr);
    case CommandLine::Action::ClearLoop:
      return Loops::RunLoopTagCommand(command.loop.file, std::nullopt, program, stderr);
    case CommandLine::Action::RunWindow:
      break;
  }
  return 0;
}

// The module stays loaded until the process ends: the window's objects and
// Qt's live until then.
int RunWindow(const CommandLine& command, char* programPath, const std::string& program) {
  const std::string path = kernel::ExecutableFolder() + ZELK_WINDOW_MODULE;
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    std::fprintf(stderr, "%s: cannot open the window's module: %s\n", program.c_str(), dlerror());
    return 1;
  }
  const auto run =
      reinterpret_cast<decltype(&ZelkRunWindow)>(GetProcAddress(module, kRunWindowEntry));
  if (run == nullptr) {
    std::fprintf(stderr, "%s: %s has no %s\n", program.c_str(), path.c_str(), kRunWindowEntry);
    return 1;
  }
  return run(command, programPath);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = "Project1";
  const CommandLine command = ParseCommandLine(argc, argv);
  if (command.action != CommandLine::Action::RunWindow) return RunCommand(command, program);
  return RunWindow(command, argv[0], program);
}
