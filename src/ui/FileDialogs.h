// Every file dialog of the program goes through this function, so tests can
// answer it instead of a person.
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
};

struct FileDialogAnswer {
  QString path;
  int filterIndex = 1;  // 1-based index of the chosen filter entry
};

// Returns nothing when the dialog was cancelled.
std::optional<FileDialogAnswer> chooseFile(QWidget* parent, const FileDialogRequest& request);

using FileDialogInterceptor = std::function<std::optional<FileDialogAnswer>(const FileDialogRequest&)>;
void setFileDialogInterceptor(FileDialogInterceptor interceptor);

}  // namespace qim
