// Test doubles for driving ProgrammerSession without threads or a window: a
// scripted programmer that records every frame and answers nothing (the test
// hands the session each answer), a poster that drops what is posted, and a
// view that keeps what the session showed.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/MainView.h"
#include "link/ProgrammerSession.h"

namespace qim::testing {

using Frame = std::array<uint8_t, kReportSize>;

// What passes between the session and the scripted programmer.
struct Wire {
  std::vector<Frame> sent;
  bool present = true;  // enumerated at all
  bool denied = false;  // present, but opening is refused for lack of permission
  int searches = 0;     // enumerations, one per Reconnect
};

class ScriptedEndpoint : public HidEndpoint {
 public:
  ScriptedEndpoint(std::shared_ptr<Wire> wire, bool writer) : wire_(std::move(wire)), writer_(writer) {}
  int write(const uint8_t* report, std::size_t length) override {
    if (!writer_ || length != kReportSize) return -1;
    Frame f;
    std::copy(report, report + kReportSize, f.begin());
    wire_->sent.push_back(f);
    return int(length);
  }
  int read(uint8_t*, std::size_t, int timeoutMs) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 5)));
    return 0;
  }

 private:
  std::shared_ptr<Wire> wire_;
  bool writer_;
};

class ScriptedTransport : public Transport {
 public:
  explicit ScriptedTransport(std::shared_ptr<Wire> w = std::make_shared<Wire>()) : wire(std::move(w)) {}
  std::vector<ProgrammerInfo> enumerate() override {
    ++wire->searches;
    if (!wire->present) return {};
    return {ProgrammerInfo{"scripted:0", "scripted programmer"}};
  }
  std::unique_ptr<HidEndpoint> open(const std::string&, OpenError& error) override {
    if (wire->denied) {
      error = OpenError::PermissionDenied;
      return nullptr;
    }
    error = OpenError::None;
    // The link opens the write handle first, then the read handle.
    return std::make_unique<ScriptedEndpoint>(wire, opened_++ % 2 == 0);
  }
  uint16_t inputReportLength(const std::string&) override { return 65; }
  std::string name() const override { return "scripted"; }

  std::shared_ptr<Wire> wire;

 private:
  int opened_ = 0;
};

class DroppingPoster : public MainThreadPoster {
 public:
  void post(std::function<void()>) override {}
};

class RecordingView : public MainView {
 public:
  void showStepBar(int row, int v) override { bars[row] = v; }
  void showStepMarks(int row, bool pass, bool fail) override { marks[row] = {pass, fail}; }
  void showStepBox(int row, bool checked, bool enabled) override { boxes[row] = {checked, enabled}; }
  void setStepButtonEnabled(int row, bool enabled) override { buttons[row] = enabled; }
  void showDownloadBar(int v) override { downloadBar = v; }
  void showDownloadBarInsteadOfFileBox(bool shown) override { downloadBarShown = shown; }
  void showResult(const std::string& t, uint32_t c) override {
    result = t;
    resultColour = c;
  }
  void showSuccessTotal(const std::string& t) override { successTotal = t; }
  void showFailureTotal(const std::string& t) override { failureTotal = t; }
  void showModel(const std::string& t) override { model = t; }
  void showChecksum(const std::string& t) override { checksum = t; }
  void showFileBox(const std::string& t) override { fileBox = t; }
  void setCaption(const std::string& t) override { title = t; }
  std::string caption() const override { return title; }
  void showStatusLine(const std::string& t, uint32_t) override { statusLine = t; }
  void showConnectionText(const std::string&) override {}
  void setConnectEnabled(bool e) override { connectEnabled = e; }
  void setImportEnabled(bool e) override { importEnabled = e; }
  void setUpdateOffered(bool v) override { updateOffered = v; }
  void setUpdateEnabled(bool e) override { updateEnabled = e; }
  void setReadCacheEnabled(bool e) override { readCacheEnabled = e; }
  void showMessage(const std::string& t) override { messages.push_back(t); }
  void openPasswordDialog() override { ++passwordDialogOpened; }
  void closePasswordDialog() override {}
  void passwordRejected() override {}
  void applyChooserOptionRecord(uint32_t) override {}
  void disableChooserOptions() override {}
  void openChooserAfterDownload() override { ++chooserOpened; }

  std::map<int, int> bars;
  std::map<int, std::pair<bool, bool>> marks;  // pass, fail
  std::map<int, std::pair<bool, bool>> boxes;  // checked, enabled
  std::map<int, bool> buttons;
  int downloadBar = -1;
  bool downloadBarShown = false;
  std::string result, successTotal, failureTotal, model, checksum, fileBox, statusLine, title;
  uint32_t resultColour = 0;
  std::vector<std::string> messages;
  bool connectEnabled = false, importEnabled = true, updateOffered = false, updateEnabled = true,
       readCacheEnabled = true;
  int passwordDialogOpened = 0, chooserOpened = 0;
};

}  // namespace qim::testing
