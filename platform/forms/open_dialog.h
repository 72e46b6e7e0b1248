#pragma once
// The open-file dialog, a non-visual component of a form.
//
// Execute runs the presenter: the default one shows a modal QFileDialog
// (existing files only, the filter's entries as name filters); a test
// installs one that answers at once. UI thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/forms/file_filter.h"
#include "platform/rtl/component.h"

class QFileDialog;
class QWidget;

namespace forms {

struct OpenDialogRequest {
  std::string title;
  std::vector<FilterEntry> filters;
  int filterIndex = 1;  // 1-based, as the component counts
  std::string initialDir;
};

// Returns the chosen file's full path, or nothing when the user cancels.
using OpenDialogPresenter = std::function<std::optional<std::string>(const OpenDialogRequest&)>;

// An empty presenter restores the default one. Returns the previous presenter.
OpenDialogPresenter SetOpenDialogPresenter(OpenDialogPresenter presenter);

// The dialog the default presenter runs, ready for exec().
std::unique_ptr<QFileDialog> MakeFileDialog(const OpenDialogRequest& request, QWidget* parent);

class TOpenDialog : public rtl::TComponent {
 public:
  explicit TOpenDialog(rtl::TComponent* AOwner);

  const std::string& Filter() const { return FFilter; }
  void SetFilter(std::string filter) { FFilter = std::move(filter); }
  int FilterIndex() const { return FFilterIndex; }
  void SetFilterIndex(int index) { FFilterIndex = index; }
  const std::string& InitialDir() const { return FInitialDir; }
  void SetInitialDir(std::string dir) { FInitialDir = std::move(dir); }
  const std::string& Title() const { return FTitle; }
  void SetTitle(std::string title) { FTitle = std::move(title); }
  const std::string& FileName() const { return FFileName; }
  void SetFileName(std::string name) { FFileName = std::move(name); }

  // True when the user chose a file; FileName then holds its path. A later
  // Execute without an InitialDir starts in the folder of the last choice.
  bool Execute();

 private:
  std::string FFilter;
  int FFilterIndex = 1;
  std::string FInitialDir;
  std::string FTitle;
  std::string FFileName;
};

}  // namespace forms
