// The window's way into the loop editor (loop_editor.h): one editor at a
// time, for the open file, whose saved loops the open stream takes at once.

#include "platform/forms/message_box.h"
#include "player/window/Unit1.h"
#include "player/window/loop_editor.h"

void TForm1::N7Click(forms::TObject*) {
  if (!FOpened) {
    forms::ShowMessage("ループを編集するファイルが開かれていません。");
    return;
  }
  if (FLoopEditor && FLoopEditor->isVisible() && FLoopEditor->Path() != FFileName) {
    // The editor of another file goes first, unless its loop is kept open.
    if (!FLoopEditor->close()) {
      FLoopEditor->raise();
      return;
    }
  }
  // A closed editor is not shown again: a new one starts from the file as it is now.
  if (FLoopEditor && !FLoopEditor->isVisible()) FLoopEditor.reset();
  if (FLoopEditor) {
    FLoopEditor->raise();
  } else {
    FLoopEditor = std::make_unique<LoopEditor>(LoopEditor::Setup{
        FFileName, ZELK1, FFeeder.TaggedLoop(),
        [this, path = FFileName](const EditedLoop& loop) { TakeSavedLoop(path, loop); }});
    FLoopEditor->setFont(Window()->font());
  }
  FLoopEditor->show();
  FLoopEditor->activateWindow();
}

void TForm1::TakeSavedLoop(const std::string& path, const EditedLoop& loop) {
  if (!FOpened || path != FFileName) return;
  FFeeder.SetTaggedLoop({loop.start, loop.End()});
  ShowTaggedLoopStart();
}
