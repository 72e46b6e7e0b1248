/*
 * Checks the open dialog from filter string to chosen file. ParseFilter turns the string into
 * descriptions with patterns, which a request carries to the dialog. One test builds the real Qt
 * dialog on a temporary folder, the other replaces the presenter and looks at the requests.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <set>

#include "platform/forms/file_filter.h"
#include "platform/forms/open_dialog.h"
#include "tests/player/ui_doubles.h"

namespace {

TEST(FileFilter, SplitsDescriptionsAndPatterns) {
  struct Case {
    const char* filter;
    std::vector<forms::FilterEntry> entries;
  };
  // Fields alternate between description and patterns, split at '|', and patterns are split at
  // ';'. The pattern inside a description is plain text. A description without patterns yields no
  // entry.
  const Case cases[] = {
      {"OggVorbisFIle(*.OGG)|*.OGG", {{"OggVorbisFIle(*.OGG)", {"*.OGG"}}}},
      {"Sound|*.ogg;*.oga|All|*", {{"Sound", {"*.ogg", "*.oga"}}, {"All", {"*"}}}},
      {"", {}},
      {"No patterns", {}},
  };
  for (const Case& c : cases) {
    const auto entries = forms::ParseFilter(c.filter);
    ASSERT_EQ(entries.size(), c.entries.size()) << c.filter;
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].description, c.entries[i].description);
      EXPECT_EQ(entries[i].patterns, c.entries[i].patterns);
    }
  }
  // Letters become a pair of both cases; the star and the dot stay as they are.
  EXPECT_EQ(forms::CaseInsensitivePattern("*.OGG"), "*.[oO][gG][gG]");
}

// Linux names are case-sensitive, the filter was written for a desktop
// whose names are not: every spelling of the extension must be listed.
TEST(OpenDialog, ListsOggFilesWhateverTheCaseOfTheirNames) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Three spellings must match; the last two names must not, although one of them contains the
  // extension.
  for (const char* name : {"song.ogg", "LOUD.OGG", "Mixed.OgG", "notes.txt", "song.ogg.bak"}) {
    QFile file(dir.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  forms::OpenDialogRequest request;
  request.filters = forms::ParseFilter("OggVorbisFIle(*.OGG)|*.OGG");
  request.initialDir = dir.path().toStdString();
  std::unique_ptr<QFileDialog> dialog = forms::MakeFileDialog(request, nullptr);
  auto* view = dialog->findChild<QAbstractItemView*>("listView");
  ASSERT_NE(view, nullptr);
  std::set<std::string> listed;
  // The folder is read in the background, so the list is rebuilt at each poll.
  ASSERT_TRUE(test_doubles::WaitUntil([&] {
    listed.clear();
    QAbstractItemModel* model = view->model();
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < model->rowCount(root); ++row) {
      const QModelIndex index = model->index(row, 0, root);
      // Qt's file model can keep names that the filter rejects as disabled rows, so only enabled
      // ones count.
      if (model->flags(index) & Qt::ItemIsEnabled) {
        listed.insert(model->data(index).toString().toStdString());
      }
    }
    // At least three rather than exactly three: a surplus name ends the wait and shows up in the
    // comparison.
    return listed.size() >= 3;
  }));
  EXPECT_EQ(listed, (std::set<std::string>{"song.ogg", "LOUD.OGG", "Mixed.OgG"}));
}

TEST(OpenDialog, ExecuteHandsTheParsedFilterOverAndStartsWhereTheLastChoiceWas) {
  forms::TOpenDialog dialog(nullptr);
  dialog.SetFilter("OggVorbisFIle(*.OGG)|*.OGG");
  std::vector<forms::OpenDialogRequest> requests;
  const forms::OpenDialogPresenter previous =
      forms::SetOpenDialogPresenter([&](const forms::OpenDialogRequest& request) {
        requests.push_back(request);
        // The first request is answered with a file, later ones as if the user had cancelled.
        return requests.size() == 1 ? std::optional<std::string>("/music/a/song.ogg")
                                    : std::nullopt;
      });
  EXPECT_TRUE(dialog.Execute());
  EXPECT_EQ(dialog.FileName(), "/music/a/song.ogg");
  EXPECT_FALSE(dialog.Execute()) << "cancelled";
  // Cancelling keeps the earlier choice, and its folder becomes the second request's start.
  EXPECT_EQ(dialog.FileName(), "/music/a/song.ogg");
  // The presenter refers to the local requests, so it must be put back before they go. The checks
  // above are EXPECTs because a failed ASSERT would return before this line.
  forms::SetOpenDialogPresenter(previous);

  ASSERT_EQ(requests.size(), 2u);
  ASSERT_EQ(requests[0].filters.size(), 1u);
  EXPECT_EQ(requests[0].filters[0].patterns, std::vector<std::string>{"*.OGG"});
  EXPECT_EQ(requests[0].initialDir, "");
  EXPECT_EQ(requests[1].initialDir, "/music/a");
}

}  // namespace
