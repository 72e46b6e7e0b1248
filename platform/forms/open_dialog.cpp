#include "platform/forms/open_dialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>

namespace forms {
namespace {

OpenDialogPresenter& Presenter() {
  static OpenDialogPresenter presenter;
  return presenter;
}

std::optional<std::string> ShowWithQt(const OpenDialogRequest& request) {
  std::unique_ptr<QFileDialog> dialog = MakeFileDialog(request, QApplication::activeWindow());
  if (dialog->exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog->selectedFiles();
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.front().toStdString();
}

}  // namespace

OpenDialogPresenter SetOpenDialogPresenter(OpenDialogPresenter presenter) {
  OpenDialogPresenter previous = std::move(Presenter());
  Presenter() = std::move(presenter);
  return previous;
}

std::unique_ptr<QFileDialog> MakeFileDialog(const OpenDialogRequest& request, QWidget* parent) {
  auto dialog =
      std::make_unique<QFileDialog>(parent, QString(), QString::fromStdString(request.initialDir));
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFile);
  // A desktop's own dialog would neither speak the program's language nor
  // keep its history to this run (it records recent files of its own).
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  // The description already names its patterns; the case-blind rewrite of
  // them is for matching, not for reading.
  dialog->setOption(QFileDialog::HideNameFilterDetails);
  const QStringList filters = QtNameFilters(request.filters);
  if (!filters.isEmpty()) dialog->setNameFilters(filters);
  return dialog;
}

TOpenDialog::TOpenDialog(rtl::TComponent* AOwner) : rtl::TComponent(AOwner) {}

bool TOpenDialog::Execute() {
  OpenDialogRequest request{ParseFilter(FFilter), {}};
  if (!FFileName.empty()) {
    request.initialDir = QFileInfo(QString::fromStdString(FFileName)).absolutePath().toStdString();
  }
  const std::optional<std::string> chosen =
      Presenter() ? Presenter()(request) : ShowWithQt(request);
  if (!chosen) return false;
  FFileName = *chosen;
  return true;
}

}  // namespace forms
