#include "player/window/Unit1.h"

#include <QAction>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QMenu>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <tuple>

#include "platform/dsound/dsound.h"
#include "platform/forms/message_box.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/halt.h"
#include "platform/rtl/main_thread.h"
#include "player/window/loop_editor.h"
#include "player/window/menu_pictures.h"
#include "player/window/track_tags.h"
#include "ui_Unit1.h"

TForm1* Form1 = nullptr;

namespace {

// Runs in the constructor's initializer list, ahead of the control wrappers that take its widgets.
// The font size is in pixels, so it does not follow the screen's DPI as a point size would.
std::unique_ptr<Ui_Form1> BuildWindow(QMainWindow& window) {
  auto ui = std::make_unique<Ui_Form1>();
  QFont font(QStringLiteral("ＭＳ Ｐゴシック"));
  font.setPixelSize(12);
  window.setFont(font);
  ui->setupUi(&window);
  return ui;
}

// The decoder's facts of a stream it cannot measure (no granule positions,
// a zero length) are its negative error codes or no number at all; shown as
// they come they would be nonsense, so such a label stays empty.
std::string BitrateText(long bitsPerSecond) {
  if (bitsPerSecond < 0) return "";
  // A kilobit counts as 1024 here: 128000 bits per second reads "125.0 kbps".
  return rtl::Format("%.1f kbps", {static_cast<double>(bitsPerSecond) / 1024.0});
}

std::string LengthText(double seconds) {
  // Finiteness needs its own test, since NaN compares false with 0 and would pass the second
  // check.
  if (!std::isfinite(seconds) || seconds < 0) return "";
  return rtl::Format("長さ %f sec", {seconds});
}

// A page of the position bar: five seconds of the stream at its average
// rate, or a tenth of it when its length is unknown.
int BytesOfFiveSeconds(int64_t bytes, double seconds) {
  // 1000000 bytes lasting 200 seconds give a page of 25000; with no usable length the page is
  // 100000. The clamp keeps it at least 1 and within int, also for a negative byte count.
  const double page = std::isfinite(seconds) && seconds > 0 ? bytes * 5.0 / seconds : bytes / 10.0;
  return static_cast<int>(std::clamp(page, 1.0, static_cast<double>(INT32_MAX)));
}

// An arrow key moves a bar by a fifth of its page: a second of the position
// bar's five, a fifth of a decibel, a fiftieth of the pan's range.
void StepByAFifthOfThePage(forms::TTrackBar& bar) {
  bar.SetLineSize(bar.PageSize() / 5);
}

// What the sound server calls the stream: the track's title, else the
// file's name, in UTF-8 whatever the name's bytes.
std::string StreamNameOf(const TrackTags& tags, const std::string& fileName) {
  if (!tags.title.empty()) return tags.title;
  const QString name = QFile::decodeName(QByteArray::fromStdString(fileName));
  return QFileInfo(name).fileName().toStdString();
}

// The separator of the file menu, so that it carries its stored name.
void NameSeparator(QMenu& menu, const char* name) {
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
      N5(FUi->N5),
      N7(FUi->N7) {
  SetFixedClientSize(401, 208);
  SetCloseButtonOnly();
  SetWindowPosition(389, 237);
  NameSeparator(*FUi->File1, "N6");
  FUi->N2->setIcon(PlayPicture());
  FUi->N3->setIcon(LoopPlayPicture());
  FUi->N4->setIcon(StopPicture());
  FUi->N5->setIcon(PausePicture());
  Label1.SetEllipsisPosition(forms::TEllipsisPosition::epPathEllipsis);
  TrackBar4.SetTickMarks(forms::TickMarks::EndsOnly);
  TrackBar4.JumpToClicks();
  for (forms::TTrackBar* bar : {&TrackBar1, &TrackBar2, &TrackBar3}) StepByAFifthOfThePage(*bar);

  ZELK1 = ReadComponent<TZELK>();
  ZELK1->SetName("ZELK1");
  ZELK1->SetDebugOption({dsoHaltOnError});
  OpenDialog1 = ReadComponent<forms::TOpenDialog>();
  OpenDialog1->SetName("OpenDialog1");
  OpenDialog1->SetFilter("OggVorbisFIle(*.OGG)|*.OGG");

  ConnectHandlers();
}

// Defined here because the header only forward-declares Ui_Form1 and LoopEditor, and unique_ptr
// needs the complete types to delete them.
TForm1::~TForm1() = default;

void TForm1::ConnectHandlers() {
  const auto bind = [this](void (TForm1::*handler)(forms::TObject*)) {
    return [this, handler](forms::TObject* Sender) { (this->*handler)(Sender); };
  };
  // The commands whose result the desktop shows.
  const auto announced = [this, bind](void (TForm1::*handler)(forms::TObject*)) {
    // The bound handler is copied into the stored callback, as the local one ends with
    // ConnectHandlers. The inner lambda may refer to Sender because RunAnnounced runs it before
    // returning.
    return [this, command = bind(handler)](forms::TObject* Sender) {
      RunAnnounced([&] { command(Sender); });
    };
  };
  OnCreate = bind(&TForm1::FormCreate);
  OnDestroy = bind(&TForm1::FormDestroy);
  OggVorbis1.OnClick = announced(&TForm1::OggVorbis1Click);
  Close1.OnClick = announced(&TForm1::Close1Click);
  Exit1.OnClick = bind(&TForm1::Exit1Click);
  N2.OnClick = announced(&TForm1::Button2Click);
  N3.OnClick = announced(&TForm1::N3Click);
  N4.OnClick = announced(&TForm1::Button3Click);
  N5.OnClick = announced(&TForm1::N5Click);
  N7.OnClick = bind(&TForm1::N7Click);
  TrackBar1.OnChange = bind(&TForm1::TrackBar1Change);
  TrackBar2.OnChange = announced(&TForm1::TrackBar2Change);
  TrackBar3.OnChange = bind(&TForm1::TrackBar3Change);
  // Not wrapped in announced: the feeder's own updates also move this bar. TrackBar4Change
  // announces a seek itself once it knows the user made the move.
  TrackBar4.OnChange = bind(&TForm1::TrackBar4Change);
  Button4.OnClick = bind(&TForm1::Button4Click);
  Button5.OnClick = bind(&TForm1::Button5Click);
  Button1.OnClick = bind(&TForm1::Button1Click);
  // One handler serves all eight step buttons and tells them apart by Tag.
  for (forms::TButton* step : {&SpeedButton1, &SpeedButton2, &SpeedButton5, &SpeedButton6,
                               &SpeedButton7, &SpeedButton8, &SpeedButton9, &SpeedButton10}) {
    step->OnClick = bind(&TForm1::SpeedButton1Click);
  }
  Edit1.OnChange = bind(&TForm1::Edit1Change);
}

// ---------------------------------------------------------------------------
// Start-up

void TForm1::FormCreate(forms::TObject*) {
  if (!OggVorbisUnit::LoadOggVorbisLibraries()) {
    forms::ShowMessage("OggVorbisのDLLをロードできません！");
    rtl::Halt(0);
    return;
  }
  ZELK1->SetPrimaryFormat(44100, 16, true);
}

// ---------------------------------------------------------------------------
// Opening and closing a file

void TForm1::OggVorbis1Click(forms::TObject*) {
  if (!OpenDialog1->Execute()) return;
  const std::string fileName = OpenDialog1->FileName();
  if (fileName.empty()) return;
  OpenFileByName(fileName);
}

void TForm1::OpenFileByName(const std::string& FileName) {
  ShowFileName(FileName);
  // Does nothing unless a file is open and its channel has a nonzero status; the handler ignores
  // its sender, so null will do.
  Button3Click(nullptr);
  OpenOggVorbis(FileName);
}

void TForm1::Close1Click(forms::TObject*) {
  CloseOggVorbis();
  Label1.SetCaption("ファイルが指定されていません。");
  FUi->Label1->setToolTip(QString());
}

// A long path is cut in its middle, so that the file's name shows; its
// tooltip shows all of it.
void TForm1::ShowFileName(const std::string& FileName) {
  Label1.SetCaption(FileName);
  FUi->Label1->setToolTip(FUi->Label1->text());
}

void TForm1::FormDestroy(forms::TObject*) {
  // The editor plays on ZELK1 and decodes, and the companion calls the window, so both go before
  // the file and the libraries they may use.
  FLoopEditor.reset();
  FCompanion.reset();
  // Returns at once when FOpened is false, which is why the feeder and buffer are also discarded
  // below.
  CloseOggVorbis();
  // The decoder state must go while the libraries are still loaded.
  DiscardHalfOpenFile();
  OggVorbisUnit::FreeOggVorbisLibraries();
}

void TForm1::OpenOggVorbis(const std::string& FileName) {
  if (FOpened) CloseOggVorbis();

  auto stream = std::make_unique<rtl::TMemoryStream>();
  stream->LoadFromFile(FileName);
  stream->SetPosition(0);
  if (FFeeder.Open(std::move(stream)) != StreamFeeder::OpenResult::Opened) {
    throw rtl::Exception(
        rtl::Format("ファイル %s はOggVorbisファイルとして開けません", {FileName}));
  }

  try {
    FWaveData = std::make_unique<TZELKWaveData>(ZELK1, static_cast<uint32_t>(FFeeder.Rate()), 16,
                                                FFeeder.Stereo(), kBufferBytes);
    FWaveData->OnNotify = [this](TZELKGenWave* Sender, TZELKChannel* Channel, uint32_t Offset,
                                 uint32_t Size) { WaveNotify(Sender, Channel, Offset, Size); };
    FFeeder.Attach(FWaveData.get());
    ZELK1->GetChannel(0)->setWaveData(FWaveData.get());
    FFeeder.SilenceBuffer();
  } catch (...) {
    // Nothing may stay half open.
    DiscardHalfOpenFile();
    throw;
  }

  Label7.SetCaption("Opened");
  Label8.SetCaption(rtl::IntToStr(FFeeder.StreamBytes() / 1000) + "KB");
  const auto [bitrate, length, rawLength, tags] = FFeeder.WithDecoder([](OggVorbis_File& vf) {
    return std::tuple(OggVorbisUnit::ov_bitrate(&vf, 0), OggVorbisUnit::ov_time_total(&vf, -1),
                      OggVorbisUnit::ov_raw_total(&vf, -1),
                      TagsFromComments(CommentTexts(OggVorbisUnit::ov_comment(&vf, 0))));
  });
  Label5.SetCaption(BitrateText(bitrate));
  Label9.SetCaption(LengthText(length));
  TrackBar4.SetMin(0);
  TrackBar4.SetMax(static_cast<int32_t>(rawLength));
  TrackBar4.SetPageSize(BytesOfFiveSeconds(rawLength, length));
  StepByAFifthOfThePage(TrackBar4);
  TrackBar4.SetPosition(0);
  FDecoderOnBar = 0;
  Label10.SetCaption(rtl::Format("%.3f KHz", {static_cast<double>(FFeeder.Rate()) / 1000.0}));

  dsound::SetStreamName(StreamNameOf(tags, FileName).c_str());

  FOpened = true;
  FFileName = FileName;
  GroupBox1.SetEnabled(true);
  ShowTaggedLoopStart();
}

void TForm1::ShowTaggedLoopStart() {
  // Cleared first, so a file without a tagged loop does not inherit the mark from the one before.
  // The box then keeps its text, which N3Click hands over at the next loop play.
  FLoopStartFromTag = false;
  const std::optional<SampleLoop>& loop = FFeeder.TaggedLoop();
  if (!loop) return;
  // Through the same conversion as the step buttons, so the box reads as
  // they would leave it; its change handler stores the value as seconds.
  Edit1.SetText(
      rtl::FloatToStr(static_cast<double>(loop->start) / static_cast<double>(FFeeder.Rate())));
  FLoopStart = rtl::StrToFloat(Edit1.Text());
  // Set after SetText, whose change handler clears it. ApplyLoopStart then replaces the seconds
  // that handler gave the feeder with the exact sample.
  FLoopStartFromTag = true;
  ApplyLoopStart();
}

// Seconds read back from text may miss the sample: 100000 / 44100 has no finite decimal form. An
// untouched tagged start is therefore passed as its sample number, and an edited one as seconds.
void TForm1::ApplyLoopStart() {
  if (FLoopStartFromTag && FFeeder.TaggedLoop()) {
    FFeeder.SetLoopStartSample(FFeeder.TaggedLoop()->start);
  } else {
    FFeeder.SetLoopStart(FLoopStart);
  }
}

void TForm1::DiscardHalfOpenFile() {
  FFeeder.Close();
  FWaveData.reset();
}

void TForm1::CloseOggVorbis() {
  if (!FOpened) return;
  ZELK1->GetChannel(0)->Stop();
  FFeeder.Close();
  FOpened = false;
  FFileName.clear();
  FDecoderOnBar.reset();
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
  FFeeder.Refill(Offset, Size);
}

void TForm1::ShowFeederPosition(const FeederDisplay& display) {
  // The queued call carries just the ticket; the display itself waits in FDisplays. This thread
  // touches no control.
  const uint64_t ticket = FDisplays.Post(display);
  rtl::QueueOnMainThread([this, ticket] { ShowFeederDisplay(ticket); });
}

void TForm1::ShowFeederDisplay(uint64_t ticket) {
  const std::optional<FeederDisplay> display = FDisplays.Take(ticket);
  if (!display) return;
  Label2.SetCaption(rtl::Format("時間 %f sec", {display->time}));
  if (display->wentRound) AnnounceSeek();
  // Cleared here as well: a move to the position the bar already has raises
  // no change, and the mark would then swallow the user's next move.
  FPositionByFeeder = true;
  TrackBar4.SetPosition(display->position);
  FPositionByFeeder = false;
  FDecoderOnBar = TrackBar4.Position();
}

// ---------------------------------------------------------------------------
// Playback commands

void TForm1::Button2Click(forms::TObject*) {
  if (!FOpened) return;
  FLoopPlay = false;
  // The mode reaches the feeder before Play, so it is in force when playing starts.
  FFeeder.SetLoopPlay(false);
  ZELK1->GetChannel(0)->Play();
}

void TForm1::N3Click(forms::TObject*) {
  if (!FOpened) return;
  FLoopPlay = true;
  FFeeder.SetLoopPlay(true);
  // Read straight from the box rather than through Edit1Change, which would clear
  // FLoopStartFromTag and lose the exact tagged sample.
  FLoopStart = rtl::StrToFloat(Edit1.Text());
  ApplyLoopStart();
  ZELK1->GetChannel(0)->Play();
}

void TForm1::Button3Click(forms::TObject*) {
  if (!FOpened) return;
  TZELKChannel* channel = ZELK1->GetChannel(0);
  if (channel->GetStatus() == 0) return;
  FFeeder.Stop(*channel);
  FDecoderOnBar = 0;
}

void TForm1::N5Click(forms::TObject*) {
  if (!FOpened) return;
  TZELKChannel* channel = ZELK1->GetChannel(0);
  if (channel->GetStatus() == 0) return;
  // The feeder is not told, so this command itself leaves the place in the stream as it is.
  channel->Stop();
}

void TForm1::Exit1Click(forms::TObject*) {
  Close();
}

// ---------------------------------------------------------------------------
// Sound controls

void TForm1::TrackBar1Change(forms::TObject*) {
  TZELKChannel* channel = ZELK1->GetChannel(0);
  // Position 10 is normal speed and 12 is 1.2 times. The scale goes to the channel even with no
  // file open.
  const bool applied = channel->SetFrequencyScale(TrackBar1.Position() / 10.0);
  // Without a file there is no rate to show; the bar cannot be reached then.
  if (!FOpened) return;
  // A rate the platform refused is not heard: the label keeps the one that
  // is. Without a sound device nothing is heard and the label follows the bar.
  if (!applied && channel->Wave() != nullptr) return;
  // Position is in tenths and the label in thousands, hence 10000: 44100 * 12 = 529200 shows
  // "52.920 KHz". The product is 64-bit so that it cannot overflow an int.
  const int64_t scaled = static_cast<int64_t>(FFeeder.Rate()) * TrackBar1.Position();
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
  if (FPositionByFeeder) {
    FPositionByFeeder = false;
    return;
  }
  if (!FOpened) return;
  const int32_t position = TrackBar4.Position();
  FFeeder.RawSeek(position);
  if (FDecoderOnBar == position) return;
  FDecoderOnBar = position;
  AnnounceSeek();
}

void TForm1::Button4Click(forms::TObject*) {
  // Moving the bar, rather than the channel, lets TrackBar1Change set the scale and the label
  // together; the two buttons below rely on their bars in the same way.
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
  const int tag = Sender != nullptr ? Sender->Tag() : -1;
  // Tag 3 turns 1.25 into 1.15. A null sender or a tag outside the table adds nothing.
  if (tag >= 0 && tag < static_cast<int>(std::size(kSteps))) value += kSteps[tag];
  // The change handler stores the new value and hands it to the feeder, so nothing more is needed
  // here.
  Edit1.SetText(rtl::FloatToStr(value));
}

void TForm1::Edit1Change(forms::TObject*) {
  FLoopStart = rtl::StrToFloat(Edit1.Text());
  // Cleared before ApplyLoopStart, which would otherwise send the tagged sample again and ignore
  // the edit.
  FLoopStartFromTag = false;
  ApplyLoopStart();
}
