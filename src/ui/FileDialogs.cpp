#include "ui/FileDialogs.h"

#include <QFileDialog>

namespace qim {
namespace {
FileDialogInterceptor& interceptor() {
  static FileDialogInterceptor instance;
  return instance;
}
}  // namespace

std::optional<FileDialogAnswer> chooseFile(QWidget* parent, const FileDialogRequest& request) {
  if (interceptor()) return interceptor()(request);
  QFileDialog dialog(parent);
  dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (!request.filter.isEmpty()) dialog.setNameFilters(request.filter.split(";;"));
  if (!request.suggestedName.isEmpty()) dialog.selectFile(request.suggestedName);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  FileDialogAnswer answer;
  answer.path = dialog.selectedFiles().first();
  const QStringList filters = dialog.nameFilters();
  const int index = filters.indexOf(dialog.selectedNameFilter());
  answer.filterIndex = index >= 0 ? index + 1 : 1;
  return answer;
}

void setFileDialogInterceptor(FileDialogInterceptor i) { interceptor() = std::move(i); }

}  // namespace qim
