#pragma once
// The open-file dialog, a non-visual component of a form.
//
// Execute runs the presenter: the default one shows a modal QFileDialog
// (Qt's own, not the desktop's; existing files only, the filter's entries as
// name filters); a test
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
  std::vector<FilterEntry> filters;
  // Where the dialog starts; empty for the current folder.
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
  const std::string& FileName() const { return FFileName; }

  // True when the user chose a file; FileName then holds its path. The
  // dialog starts in the folder of the last choice, the first time in the
  // current folder; the filter's first entry is selected.
  bool Execute();

 private:
  std::string FFilter;
  std::string FFileName;
};

}  // namespace forms
