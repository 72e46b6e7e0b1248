// The window's way into the loop editor (loop_editor.h): one editor at a
// time, for the open file, whose saved loops the open stream takes at once.
// The window closes only once the editor has let go: a loop kept unsaved
// keeps both open, a save the user chose closes both once it is done.

#include <QEvent>

#include "platform/forms/message_box.h"
#include "player/window/Unit1.h"
#include "player/window/loop_editor.h"

namespace {

// Holds a close of the window it watches unless `mayClose` lets it through.
class TCloseGate : public QObject {
 public:
  explicit TCloseGate(std::function<bool()> mayClose) : FMayClose(std::move(mayClose)) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Close || FMayClose()) return false;
    event->ignore();
    return true;
  }

 private:
  std::function<bool()> FMayClose;
};

}  // namespace

void TForm1::N7Click(forms::TObject*) {
  if (!FOpened) {
    forms::ShowMessage("ループを編集するファイルが開かれていません。");
    return;
  }
  if (FLoopEditor && FLoopEditor->isVisible() && FLoopEditor->Path() != FFileName) {
    // The editor of another file goes first, unless its loop is kept open;
    // one that saves first makes way once it has saved.
    if (!FLoopEditor->CloseThen([this] { RunLater([this] { N7Click(nullptr); }); })) {
      FLoopEditor->raise();
      return;
    }
  }
  // A closed editor is not shown again: a new one starts from the file as it is now.
  if (FLoopEditor && !FLoopEditor->isVisible()) FLoopEditor.reset();
  if (FLoopEditor) {
    FLoopEditor->raise();
  } else {
    if (!FLoopEditorGate) {
      FLoopEditorGate = std::make_unique<TCloseGate>([this] { return LetLoopEditorGo(); });
      Window()->installEventFilter(FLoopEditorGate.get());
    }
    FLoopEditor = std::make_unique<LoopEditor>(LoopEditor::Setup{
        FFileName, ZELK1, FFeeder.TaggedLoop(),
        [this, path = FFileName](const EditedLoop& loop) { TakeSavedLoop(path, loop); }});
    FLoopEditor->setFont(Window()->font());
  }
  FLoopEditor->show();
  FLoopEditor->activateWindow();
}

bool TForm1::LetLoopEditorGo() {
  if (!FLoopEditor) return true;
  if (FLoopEditor->isVisible() &&
      !FLoopEditor->CloseThen([this] { RunLater([this] { Close(); }); })) {
    FLoopEditor->raise();
    FLoopEditor->activateWindow();
    return false;
  }
  FLoopEditor.reset();
  return true;
}

void TForm1::TakeSavedLoop(const std::string& path, const EditedLoop& loop) {
  if (!FOpened || path != FFileName) return;
  FFeeder.SetTaggedLoop({loop.start, loop.End()});
  ShowTaggedLoopStart();
}
