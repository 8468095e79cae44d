// SPDX-License-Identifier: Apache-2.0
#include "link/ProgrammerLink.h"


namespace qim {

// Carries a link from search to close: findProgrammer installs the writer in the outlet and parks
// the read handle, startReader moves that handle into a LinkReader, and closeLink drops both.
// Writes, plans and report numbering go through the outlet, while deliveredSequence_ records how
// far the handler has got. The reader's callbacks share the generation counter, which tells them
// when their link has ended. Call closeLink before searching again, and startReader only after a
// search returned Found.
ProgrammerLink::ProgrammerLink(Transport& transport, MainThreadPoster& poster, Clock& clock)
    : transport_(transport), poster_(poster), clock_(clock), generation_(std::make_shared<uint64_t>(0)) {}

ProgrammerLink::~ProgrammerLink() { closeLink(); }

ProgrammerLink::SearchResult ProgrammerLink::findProgrammer() {
  openProblem_.clear();
  permissionDenied_ = false;
  busy_ = false;
  std::vector<ProgrammerInfo> found = transport_.enumerate();
  // Enumeration is by vendor and product id, so a programmer is found however
  // many other HID devices the machine has.
  for (const ProgrammerInfo& info : found) {
    if (!preferredPath_.empty() && info.path != preferredPath_) continue;
    OpenError error = OpenError::None;
    auto writer = transport_.open(info.path, error);
    if (!writer) {
      if (error == OpenError::PermissionDenied) {
        permissionDenied_ = true;
        openProblem_ = "no permission to open " + info.path;
      } else if (error == OpenError::Busy) {
        busy_ = true;
        openProblem_ = "another run is using " + info.path + " (it holds the programmer's claim)";
      } else {
        openProblem_ = "cannot open " + info.path;
      }
      // The next candidate is still tried. The flags add up over the candidates while the text
      // keeps the last failure: one busy, then one denied, sets both flags and names the second
      // path.
      continue;
    }
    auto reader = transport_.open(info.path, error);
    if (!reader) {
      if (error == OpenError::PermissionDenied) permissionDenied_ = true;
      openProblem_ = "cannot open " + info.path + " for reading";
      continue;
    }
    // Installed only once both handles are open; if the read open fails, the local writer is
    // released and the outlet is left unchanged.
    outlet_->setWriter(std::move(writer));
    connected_ = true;
    pendingReader_ = std::move(reader);
    path_ = info.path;
    const uint16_t length = transport_.inputReportLength(info.path);
    if (length != 0) inputReportLength_ = length;
    return Found;
  }
  return NotFound;
}

void ProgrammerLink::startReader() {
  if (!pendingReader_) return;
  auto generation = generation_;
  const uint64_t mine = *generation;
  outlet_->restartNumbering();
  // Restarts together with the outlet's numbering, because armPlan and caughtUp hand this number
  // to the outlet.
  deliveredSequence_ = 0;
  reader_ = std::make_unique<LinkReader>(
      std::move(pendingReader_), outlet_, poster_, clock_,
      [this, generation, mine](const InputReport& report, const ReaderAnswer& answer) {
        // The captured counter outlives this object, so a callback that runs after closeLink or
        // destruction returns before touching a member.
        if (*generation != mine) return;
        // Set before the handler runs, so a plan armed from inside it counts this report as
        // delivered.
        deliveredSequence_ = answer.sequence;
        if (handler_) handler_(report, answer);
      },
      [this, generation, mine] {
        if (*generation != mine || !failureHandler_) return;
        failureHandler_();
      });
}

void ProgrammerLink::closeLink() {
  outlet_->setWriter(nullptr);
  connected_ = false;
  // Raised before the reader stops, so reports still on their way are already stale.
  ++*generation_;
  if (reader_) {
    reader_->stop();
    reader_.reset();
  }
  pendingReader_.reset();
}

DeviceChangeAction ProgrammerLink::actionFor(const DeviceWatcher::Notice& notice) const {
  switch (notice.change) {
    case DeviceWatcher::Change::Removal:
      // path_ keeps its value after closeLink, hence the connected() test.
      return connected() && !notice.path.empty() && notice.path == path_ ? DeviceChangeAction::Disconnect
                                                                          : DeviceChangeAction::None;
    case DeviceWatcher::Change::Arrival:
      if (connected() || !notice.isProgrammer()) return DeviceChangeAction::None;
      if (!preferredPath_.empty() && notice.path != preferredPath_) return DeviceChangeAction::None;
      return DeviceChangeAction::Connect;
    case DeviceWatcher::Change::TreeChanged:
      // Says neither which device nor whether it came or went; the arrival
      // or removal that goes with it decides.
      return DeviceChangeAction::None;
  }
  return DeviceChangeAction::None;
}

int ProgrammerLink::write(const uint8_t* report, std::size_t length) {
  if (!connected_) return -1;
  return outlet_->write(report, length);
}

bool ProgrammerLink::armPlan(ReaderPlan plan) {
  // connected_ turns true in findProgrammer, before a reader exists, so both are tested.
  return connected_ && reader_ && outlet_->arm(std::move(plan), deliveredSequence_);
}

bool ProgrammerLink::caughtUp() const { return connected_ && reader_ && outlet_->caughtUp(deliveredSequence_); }

Clock::time_point ProgrammerLink::lastReportRead() const {
  return connected_ && reader_ ? reader_->lastReportRead() : Clock::time_point::min();
}

void ProgrammerLink::disarmPlan() { outlet_->disarm(); }

void ProgrammerLink::handOverHeldReports() {
  if (connected_ && reader_) reader_->handOverHeld();
}

}  // namespace qim
