// What reaches the window from outside its own controls: a file from the
// command line, a drop or the bus, opened and played; the notice of a missing
// sound device; a seek by time; and the desktop companion told of what the commands changed.
// Each only runs the window's own commands.

#include <QMetaObject>

#include "platform/forms/default_handling.h"
#include "platform/forms/message_box.h"
#include "player/window/Unit1.h"

namespace {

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

void TForm1::SeekToSample(int64_t Sample) {
  if (!FOpened) return;
  FFeeder.PcmSeek(Sample);
  const int64_t landed =
      FFeeder.WithDecoder([](OggVorbis_File& vf) { return OggVorbisUnit::ov_raw_tell(&vf); });
  // Cleared here as well: a move to the position the bar already has raises
  // no change, and the mark would then swallow the user's next move.
  FPositionByFeeder = true;
  TrackBar4.SetPosition(static_cast<int32_t>(landed));
  FPositionByFeeder = false;
  FDecoderOnBar = TrackBar4.Position();
}

void TForm1::WarnWhenNoSoundDevice() {
  if (ZELK1->Initialized()) return;
  RunLater([] { forms::ShowMessage(kNoSoundDevice); });
}

void TForm1::RunLater(std::function<void()> Command) {
  QMetaObject::invokeMethod(
      Window(), [command = std::move(Command)] { forms::RunHandler(command); },
      Qt::QueuedConnection);
}

void TForm1::Attach(std::unique_ptr<TWindowCompanion> Companion) {
  FCompanion = std::move(Companion);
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
  if (FCompanion) FCompanion->WindowChanged();
}

void TForm1::AnnounceSeek() {
  if (FCompanion) FCompanion->WindowSeeked();
}
