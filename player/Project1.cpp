// The player program: one window, run until it is closed, playing the file
// named on the command line (or that file handed to the player already
// running in the session); or, without a window, loop play of a file into
// a WAV file (--render), or the loop workshop's commands (--find-loop,
// --set-loop, --clear-loop).

#include <QDBusConnection>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/dsound/dsound.h"
#include "platform/forms/application.h"
#include "player/desktop/command_line.h"
#include "player/desktop/desktop_session.h"
#include "player/desktop/running_player.h"
#include "player/loops/find_loop_command.h"
#include "player/loops/loop_tag_command.h"
#include "player/render/render.h"
#include "player/window/Unit1.h"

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

}  // namespace

int main(int argc, char** argv) {
  const std::string program = "Project1";
  const CommandLine command = ParseCommandLine(argc, argv);
  if (command.action != CommandLine::Action::RunWindow) return RunCommand(command, program);

  // The window library sees its own options only: every other argument was
  // read above, and one of them could be taken for its options.
  std::vector<char*> windowArguments{argv[0]};
  for (const std::string& argument : command.windowLibraryArguments) {
    windowArguments.push_back(const_cast<char*>(argument.c_str()));
  }
  windowArguments.push_back(nullptr);
  int windowArgumentCount = static_cast<int>(windowArguments.size()) - 1;
  forms::TApplication Application(windowArgumentCount, windowArguments.data());
  if (!command.newInstance) {
    const HandOver handOver = HandToRunningPlayer(QDBusConnection::sessionBus(), command.openFile);
    if (handOver.outcome == HandOver::Outcome::Taken) return 0;
    if (handOver.outcome == HandOver::Outcome::Refused) {
      std::fprintf(stderr, "%s: the running player did not take %s: %s\n", program.c_str(),
                   command.openFile.c_str(), handOver.error.c_str());
      return 1;
    }
  }
  Application.Initialize();
  // The sound server lists the program under the window's caption.
  dsound::SetApplicationName("OggVorbisZELK Player");
  Application.CreateForm(Form1);
  Form1->WarnWhenNoSoundDevice();
  if (!command.openFile.empty()) Form1->OpenFileWhenShown(command.openFile);
  AttachDesktop(*Form1, QDBusConnection::sessionBus());
  Application.Run();
  return 0;
}
