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
#include "player/window/seam_view.h"
#include "player/window/waveform_view.h"

namespace {

// How far either way a snap looks for a zero crossing: 50 ms at 44.1 kHz.
constexpr int64_t kSnapReach = 2205;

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

LoopEditor::UnsavedPrompt& Prompt() {
  static LoopEditor::UnsavedPrompt prompt = AskWithMessageBox;
  return prompt;
}

QString Text(const std::string& text) {
  return QString::fromStdString(text);
}

std::string CandidateText(const Loops::LoopCandidate& candidate, long rate) {
  char score[16];
  std::snprintf(score, sizeof score, "%.3f", candidate.score);
  return "開始 " + std::to_string(candidate.start) + "（" + SampleTimeText(candidate.start, rate) +
         "）  長さ " + std::to_string(candidate.length) + "（" +
         SampleTimeText(candidate.length, rate) + "）  スコア " + score;
}

}  // namespace

LoopEditor::UnsavedPrompt LoopEditor::SetUnsavedPrompt(UnsavedPrompt prompt) {
  UnsavedPrompt previous = std::move(Prompt());
  Prompt() = prompt ? std::move(prompt) : AskWithMessageBox;
  return previous;
}

LoopEditor::LoopEditor(Setup setup)
    : FPath(std::move(setup.path)),
      FEngine(setup.engine),
      FTaggedLoop(setup.taggedLoop),
      FOnSaved(std::move(setup.onSaved)) {
  setWindowTitle(Text("ループ編集 - " + std::filesystem::path(FPath).filename().string() + "[*]"));
  // The player's window alone decides when the program ends.
  setAttribute(Qt::WA_QuitOnClose, false);
  FAuditionEnd.setSingleShot(true);
  connect(&FAuditionEnd, &QTimer::timeout, this,
          [this] { forms::RunHandler([this] { StopAudition(); }); });
  BuildControls();
  EnableEditing(false);
  StartDecode();
}

LoopEditor::~LoopEditor() {
  StopWorker();
  StopAudition();
}

// ---------------------------------------------------------------------------
// Controls

QPushButton* LoopEditor::AddButton(const char* name, const char* caption,
                                   void (LoopEditor::*handler)()) {
  auto* button = new QPushButton(QString::fromUtf8(caption), this);
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoDefault(false);
  connect(button, &QPushButton::clicked, this,
          [this, handler] { forms::RunHandler([this, handler] { (this->*handler)(); }); });
  return button;
}

void LoopEditor::BuildControls() {
  auto* layout = new QVBoxLayout(this);

  FWaveform = new WaveformView(this);
  FWaveform->setObjectName(QStringLiteral("WaveformView"));
  FWaveform->setMinimumHeight(150);
  FWaveform->OnStartDragged = [this](int64_t start) {
    SetLoop(WithStart(FLoop, start, FAudio->Frames()));
  };
  FWaveform->OnEndDragged = [this](int64_t end) { SetLoop(WithEnd(FLoop, end, FAudio->Frames())); };
  layout->addWidget(FWaveform, 3);

  auto* zoom = new QHBoxLayout;
  for (QPushButton* button : {AddButton("ZoomInButton", "拡大", &LoopEditor::ZoomIn),
                              AddButton("ZoomOutButton", "縮小", &LoopEditor::ZoomOut),
                              AddButton("ZoomAllButton", "全体", &LoopEditor::ZoomAll)}) {
    zoom->addWidget(button);
    FEditing.push_back(button);
  }
  FStatus = new QLabel(QStringLiteral("読み込み中..."), this);
  FStatus->setObjectName(QStringLiteral("StatusLabel"));
  zoom->addWidget(FStatus, 1);
  layout->addLayout(zoom);

  auto* seamTitle =
      new QLabel(QStringLiteral("つなぎ目（ループ終了の直前とループ開始の直後）"), this);
  layout->addWidget(seamTitle);
  FSeam = new SeamView(this);
  FSeam->setObjectName(QStringLiteral("SeamView"));
  layout->addWidget(FSeam, 2);

  auto* points = new QGridLayout;
  const auto addBox = [this, points](int row, const char* caption, const char* name) {
    points->addWidget(new QLabel(QString::fromUtf8(caption), this), row, 0);
    auto* box = new QSpinBox(this);
    box->setObjectName(QString::fromLatin1(name));
    box->setRange(0, INT_MAX);
    box->setKeyboardTracking(false);
    box->setSuffix(QStringLiteral(" サンプル"));
    points->addWidget(box, row, 1);
    FEditing.push_back(box);
    return box;
  };
  const auto addTime = [this, points](int row, const char* name) {
    auto* label = new QLabel(this);
    label->setObjectName(QString::fromLatin1(name));
    label->setMinimumWidth(70);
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
  points->setColumnStretch(7, 1);
  layout->addLayout(points);
  connect(FStartBox, &QSpinBox::valueChanged, this, [this](int start) {
    if (FShowingLoop) return;
    forms::RunHandler([this, start] { SetLoop(WithStart(FLoop, start, FAudio->Frames())); });
  });
  connect(FLengthBox, &QSpinBox::valueChanged, this, [this](int length) {
    if (FShowingLoop) return;
    forms::RunHandler([this, length] { SetLoop({FLoop.start, length}); });
  });

  auto* find = new QHBoxLayout;
  FFindButton = AddButton("FindButton", "検索", &LoopEditor::FindLoops);
  FProgress = new QProgressBar(this);
  FProgress->setObjectName(QStringLiteral("FindProgress"));
  FProgress->setRange(0, 100);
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
  find->addWidget(FFindButton);
  find->addWidget(FProgress, 1);
  find->addWidget(FCancelButton);
  layout->addLayout(find);
  FCandidateList = new QListWidget(this);
  FCandidateList->setObjectName(QStringLiteral("CandidateList"));
  FCandidateList->setMaximumHeight(90);
  connect(FCandidateList, &QListWidget::currentRowChanged, this,
          [this](int row) { forms::RunHandler([this, row] { ChooseCandidate(row); }); });
  layout->addWidget(FCandidateList);

  auto* actions = new QHBoxLayout;
  FAuditionButton = AddButton("AuditionButton", "試聴", &LoopEditor::ToggleAudition);
  FSaveButton = AddButton("SaveButton", "保存", &LoopEditor::SaveClicked);
  QPushButton* close = AddButton("CloseButton", "閉じる", &LoopEditor::CloseClicked);
  actions->addWidget(FAuditionButton);
  actions->addStretch(1);
  actions->addWidget(FSaveButton);
  actions->addWidget(close);
  layout->addLayout(actions);
  FEditing.insert(FEditing.end(), {FFindButton, FAuditionButton, FSaveButton});

  resize(760, 560);
}

void LoopEditor::EnableEditing(bool enabled) {
  for (QWidget* widget : FEditing) widget->setEnabled(enabled);
}

void LoopEditor::SetLoop(EditedLoop loop) {
  if (!Ready()) return;
  FLoop = LoopInside(loop, FAudio->Frames());
  ShowLoop();
}

void LoopEditor::ShowLoop() {
  const long rate = FAudio->Rate();
  FShowingLoop = true;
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

int64_t LoopEditor::Millisecond() const {
  return std::max<int64_t>(1, FAudio->Rate() / 1000);
}

void LoopEditor::MoveStart(int64_t by) {
  SetLoop(WithStart(FLoop, FLoop.start + by, FAudio->Frames()));
}

void LoopEditor::MoveEnd(int64_t by) {
  SetLoop(WithEnd(FLoop, FLoop.End() + by, FAudio->Frames()));
}

void LoopEditor::SnapToZeroCrossings() {
  const int64_t frames = FAudio->Frames();
  const int64_t start = NearestZeroCrossing(FAudio->Samples(), FLoop.start, kSnapReach);
  // The end is the sample the loop does not play: the one the jump replaces.
  const int64_t end = NearestZeroCrossing(FAudio->Samples(), FLoop.End(), kSnapReach);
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

void LoopEditor::closeEvent(QCloseEvent* event) {
  if (!Modified()) {
    StopAudition();
    StopWorker();
    ReleaseStream();
    event->accept();
    return;
  }
  switch (Prompt()(this)) {
    case UnsavedAnswer::Save:
      if (!Save()) {
        event->ignore();
        return;
      }
      break;
    case UnsavedAnswer::Discard:
      break;
    case UnsavedAnswer::Cancel:
      event->ignore();
      return;
  }
  StopAudition();
  StopWorker();
  ReleaseStream();
  event->accept();
}

// ---------------------------------------------------------------------------
// Background work

void LoopEditor::RunInBackground(std::function<void()> work) {
  StopWorker();
  FCancel.store(false);
  FPostedPercent.store(-1);
  FWorker = std::thread([work = std::move(work)] {
    pthread_setname_np(pthread_self(), "loop-editor");
    work();
  });
}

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
  if (FPostedPercent.exchange(percent) == percent) return;
  Post([this, percent] { FProgress->setValue(percent); });
}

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
  if (audio->Frames() == 0) {
    ShowFailure("この曲には音がありません。");
    return;
  }
  FAudio = std::move(audio);
  FWaveform->SetStream(FAudio);
  FSeam->SetStream(FAudio);
  const int64_t frames = FAudio->Frames();
  FLoop = FTaggedLoop
              ? LoopInside({FTaggedLoop->start, FTaggedLoop->end - FTaggedLoop->start}, frames)
              : EditedLoop{0, frames};
  FSavedLoop = FLoop;
  FProgress->setValue(0);
  FStatus->setText(Text(std::to_string(FAudio->Rate()) + " Hz  " +
                        std::to_string(FAudio->Channels()) + " ch  " + std::to_string(frames) +
                        " サンプル（" + SampleTimeText(frames, FAudio->Rate()) + "）"));
  EnableEditing(true);
  ShowLoop();
}

void LoopEditor::ReleaseStream() {
  FWaveform->SetStream(nullptr);
  FSeam->SetStream(nullptr);
  FAudio.reset();
}

void LoopEditor::ShowFailure(const std::string& text) {
  FStatus->setText(Text(text));
}

// ---------------------------------------------------------------------------
// Finding loops

void LoopEditor::FindLoops() {
  if (!Ready() || FFinding) return;
  FFinding = true;
  FFindButton->setEnabled(false);
  FCancelButton->setEnabled(true);
  FProgress->setValue(0);
  FCandidates.clear();
  FCandidateList->clear();
  FStatus->setText(QStringLiteral("検索中..."));
  RunInBackground([this, path = FPath] {
    try {
      const Loops::FindControl control{[this](double share) { ReportProgress(share); }, &FCancel};
      std::vector<Loops::LoopCandidate> found = Loops::FindLoopsInFile(path, control);
      Post([this, found = std::move(found)] { TakeCandidates(found); });
    } catch (const Loops::LoopSearchCancelled&) {
      Post([this] { EndFind("検索を中止しました。"); });
    } catch (const std::bad_alloc&) {
      Post([this] { EndFind("検索できません: メモリが足りません。"); });
    } catch (const std::exception& error) {
      Post([this, text = std::string(error.what())] { EndFind("検索できません: " + text); });
    }
  });
}

void LoopEditor::CancelFind() {
  FCancel.store(true);
}

void LoopEditor::TakeCandidates(std::vector<Loops::LoopCandidate> candidates) {
  FCandidates = std::move(candidates);
  for (const Loops::LoopCandidate& candidate : FCandidates) {
    FCandidateList->addItem(Text(CandidateText(candidate, FAudio->Rate())));
  }
  EndFind(FCandidates.empty() ? "繰り返す部分が見つかりません。"
                              : std::to_string(FCandidates.size()) + " 個の候補が見つかりました。");
}

void LoopEditor::EndFind(const std::string& status) {
  FFinding = false;
  FFindButton->setEnabled(true);
  FCancelButton->setEnabled(false);
  FProgress->setValue(0);
  FStatus->setText(Text(status));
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
    FStatus->setText(QStringLiteral("音を出す装置がありません。"));
    return;
  }
  const int channels = FAudio->Channels() >= 2 ? 2 : 1;
  const auto rate = static_cast<uint32_t>(FAudio->Rate());
  std::vector<int16_t> clip =
      SeamClip(FAudio->Samples(), FLoop, kAuditionLeadSeconds * FAudio->Rate(), channels);
  const int64_t clipFrames = static_cast<int64_t>(clip.size()) / channels;
  // A static buffer plays round and round: half a second of silence after
  // the clip leaves the timer that stops it room to be late.
  clip.resize(clip.size() + static_cast<size_t>(channels) * rate / 2, 0);
  const auto bytes = static_cast<uint32_t>(clip.size() * sizeof(int16_t));
  auto wave = std::make_unique<TZELKGenWave>(FEngine, rate, 16, channels == 2, bytes, false, false);
  wave->WriteBlock(0, clip.data(), bytes);
  TZELKChannel* channel = FEngine->GetChannel(kAuditionChannel);
  channel->setWaveData(wave.get());
  FAuditionWave = std::move(wave);
  channel->Play();
  FAuditionEnd.start(static_cast<int>(clipFrames * 1000 / rate + 100));
  FAuditionButton->setText(QStringLiteral("試聴停止"));
}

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

bool LoopEditor::Save() {
  if (!Ready()) return false;
  try {
    WriteLoopTags(FPath, TLoopTag{FLoop.start, FLoop.length});
  } catch (const std::exception& error) {
    forms::ShowError(std::string("ループを保存できません。\n") + error.what());
    return false;
  }
  FSavedLoop = FLoop;
  setWindowModified(false);
  FStatus->setText(QStringLiteral("保存しました。"));
  if (FOnSaved) FOnSaved(FLoop);
  return true;
}
