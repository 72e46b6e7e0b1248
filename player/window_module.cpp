// The module that holds the window and everything it needs (window_entry.h).

#include <QDBusConnection>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/dsound/dsound.h"
#include "platform/forms/application.h"
#include "player/desktop/desktop_session.h"
#include "player/desktop/running_player.h"
#include "player/window/Unit1.h"
#include "player/window_entry.h"

extern "C" [[gnu::visibility("default")]] int ZelkRunWindow(const CommandLine& command,
                                                            char* programPath) {
  const std::string program = "Project1";
  // The window library sees its own options only: every other argument was
  // read before, and one of them could be taken for its options.
  std::vector<char*> windowArguments{programPath};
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
