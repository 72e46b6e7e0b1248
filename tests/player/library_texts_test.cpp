#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/forms/message_box.h"
#include "platform/forms/open_dialog.h"

namespace {

std::set<std::string> ButtonTexts(const QWidget& widget) {
  std::set<std::string> texts;
  for (const QAbstractButton* button : widget.findChildren<QAbstractButton*>()) {
    if (!button->text().isEmpty()) texts.insert(button->text().toStdString());
  }
  return texts;
}

std::string LabelText(const QWidget& widget, const char* name) {
  const auto* label = widget.findChild<QLabel*>(name);
  return label == nullptr ? "(no label " + std::string(name) + ")" : label->text().toStdString();
}

// The window library's texts are Japanese whatever the locale the tests run
// under (the presets leave it at the build machine's).
TEST(LibraryTexts, OpenDialogSpeaksJapanese) {
  const std::unique_ptr<QFileDialog> dialog = forms::MakeFileDialog({}, nullptr);
  EXPECT_EQ(ButtonTexts(*dialog), (std::set<std::string>{"開く(&O)", "キャンセル"}));
  EXPECT_EQ(LabelText(*dialog, "lookInLabel"), "アドレス:");
  EXPECT_EQ(LabelText(*dialog, "fileNameLabel"), "ファイル名(&N):");
  EXPECT_EQ(LabelText(*dialog, "fileTypeLabel"), "ファイルの種類:");
  const auto* back = dialog->findChild<QAbstractButton*>("backButton");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->toolTip().toStdString(), "戻る");
}

TEST(LibraryTexts, MessageBoxButtonAndEditMenuSpeakJapanese) {
  // Japanese desktops write the accepting button as "OK" too; what shows the
  // translation is in force is that it comes from the Japanese catalogue.
  const std::unique_ptr<QMessageBox> box =
      forms::MakeMessageBox({forms::MessageKind::Error, "Project1", "x"}, nullptr);
  ASSERT_EQ(box->buttons().size(), 1);
  EXPECT_EQ(box->buttons().front()->text().toStdString(), "OK");
  EXPECT_EQ(box->windowTitle().toStdString(), "Project1");

  QLineEdit edit;
  const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
  std::set<std::string> entries;
  for (const QAction* action : menu->actions()) {
    if (!action->isSeparator()) entries.insert(action->text().section('\t', 0, 0).toStdString());
  }
  EXPECT_EQ(entries, (std::set<std::string>{"元に戻す(&U)", "やり直す(&R)", "切り取り(&T)",
                                            "コピー(&C)", "貼り付け(&P)", "削除", "すべてを選択"}));
}

std::optional<QByteArray> FileBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return file.readAll();
}

// The file dialog's history, last folder and layout live only as long as the
// run: a later dialog of the same run starts from them, and the user's own
// configuration is left as it was.
TEST(LibrarySettings, FileDialogStateStaysInsideTheRun) {
  const QString userFile =
      QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
          .filePath("QtProject.conf");
  const std::optional<QByteArray> before = FileBytes(userFile);
  QTemporaryDir visited;
  ASSERT_TRUE(visited.isValid());
  {
    forms::OpenDialogRequest request;
    request.initialDir = visited.path().toStdString();
    const std::unique_ptr<QFileDialog> dialog = forms::MakeFileDialog(request, nullptr);
    dialog->setDirectory(visited.path());
  }
  const std::unique_ptr<QFileDialog> later = forms::MakeFileDialog({}, nullptr);
  EXPECT_TRUE(later->history().contains(visited.path())) << "history kept within the run";
  EXPECT_EQ(FileBytes(userFile), before) << userFile.toStdString();
  EXPECT_FALSE(
      QSettings(QSettings::UserScope, "QtProject")
          .fileName()
          .startsWith(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)));
}

}  // namespace
