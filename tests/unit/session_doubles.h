// SPDX-License-Identifier: Apache-2.0
// Test doubles for driving ProgrammerSession without threads or a window: a
// scripted programmer that records every frame and answers nothing (the test
// hands the session each answer), a clock the test moves, a poster that drops
// what is posted and keeps its timers for the test to run, and a recorder
// that keeps the session's typed events as the state they leave.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/SessionEvents.h"
#include "link/ProgrammerSession.h"

namespace qim::testing {

using Frame = std::array<uint8_t, kReportSize>;

// What passes between the session and the scripted programmer.
struct Wire {
  std::vector<Frame> sent;
  bool present = true;  // enumerated at all
  bool denied = false;  // present, but opening is refused for lack of permission
  std::atomic<bool> readFails{false};   // reads fail as on a removed device
  std::atomic<bool> writeFails{false};  // writes fail
  int searches = 0;     // enumerations, one per reconnect
};

class ScriptedEndpoint : public HidEndpoint {
 public:
  ScriptedEndpoint(std::shared_ptr<Wire> wire, bool writer) : wire_(std::move(wire)), writer_(writer) {}
  int write(const uint8_t* report, std::size_t length) override {
    if (!writer_ || length != kReportSize || wire_->writeFails) return -1;
    Frame f;
    std::copy(report, report + kReportSize, f.begin());
    wire_->sent.push_back(f);
    return int(length);
  }
  int read(uint8_t*, std::size_t, int timeoutMs) override {
    if (wire_->readFails) return -1;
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
    return {ProgrammerInfo{"scripted:0", "scripted programmer", ""}};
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

// A clock that moves only when the test moves it.
class ManualClock : public Clock {
 public:
  time_point now() const override { return now_.load(); }
  void advance(std::chrono::nanoseconds by) { now_.store(now_.load() + by); }

 private:
  std::atomic<time_point> now_{time_point{} + std::chrono::hours(1)};
};

// Drops what is posted (reports from the reader thread: the test hands the
// session each answer). Timers wait until the test runs those due by clock.
class DroppingPoster : public MainThreadPoster {
 public:
  DroppingPoster() = default;
  explicit DroppingPoster(const Clock& clock) : clock_(&clock) {}
  void post(std::function<void()>) override {}
  void postAfter(std::chrono::milliseconds delay, std::function<void()> fn) override {
    timers_.push_back({clock_->now() + delay, std::move(fn)});
  }
  // Runs the timers that are due by the clock, earliest first (those they
  // set in turn included); returns how many ran.
  int runDueTimers() {
    int ran = 0;
    for (;;) {
      auto due = std::min_element(timers_.begin(), timers_.end(),
                                  [](const Timer& a, const Timer& b) { return a.due < b.due; });
      if (due == timers_.end() || due->due > clock_->now()) return ran;
      auto fn = std::move(due->fn);
      timers_.erase(due);
      fn();
      ++ran;
    }
  }
  std::size_t timersWaiting() const { return timers_.size(); }

 private:
  struct Timer {
    Clock::time_point due;
    std::function<void()> fn;
  };
  const Clock* clock_ = &steadyClock();
  std::vector<Timer> timers_;
};

// Keeps what the link's reader posts until the test runs it, as the main
// thread would: one function at a time, or everything until a condition
// holds. Nothing here sets timers.
class HeldMainThread : public MainThreadPoster {
 public:
  void post(std::function<void()> fn) override {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(fn));
    cv_.notify_all();
  }
  void postAfter(std::chrono::milliseconds, std::function<void()>) override {
    throw std::logic_error("no timer is set here");
  }
  // Waits until something was posted (false after 10 s), runs it.
  bool runNext() {
    std::function<void()> fn;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !queue_.empty(); })) return false;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
    return true;
  }
  // Runs what is posted until done() or the limit; returns done().
  bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::deque<std::function<void()>> batch;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cv_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return done();
        batch.swap(queue_);
      }
      for (auto& fn : batch) fn();
    }
    return true;
  }
  std::size_t waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

class RecordingView : public SessionEvents {
 public:
  void linkChanged(LinkEvent e) override {
    links.push_back(e);
    if (e != LinkEvent::Connected) downloadBarShown = false;
  }
  void statusReceived(const StatusSummary& st) override {
    status = st;
    ++statusRecords;
    checksum = st.checksum;
    successTotal = st.successTotal;
    failureTotal = st.failureTotal;
    if (st.holdsProductionFile()) model = st.model;
  }
  void firmwareChecked(FirmwareCheck check, uint8_t major, uint8_t minor) override {
    firmware.push_back(check);
    updateOffered = check == FirmwareCheck::Older;
    if (check == FirmwareCheck::Current) version = firmwareVersionText(major, minor);
  }
  void stepSelectionChanged(int row, bool checked, bool enabled) override { boxes[row] = {checked, enabled}; }
  void stepButtonsEnabled(bool enabled) override {
    for (int row = 0; row < kStepRows; ++row) buttons[row] = enabled;
  }
  void stepProgress(int row, int percent) override { bars[row] = percent; }
  void stepFinished(int row, bool passed) override {
    marks[row] = {passed, !passed};
    bars[row] = kBarMaximum;
  }
  void stepRowsCleared(int firstRow) override {
    for (int row = firstRow; row < kStepRows; ++row) {
      bars[row] = 0;
      marks[row] = {false, false};
    }
  }
  void sequenceStarted() override { ++sequencesStarted; }
  void sequenceFinished(bool passed, uint32_t total) override {
    sequence = passed;
    (passed ? successTotal : failureTotal) = total;
  }
  void protectionFinished(bool passed) override { protection = passed; }
  void userOptionFinished(bool passed) override { userOption = passed; }
  void wrongModel() override { ++wrongModels; }
  void noChip() override { ++noChips; }
  void chipRunNoAnswer() override { ++chipRunsUnanswered; }
  void chipChecksumRead(uint16_t c) override { chipChecksum = c; }
  void storageErased() override { ++storageErasures; }
  void runReset() override { ++runResets; }
  void fileImported(const std::string& path) override { importedPath = path; }
  void chooserOptionsLocked() override { ++chooserLocks; }
  void transferShown() override { downloadBarShown = true; }
  void transferProgress(int percent) override { downloadBar = percent; }
  void fileModel(const std::string& m) override { model = m; }
  void chooserOptionRecord(uint32_t value) override { optionRecords.push_back(value); }
  void downloadFinished(const DownloadDone& d) override {
    done = d;
    checksum = d.checksum;
    downloadBarShown = false;
    if (d.plainImage) ++chooserOpened;
  }
  void downloadFailed(DownloadFailure f) override {
    failures.push_back(f);
    if (f == DownloadFailure::Refused) downloadBarShown = false;
  }
  void passwordRequested() override { ++passwordDialogOpened; }
  void passwordAccepted() override { ++passwordAccepts; }
  void passwordRejected() override { ++passwordRejections; }
  void firmwareUpdateStarted() override { importEnabled = false; }
  void firmwareUpdateEnded() override {
    importEnabled = true;
    updateEnabled = true;
    downloadBarShown = false;
  }
  void readLineArrived(const ReadLine& line) override { readLines.push_back(line); }
  void readProgress(int percent) override { bars[RowProgram] = percent; }
  void cacheReadEnded() override { readCacheEnabled = true; }

  std::vector<LinkEvent> links;
  StatusSummary status;
  int statusRecords = 0;
  std::vector<FirmwareCheck> firmware;
  std::string version;  // the version text of the last current firmware
  std::map<int, int> bars;
  std::map<int, std::pair<bool, bool>> marks;  // pass, fail
  std::map<int, std::pair<bool, bool>> boxes;  // checked, enabled
  std::map<int, bool> buttons;
  int downloadBar = -1;
  bool downloadBarShown = false;
  std::optional<bool> sequence, protection, userOption;
  uint32_t successTotal = 0, failureTotal = 0;
  uint16_t checksum = 0;
  std::optional<uint16_t> chipChecksum;
  std::string model, importedPath;
  std::optional<DownloadDone> done;
  std::vector<DownloadFailure> failures;
  std::vector<uint32_t> optionRecords;
  std::vector<ReadLine> readLines;
  bool importEnabled = true, updateEnabled = true, readCacheEnabled = true, updateOffered = false;
  int sequencesStarted = 0, wrongModels = 0, noChips = 0, storageErasures = 0, runResets = 0, chooserLocks = 0;
  int chipRunsUnanswered = 0;
  int passwordDialogOpened = 0, passwordAccepts = 0, passwordRejections = 0, chooserOpened = 0;
};

}  // namespace qim::testing
