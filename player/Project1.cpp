// The player program: one window, run until it is closed, opening the file
// named on the command line; or, with --render, loop play of a file into a
// WAV file without a window.

#include <QDBusConnection>
#include <QGuiApplication>
#include <cstdio>
#include <string>

#include "platform/dsound/dsound.h"
#include "platform/forms/application.h"
#include "player/Unit1.h"
#include "player/command_line.h"
#include "player/render.h"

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
      std::fprintf(stderr, "%s: %s\n%s", program.c_str(), command.error.c_str(),
                   UsageText(program).c_str());
      return kBadUsageStatus;
    case CommandLine::Action::Render:
      return RunRenderCommand(command.render, program);
    case CommandLine::Action::RunWindow:
      break;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = "Project1";
  if (!HasWindowLibraryOptions(argc, argv)) {
    const CommandLine command = ParseCommandLine(argc, argv);
    if (command.action != CommandLine::Action::RunWindow) return RunCommand(command, program);
  }

  // Takes the window library's own options out of the arguments.
  forms::TApplication Application(argc, argv);
  const CommandLine command = ParseCommandLine(argc, argv);
  if (command.action != CommandLine::Action::RunWindow) return RunCommand(command, program);

  QGuiApplication::setDesktopFileName(QStringLiteral("org.oggvorbiszelk.Player"));
  Application.Initialize();
  // The sound server lists the program under the window's caption.
  dsound::SetApplicationName("OggVorbisZELK Player");
  Application.CreateForm(Form1);
  Form1->WarnWhenNoSoundDevice();
  if (!command.openFile.empty()) Form1->OpenFileWhenShown(command.openFile);
  Form1->StartMpris(QDBusConnection::sessionBus());
  Application.Run();
  return 0;
}
