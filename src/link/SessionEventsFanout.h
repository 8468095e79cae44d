// SPDX-License-Identifier: Apache-2.0
// One session, several listeners: forwards every event, in the order it came,
// to each listener in the order they were added. The fronts put the chip
// recorder first and their own view second, so a record is complete (and
// appended to the production log) before the view shows the result.
#pragma once

#include <cstdint>
#include <vector>

#include "link/SessionEvents.h"

namespace qim {

// Passes each session event on to a list of listeners, so the session needs to know only one
// SessionEvents object. Every override does the same thing: it wraps its arguments in a small
// lambda and hands that to each(), which counts the event and then runs the lambda on the
// listeners one after another. All of this happens synchronously, before the override returns to
// the session. An event added to SessionEvents also needs an override here, because the base
// class's empty body would otherwise swallow it without a compile error.
class SessionEventsFanout : public SessionEvents {
 public:
  // Starts with no listeners; events that arrive before the first add() are counted but reach
  // nobody.
  SessionEventsFanout() = default;
  // The order inside the braces is the order of the calls. Entries must not be null, since each()
  // dereferences them unchecked.
  SessionEventsFanout(std::initializer_list<SessionEvents*> listeners) : listeners_(listeners) {}

  // The listener must outlive the fanout's use by the session.
  void add(SessionEvents* listener) { listeners_.push_back(listener); }
  // How many events the fanout has passed on: it changes whenever the
  // session tells its listeners anything.
  const uint64_t& delivered() const { return delivered_; }

  // Capturing by reference is enough here and in the overrides below, because the lambda has
  // finished running before the parameter goes out of scope.
  void linkChanged(LinkEvent event) override { each([&](SessionEvents& l) { l.linkChanged(event); }); }
  void statusReceived(const StatusSummary& status) override {
    each([&](SessionEvents& l) { l.statusReceived(status); });
  }
  void firmwareChecked(FirmwareCheck check, uint8_t majorChar, uint8_t minorChar) override {
    each([&](SessionEvents& l) { l.firmwareChecked(check, majorChar, minorChar); });
  }
  void stepSelectionChanged(int row, bool checked, bool enabled) override {
    each([&](SessionEvents& l) { l.stepSelectionChanged(row, checked, enabled); });
  }
  void stepButtonsEnabled(bool enabled) override { each([&](SessionEvents& l) { l.stepButtonsEnabled(enabled); }); }
  void stepProgress(int row, int percent) override { each([&](SessionEvents& l) { l.stepProgress(row, percent); }); }
  // A passed blank check makes the session send stepFinished(0, true), stepRowsCleared(1) and
  // transferProgress(0): the count rises by 3 however many listeners there are.
  void stepFinished(int row, bool passed) override { each([&](SessionEvents& l) { l.stepFinished(row, passed); }); }
  void stepRowsCleared(int firstRow) override { each([&](SessionEvents& l) { l.stepRowsCleared(firstRow); }); }
  void sequenceStarted() override { each([&](SessionEvents& l) { l.sequenceStarted(); }); }
  void sequenceFinished(bool passed, uint32_t total) override {
    each([&](SessionEvents& l) { l.sequenceFinished(passed, total); });
  }
  void protectionFinished(bool passed) override { each([&](SessionEvents& l) { l.protectionFinished(passed); }); }
  void userOptionFinished(bool passed) override { each([&](SessionEvents& l) { l.userOptionFinished(passed); }); }
  void wrongModel() override { each([&](SessionEvents& l) { l.wrongModel(); }); }
  void noChip() override { each([&](SessionEvents& l) { l.noChip(); }); }
  void chipRunNoAnswer() override { each([&](SessionEvents& l) { l.chipRunNoAnswer(); }); }
  void chipChecksumRead(uint16_t checksum) override { each([&](SessionEvents& l) { l.chipChecksumRead(checksum); }); }
  void storageErased() override { each([&](SessionEvents& l) { l.storageErased(); }); }
  void runReset() override { each([&](SessionEvents& l) { l.runReset(); }); }
  void fileImported(const std::string& path) override { each([&](SessionEvents& l) { l.fileImported(path); }); }
  void chooserOptionsLocked() override { each([&](SessionEvents& l) { l.chooserOptionsLocked(); }); }
  void transferShown() override { each([&](SessionEvents& l) { l.transferShown(); }); }
  void transferProgress(int percent) override { each([&](SessionEvents& l) { l.transferProgress(percent); }); }
  void fileModel(const std::string& model) override { each([&](SessionEvents& l) { l.fileModel(model); }); }
  void chooserOptionRecord(uint32_t value) override { each([&](SessionEvents& l) { l.chooserOptionRecord(value); }); }
  void downloadFinished(const DownloadDone& done) override { each([&](SessionEvents& l) { l.downloadFinished(done); }); }
  void downloadFailed(DownloadFailure failure) override { each([&](SessionEvents& l) { l.downloadFailed(failure); }); }
  void passwordRequested() override { each([&](SessionEvents& l) { l.passwordRequested(); }); }
  void passwordAccepted() override { each([&](SessionEvents& l) { l.passwordAccepted(); }); }
  void passwordRejected() override { each([&](SessionEvents& l) { l.passwordRejected(); }); }
  void firmwareUpdateStarted() override { each([&](SessionEvents& l) { l.firmwareUpdateStarted(); }); }
  void firmwareUpdateEnded() override { each([&](SessionEvents& l) { l.firmwareUpdateEnded(); }); }
  void readLineArrived(const ReadLine& line) override { each([&](SessionEvents& l) { l.readLineArrived(line); }); }
  void readProgress(int percent) override { each([&](SessionEvents& l) { l.readProgress(percent); }); }
  void cacheReadEnded() override { each([&](SessionEvents& l) { l.cacheReadEnded(); }); }
  // Only the pointer is forwarded, so all listeners look at the same bytes and no copy is made for
  // them.
  void frameSent(const uint8_t* frame) override { each([&](SessionEvents& l) { l.frameSent(frame); }); }
  void reportReceived(const uint8_t* report) override { each([&](SessionEvents& l) { l.reportReceived(report); }); }

 private:
  // A listener must not call add() from inside a handler: growing the vector would invalidate the
  // loop's iterators.
  template <typename F>
  void each(F&& call) {
    // Counted once per event and before the calls, so a listener that reads delivered() in its
    // handler already sees the current event included.
    ++delivered_;
    for (SessionEvents* listener : listeners_) call(*listener);
  }

  // Not owned and never deleted here; a listener added twice gets each event twice.
  std::vector<SessionEvents*> listeners_;
  uint64_t delivered_ = 0;
};

}  // namespace qim
