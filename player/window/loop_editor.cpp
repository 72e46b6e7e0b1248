/*
 * Runs the loop editor window: it decodes a file, lets the user move, search, hear and save a
 * loop, and guards unsaved changes on closing. Decoding and searching share one cancellable worker
 * thread, while saving has a thread of its own that runs to its end. Neither thread touches
 * widgets; results and progress come back to the UI thread through Post. Edits go through SetLoop,
 * which fits the loop to the stream and has ShowLoop refresh the controls. Editing stays disabled
 * until TakeAudio has the decoded stream, and again while a save runs.
 */
#include "player/window/loop_editor.h"

#include <pthread.h>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSpinBox>
#include <QStyle>
#include <QStyleFactory>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <new>

#include "engine/zelk.h"
#include "platform/forms/default_handling.h"
#include "platform/forms/message_box.h"
#include "platform/rtl/main_thread.h"
#include "player/loops/loop_tag_file.h"
#include "player/loops/loop_tag_messages.h"
#include "player/window/seam_view.h"
#include "player/window/waveform_view.h"

namespace {

// How far either way a snap looks for a zero crossing: 50 ms at 44.1 kHz.
constexpr int64_t kSnapReach = 2205;
// The editor's size where the screen has room for it.
constexpr QSize kUsualSize(760, 560);
// What a window manager's frame takes of the screen around the editor.
constexpr QSize kFrameRoom(16, 40);

// Blocks until the box is answered. Whatever ends it without a click on save or discard counts as
// cancel, the answer that keeps both the window and the changes.
LoopEditor::UnsavedAnswer AskWithMessageBox(QWidget* editor) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("ループ編集"),
                  QStringLiteral("ループの変更が保存されていません。保存しますか？"),
                  QMessageBox::NoButton, editor);
  QPushButton* save = box.addButton(QStringLiteral("保存"), QMessageBox::AcceptRole);
  QPushButton* discard = box.addButton(QStringLiteral("破棄"), QMessageBox::DestructiveRole);
  QPushButton* cancel = box.addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
  box.setDefaultButton(save);
  box.setEscapeButton(cancel);
  box.exec();
  if (box.clickedButton() == save) return LoopEditor::UnsavedAnswer::Save;
  if (box.clickedButton() == discard) return LoopEditor::UnsavedAnswer::Discard;
  return LoopEditor::UnsavedAnswer::Cancel;
}

// The one prompt shared by all editors, created on first use and replaced through
// SetUnsavedPrompt.
LoopEditor::UnsavedPrompt& Prompt() {
  static LoopEditor::UnsavedPrompt prompt = AskWithMessageBox;
  return prompt;
}

QString Text(const std::string& text) {
  return QString::fromStdString(text);
}

// Led by its rank: the finder ranks by more than the seam's score (a long
// loop that ends late is preferred), so scores in the list would not read
// in its order. The score is the item's tooltip.
std::string CandidateText(int rank, const Loops::LoopCandidate& candidate, long rate) {
  return std::to_string(rank) + ".  開始 " + std::to_string(candidate.start) + "（" +
         SampleTimeText(candidate.start, rate) + "）  長さ " + std::to_string(candidate.length) +
         "（" + SampleTimeText(candidate.length, rate) + "）";
}

std::string ScoreText(const Loops::LoopCandidate& candidate) {
  char score[48];
  std::snprintf(score, sizeof score, "つなぎ目の一致 %.3f", candidate.score);
  return score;
}

}  // namespace

// Hands back the prompt in force until now so that a caller can restore it later. An empty
// function brings back the message box, so closeEvent always has something to call.
LoopEditor::UnsavedPrompt LoopEditor::SetUnsavedPrompt(UnsavedPrompt prompt) {
  UnsavedPrompt previous = std::move(Prompt());
  Prompt() = prompt ? std::move(prompt) : AskWithMessageBox;
  return previous;
}

// The order matters: widths need the finished controls, the window size needs those widths, and
// the decode starts last because the calls it posts use the widgets. The file's version is taken
// before decoding, so a save is checked against the file as it was when the editor opened.
LoopEditor::LoopEditor(Setup setup)
    : FPath(std::move(setup.path)),
      FEngine(setup.engine),
      FTaggedLoop(setup.taggedLoop),
      FOnSaved(std::move(setup.onSaved)),
      FVersion(FileVersionAt(FPath)) {
  // Qt replaces "[*]" with its modified mark while setWindowModified is on, and with nothing
  // otherwise.
  setWindowTitle(Text("ループ編集 - " + std::filesystem::path(FPath).filename().string() + "[*]"));
  // The player's window alone decides when the program ends.
  setAttribute(Qt::WA_QuitOnClose, false);
  FAuditionEnd.setSingleShot(true);
  connect(&FAuditionEnd, &QTimer::timeout, this,
          [this] { forms::RunHandler([this] { StopAudition(); }); });
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this,
          [this] { forms::RunHandler([this] { CloseClicked(); }); });
  BuildControls();
  FitWidthsToTexts();
  SizeForScreen();
  EnableEditing(false);
  StartDecode();
}

// Both threads hold `this`, so they are joined before any member goes. The worker is told to
// cancel first; a running save is waited for until its write has ended.
LoopEditor::~LoopEditor() {
  StopWorker();
  StopSaver();
  StopAudition();
}

// ---------------------------------------------------------------------------
// Controls

QPushButton* LoopEditor::AddButton(const char* name, const char* caption,
                                   void (LoopEditor::*handler)()) {
  auto* button = new QPushButton(QString::fromUtf8(caption), this);
  button->setObjectName(QString::fromLatin1(name));
  // In a dialog an auto-default button could be pressed by Enter, for instance while a number is
  // being confirmed in a spin box.
  button->setAutoDefault(false);
  connect(button, &QPushButton::clicked, this,
          [this, handler] { forms::RunHandler([this, handler] { (this->*handler)(); }); });
  return button;
}

// Widgets are children of the editor, so Qt frees them with it and the members are plain pointers.
// What needs a loaded stream is also collected in FEditing for EnableEditing; the close button
// stays out of it and works during a load or a save.
void LoopEditor::BuildControls() {
  // Narrow margins and rows side by side: the whole editor fits a 1280 x 800
  // screen at a scale of 2, which leaves it 640 x 400 pixels.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(4);

  FWaveform = new WaveformView(this);
  FWaveform->setObjectName(QStringLiteral("WaveformView"));
  FWaveform->setMinimumHeight(80);
  FWaveform->OnStartDragged = [this](int64_t start) {
    SetLoop(WithStart(FLoop, start, FAudio->Frames()));
  };
  FWaveform->OnEndDragged = [this](int64_t end) { SetLoop(WithEnd(FLoop, end, FAudio->Frames())); };
  layout->addWidget(FWaveform, 3);

  // The stream's facts, and beside them what the editor last did.
  auto* zoom = new QHBoxLayout;
  for (QPushButton* button : {AddButton("ZoomInButton", "拡大", &LoopEditor::ZoomIn),
                              AddButton("ZoomOutButton", "縮小", &LoopEditor::ZoomOut),
                              AddButton("ZoomAllButton", "全体", &LoopEditor::ZoomAll)}) {
    zoom->addWidget(button);
    FEditing.push_back(button);
  }
  FFacts = new QLabel(this);
  FFacts->setObjectName(QStringLiteral("FactsLabel"));
  zoom->addWidget(FFacts);
  FStatus = new QLabel(this);
  FStatus->setObjectName(QStringLiteral("StatusLabel"));
  // A long message must not widen the window past the screen: what does not
  // fit is in its tooltip.
  FStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  zoom->addWidget(FStatus, 1);
  layout->addLayout(zoom);
  ShowStatus("読み込み中...");

  auto* seamTitle =
      new QLabel(QStringLiteral("つなぎ目（ループ終了の直前とループ開始の直後）"), this);
  layout->addWidget(seamTitle);
  FSeam = new SeamView(this);
  FSeam->setObjectName(QStringLiteral("SeamView"));
  FSeam->setMinimumHeight(50);
  layout->addWidget(FSeam, 2);

  auto* points = new QGridLayout;
  points->setHorizontalSpacing(4);
  points->setVerticalSpacing(2);
  const auto addBox = [this, points](int row, const char* caption, const char* name) {
    points->addWidget(new QLabel(QString::fromUtf8(caption), this), row, 0);
    auto* box = new QSpinBox(this);
    box->setObjectName(QString::fromLatin1(name));
    // A provisional range: ShowLoop narrows it once the stream's length is known.
    box->setRange(0, INT_MAX);
    // Without this each typed digit would report a value: on the way to 12000 the loop would jump
    // to 1, 12 and 120, and ShowLoop would rewrite the box under the user's typing.
    box->setKeyboardTracking(false);
    box->setSuffix(QStringLiteral(" サンプル"));
    points->addWidget(box, row, 1);
    FEditing.push_back(box);
    return box;
  };
  const auto addTime = [this, points](int row, const char* name) {
    auto* label = new QLabel(this);
    label->setObjectName(QString::fromLatin1(name));
    label->setMinimumWidth(60);
    points->addWidget(label, row, 2);
    return label;
  };
  const auto addNudges = [this, points](int row, std::initializer_list<QPushButton*> buttons) {
    int column = 3;
    for (QPushButton* button : buttons) {
      points->addWidget(button, row, column++);
      FEditing.push_back(button);
    }
  };
  FStartBox = addBox(0, "開始", "StartBox");
  FStartTime = addTime(0, "StartTime");
  addNudges(0, {AddButton("StartMinusMsButton", "-1ms", &LoopEditor::StartMinusMillisecond),
                AddButton("StartMinusSampleButton", "-1", &LoopEditor::StartMinusSample),
                AddButton("StartPlusSampleButton", "+1", &LoopEditor::StartPlusSample),
                AddButton("StartPlusMsButton", "+1ms", &LoopEditor::StartPlusMillisecond)});
  FLengthBox = addBox(1, "長さ", "LengthBox");
  FLengthTime = addTime(1, "LengthTime");
  points->addWidget(new QLabel(QStringLiteral("終了"), this), 2, 0);
  FEndText = new QLabel(this);
  FEndText->setObjectName(QStringLiteral("EndText"));
  points->addWidget(FEndText, 2, 1, 1, 2);
  addNudges(2, {AddButton("EndMinusMsButton", "-1ms", &LoopEditor::EndMinusMillisecond),
                AddButton("EndMinusSampleButton", "-1", &LoopEditor::EndMinusSample),
                AddButton("EndPlusSampleButton", "+1", &LoopEditor::EndPlusSample),
                AddButton("EndPlusMsButton", "+1ms", &LoopEditor::EndPlusMillisecond)});
  QPushButton* snap =
      AddButton("SnapButton", "ゼロ交差に合わせる", &LoopEditor::SnapToZeroCrossings);
  points->addWidget(snap, 1, 3, 1, 4);
  FEditing.push_back(snap);
  connect(FStartBox, &QSpinBox::valueChanged, this, [this](int start) {
    // Values that ShowLoop writes are already in FLoop; only the user's own changes go on to
    // SetLoop.
    if (FShowingLoop) return;
    forms::RunHandler([this, start] { SetLoop(WithStart(FLoop, start, FAudio->Frames())); });
  });
  // Unlike a new start, a new length keeps the start and moves the end.
  connect(FLengthBox, &QSpinBox::valueChanged, this, [this](int length) {
    if (FShowingLoop) return;
    forms::RunHandler([this, length] { SetLoop({FLoop.start, length}); });
  });

  // The candidates beside the loop's points, which they set.
  auto* middle = new QHBoxLayout;
  middle->addLayout(points);
  FCandidateList = new QListWidget(this);
  FCandidateList->setObjectName(QStringLiteral("CandidateList"));
  FCandidateList->setMinimumWidth(120);
  // The list reports row -1 when nothing is current, for instance after it was cleared;
  // ChooseCandidate ignores that.
  connect(FCandidateList, &QListWidget::currentRowChanged, this,
          [this](int row) { forms::RunHandler([this, row] { ChooseCandidate(row); }); });
  middle->addWidget(FCandidateList, 1);
  layout->addLayout(middle);

  auto* actions = new QHBoxLayout;
  FFindButton = AddButton("FindButton", "検索", &LoopEditor::FindLoops);
  FProgress = new QProgressBar(this);
  FProgress->setObjectName(QStringLiteral("FindProgress"));
  FProgress->setRange(0, 100);
  FProgress->setMinimumWidth(60);
  // The default style hands parts of a progress bar's painting to Qt's
  // painting threads; the classic style paints its blocks on the UI thread,
  // so everything the editor paints stays on one thread.
  if (QStyle* classic = QStyleFactory::create(QStringLiteral("Windows"))) {
    // The bar does not own a style it is given; as its child the style goes with it.
    classic->setParent(FProgress);
    FProgress->setStyle(classic);
  }
  FProgress->setValue(0);
  FCancelButton = AddButton("CancelButton", "中止", &LoopEditor::CancelFind);
  FCancelButton->setEnabled(false);
  FAuditionButton = AddButton("AuditionButton", "試聴", &LoopEditor::ToggleAudition);
  FSaveButton = AddButton("SaveButton", "保存", &LoopEditor::SaveClicked);
  QPushButton* close = AddButton("CloseButton", "閉じる", &LoopEditor::CloseClicked);
  actions->addWidget(FFindButton);
  actions->addWidget(FProgress, 1);
  actions->addWidget(FCancelButton);
  actions->addSpacing(12);
  actions->addWidget(FAuditionButton);
  actions->addWidget(FSaveButton);
  actions->addWidget(close);
  layout->addLayout(actions);
  // The cancel button is left out, as it follows the search alone: FindLoops enables it and
  // EndFind disables it.
  FEditing.insert(FEditing.end(), {FCandidateList, FFindButton, FAuditionButton, FSaveButton});
}

void LoopEditor::FitWidthsToTexts() {
  // As narrow as their captions allow: the style's own least width of a
  // button would make the rows wider than a small screen.
  for (QPushButton* button : findChildren<QPushButton*>()) {
    // The audition button is measured with its playing caption, so the row keeps its width when
    // the caption changes.
    const QString widest = button == FAuditionButton ? QStringLiteral("試聴停止") : button->text();
    button->setMinimumWidth(button->fontMetrics().horizontalAdvance(widest) + 14);
  }
  // Room for the longest of the usual words.
  FStatus->setMinimumWidth(
      FStatus->fontMetrics().horizontalAdvance(QStringLiteral("繰り返す部分が見つかりません。")) +
      4);
}

// The minimum widths are pixel counts taken from the old font, so they are measured again for the
// new one.
void LoopEditor::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) FitWidthsToTexts();
}

// Takes the usual size, cut to the screen's free area less the frame, but never below what the
// layout needs. A free area of 640 x 400 leaves 624 x 360 unless the minimum is larger. Without a
// screen the usual size stands.
void LoopEditor::SizeForScreen() {
  const QScreen* where = screen();
  const QSize room = where != nullptr ? where->availableGeometry().size() - kFrameRoom : kUsualSize;
  resize(kUsualSize.boundedTo(room).expandedTo(minimumSizeHint()));
}

void LoopEditor::EnableEditing(bool enabled) {
  for (QWidget* widget : FEditing) widget->setEnabled(enabled);
}

// The common end of drags, boxes, nudges, snapping and candidates. A request is dropped before the
// stream is there and during a save, so what SaveDone records as saved is still the loop on
// display.
void LoopEditor::SetLoop(EditedLoop loop) {
  // While a save runs the loop is the one being saved.
  if (!Ready() || FSaving) return;
  FLoop = LoopInside(loop, FAudio->Frames());
  ShowLoop();
}

void LoopEditor::ShowLoop() {
  const long rate = FAudio->Rate();
  // Keeps the boxes' signals from coming back as edits. Going from {0, 1000} to {600, 100} in 1000
  // frames, the new range cuts the length box from 1000 to 400; taken as an edit, that 400 would
  // overwrite the 100 before it is shown.
  FShowingLoop = true;
  // A spin box holds an int while positions have 64 bits, hence the cap. Ranges are set before
  // values, because a spin box cuts a value to the range it has at that moment.
  FStartBox->setMaximum(static_cast<int>(std::min<int64_t>(INT_MAX, FAudio->Frames() - 1)));
  FStartBox->setValue(static_cast<int>(FLoop.start));
  FLengthBox->setRange(
      1, static_cast<int>(std::min<int64_t>(INT_MAX, FAudio->Frames() - FLoop.start)));
  FLengthBox->setValue(static_cast<int>(FLoop.length));
  FShowingLoop = false;
  FStartTime->setText(Text(SampleTimeText(FLoop.start, rate)));
  FLengthTime->setText(Text(SampleTimeText(FLoop.length, rate)));
  FEndText->setText(
      Text(std::to_string(FLoop.End()) + " サンプル  " + SampleTimeText(FLoop.End(), rate)));
  FWaveform->SetLoop(FLoop);
  FSeam->SetLoop(FLoop);
  setWindowModified(Modified());
}

// In samples, rounded down: 44 at 44100 Hz. At least 1, so the millisecond buttons still move
// something at rates below 1000 Hz.
int64_t LoopEditor::Millisecond() const {
  return std::max<int64_t>(1, FAudio->Rate() / 1000);
}

// The end stays in place, so the length changes by the opposite amount; the start stops at 0 or
// one sample before the end.
void LoopEditor::MoveStart(int64_t by) {
  SetLoop(WithStart(FLoop, FLoop.start + by, FAudio->Frames()));
}

// The start stays in place; the end stops one sample after it or at the stream's end.
void LoopEditor::MoveEnd(int64_t by) {
  SetLoop(WithEnd(FLoop, FLoop.End() + by, FAudio->Frames()));
}

void LoopEditor::SnapToZeroCrossings() {
  const int64_t frames = FAudio->Frames();
  const int64_t start = NearestZeroCrossing(FAudio->Samples(), FLoop.start, kSnapReach);
  // The end is the sample the loop does not play: the one the jump replaces.
  const int64_t end = NearestZeroCrossing(FAudio->Samples(), FLoop.End(), kSnapReach);
  // Both crossings were searched from the loop as it was. The start is applied against the old end
  // and then the end against the new start, so points that would meet or cross still leave a loop
  // of one sample.
  SetLoop(WithEnd(WithStart(FLoop, start, frames), end, frames));
}

void LoopEditor::ZoomIn() {
  FWaveform->ZoomIn();
}

void LoopEditor::ZoomOut() {
  FWaveform->ZoomOut();
}

void LoopEditor::ZoomAll() {
  FWaveform->ShowAll();
}

void LoopEditor::CloseClicked() {
  close();
}

// Returns true when the window closed at once, and then the callback is not used. It is kept only
// if a save holds up the close, and is stored after close() because closeEvent clears it. A
// cancelled prompt drops it.
bool LoopEditor::CloseThen(std::function<void()> closedAfterSave) {
  if (close()) return true;
  if (FCloseAfterSave) FClosedAfterSave = std::move(closedAfterSave);
  return false;
}

void LoopEditor::closeEvent(QCloseEvent* event) {
  // Each new attempt to close forgets the callback of an earlier one; CloseThen sets its own
  // afterwards.
  FClosedAfterSave = nullptr;
  // The loop being saved is the one shown: the close waits for the save.
  if (FSaving) {
    FCloseAfterSave = true;
    event->ignore();
    return;
  }
  if (Modified()) {
    switch (Prompt()(this)) {
      case UnsavedAnswer::Save:
        Save();
        // Save only starts the writing, so this close is refused and SaveDone repeats it. If no
        // save started, FSaving is false and no later close is pending.
        FCloseAfterSave = FSaving;
        event->ignore();
        return;
      case UnsavedAnswer::Discard:
        // Leaves the switch and goes on to the closing steps below, without touching the file.
        break;
      case UnsavedAnswer::Cancel:
        event->ignore();
        return;
    }
  }
  StopAudition();
  StopWorker();
  ReleaseStream();
  event->accept();
}

// ---------------------------------------------------------------------------
// Background work

void LoopEditor::RunInBackground(std::function<void()> work) {
  // The old worker must be joined before the flag is cleared, or it could miss its cancellation
  // and run on. The join holds the UI thread until the worker has ended.
  StopWorker();
  FCancel.store(false);
  // -1 matches no percentage, so the first report is posted even when it is 0.
  FPostedPercent.store(-1);
  FWorker = std::thread([work = std::move(work)] {
    pthread_setname_np(pthread_self(), "loop-editor");
    work();
  });
}

// Sets the flag before joining, so that a long decode or search stops early instead of being
// waited out. Does no harm when no worker was started.
void LoopEditor::StopWorker() {
  FCancel.store(true);
  if (FWorker.joinable()) FWorker.join();
}

void LoopEditor::Post(std::function<void()> call) {
  // Only the UI thread destroys the editor and runs the queued calls, so a
  // call that finds the token alive finds the editor alive.
  rtl::QueueOnMainThread([alive = std::weak_ptr<const bool>(FAlive), call = std::move(call)] {
    if (!alive.expired()) call();
  });
}

void LoopEditor::ReportProgress(double share) {
  const int percent = static_cast<int>(share * 100);
  // Runs on the worker, possibly far more often than the bar can change. Shares of 0.123 and 0.129
  // both give 12, and the second is not posted.
  if (FPostedPercent.exchange(percent) == percent) return;
  Post([this, percent] {
    // A search stopped for a save may still have reports on their way.
    if (!FSaving) FProgress->setValue(percent);
  });
}

// The catches cover the whole work because an exception leaving a std::thread ends the program.
// bad_alloc comes before std::exception, its base, which would otherwise take it. The stream
// travels in a shared_ptr since a std::function needs captures that can be copied.
void LoopEditor::StartDecode() {
  RunInBackground([this, path = FPath] {
    try {
      const Loops::FindControl control{[this](double share) { ReportProgress(share); }, &FCancel};
      auto audio = std::make_shared<EditorStream>(path, control);
      Post([this, audio] { TakeAudio(audio); });
    } catch (const Loops::LoopSearchCancelled&) {
      // Only the editor's destruction cancels a decode: nobody waits for it.
    } catch (const std::bad_alloc&) {
      Post([this] { ShowFailure("読み込めません: メモリが足りません。"); });
    } catch (const std::exception& error) {
      Post([this, text = std::string(error.what())] { ShowFailure("読み込めません: " + text); });
    }
  });
}

void LoopEditor::TakeAudio(std::shared_ptr<EditorStream> audio) {
  // Returning here leaves editing disabled and FAudio unset, as there is no sample a loop could
  // hold.
  if (audio->Frames() == 0) {
    ShowFailure("この曲には音がありません。");
    return;
  }
  FAudio = std::move(audio);
  FWaveform->SetStream(FAudio);
  FSeam->SetStream(FAudio);
  const int64_t frames = FAudio->Frames();
  // The tag's loop may not fit the stream, so it goes through LoopInside; without a tag the loop
  // is the whole stream.
  FLoop = FTaggedLoop
              ? LoopInside({FTaggedLoop->start, FTaggedLoop->end - FTaggedLoop->start}, frames)
              : EditedLoop{0, frames};
  // The loop as loaded counts as saved, even if it was cut to fit, so opening and closing a file
  // asks nothing.
  FSavedLoop = FLoop;
  FProgress->setValue(0);
  FFacts->setText(Text(std::to_string(FAudio->Rate()) + " Hz  " +
                       std::to_string(FAudio->Channels()) + " ch  " + std::to_string(frames) +
                       " サンプル（" + SampleTimeText(frames, FAudio->Rate()) + "）"));
  ShowStatus("");
  EnableEditing(true);
  ShowLoop();
}

void LoopEditor::ReleaseStream() {
  // The views let go first, while the stream still exists.
  FWaveform->SetStream(nullptr);
  FSeam->SetStream(nullptr);
  FAudio.reset();
}

void LoopEditor::ShowFailure(const std::string& text) {
  ShowStatus(text);
}

void LoopEditor::ShowStatus(const std::string& text) {
  FStatus->setText(Text(text));
  FStatus->setToolTip(Text(text));
}

// ---------------------------------------------------------------------------
// Finding loops

void LoopEditor::FindLoops() {
  // One search at a time. The loop can still be edited meanwhile, since the search reads the file
  // by its path and not the editor's stream.
  if (!Ready() || FFinding) return;
  FFinding = true;
  FFindButton->setEnabled(false);
  FSaveButton->setEnabled(false);
  FCancelButton->setEnabled(true);
  FProgress->setValue(0);
  // Emptied before the list, so that a row change reported while the list clears finds no
  // candidate and leaves the loop alone.
  FCandidates.clear();
  FCandidateList->clear();
  ShowStatus("検索中...");
  RunInBackground([this, path = FPath] {
    try {
      const Loops::FindControl control{[this](double share) { ReportProgress(share); }, &FCancel};
      std::vector<Loops::LoopCandidate> found = Loops::FindLoopsInFile(path, control);
      Post([this, found = std::move(found)] { TakeCandidates(found); });
    } catch (const Loops::LoopSearchCancelled&) {
      Post([this] { EndFind("検索を中止しました。", false); });
    } catch (const std::bad_alloc&) {
      Post([this] { EndFind("検索できません: メモリが足りません。", false); });
    } catch (const std::exception& error) {
      Post([this, text = std::string(error.what())] { EndFind("検索できません: " + text, false); });
    }
  });
}

// Only raises the flag, so the UI thread does not wait. The worker ends by throwing
// LoopSearchCancelled, whose handler posts EndFind; a search that finished first still delivers
// its candidates.
void LoopEditor::CancelFind() {
  FCancel.store(true);
}

void LoopEditor::TakeCandidates(std::vector<Loops::LoopCandidate> candidates) {
  // Results already queued when a save stopped the search arrive after EndFind has run, and are
  // dropped here.
  if (!FFinding) return;
  FCandidates = std::move(candidates);
  for (size_t i = 0; i < FCandidates.size(); ++i) {
    auto* item = new QListWidgetItem(
        Text(CandidateText(static_cast<int>(i) + 1, FCandidates[i], FAudio->Rate())));
    item->setToolTip(Text(ScoreText(FCandidates[i])));
    FCandidateList->addItem(item);  // owned by the list
  }
  EndFind(FCandidates.empty() ? "繰り返す部分が見つかりません。"
                              : std::to_string(FCandidates.size()) + " 個の候補が見つかりました。",
          true);
}

void LoopEditor::EndFind(const std::string& status, bool completed) {
  // A search stopped for a save has ended already.
  if (!FFinding) return;
  FFinding = false;
  FFindButton->setEnabled(!FSaving);
  FSaveButton->setEnabled(!FSaving);
  FCancelButton->setEnabled(false);
  // A completed search fills the bar even when it found nothing; a cancelled or failed one empties
  // it.
  FProgress->setValue(completed ? 100 : 0);
  ShowStatus(status);
}

// Joins the worker and ends the search itself, so the caller can go on at once. Whatever the
// worker had posted by then finds FFinding false and changes nothing.
void LoopEditor::StopFinding() {
  if (!FFinding) return;
  StopWorker();
  EndFind("検索を中止しました。", false);
}

void LoopEditor::ChooseCandidate(int row) {
  if (row < 0 || row >= static_cast<int>(FCandidates.size())) return;
  SetLoop({FCandidates[row].start, FCandidates[row].length});
}

// ---------------------------------------------------------------------------
// Audition

void LoopEditor::ToggleAudition() {
  if (Auditioning()) {
    StopAudition();
  } else {
    StartAudition();
  }
}

void LoopEditor::StartAudition() {
  if (FEngine == nullptr || !FEngine->Initialized()) {
    ShowStatus("音を出す装置がありません。");
    return;
  }
  // More than two channels are played as the first two.
  const int channels = FAudio->Channels() >= 2 ? 2 : 1;
  const auto rate = static_cast<uint32_t>(FAudio->Rate());
  std::vector<int16_t> clip =
      SeamClip(FAudio->Samples(), FLoop, kAuditionLeadSeconds * FAudio->Rate(), channels);
  // Counted before the silence is added, so that the timer follows the audible part.
  const int64_t clipFrames = static_cast<int64_t>(clip.size()) / channels;
  // A static buffer plays round and round: half a second of silence after
  // the clip leaves the timer that stops it room to be late.
  clip.resize(clip.size() + static_cast<size_t>(channels) * rate / 2, 0);
  const auto bytes = static_cast<uint32_t>(clip.size() * sizeof(int16_t));
  auto wave = std::make_unique<TZELKGenWave>(FEngine, rate, 16, channels == 2, bytes, false, false);
  wave->WriteBlock(0, clip.data(), bytes);
  TZELKChannel* channel = FEngine->GetChannel(kAuditionChannel);
  // The channel is given a bare pointer, so FAuditionWave keeps the buffer alive until
  // StopAudition has detached it.
  channel->setWaveData(wave.get());
  FAuditionWave = std::move(wave);
  channel->Play();
  // Stops 100 ms into the silence: a clip of 88200 frames at 44100 Hz sets 2100 ms, while the
  // buffer starts over at 2500 ms.
  FAuditionEnd.start(static_cast<int>(clipFrames * 1000 / rate + 100));
  FAuditionButton->setText(QStringLiteral("試聴停止"));
}

// Does nothing when no clip plays, so closing and destruction may call it regardless. The channel
// is stopped and detached before the buffer it reads is freed.
void LoopEditor::StopAudition() {
  FAuditionEnd.stop();
  if (!FAuditionWave) return;
  TZELKChannel* channel = FEngine->GetChannel(kAuditionChannel);
  channel->Stop();
  channel->setWaveData(nullptr);
  FAuditionWave.reset();
  FAuditionButton->setText(QStringLiteral("試聴"));
}

// ---------------------------------------------------------------------------
// Saving

void LoopEditor::SaveClicked() {
  Save();
}

void LoopEditor::Save() {
  if (!Ready() || FSaving) return;
  // Comes before FSaving is set and editing is disabled, because EndFind turns the find and save
  // buttons back on when no save is running.
  StopFinding();
  FSaving = true;
  EnableEditing(false);
  // The writer cannot say how far it is: the bar shows that it is busy.
  FProgress->setRange(0, 0);
  ShowStatus("保存中...");
  // The thread works on copies of path, loop and version. The assignment needs FSaver not to be
  // joinable, or the program would end; EndSave has joined the previous thread before FSaving
  // allows another save.
  FSaver = std::thread([this, path = FPath, loop = FLoop, version = FVersion] {
    pthread_setname_np(pthread_self(), "loop-saver");
    try {
      WriteLoopTags(path, TLoopTag{loop.start, loop.length}, version);
    } catch (const std::exception& error) {
      Post([this, why = LoopTagErrorInJapanese(error)] { SaveFailed(why); });
      return;
    }
    // What the next save compares the file with: the one just written.
    Post([this, loop, written = FileVersionAt(path)] { SaveDone(loop, written); });
  });
}

// There is no cancel flag here: the join waits for the write to finish.
void LoopEditor::StopSaver() {
  if (FSaver.joinable()) FSaver.join();
}

// Called from the saver's last posted call, so the join is short. It restores the bar from its
// busy state and gives editing back, after a success and a failure alike.
void LoopEditor::EndSave() {
  StopSaver();
  FSaving = false;
  FProgress->setRange(0, 100);
  FProgress->setValue(0);
  EnableEditing(true);
}

void LoopEditor::SaveDone(EditedLoop saved, std::optional<FileVersion> version) {
  EndSave();
  // Recorded before the close below, so that closeEvent finds nothing modified and does not ask
  // again. The new version lets a second save accept the file this one has just written.
  FSavedLoop = saved;
  FVersion = version;
  setWindowModified(Modified());
  ShowStatus("保存しました。");
  if (FOnSaved) FOnSaved(saved);
  if (!FCloseAfterSave) return;
  FCloseAfterSave = false;
  // Taken out before close(), since closeEvent clears the member. It runs as the very last step,
  // after which nothing of the editor is touched, and only if the window did close.
  const std::function<void()> then = std::move(FClosedAfterSave);
  if (close() && then) then();
}

// Drops a pending close together with its callback, so the window stays open. FSavedLoop and
// FVersion keep their values: the loop still counts as modified and can be saved again.
void LoopEditor::SaveFailed(const std::string& why) {
  EndSave();
  FCloseAfterSave = false;
  FClosedAfterSave = nullptr;
  ShowStatus("保存できませんでした。");
  forms::ShowError("ループを保存できません。\n" + why);
}
