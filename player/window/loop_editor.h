#pragma once
// The loop editor: a window of its own beside the player's, for the loop of
// the open file. It decodes the file's first link in the background, shows
// its waveform with the loop marked and the loop's seam up close, lets the
// loop be moved by dragging, by the sample and the millisecond and to zero
// crossings, runs the loop finder in the background, plays the seam through
// the engine, and saves the loop into the file's tags.
//
// Threads: the window lives on the UI thread. One worker thread at a time,
// owned by the editor, decodes or searches; a second one saves, so that a
// large file never holds the window. Both hand their progress and results
// to the UI thread as queued calls (rtl::QueueOnMainThread), which do nothing
// once the editor is gone. The editor stops and joins its worker when it is
// closed and when it is destroyed; a save, which cannot stop halfway, is
// waited for.
//
// Saving writes the file only while it is still the version the editor
// opened (or last saved): a file another program changed or replaced in the
// meantime is refused, and the box says so.
//
// Sound: the seam plays on its own channel of the engine (kAuditionChannel),
// from a static buffer the editor owns; the player's channel 0 is not touched.

#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "player/feeder/loop_tags.h"
#include "player/loops/loop_finder.h"
#include "player/output/file_version.h"
#include "player/window/loop_editing.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSpinBox;
class SeamView;
class TZELK;
class TZELKGenWave;
class WaveformView;

class LoopEditor : public QWidget {
 public:
  struct Setup {
    std::string path;
    // The engine whose kAuditionChannel plays the seam; may be null.
    TZELK* engine = nullptr;
    // The loop the stream's tags describe; the whole stream without one.
    std::optional<SampleLoop> taggedLoop;
    // Told of each loop written to the file.
    std::function<void(const EditedLoop&)> onSaved;
  };

  enum class UnsavedAnswer { Save, Discard, Cancel };
  // Asks what to do with a loop not yet saved when the editor closes; tests
  // replace it so that no box waits for a user. Returns the previous one; an
  // empty one restores the message box.
  using UnsavedPrompt = std::function<UnsavedAnswer(QWidget* editor)>;
  static UnsavedPrompt SetUnsavedPrompt(UnsavedPrompt prompt);

  static constexpr int kAuditionChannel = 1;
  // The seam is heard from this long before the loop end to as long after its start.
  static constexpr int kAuditionLeadSeconds = 2;

  explicit LoopEditor(Setup setup);
  ~LoopEditor() override;

  const std::string& Path() const { return FPath; }
  // The stream is decoded and the controls are live.
  bool Ready() const { return FAudio != nullptr; }
  EditedLoop Loop() const { return FLoop; }
  // Moves the loop, kept inside the stream, as the controls do; not while a
  // save runs.
  void SetLoop(EditedLoop loop);
  bool Modified() const { return Ready() && FLoop != FSavedLoop; }
  bool Finding() const { return FFinding; }
  const std::vector<Loops::LoopCandidate>& Candidates() const { return FCandidates; }
  bool Auditioning() const { return FAuditionWave != nullptr; }
  // Starts writing the loop into the file in the background; a failure is
  // shown in a message box once it is known.
  void Save();
  bool Saving() const { return FSaving; }
  // Closes the editor as 閉じる does, asking about a loop not saved. True
  // when it closed; false when it stays open for now: the user kept it, or
  // a save must finish first, in which case `closedAfterSave` runs once it
  // has saved and closed (never when the save fails).
  bool CloseThen(std::function<void()> closedAfterSave);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void BuildControls();
  void FitWidthsToTexts();
  // Its usual size where the screen has room, else the room there is.
  void SizeForScreen();
  QPushButton* AddButton(const char* name, const char* caption, void (LoopEditor::*handler)());
  void ShowLoop();
  void EnableEditing(bool enabled);

  // Background work and its reports to the UI thread.
  void RunInBackground(std::function<void()> work);
  void Post(std::function<void()> call);
  void ReportProgress(double share);
  void StopWorker();

  void StartDecode();
  void TakeAudio(std::shared_ptr<EditorStream> audio);
  // A closed editor is not shown again: what it holds of the stream goes.
  void ReleaseStream();
  void ShowFailure(const std::string& text);
  void ShowStatus(const std::string& text);

  void StartMinusMillisecond() { MoveStart(-Millisecond()); }
  void StartMinusSample() { MoveStart(-1); }
  void StartPlusSample() { MoveStart(1); }
  void StartPlusMillisecond() { MoveStart(Millisecond()); }
  void EndMinusMillisecond() { MoveEnd(-Millisecond()); }
  void EndMinusSample() { MoveEnd(-1); }
  void EndPlusSample() { MoveEnd(1); }
  void EndPlusMillisecond() { MoveEnd(Millisecond()); }
  int64_t Millisecond() const;
  void MoveStart(int64_t by);
  void MoveEnd(int64_t by);
  void SnapToZeroCrossings();
  void ZoomIn();
  void ZoomOut();
  void ZoomAll();

  void FindLoops();
  void CancelFind();
  void TakeCandidates(std::vector<Loops::LoopCandidate> candidates);
  void EndFind(const std::string& status, bool completed);
  // Ends a search now, for a save that cannot wait for it.
  void StopFinding();
  void ChooseCandidate(int row);

  void ToggleAudition();
  void StartAudition();
  void StopAudition();
  void SaveClicked();
  void SaveDone(EditedLoop saved, std::optional<FileVersion> version);
  void SaveFailed(const std::string& why);
  // The editor as it was before the save began, whatever its outcome.
  void EndSave();
  void StopSaver();
  void CloseClicked();

  std::string FPath;
  TZELK* FEngine;
  std::optional<SampleLoop> FTaggedLoop;
  std::function<void(const EditedLoop&)> FOnSaved;
  // The file as the editor read it, or as its last save left it.
  std::optional<FileVersion> FVersion;

  // What the editor holds of the stream (loop_editing.h), on the UI thread.
  std::shared_ptr<EditorStream> FAudio;
  EditedLoop FLoop;
  EditedLoop FSavedLoop;
  bool FShowingLoop = false;

  // Outlived by the queued calls of the worker, which look at it first.
  std::shared_ptr<const bool> FAlive = std::make_shared<const bool>(true);
  std::thread FWorker;
  std::atomic<bool> FCancel{false};
  std::atomic<int> FPostedPercent{-1};
  bool FFinding = false;
  std::vector<Loops::LoopCandidate> FCandidates;

  std::thread FSaver;
  bool FSaving = false;
  // A close waits for the save it asked for, then closes.
  bool FCloseAfterSave = false;
  std::function<void()> FClosedAfterSave;

  std::unique_ptr<TZELKGenWave> FAuditionWave;
  QTimer FAuditionEnd;

  WaveformView* FWaveform = nullptr;
  SeamView* FSeam = nullptr;
  QLabel* FFacts = nullptr;
  QLabel* FStatus = nullptr;
  QSpinBox* FStartBox = nullptr;
  QSpinBox* FLengthBox = nullptr;
  QLabel* FStartTime = nullptr;
  QLabel* FLengthTime = nullptr;
  QLabel* FEndText = nullptr;
  QProgressBar* FProgress = nullptr;
  QPushButton* FFindButton = nullptr;
  QPushButton* FCancelButton = nullptr;
  QListWidget* FCandidateList = nullptr;
  QPushButton* FAuditionButton = nullptr;
  QPushButton* FSaveButton = nullptr;
  std::vector<QWidget*> FEditing;
};
