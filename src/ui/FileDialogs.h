// SPDX-License-Identifier: Apache-2.0
// Every file dialog of the program goes through this function, so tests can
// answer it instead of a person.
//
// Each dialog opens in the folder of the file chosen last in this run, by
// any window and in any dialog (open or save): the operator who took an
// image from a folder finds the same folder again for the next one.
#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace qim {

struct FileDialogRequest {
  bool save = false;
  QString filter;         // Qt filter list, ";;" between entries
  QString suggestedName;  // initial file name (save dialogs)
  // The folder the dialog opens in. Callers leave it empty; chooseFile fills
  // in the folder used last in this run (empty before the first choice: the
  // dialog's own default).
  QString folder;
};

struct FileDialogAnswer {
  QString path;
  int filterIndex = 1;  // 1-based index of the chosen filter entry
};

// Returns nothing when the dialog was cancelled. A chosen file makes its
// folder the one the next dialog opens in; a cancelled dialog changes nothing.
[[nodiscard]] std::optional<FileDialogAnswer> chooseFile(QWidget* parent, const FileDialogRequest& request);

// The folder the next dialog opens in (empty before the first choice).
QString lastFileDialogFolder();

using FileDialogInterceptor = std::function<std::optional<FileDialogAnswer>(const FileDialogRequest&)>;
void setFileDialogInterceptor(FileDialogInterceptor interceptor);

}  // namespace qim
