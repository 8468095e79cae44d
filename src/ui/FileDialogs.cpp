// SPDX-License-Identifier: Apache-2.0
#include "ui/FileDialogs.h"

#include <QFileDialog>
#include <QFileInfo>

namespace qim {
namespace {
// Asks for a file to open or save and remembers its folder for the next request. chooseFile fills
// an empty folder in its own copy of the request, passes that to the interceptor if one is set and
// otherwise to a Qt dialog, then stores the answer's folder. The interceptor and the folder are
// process-wide statics.
FileDialogInterceptor& interceptor() {
  static FileDialogInterceptor instance;
  return instance;
}

// Shared by every window of the process; used only on the main thread.
QString& lastFolder() {
  static QString folder;
  return folder;
}

std::optional<FileDialogAnswer> runDialog(QWidget* parent, const FileDialogRequest& request) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (!request.filter.isEmpty()) dialog.setNameFilters(request.filter.split(";;"));
  if (!request.folder.isEmpty()) dialog.setDirectory(request.folder);
  if (!request.suggestedName.isEmpty()) dialog.selectFile(request.suggestedName);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  FileDialogAnswer answer;
  answer.path = dialog.selectedFiles().first();
  const QStringList filters = dialog.nameFilters();
  const int index = filters.indexOf(dialog.selectedNameFilter());
  // indexOf counts from 0, the answer from 1: the second filter has index 1 and gives 2. No match
  // (-1) gives 1.
  answer.filterIndex = index >= 0 ? index + 1 : 1;
  return answer;
}
}  // namespace

std::optional<FileDialogAnswer> chooseFile(QWidget* parent, const FileDialogRequest& request) {
  FileDialogRequest asked = request;
  if (asked.folder.isEmpty()) asked.folder = lastFolder();
  std::optional<FileDialogAnswer> answer = interceptor() ? interceptor()(asked) : runDialog(parent, asked);
  // Intercepted answers move the folder too, just as a real dialog's do.
  if (answer && !answer->path.isEmpty()) lastFolder() = QFileInfo(answer->path).absolutePath();
  return answer;
}

QString lastFileDialogFolder() { return lastFolder(); }

void setFileDialogInterceptor(FileDialogInterceptor i) { interceptor() = std::move(i); }

}  // namespace qim
