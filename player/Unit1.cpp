/*
 * Plays an Ogg Vorbis file through channel 0 of ZELK1 and ties the window's controls to it.
 * OpenOggVorbis loads the file into memory, opens the decoder on it and gives the channel a wave
 * buffer, whose OnNotify then asks WaveNotify for sound that FeedRange decodes and writes. This
 * feeder and the window's handlers share the decoder, FDecodeBuffer and FAdapter, so playback,
 * seeking and closing take FDecoderLock around them. The feeder sends its position back through
 * FDisplays and calls queued for the main thread, and reads the loop settings from FLoopPlay and
 * FLoopStart.
 */
#include "player/Unit1.h"

#include <QAction>
#include <QFont>
#include <QMenu>
#include <algorithm>
#include <optional>

#include "platform/forms/message_box.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/halt.h"
#include "platform/rtl/main_thread.h"
#include "player/menu_pictures.h"
#include "ui_Unit1.h"

TForm1* Form1 = nullptr;

namespace {

// A stream that reports nothing but holes is given up on within a pass.
constexpr int kMaxHolesInARow = 64;

// Runs in the constructor's initialiser list, because the members initialised after FUi take their
// widgets from the object returned here.
std::unique_ptr<Ui_Form1> BuildWindow(QMainWindow& window) {
  auto ui = std::make_unique<Ui_Form1>();
  QFont font(QStringLiteral("ＭＳ Ｐゴシック"));
  // A size in pixels keeps the text in proportion to the client area, which the constructor fixes
  // in pixels too.
  font.setPixelSize(12);
  window.setFont(font);
  ui->setupUi(&window);
  return ui;
}

// The separator of the file menu, so that it carries its stored name.
void NameSeparator(QMenu& menu, const char* name) {
  // Each separator found gets the same name, so the name is unique only while the menu has a
  // single separator.
  for (QAction* action : menu.actions()) {
    if (action->isSeparator()) action->setObjectName(QString::fromLatin1(name));
  }
}

}  // namespace

TForm1::TForm1(rtl::TComponent* AOwner)
    : forms::TForm(AOwner),
      FUi(BuildWindow(*Window())),
      Panel1(FUi->Panel1),
      Label1(FUi->Label1),
      Label7(FUi->Label7),
      Label8(FUi->Label8),
      Label9(FUi->Label9),
      Label5(FUi->Label5),
      Label2(FUi->Label2),
      GroupBox1(FUi->GroupBox1),
      Label3(FUi->Label3),
      Label10(FUi->Label10),
      TrackBar1(FUi->TrackBar1),
      Button4(FUi->Button4),
      Label6(FUi->Label6),
      Label12(FUi->Label12),
      TrackBar3(FUi->TrackBar3),
      Button1(FUi->Button1),
      Label4(FUi->Label4),
      Label11(FUi->Label11),
      TrackBar2(FUi->TrackBar2),
      Button5(FUi->Button5),
      Edit1(FUi->Edit1),
      SpeedButton1(FUi->SpeedButton1),
      SpeedButton2(FUi->SpeedButton2),
      SpeedButton5(FUi->SpeedButton5),
      SpeedButton6(FUi->SpeedButton6),
      SpeedButton7(FUi->SpeedButton7),
      SpeedButton8(FUi->SpeedButton8),
      SpeedButton9(FUi->SpeedButton9),
      SpeedButton10(FUi->SpeedButton10),
      Panel2(FUi->Panel2),
      TrackBar4(FUi->TrackBar4),
      OggVorbis1(FUi->OggVorbis1),
      Close1(FUi->Close1),
      Exit1(FUi->Exit1),
      N2(FUi->N2),
      N3(FUi->N3),
      N4(FUi->N4),
      N5(FUi->N5) {
  SetFixedClientSize(401, 208);
  SetCloseButtonOnly();
  SetWindowPosition(389, 237);
  NameSeparator(*FUi->File1, "N6");
  FUi->N2->setIcon(PlayPicture());
  FUi->N3->setIcon(LoopPlayPicture());
  FUi->N4->setIcon(StopPicture());
  FUi->N5->setIcon(PausePicture());
  TrackBar4.SetTickMarks(forms::TickMarks::EndsOnly);

  ZELK1 = ReadComponent<TZELK>();
  ZELK1->SetName("ZELK1");
  ZELK1->SetDebugOption({dsoHaltOnError});
  OpenDialog1 = ReadComponent<forms::TOpenDialog>();
  OpenDialog1->SetName("OpenDialog1");
  OpenDialog1->SetFilter("OggVorbisFIle(*.OGG)|*.OGG");

  // Connected last: the track bar handlers use ZELK1, which must exist before a change can reach
  // them.
  ConnectHandlers();
}

// Defined here because destroying FUi needs the complete Ui_Form1, which ui_Unit1.h supplies.
TForm1::~TForm1() = default;

void TForm1::ConnectHandlers() {
  // Turns a member function into a closure over this form. The closure holds a bare this, so no
  // event may be raised once the form is gone.
  const auto bind = [this](void (TForm1::*handler)(forms::TObject*)) {
    return [this, handler](forms::TObject* Sender) { (this->*handler)(Sender); };
  };
  OnCreate = bind(&TForm1::FormCreate);
  OnDestroy = bind(&TForm1::FormDestroy);
  OggVorbis1.OnClick = bind(&TForm1::OggVorbis1Click);
  Close1.OnClick = bind(&TForm1::Close1Click);
  Exit1.OnClick = bind(&TForm1::Exit1Click);
  N2.OnClick = bind(&TForm1::Button2Click);
  N3.OnClick = bind(&TForm1::N3Click);
  N4.OnClick = bind(&TForm1::Button3Click);
  N5.OnClick = bind(&TForm1::N5Click);
  TrackBar1.OnChange = bind(&TForm1::TrackBar1Change);
  TrackBar2.OnChange = bind(&TForm1::TrackBar2Change);
  TrackBar3.OnChange = bind(&TForm1::TrackBar3Change);
  TrackBar4.OnChange = bind(&TForm1::TrackBar4Change);
  Button4.OnClick = bind(&TForm1::Button4Click);
  Button5.OnClick = bind(&TForm1::Button5Click);
  Button1.OnClick = bind(&TForm1::Button1Click);
  // The eight step buttons share one handler, which tells them apart by their Tag.
  for (forms::TButton* step : {&SpeedButton1, &SpeedButton2, &SpeedButton5, &SpeedButton6,
                               &SpeedButton7, &SpeedButton8, &SpeedButton9, &SpeedButton10}) {
    step->OnClick = bind(&TForm1::SpeedButton1Click);
  }
  Edit1.OnChange = bind(&TForm1::Edit1Change);
}

// ---------------------------------------------------------------------------
// Start-up

void TForm1::FormCreate(forms::TObject*) {
  // Must succeed before a file is opened, since the decoder calls go through these libraries.
  if (!OggVorbisUnit::LoadOggVorbisLibraries()) {
    forms::ShowMessage("OggVorbisのDLLをロードできません！");
    rtl::Halt(0);
    return;
  }
  ZELK1->SetPrimaryFormat(44100, 16, true);
}

// ---------------------------------------------------------------------------
// Opening and closing a file

void TForm1::OggVorbis1Click(forms::TObject* Sender) {
  // A cancelled dialog leaves the current file open and playing.
  if (!OpenDialog1->Execute()) return;
  const std::string fileName = OpenDialog1->FileName();
  if (fileName.empty()) return;
  Label1.SetCaption(fileName);
  Button3Click(Sender);
  OpenOggVorbis(fileName);
}

void TForm1::Close1Click(forms::TObject*) {
  CloseOggVorbis();
  Label1.SetCaption("ファイルが指定されていません。");
}

void TForm1::FormDestroy(forms::TObject*) {
  // Closing calls ov_clear, so it has to come before the libraries are freed.
  CloseOggVorbis();
  OggVorbisUnit::FreeOggVorbisLibraries();
}

void TForm1::OpenOggVorbis(const std::string& FileName) {
  if (FOpened) CloseOggVorbis();

  // Released here on every failure until the decoder has taken it over.
  auto stream = std::make_unique<rtl::TMemoryStream>();
  // An exception from here leaves no file open: the earlier one is already closed and FOpened is
  // false.
  stream->LoadFromFile(FileName);
  stream->SetPosition(0);
  // The decoder callbacks are given the address of FStream, not the stream itself, so the member
  // must keep pointing at the stream for as long as the decoder is open.
  FStream = stream.get();
  if (OggVorbisUnit::ov_open_callbacks(&FStream, &FVorbisFile, nullptr, 0,
                                       OggVorbisUnit::OggVorbisCallbacks) < 0) {
    FStream = nullptr;
    throw rtl::Exception(
        rtl::Format("ファイル %s はOggVorbisファイルとして開けません", {FileName}));
  }
  // The decoder now owns the stream, so the later clean-up calls ov_clear and then merely nulls
  // FStream.
  stream.release();

  try {
    ReadStreamFormat();
    // CloseOggVorbis leaves this flag set; if it stayed so, WaveNotify would turn down the
    // requests for the new file.
    FClosing.store(false);
    FWaveData = std::make_unique<TZELKWaveData>(ZELK1, static_cast<uint32_t>(FStreamRate), 16,
                                                FBufferChannels == 2, kBufferBytes);
  } catch (...) {
    // A format the buffer cannot take: nothing may stay half open.
    OggVorbisUnit::ov_clear(&FVorbisFile);
    FStream = nullptr;
    FAdapter.reset();
    throw;
  }
  FWaveData->OnNotify = [this](TZELKGenWave* Sender, TZELKChannel* Channel, uint32_t Offset,
                               uint32_t Size) { WaveNotify(Sender, Channel, Offset, Size); };
  ZELK1->GetChannel(0)->setWaveData(FWaveData.get());
  {
    std::lock_guard lock(FDecoderLock);
    // The buffer starts as silence, so nothing left in it is heard before the first feed.
    FDecodeBuffer.fill(0);
    FWaveData->WriteBlock(0, FDecodeBuffer.data(), kBufferBytes);
  }

  Label7.SetCaption("Opened");
  // Counts 1000 bytes to the KB and drops the rest: 3,456,789 bytes show as 3456KB.
  Label8.SetCaption(rtl::IntToStr(FStream->Size() / 1000) + "KB");
  // The bitrate of the first link, divided by 1024: 128000 bits per second show as 125.0 kbps.
  Label5.SetCaption(rtl::Format(
      "%.1f kbps", {static_cast<double>(OggVorbisUnit::ov_bitrate(&FVorbisFile, 0)) / 1024.0}));
  Label9.SetCaption(rtl::Format("長さ %f sec", {OggVorbisUnit::ov_time_total(&FVorbisFile, -1)}));
  TrackBar4.SetMin(0);
  // The bar counts bytes of the compressed file, the unit of ov_raw_tell and ov_raw_seek. The cast
  // fits because TMemoryStream refuses files of 2^31 bytes or more.
  TrackBar4.SetMax(static_cast<int32_t>(OggVorbisUnit::ov_raw_total(&FVorbisFile, -1)));
  TrackBar4.SetPosition(0);
  Label10.SetCaption(rtl::Format("%.3f KHz", {static_cast<double>(FStreamRate) / 1000.0}));

  // Set after the bar is prepared: until then TrackBar4Change returns without seeking, so
  // resetting the bar does not move the decoder.
  FOpened = true;
  GroupBox1.SetEnabled(true);
}

// Fixes the buffer's layout from the first link: mono for one channel, stereo for more. FAdapter
// is made when some link differs from that. Links of 2 and 1 channels give a stereo buffer with an
// adapter for up to 2 channels; a single link of 6 gives a stereo buffer with an adapter for 6.
void TForm1::ReadStreamFormat() {
  const vorbis_info& first = FVorbisFile.vi[0];
  FStreamRate = first.rate;
  FBufferChannels = first.channels > 1 ? 2 : 1;
  int widest = 1;
  bool fits = true;
  for (int link = 0; link < FVorbisFile.links; ++link) {
    widest = std::max(widest, LinkChannels(link));
    fits = fits && LinkChannels(link) == FBufferChannels;
  }
  FAdapter = fits ? nullptr : std::make_unique<PcmChannelAdapter>(FBufferChannels, widest);
}

int TForm1::LinkChannels(int link) const {
  // A link number out of range falls back to the first link.
  const int index = link >= 0 && link < FVorbisFile.links ? link : 0;
  return FVorbisFile.vi[index].channels;
}

void TForm1::CloseOggVorbis() {
  if (!FOpened) return;
  // Set before Stop, so that a feeder waiting for the lock gives up instead of decoding again.
  // Stop itself is called without the lock, and taking the lock afterwards waits for a feed still
  // under way before the decoder is cleared.
  FClosing.store(true);
  ZELK1->GetChannel(0)->Stop();
  {
    std::lock_guard lock(FDecoderLock);
    OggVorbisUnit::ov_clear(&FVorbisFile);
    FStream = nullptr;
    FAdapter.reset();
  }
  // Cleared before the bar is moved below, so that TrackBar4Change does not seek in a cleared
  // decoder.
  FOpened = false;
  GroupBox1.SetEnabled(false);
  FWaveData.reset();
  // The feeder's last display updates belong before the reset below.
  rtl::RunQueuedCalls();
  Label7.SetCaption("Closed");
  Label8.SetCaption("0KB");
  Label9.SetCaption("");
  Label5.SetCaption("");
  TrackBar4.SetPosition(0);
}

// ---------------------------------------------------------------------------
// The stream feeder

void TForm1::WaveNotify(TZELKGenWave*, TZELKChannel*, uint32_t Offset, uint32_t Size) {
  // False means that the file is closing and the lock was not taken. Otherwise it is already held,
  // and the guard below adopts it just to release it.
  if (!FDecoderLock.lockUnless(FClosing)) return;
  std::lock_guard lock(FDecoderLock, std::adopt_lock);
  FeedRange(Offset, Size);
}

void TForm1::FeedRange(uint32_t offset, uint32_t size) {
  // Where this pass last sent the decoder at an end of the stream.
  enum class Rewound { No, ToLoopStart, ToStart } rewound = Rewound::No;
  enum class Outcome { Filled, EndOfStream, Failed };

  // Each turn either fills part of the range or moves rewound one step on, so the loop ends. With
  // size 8000 and a stream that ends after 3000 bytes, the first turn writes 3000 at offset,
  // seeks, and leaves 5000 to write at offset + 3000.
  while (size != 0) {
    uint32_t got = 0;
    int holes = 0;
    Outcome outcome;
    for (;;) {
      // A read may give fewer bytes than asked for, so reads are repeated until the range is full,
      // the stream ends or decoding fails.
      const long result = ReadPcm(got, size);
      if (result > 0) {
        got += static_cast<uint32_t>(result);
        holes = 0;
        if (got == size) {
          outcome = Outcome::Filled;
          break;
        }
      } else if (result == 0) {
        outcome = Outcome::EndOfStream;
        // A hole is a gap in the data that decoding can go on after. 64 in a row are passed over
        // and the 65th fails; any other negative result fails at once.
        break;
      } else if (result != OV_HOLE || ++holes > kMaxHolesInARow) {
        outcome = Outcome::Failed;
        break;
      }
    }

    // Posted before any seek below, so the window shows the position this read reached.
    PostFeederDisplay();
    if (outcome == Outcome::Filled) {
      FWaveData->WriteBlock(offset, FDecodeBuffer.data(), got);
      return;
    }
    if (outcome == Outcome::Failed) {
      // Keeps the bytes decoded so far and silences the rest, so the range holds no stale sound.
      WriteSilence(offset, got, size);
      return;
    }

    FWaveData->WriteBlock(offset, FDecodeBuffer.data(), got);
    if (got == 0 && rewound == Rewound::ToStart) {
      // Not even the start gives sound: a stream without audio.
      WriteSilence(offset, 0, size);
      return;
    }
    if (got == 0 && rewound == Rewound::ToLoopStart) {
      // The decoder refused the loop start (before 0, at or past the end),
      // so the stream goes on from its beginning instead.
      TimeSeek(0.0);
      rewound = Rewound::ToStart;
      continue;
    }
    // Without loop play the stream also goes on, from its beginning. Both values are read here, at
    // the end of the stream, so a change made during playback counts from the next time round.
    const double target = FLoopPlay.load() ? FLoopStart.load() : 0.0;
    TimeSeek(target);
    // A loop start of 0 counts as the start, so an empty read after it leads to silence rather
    // than to a second seek to the same place.
    rewound = target == 0.0 ? Rewound::ToStart : Rewound::ToLoopStart;
    offset += got;
    size -= got;
  }
}

// Returns what ov_read does: bytes written, 0 at the end of the stream, or a negative code. The
// output is signed 16-bit little-endian PCM, placed at got in FDecodeBuffer.
long TForm1::ReadPcm(uint32_t got, uint32_t size) {
  int bitstream = 0;
  if (!FAdapter) {
    return OggVorbisUnit::ov_read(&FVorbisFile, reinterpret_cast<char*>(FDecodeBuffer.data() + got),
                                  static_cast<int>(size - got), 0, 2, 1, &bitstream);
  }
  const uint32_t frameBytes = static_cast<uint32_t>(FBufferChannels) * 2;
  // Whole frames only: with 10 bytes left and 4-byte stereo frames, room is 2. No room for a frame
  // is an error, because 0 would be taken for the end of the stream.
  const uint32_t room = (size - got) / frameBytes;
  if (room == 0) return OV_EINVAL;
  // Decodes again only once the adapter is drained. ov_read reports the link it read from, whose
  // channel count tells the adapter how the samples are laid out.
  if (FAdapter->Empty()) {
    const long result = OggVorbisUnit::ov_read(&FVorbisFile, FAdapter->Scratch(),
                                               FAdapter->ScratchBytes(), 0, 2, 1, &bitstream);
    if (result <= 0) return result;
    FAdapter->Filled(static_cast<int>(result), LinkChannels(bitstream));
  }
  // Drain counts in frames and the caller in bytes. What does not fit stays in the adapter for the
  // next call.
  return static_cast<long>(FAdapter->Drain(FDecodeBuffer.data() + got, room) * frameBytes);
}

void TForm1::WriteSilence(uint32_t offset, uint32_t from, uint32_t size) {
  // The bytes before from are already decoded and are written along with the silence; from must
  // not exceed size, nor size the buffer.
  std::fill(FDecodeBuffer.begin() + from, FDecodeBuffer.begin() + size, uint8_t{0});
  FWaveData->WriteBlock(offset, FDecodeBuffer.data(), size);
}

void TForm1::PostFeederDisplay() {
  // Needs FDecoderLock, which WaveNotify holds, because it reads the decoder's position. The
  // queued call carries only a ticket for the values.
  const uint64_t ticket =
      FDisplays.Post({OggVorbisUnit::ov_time_tell(&FVorbisFile),
                      static_cast<int32_t>(OggVorbisUnit::ov_raw_tell(&FVorbisFile))});
  rtl::QueueOnMainThread([this, ticket] { ShowFeederDisplay(ticket); });
}

void TForm1::ShowFeederDisplay(uint64_t ticket) {
  const std::optional<FeederDisplay> display = FDisplays.Take(ticket);
  if (!display) return;
  Label2.SetCaption(rtl::Format("時間 %f sec", {display->time}));
  // Cleared here as well: a move to the position the bar already has raises
  // no change, and the mark would then swallow the user's next move.
  FPositionByFeeder = true;
  TrackBar4.SetPosition(display->position);
  FPositionByFeeder = false;
}

void TForm1::TimeSeek(double seconds) {
  OggVorbisUnit::ov_time_seek(&FVorbisFile, seconds);
  // Samples still in the adapter come from before the seek and would be heard after it. The
  // callers hold FDecoderLock, and a refused seek shows up in FeedRange as an empty read.
  if (FAdapter) FAdapter->Reset();
}

void TForm1::RawSeek(int64_t position) {
  OggVorbisUnit::ov_raw_seek(&FVorbisFile, position);
  if (FAdapter) FAdapter->Reset();
}

// ---------------------------------------------------------------------------
// Playback commands

void TForm1::Button2Click(forms::TObject*) {
  if (!FOpened) return;
  FLoopPlay.store(false);
  ZELK1->GetChannel(0)->Play();
}

void TForm1::N3Click(forms::TObject*) {
  if (!FOpened) return;
  FLoopPlay.store(true);
  // Seconds, kept for FeedRange to seek to when the stream ends.
  FLoopStart.store(rtl::StrToFloat(Edit1.Text()));
  ZELK1->GetChannel(0)->Play();
}

void TForm1::Button3Click(forms::TObject*) {
  if (!FOpened) return;
  TZELKChannel* channel = ZELK1->GetChannel(0);
  if (channel->GetStatus() == 0) return;
  // Held to the end of the handler, so that no feed can decode between the rewind and the clearing
  // of the buffer.
  std::lock_guard lock(FDecoderLock);
  channel->Stop();
  TimeSeek(0.0);
  FDecodeBuffer.fill(0);
  FWaveData->WriteBlock(0, FDecodeBuffer.data(), kBufferBytes);
  channel->SetCurrentPosition(0);
}

void TForm1::N5Click(forms::TObject*) {
  if (!FOpened) return;
  TZELKChannel* channel = ZELK1->GetChannel(0);
  if (channel->GetStatus() == 0) return;
  // Unlike Button3Click, this neither rewinds the decoder nor overwrites the buffer.
  channel->Stop();
}

void TForm1::Exit1Click(forms::TObject*) {
  Close();
}

// ---------------------------------------------------------------------------
// Sound controls

void TForm1::TrackBar1Change(forms::TObject*) {
  // The bar counts tenths, so position 10 is the file's own speed.
  ZELK1->GetChannel(0)->SetFrequencyScale(TrackBar1.Position() / 10.0);
  // Without a file there is no rate to show; the bar cannot be reached then.
  if (!FOpened) return;
  // Divided by 10 for the tenths and by 1000 for KHz: 44100 at position 12 gives 529200, shown as
  // 52.920 KHz.
  const int64_t scaled = static_cast<int64_t>(FStreamRate) * TrackBar1.Position();
  Label10.SetCaption(rtl::Format("%.3f KHz", {static_cast<double>(scaled) / 10000.0}));
}

void TForm1::TrackBar2Change(forms::TObject*) {
  ZELK1->GetChannel(0)->SetVolume(TrackBar2.Position());
  Label11.SetCaption(rtl::IntToStr(TrackBar2.Position()));
}

void TForm1::TrackBar3Change(forms::TObject*) {
  ZELK1->GetChannel(0)->SetPan(TrackBar3.Position());
  Label12.SetCaption(rtl::IntToStr(TrackBar3.Position()));
}

void TForm1::TrackBar4Change(forms::TObject*) {
  // The feeder moved the bar to where the decoder already is; seeking there would disturb
  // playback.
  if (FPositionByFeeder) {
    FPositionByFeeder = false;
    return;
  }
  if (!FOpened) return;
  // Waits for a feed under way, since the decoder must not be moved in the middle of a read.
  std::lock_guard lock(FDecoderLock);
  RawSeek(TrackBar4.Position());
}

void TForm1::Button4Click(forms::TObject*) {
  // Position 10 is a scale of 1.0; TrackBar1Change applies it to the channel and the label.
  TrackBar1.SetPosition(10);
}

void TForm1::Button5Click(forms::TObject*) {
  TrackBar2.SetPosition(0);
}

void TForm1::Button1Click(forms::TObject*) {
  TrackBar3.SetPosition(0);
}

void TForm1::SpeedButton1Click(forms::TObject* Sender) {
  // By Tag: +1, -1, +0.1, -0.1, +0.01, -0.01, +0.001, -0.001 seconds.
  static constexpr double kSteps[] = {1.0, -1.0, 0.1, -0.1, 0.01, -0.01, 0.001, -0.001};
  double value = rtl::StrToFloat(Edit1.Text());
  // Without a sender, or with a tag outside the table, the value stays as it is. Tag 3 turns 1.5
  // into 1.4.
  const int tag = Sender != nullptr ? Sender->Tag() : -1;
  if (tag >= 0 && tag < static_cast<int>(std::size(kSteps))) value += kSteps[tag];
  Edit1.SetText(rtl::FloatToStr(value));
}

void TForm1::Edit1Change(forms::TObject*) {
  // Takes effect during playback too, the next time FeedRange comes to the end of the stream.
  FLoopStart.store(rtl::StrToFloat(Edit1.Text()));
}
