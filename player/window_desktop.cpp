// The window's place on the desktop: a file from the command line or a drop,
// opened and played; the notice of a missing sound device; and the MPRIS2
// service. Each only calls the window's own commands.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QMetaObject>

#include "platform/forms/default_handling.h"
#include "platform/forms/message_box.h"
#include "player/Unit1.h"
#include "player/file_drop.h"
#include "player/mpris.h"
#include "player/window_mpris.h"

namespace {

// The player's desktop entry is this name with ".desktop".
constexpr char kDesktopEntryId[] = "org.oggvorbiszelk.Player";

constexpr char kNoSoundDevice[] =
    "サウンドデバイスを開けませんでした。ファイルを再生しても音は出ません。";

}  // namespace

void TForm1::OpenFileAndPlay(const std::string& FileName) {
  // A refused file raises, so the play never follows a failed open.
  OpenFileByName(FileName);
  Button2Click(nullptr);
}

void TForm1::OpenFileWhenShown(const std::string& FileName) {
  RunLater([this, FileName] { RunAnnounced([&] { OpenFileAndPlay(FileName); }); });
}

void TForm1::WarnWhenNoSoundDevice() {
  if (ZELK1->Initialized()) return;
  RunLater([] { forms::ShowMessage(kNoSoundDevice); });
}

void TForm1::AcceptFileDrops() {
  // The drop is answered first; the open, which may show a message box, follows.
  FFileDrop = std::make_unique<FileDrop>(
      *Window(), [this](const std::string& path) { OpenFileWhenShown(path); });
}

void TForm1::NameForTheDesktop() {
  const QString id = QString::fromLatin1(kDesktopEntryId);
  // On X11 the class of the window (WM_CLASS) is the application's name,
  // which by default is whatever name the program was started under.
  QCoreApplication::setApplicationName(id);
  // On Wayland the window's application id.
  QGuiApplication::setDesktopFileName(id);
}

void TForm1::RunLater(std::function<void()> Command) {
  QMetaObject::invokeMethod(
      Window(), [command = std::move(Command)] { forms::RunHandler(command); },
      Qt::QueuedConnection);
}

void TForm1::StartMpris(QDBusConnection Connection) {
  FMpris = std::make_unique<WindowMpris>(*this);
  FMprisService = std::make_unique<mpris::MprisService>(*FMpris, std::move(Connection));
}

void TForm1::StopMpris() {
  FMprisService.reset();
  FMpris.reset();
}

void TForm1::RunAnnounced(const std::function<void()>& Command) {
  try {
    Command();
  } catch (...) {
    AnnounceChange();
    throw;
  }
  AnnounceChange();
}

void TForm1::AnnounceChange() {
  if (FMprisService) FMprisService->notifyChanged();
}

void TForm1::AnnounceSeek() {
  if (FMprisService) FMprisService->notifySeeked();
}
