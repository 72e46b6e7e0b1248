#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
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
#include "tests/player/ui_doubles.h"

namespace {

// A dialog on `folder` whose file model has finished reading it: the model's
// reader thread then idles, and destroying the dialog does not cut into its
// work (Qt's own synchronisation is invisible to ThreadSanitizer).
std::unique_ptr<QFileDialog> SettledDialog(const QString& folder) {
  forms::OpenDialogRequest request;
  request.initialDir = folder.toStdString();
  std::unique_ptr<QFileDialog> dialog = forms::MakeFileDialog(request, nullptr);
  auto* model = dialog->findChild<QFileSystemModel*>();
  EXPECT_NE(model, nullptr);
  if (model == nullptr) return dialog;
  bool loaded = false;
  QObject::connect(model, &QFileSystemModel::directoryLoaded, model,
                   [&](const QString& path) { loaded = loaded || path == folder; });
  EXPECT_TRUE(test_doubles::WaitUntil([&] { return loaded; })) << folder.toStdString();
  return dialog;
}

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
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::unique_ptr<QFileDialog> dialog = SettledDialog(folder.path());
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

// The file dialog keeps its history, last folder and layout in Qt's
// user-scope "QtProject" settings. Nothing written there reaches a file: the
// user's own configuration is left as it was. (The settings are driven
// directly: a dialog saves them only when it is destroyed, which cuts into
// its file reader thread in ways that ThreadSanitizer cannot see through
// Qt's own locks.)
TEST(LibrarySettings, FileDialogStateStaysInsideTheRun) {
  const QString userFolder =
      QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  const QString userFile = QDir(userFolder).filePath("QtProject.conf");
  const std::optional<QByteArray> before = FileBytes(userFile);
  const QString visited = QDir::tempPath() + "/visited-by-this-run";
  {
    QSettings settings(QSettings::UserScope, "QtProject");
    EXPECT_FALSE(settings.fileName().startsWith(userFolder)) << settings.fileName().toStdString();
    settings.beginGroup("FileDialog");
    settings.setValue("history", QStringList{visited});
    settings.setValue("lastVisited", visited);
    settings.sync();
    EXPECT_FALSE(QFileInfo::exists(settings.fileName())) << settings.fileName().toStdString();
  }
  EXPECT_EQ(FileBytes(userFile), before) << userFile.toStdString();
}

}  // namespace
