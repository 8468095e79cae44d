// SPDX-License-Identifier: Apache-2.0
#include "link/ProgrammerLink.h"

#include <chrono>
#include <optional>

#include "wire/Frames.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace qim {

THidthread::THidthread(std::unique_ptr<HidEndpoint> readEndpoint, MainThreadPoster& poster, Clock& clock,
                       Deliver deliver, Failed failed)
    : poster_(poster), clock_(clock), deliver_(std::move(deliver)), failed_(std::move(failed)), shared_(std::make_shared<Shared>()) {
  ++live_;
  thread_ = std::thread(&THidthread::Execute, this, std::move(readEndpoint));
}

THidthread::~THidthread() {
  stop();
  --live_;
}

void THidthread::stop() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stop = true;
  }
  shared_->cv.notify_all();
  if (thread_.joinable()) thread_.join();
}

void THidthread::Execute(std::unique_ptr<HidEndpoint> endpoint) {
#ifdef __linux__
  // The 1 ms pace should last 1 ms, not 1 ms plus the default timer slack.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  // Named, so that a measurement can find the host's reader threads.
  prctl(PR_SET_NAME, "qim-reader", 0, 0, 0);
#endif
  auto shared = shared_;
  auto stopped = [&] {
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->stop;
  };
  // Waits until the clock reaches t or the reader is told to stop. The wait
  // is measured again against the clock after each wake-up, so a clock that
  // a test moves by hand holds the reader until it has been moved far enough.
  auto waitUntil = [&](Clock::time_point t) {
    std::unique_lock<std::mutex> lock(shared->mutex);
    for (Clock::time_point now = clock_.now(); now < t && !shared->stop; now = clock_.now())
      shared->cv.wait_for(lock, t - now);
  };

  InputReport report{};
  // When the last report was handed over: the next one goes at most one
  // pace later.
  std::optional<Clock::time_point> paceEnd;
  while (!stopped()) {
    report.fill(0);
    const int n = endpoint->read(report.data(), report.size(), kReaderPollMs);
    if (n < 0) {
      if (failed_) {
        poster_.post([shared, failed = failed_] {
          {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (shared->stop) return;  // the link already closed
          }
          failed();
        });
      }
      break;
    }
    if (n == 0) continue;
    if (!isResponseReport(report.data())) continue;  // only reports with the ';' marker are handed over
    // At most one report per pace: one that comes sooner after the last one
    // waits out the rest of it. The pace counts from the hand-over of the
    // last report, without its handling time. Waiting only when a report is
    // early (a programmer answers a frame after about a pace anyway) spares
    // the thread a sleep and a wake-up per report.
    if (paceEnd && clock_.now() < *paceEnd) {
      waitUntil(*paceEnd);
      if (stopped()) break;
    }
    paceEnd = clock_.now() + std::chrono::milliseconds(kReaderPaceMs);

    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      if (shared->stop) break;
      shared->handled = false;
    }
    // Like a synchronous window message: the main thread handles the report
    // and the reader waits until it has, or until it is told to stop.
    poster_.post([shared, deliver = deliver_, report] {
      {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->stop) return;  // the link this report came from is gone
      }
      deliver(report);
      {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->handled = true;
      }
      shared->cv.notify_all();
    });
    {
      std::unique_lock<std::mutex> lock(shared->mutex);
      shared->cv.wait(lock, [&] { return shared->handled || shared->stop; });
    }
  }
  endpoint.reset();  // the reader closes its own handle
}

ProgrammerLink::ProgrammerLink(Transport& transport, MainThreadPoster& poster, Clock& clock)
    : transport_(transport), poster_(poster), clock_(clock), generation_(std::make_shared<uint64_t>(0)) {}

ProgrammerLink::~ProgrammerLink() { closeLink(); }

ProgrammerLink::SearchResult ProgrammerLink::FindProgrammer() {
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
      continue;
    }
    auto reader = transport_.open(info.path, error);
    if (!reader) {
      if (error == OpenError::PermissionDenied) permissionDenied_ = true;
      openProblem_ = "cannot open " + info.path + " for reading";
      continue;
    }
    writer_ = std::move(writer);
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
  reader_ = std::make_unique<THidthread>(
      std::move(pendingReader_), poster_, clock_,
      [this, generation, mine](const InputReport& report) {
        if (*generation != mine || !handler_) return;
        handler_(report);
      },
      [this, generation, mine] {
        if (*generation != mine || !failureHandler_) return;
        failureHandler_();
      });
}

void ProgrammerLink::closeLink() {
  writer_.reset();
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
  if (!writer_) return -1;
  return writer_->write(report, length);
}

}  // namespace qim
