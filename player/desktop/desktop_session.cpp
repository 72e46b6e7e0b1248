#include "player/desktop/desktop_session.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <memory>

#include "player/desktop/file_drop.h"
#include "player/desktop/mpris.h"
#include "player/desktop/window_mpris.h"

namespace {

// The player's desktop entry is this name with ".desktop".
constexpr char kDesktopEntryId[] = "org.oggvorbiszelk.Player";

void NameForTheDesktop() {
  const QString id = QString::fromLatin1(kDesktopEntryId);
  // On X11 the class of the window (WM_CLASS) is the application's name,
  // which by default is whatever name the program was started under.
  QCoreApplication::setApplicationName(id);
  // On Wayland the window's application id.
  QGuiApplication::setDesktopFileName(id);
}

class TDesktopSession : public TWindowCompanion {
 public:
  TDesktopSession(TForm1& Form, std::optional<QDBusConnection> Connection)
      // The drop is answered first; the open, which may show a message box, follows.
      : FFileDrop(*Form.Window(),
                  [&Form](const std::string& path) { Form.OpenFileWhenShown(path); }),
        FPlayer(Form) {
    NameForTheDesktop();
    if (Connection) FService.emplace(FPlayer, std::move(*Connection));
  }

  void WindowChanged() override {
    if (FService) FService->notifyChanged();
  }
  void WindowSeeked() override {
    if (FService) FService->notifySeeked();
  }

 private:
  FileDrop FFileDrop;
  WindowMpris FPlayer;
  // After the player, so that it goes first: it calls the player.
  std::optional<mpris::MprisService> FService;
};

}  // namespace

void AttachDesktop(TForm1& Form, std::optional<QDBusConnection> Connection) {
  Form.Attach(std::make_unique<TDesktopSession>(Form, std::move(Connection)));
}
