#include "cli/Programmer.h"

#include <sys/stat.h>

#include <cstdio>

#include "cli/Failure.h"
#include "link/HidTransport.h"
#include "sim/SimTransport.h"
#include "sim/VirtualProgrammer.h"

namespace qim::cli {

namespace {

// How long the virtual programmer may take to handle the last frames before
// its state is saved.
constexpr int kSimSettleMs = 5000;

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

void applySimFault(VirtualProgrammer& device, const std::string& fault) {
  if (fault == "blank-check") device.setFailingStep(VirtualProgrammer::Step::BlankCheck);
  else if (fault == "erase") device.setFailingStep(VirtualProgrammer::Step::Erase);
  else if (fault == "program") device.setFailingStep(VirtualProgrammer::Step::Program);
  else if (fault == "verify") device.setFailingStep(VirtualProgrammer::Step::Verify);
  else if (fault == "no-chip") device.setChipPresent(false);
  else if (fault == "wrong-model") device.setModelMismatch(true);
  // Answers the status request, then falls silent.
  else if (fault == "no-answer") device.dropNextAnswers(1 << 30);
  // Leaves the bus when a sequence or single step starts.
  else if (fault == "unplug") device.setLeaveBusOnRun(true);
}

// Faults that concern the status record itself are switched on before the
// link opens.
void applyEarlySimFault(VirtualProgrammer& device, const std::string& fault) {
  if (fault == "bad-status") {
    device.setVersionMarker(false);  // the check byte is tested only without the version
    device.corruptNextStatusRecords(1 << 30);
  }
}

}  // namespace

Programmer::Programmer(const GlobalOptions& options, Console& console, const char* front)
    : options_(options), console_(console) {
  if (!options_.logFile.empty()) {
    std::string error;
    if (!log_.open(options_.logFile, error)) fail(kExitFileError, "cannot use the production log: " + error);
  }
  view_ = std::make_unique<TerminalView>(console_, options_.trace);
  if (options_.simulate) {
    device_ = std::make_shared<VirtualProgrammer>();
    // One run at a time on a state file: a second one would save over the
    // first one's changes.
    if (!options_.stateFile.empty()) {
      std::string error;
      if (stateLock_.acquire(options_.stateFile, error) == FileLock::Result::HeldElsewhere)
        fail(kExitLinkError, "the virtual programmer is busy: " + error);
    }
    if (!options_.stateFile.empty() && fileExists(options_.stateFile)) {
      std::string error;
      if (!device_->loadState(options_.stateFile, error))
        fail(kExitFileError, "cannot load the virtual programmer's state from " + options_.stateFile + ": " + error);
    }
    // Saved after every change, on the device thread before its answers
    // leave, as a programmer's flash keeps what it was told: a run that is
    // killed leaves the file as the programmer would be. A save that fails
    // is tried again at the next change and at finish(), which reports it.
    if (!options_.stateFile.empty()) {
      device_->setHeldStateListener([device = device_.get(), path = options_.stateFile] {
        std::string error;
        device->saveState(path, error);
      });
    }
    auto sim = std::make_unique<SimTransport>(device_, loop_);
    sim_ = sim.get();
    transport_ = std::move(sim);
  } else {
    transport_ = std::make_unique<HidTransport>();
  }
  if (device_)
    for (const std::string& fault : options_.simFaults) applyEarlySimFault(*device_, fault);
  session_ = std::make_unique<ProgrammerSession>(*transport_, loop_, events_);
  recorder_ = std::make_unique<ChipRecorder>(*session_, front);
  recorder_->onRecord = [this](const ChipRecord& record) { onRecord(record); };
  events_.add(recorder_.get());
  events_.add(view_.get());
  if (!options_.device.empty()) session_->link().setPreferredPath(options_.device);
  if (sim_) {
    sim_->setCallback([this](const DeviceWatcher::Notice& notice) { session_->onDeviceChange(notice); });
  } else {
    watcher_ = std::make_unique<HidDeviceWatcher>();
    watcher_->setCallback([this](const DeviceWatcher::Notice& notice) { session_->onDeviceChange(notice); });
    loop_.watchFd(watcher_->fd(), [this] { watcher_->processPending(); });
  }
}

Programmer::~Programmer() {
  if (!finished_) {
    try {
      finish();
    } catch (const Failure& f) {
      console_.note(f.message);
    }
  }
  session_->CloseLink();
  session_.reset();
  if (device_) device_->setHeldStateListener({});
}

void Programmer::connect() {
  // Faults are switched on once the link is up so that the first status
  // request is answered; the rest of the exchange meets the fault.
  session_->Reconnect();
  if (view_->failure()) throw *view_->failure();
  if (!session_->connected()) {
    char usbId[16];
    std::snprintf(usbId, sizeof usbId, "%04x:%04x", kProgrammerVendorId, kProgrammerProductId);
    std::string message = options_.device.empty() ? "no programmer found (USB " + std::string(usbId) + ")"
                                                  : "no programmer at " + options_.device;
    if (!session_->link().openProblem().empty()) message += ": " + session_->link().openProblem();
    fail(kExitLinkError, message);
  }
  waitFor([this] { return view_->statusCount() > 0; }, "waiting for the programmer's status record");
  if (device_)
    for (const std::string& fault : options_.simFaults) applySimFault(*device_, fault);
}

void Programmer::waitFor(const std::function<bool()>& done, const std::string& what,
                         const std::function<bool()>& linkMayDrop) {
  using Clock = EventLoop::Clock;
  const auto timeout = std::chrono::milliseconds(options_.timeoutMs);
  uint64_t seen = view_->reportsReceived();
  auto lastActivity = Clock::now();
  for (;;) {
    loop_.runPending();
    checkLog();
    if (view_->failure()) throw *view_->failure();
    // The session asks again after every damaged status record; a link that
    // damages them all would keep both sides busy for ever.
    if (view_->badStatusRecords() > kMaxBadStatusRecords)
      failLink(ChipFailure::NoAnswer, "the programmer's status record failed its check byte " +
                               std::to_string(view_->badStatusRecords()) + " times in a row while " + what);
    // Time spent inside done() (a password typed at the terminal) is not
    // the programmer's silence.
    const auto asked = Clock::now();
    const bool finished = done();
    checkLog();
    if (finished) return;
    lastActivity += Clock::now() - asked;
    if (view_->failure()) throw *view_->failure();
    if (!session_->connected() && !(linkMayDrop && linkMayDrop()))
      failLink(ChipFailure::LinkLost, "the programmer is gone (unplugged?) while " + what);
    if (view_->reportsReceived() != seen) {
      seen = view_->reportsReceived();
      lastActivity = Clock::now();
    }
    const auto deadline = lastActivity + timeout;
    if (Clock::now() >= deadline)
      failLink(ChipFailure::NoAnswer, "no answer from the programmer within " + std::to_string(options_.timeoutMs) +
                               " ms while " + what);
    loop_.runOnce(deadline);
  }
}

void Programmer::beginSequenceRecord(JsonValue& out) {
  out.set("logged", false);
  if (!log_.isOpen()) return;
  logMark_ = &out;
  recorder_->beginSequence();
}

void Programmer::beginStepRecord(JsonValue& out, int row) {
  out.set("logged", false);
  if (!log_.isOpen()) return;
  logMark_ = &out;
  recorder_->beginStep(row);
}

void Programmer::fileDownloaded(const std::string& path) { recorder_->setImportedFile(describeImportedFile(path)); }

void Programmer::onRecord(const ChipRecord& record) {
  if (!log_.isOpen()) return;
  std::string error;
  if (!log_.append(chipRecordJson(record), error)) {
    if (!logError_) logError_ = "the chip's record could not be written to the production log: " + error;
    return;
  }
  if (logMark_) logMark_->set("logged", true);
}

void Programmer::checkLog() {
  if (logError_) fail(kExitFileError, *logError_);
}

void Programmer::failLink(ChipFailure why, std::string message) {
  recorder_->abandon(why);
  if (logError_) fail(kExitFileError, message + "; " + *logError_);
  fail(kExitLinkError, std::move(message));
}

void Programmer::settle() {
  if (device_) device_->waitIdle(kSimSettleMs);
  loop_.runPending();
}

void Programmer::finish() {
  finished_ = true;
  console_.progressEnd();
  if (!device_ || options_.stateFile.empty()) return;
  device_->waitIdle(kSimSettleMs);
  std::string error;
  if (!device_->saveState(options_.stateFile, error))
    fail(kExitFileError, "cannot save the virtual programmer's state to " + options_.stateFile + ": " + error);
}

}  // namespace qim::cli
