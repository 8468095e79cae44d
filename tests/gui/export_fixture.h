// SPDX-License-Identifier: Apache-2.0
// The configuration window alone, on the offscreen platform: message boxes
// and file dialogs answered by the test, images written into a scratch
// directory.
#pragma once

#include <gtest/gtest.h>

#include "WidgetLookup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../unit/files_test_util.h"
#include "ui/FileDialogs.h"
#include "settings/InstallationSettings.h"
#include "ui/MessageBox.h"
#include "config/ConfigWindow.h"
#include "files/HexRecord.h"

namespace exporttest {

using qim::filestest::hexImage;
using qim::filestest::joinLines;
using qim::filestest::readFile;
using qim::filestest::TempDir;
using qim::filestest::writeFile;

// A file dialog as the window asked for it, with the export button's state
// at that moment.
struct SeenDialog {
  qim::FileDialogRequest request;
  bool exportButtonEnabled = false;
};

// Each test drives the real window and stands in for the user: a helper queues the answer, clicks
// the button, and the click runs the window's handler before it returns.
class ConfigFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    qim::setMessageInterceptor([this](qim::MessageKind, const QString& text) { messages << text; });
    // The request is recorded before the queue is consulted, so cancelled dialogs are counted too.
    // An empty queue returns nullopt, which means cancelled. The lambda reads form when it is
    // called, so it relies on no dialog opening while the window is still being constructed.
    qim::setFileDialogInterceptor([this](const qim::FileDialogRequest& request) -> std::optional<qim::FileDialogAnswer> {
      dialogs.push_back({request, form->exportButton()->isEnabled()});
      if (answers.empty()) return std::nullopt;
      auto answer = answers.front();
      answers.pop_front();
      return answer;
    });
    qim::InstallationSettings settings;
    settings.defaultPassword = "907158";
    form = std::make_unique<ConfigWindow>(settings);
  }
  void TearDown() override {
    // The window goes first, while the interceptors are still installed. They capture this
    // fixture, so they must be removed before it is destroyed.
    form.reset();
    qim::setMessageInterceptor({});
    qim::setFileDialogInterceptor({});
  }

  std::string path(const std::string& name) const { return dir.file(name); }
  // Writes the lines with CR LF and returns the file's path.
  std::string writeImage(const std::string& name, const std::vector<std::string>& lines) {
    writeFile(path(name), joinLines(lines));
    return path(name);
  }

  // Filter indexes count from 1, so in "*.hex;;*.bin;;*.*" index 2 is "*.bin". An answer the
  // window never asks for stays queued and goes to the next dialog.
  void answer(const std::string& file, int filterIndex = 1) {
    answers.push_back(qim::FileDialogAnswer{QString::fromStdString(file), filterIndex});
  }
  void open(const std::string& file) {
    answer(file);
    form->openButton()->click();
  }
  void exportTo(const std::string& file, int filterIndex = 1) {
    answer(file, filterIndex);
    form->exportButton()->click();
  }
  void merge(const std::string& file) {
    answer(file);
    form->mergeButton()->click();
  }

  // The saved file's lines; each must end with CR LF.
  std::vector<std::string> savedLines(const std::string& file) {
    const std::string text = readFile(file);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // "A\r\n\r\n" gives {"A", ""}: blank lines are kept, and the final CR LF starts no further
    // line. An empty file gives no lines.
    while (start < text.size()) {
      const std::size_t end = text.find("\r\n", start);
      if (end == std::string::npos) {
        ADD_FAILURE() << file << ": last line without CR LF";
        lines.push_back(text.substr(start));
        break;
      }
      lines.push_back(text.substr(start, end - start));
      start = end + 2;
    }
    return lines;
  }

  template <typename T>
  T* child(const char* name) {
    return guitest::child<T>(form.get(), name);
  }
  void pickModel(int row) { guitest::pick(child<QComboBox>("modelBox"), row); }
  QString cell(int row, int column) {
    // A cell without an item reads as an empty string, just like one whose text was cleared.
    QTableWidgetItem* item = form->hexGrid()->item(row, column);
    return item ? item->text() : QString();
  }
  // This is the window's live state, so a test that needs earlier values must copy it first.
  qim::ConfigState& st() { return form->state(); }

  TempDir dir;
  std::unique_ptr<ConfigWindow> form;
  QStringList messages;
  std::deque<qim::FileDialogAnswer> answers;
  std::vector<SeenDialog> dialogs;
};

}  // namespace exporttest
