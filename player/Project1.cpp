// The player program: one window, run until it is closed; or, with --render,
// loop play of a file into a WAV file without a window.

#include <cstdio>
#include <string>

#include "platform/forms/application.h"
#include "player/Unit1.h"
#include "player/command_line.h"
#include "player/render.h"

int main(int argc, char** argv) {
  const CommandLine command = ParseCommandLine(argc, argv);
  const std::string program = "Project1";
  switch (command.action) {
    case CommandLine::Action::Help:
      std::fputs(UsageText(program).c_str(), stdout);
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
  forms::TApplication Application(argc, argv);
  Application.Initialize();
  Application.CreateForm(Form1);
  Application.Run();
  return 0;
}
