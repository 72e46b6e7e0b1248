#pragma once
// The player window: its controls, the engine component ZELK1, the open
// dialog, and the whole state of the one open file.
//
// Threads: every handler runs on the UI thread; WaveNotify runs on the
// notification thread of the open file's wave buffer and hands the half to
// the stream feeder (stream_feeder.h), which owns the decoder state and keeps
// it to one thread at a time. The feeder never waits for the UI thread: its
// display updates are queued for it, in order.
//
// Beyond its own controls the window plays a file given from outside it (the
// command line, a drop, the bus), says once when there is no sound output, and
// tells the desktop's companion what its commands changed
// (outside_commands.cpp, window_companion.h; the companion itself is in
// player/desktop).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "decoder/OggVorbisUnit.h"
#include "engine/zelk.h"
#include "platform/forms/controls.h"
#include "platform/forms/form.h"
#include "platform/forms/open_dialog.h"
#include "platform/forms/track_bar.h"
#include "player/feeder/feeder_display.h"
#include "player/feeder/stream_feeder.h"
#include "player/window/window_companion.h"

class LoopEditor;
struct EditedLoop;
class QObject;
class Ui_Form1;
class WindowMpris;

class TForm1 : public forms::TForm, private FeederDisplaySink {
 private:
  // Built first: the controls below borrow its widgets.
  std::unique_ptr<Ui_Form1> FUi;

 public:
  // One second of 44100 Hz 16-bit stereo, whatever the stream's format.
  static constexpr uint32_t kBufferBytes = StreamFeeder::kBufferBytes;

  explicit TForm1(rtl::TComponent* AOwner);
  ~TForm1() override;

  forms::TControl Panel1;
  forms::TLabel Label1;
  forms::TLabel Label7;
  forms::TLabel Label8;
  forms::TLabel Label9;
  forms::TLabel Label5;
  forms::TLabel Label2;
  forms::TControl GroupBox1;
  forms::TLabel Label3;
  forms::TLabel Label10;
  forms::TTrackBar TrackBar1;
  forms::TButton Button4;
  forms::TLabel Label6;
  forms::TLabel Label12;
  forms::TTrackBar TrackBar3;
  forms::TButton Button1;
  forms::TLabel Label4;
  forms::TLabel Label11;
  forms::TTrackBar TrackBar2;
  forms::TButton Button5;
  forms::TEdit Edit1;
  forms::TButton SpeedButton1;
  forms::TButton SpeedButton2;
  forms::TButton SpeedButton5;
  forms::TButton SpeedButton6;
  forms::TButton SpeedButton7;
  forms::TButton SpeedButton8;
  forms::TButton SpeedButton9;
  forms::TButton SpeedButton10;
  forms::TControl Panel2;
  forms::TTrackBar TrackBar4;
  forms::TMenuItem OggVorbis1;
  forms::TMenuItem Close1;
  forms::TMenuItem Exit1;
  forms::TMenuItem N2;
  forms::TMenuItem N3;
  forms::TMenuItem N4;
  forms::TMenuItem N5;
  forms::TMenuItem N7;
  // Owned by the form as its components.
  TZELK* ZELK1 = nullptr;
  forms::TOpenDialog* OpenDialog1 = nullptr;

  // Start-up.
  void FormCreate(forms::TObject* Sender);
  // Opening and closing a file.
  void OggVorbis1Click(forms::TObject* Sender);
  void Close1Click(forms::TObject* Sender);
  void FormDestroy(forms::TObject* Sender);
  // Playback commands.
  void Button2Click(forms::TObject* Sender);
  void N3Click(forms::TObject* Sender);
  void Button3Click(forms::TObject* Sender);
  void N5Click(forms::TObject* Sender);
  void Exit1Click(forms::TObject* Sender);
  // The loop editor for the open file (window_loop_editor.cpp).
  void N7Click(forms::TObject* Sender);
  // Sound controls.
  void TrackBar1Change(forms::TObject* Sender);
  void TrackBar2Change(forms::TObject* Sender);
  void TrackBar3Change(forms::TObject* Sender);
  void TrackBar4Change(forms::TObject* Sender);
  void Button4Click(forms::TObject* Sender);
  void Button5Click(forms::TObject* Sender);
  void Button1Click(forms::TObject* Sender);
  void SpeedButton1Click(forms::TObject* Sender);
  void Edit1Change(forms::TObject* Sender);

  // What the File menu's open item does once its dialog has given a name.
  void OpenFileByName(const std::string& FileName);
  // What a file from outside the window (the command line, a drop, the
  // desktop's "Open with") does: opens it as the open item does and plays it
  // as Play does; a file that does not open is not played.
  void OpenFileAndPlay(const std::string& FileName);
  // A seek from outside the position bar, by time: the decoder goes to the
  // sample (of the stream's rate) and the bar to where the decoder then is,
  // as the feeder moves it. The caller tells the desktop of the jump.
  void SeekToSample(int64_t Sample);
  // Once the window shows: OpenFileAndPlay.
  void OpenFileWhenShown(const std::string& FileName);
  // Once the window shows: says so when no sound device could be opened.
  void WarnWhenNoSoundDevice();
  // The desktop's side of the window, owned from now on (one at a time).
  void Attach(std::unique_ptr<TWindowCompanion> Companion);

 private:
  friend struct TForm1Probe;
  friend class WindowMpris;

  // Hands each half to the stream feeder (notification thread).
  void WaveNotify(TZELKGenWave* Sender, TZELKChannel* Channel, uint32_t Offset, uint32_t Size);
  void OpenOggVorbis(const std::string& FileName);
  void CloseOggVorbis();
  // Label1 shows the file's name, also when it is too long for it.
  void ShowFileName(const std::string& FileName);

  void ConnectHandlers();
  // Runs a command and then tells the desktop what it changed, also when it
  // failed; nothing is told without a companion.
  void RunAnnounced(const std::function<void()>& Command);
  void AnnounceChange();
  void AnnounceSeek();
  // Runs a command on the UI thread once the events waiting now are served,
  // unless the window is gone by then.
  void RunLater(std::function<void()> Command);
  // What a half-made open left behind, whatever ended it.
  void DiscardHalfOpenFile();
  // Notification thread: queues the display update for the UI thread.
  void ShowFeederPosition(const FeederDisplay& display) override;
  void ShowFeederDisplay(uint64_t ticket);
  // A loop from the stream's comments: its start goes into Edit1.
  void ShowTaggedLoopStart();
  // Hands FLoopStart to the feeder, by sample while it is the tagged start.
  void ApplyLoopStart();
  // A loop the editor wrote to `path`: the open stream takes it if it is that file.
  void TakeSavedLoop(const std::string& path, const EditedLoop& loop);
  // Whether the window may close now: with no editor open, or once it has
  // closed (asking about a loop not saved).
  bool LetLoopEditorGo();

  // The facts of the open file, kept apart however long they grow, before
  // the play time's box; the gap is the narrowest the layout leaves them.
  forms::TLabelRow FFacts{{&Label7, &Label8, &Label9, &Label5}, Label2.Widget()->x(), 5};

  bool FOpened = false;
  // The open file's name, byte for byte (Label1 holds text, and a file's
  // name need not be UTF-8); empty while none is open.
  std::string FFileName;
  bool FLoopPlay = false;
  double FLoopStart = 0.0;
  // Edit1 holds the tagged loop start and was not edited since.
  bool FLoopStartFromTag = false;
  bool FPositionByFeeder = false;
  // Where on the bar the last seek or feeder pass left the decoder: a seek
  // by the bar to that place (the end of a click or of a drag) moves nothing
  // the desktop is told of.
  std::optional<int32_t> FDecoderOnBar;

  FeederDisplayMailbox FDisplays;
  // Owns the decoder state (FVorbisFile), the stream (FStream) and the
  // staging buffer (FDecodeBuffer) of the open file.
  StreamFeeder FFeeder{*this};
  // After the feeder, so that it goes first: its notification thread uses the feeder.
  std::unique_ptr<TZELKWaveData> FWaveData;

  // Released first when the window is destroyed: it calls the window.
  std::unique_ptr<TWindowCompanion> FCompanion;
  // Plays on ZELK1's channels and decodes: gone before both.
  std::unique_ptr<LoopEditor> FLoopEditor;
  // Holds the window's close for the editor (window_loop_editor.cpp).
  std::unique_ptr<QObject> FLoopEditorGate;
};

extern TForm1* Form1;
