/*
 * Turns each player command into a call on the form and reads the reported state fresh from the
 * form and its decoder, so nothing is cached here. Commands that run the form's handlers, seek or
 * move the volume bar go through forms::RunHandler, while raising and closing the window call it
 * directly. Status, tags, length and position depend on FOpened, and what the decoder knows is
 * read inside WithDecoder. Times cross this boundary in microseconds and are converted to samples
 * or from samples and seconds.
 */
#include "player/desktop/window_mpris.h"

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

#include "platform/dsound/dsound.h"
#include "platform/forms/default_handling.h"
#include "platform/forms/message_box.h"
#include "player/desktop/file_uri.h"
#include "player/window/Unit1.h"
#include "player/window/track_tags.h"

namespace {

// The size is passed along because a string_view need not end in a null byte.
QString Utf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QStringList Utf8List(const std::vector<std::string>& texts) {
  QStringList list;
  for (const std::string& text : texts) list.append(Utf8(text));
  return list;
}

// The length of `samples` at `rate` in microseconds; 0 when unknown or when
// it does not fit (a damaged file's last granule can be near 2^63).
qint64 LengthUs(int64_t samples, long rate) {
  if (samples <= 0 || rate <= 0) return 0;
  // The product needs 128 bits before the division brings it down: 441000 samples at 44100 Hz give
  // 10000000, ten seconds. A fraction of a microsecond is dropped.
  const __int128 us = static_cast<__int128>(samples) * 1000000 / rate;
  return us <= std::numeric_limits<qint64>::max() ? static_cast<qint64>(us) : 0;
}

}  // namespace

void WindowMpris::play() {
  forms::RunHandler([this] { FForm.Button2Click(nullptr); });
}

void WindowMpris::pause() {
  forms::RunHandler([this] { FForm.N5Click(nullptr); });
}

void WindowMpris::stop() {
  forms::RunHandler([this] { FForm.Button3Click(nullptr); });
}

void WindowMpris::openAndPlay(const QByteArray& path) {
  forms::RunHandler([this, name = path.toStdString()] { FForm.OpenFileAndPlay(name); });
}

void WindowMpris::raise() {
  QWidget* window = FForm.Window();
  window->show();
  window->raise();
  window->activateWindow();
}

void WindowMpris::quit() {
  FForm.Close();
}

// Negative positions become 0. Adding half the divisor rounds: at 44100 Hz, 12 us is 0.53 of a
// sample and seeks to sample 1, while 11 us seeks to 0.
void WindowMpris::setPositionUs(qint64 positionUs) {
  if (!FForm.FOpened) return;
  // The nearest sample; the product does not fit 64 bits for the longest streams.
  const __int128 sample =
      (static_cast<__int128>(std::max<qint64>(positionUs, 0)) * FForm.FFeeder.Rate() + 500000) /
      1000000;
  forms::RunHandler([&] { FForm.SeekToSample(static_cast<int64_t>(sample)); });
}

void WindowMpris::setVolume(double volume) {
  // As for a user: the bar cannot be used while no file is open.
  if (!FForm.TrackBar2.Enabled()) return;
  const int min = FForm.TrackBar2.Min();
  const int max = FForm.TrackBar2.Max();
  const double share = std::clamp(volume, 0.0, 1.0);
  forms::RunHandler([&] {
    // On a bar from 0 to 255, a volume of 0.5 lands on 127.5 and is rounded to 128, so volume()
    // then reports about 0.502.
    FForm.TrackBar2.SetPosition(min + static_cast<int>(std::lround(share * (max - min))));
  });
}

mpris::PlaybackStatus WindowMpris::status() const {
  if (!FForm.FOpened) return mpris::PlaybackStatus::Stopped;
  if ((FForm.ZELK1->GetChannel(0)->GetStatus() & DSBSTATUS_PLAYING) != 0) {
    return mpris::PlaybackStatus::Playing;
  }
  // The stop command rewinds the decoder; the pause leaves it where it was.
  const int64_t decoded =
      FForm.FFeeder.WithDecoder([](OggVorbis_File& vf) { return OggVorbisUnit::ov_pcm_tell(&vf); });
  // A negative error code from ov_pcm_tell counts as stopped, just as position 0 does.
  return decoded > 0 ? mpris::PlaybackStatus::Paused : mpris::PlaybackStatus::Stopped;
}

std::optional<mpris::Track> WindowMpris::track() const {
  if (!FForm.FOpened) return std::nullopt;
  const long rate = FForm.FFeeder.Rate();
  const auto [tags, samples] = FForm.FFeeder.WithDecoder([](OggVorbis_File& vf) {
    // Tags come from the first link of a chained stream, but the length below covers all links; a
    // negative total, as for an unseekable stream, becomes 0 in LengthUs.
    const std::vector<std::string_view> comments = CommentTexts(OggVorbisUnit::ov_comment(&vf, 0));
    return std::tuple(TagsFromComments(comments),
                      static_cast<int64_t>(OggVorbisUnit::ov_pcm_total(&vf, -1)));
  });
  mpris::Track open;
  open.path = AbsoluteName(FForm.FFileName);
  open.title = Utf8(tags.title);
  open.artists = Utf8List(tags.artists);
  open.lengthUs = LengthUs(samples, rate);
  open.album = Utf8(tags.album);
  open.trackNumber = tags.trackNumber;
  open.date = Utf8(tags.date);
  open.genres = Utf8List(tags.genres);
  return open;
}

qint64 WindowMpris::positionUs() const {
  if (!FForm.FOpened) return 0;
  const double seconds = FForm.FFeeder.WithDecoder(StreamFeeder::DecoderSeconds);
  return seconds > 0 ? static_cast<qint64>(std::llround(seconds * 1e6)) : 0;
}

double WindowMpris::volume() const {
  const int min = FForm.TrackBar2.Min();
  const int max = FForm.TrackBar2.Max();
  // A bar without a range would divide by zero below, so it reports full volume.
  if (max <= min) return 1.0;
  return static_cast<double>(FForm.TrackBar2.Position() - min) / (max - min);
}

bool WindowMpris::showsMessage() const {
  return forms::MessageBoxShown();
}
