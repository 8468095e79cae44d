// SPDX-License-Identifier: Apache-2.0
#include "cli/Programmer.h"

#include <sys/stat.h>

#include <cstdio>
#include <utility>

#include "cli/Failure.h"
#include "link/HidTransport.h"
#include "sim/SimTransport.h"
#include "sim/VirtualProgrammer.h"
#include "text/HexText.h"

namespace qim::cli {

namespace {

// How long the virtual programmer may take to handle the last frames before
// its state is saved.
constexpr int kSimSettleMs = 5000;
// The data frame of a download at which "unplug-download" pulls the cable.
constexpr int kUnplugDataFrame = 4;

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
  // Leaves the bus at a download's fourth data frame.
  else if (fault == "unplug-download") device.setLeaveBusAtDataFrame(kUnplugDataFrame);
  // A chip byte changes once a verify has passed.
  else if (fault == "change-after-verify") device.setChangeByteAfterVerify(true);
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

std::string simPath(int index) { return "sim:" + std::to_string(index); }

std::string simSerial(int index) {
  std::string digits = std::to_string(index);
  return "QIMSIM" + std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits;
}

void resolveDeviceSerials(GlobalOptions& options) {
  const std::size_t prefix = std::char_traits<char>::length(kSerialDevicePrefix);
  std::optional<std::vector<ProgrammerInfo>> attached;
  for (std::string& device : options.devices) {
    if (device.compare(0, prefix, kSerialDevicePrefix) != 0) continue;
    const std::string serial = device.substr(prefix);
    if (serial.empty()) fail(kExitUsage, "--device serial: needs the serial number after the colon (see 'list')");
    if (!attached) {
      attached.emplace();
      if (options.simulate) {
        for (std::size_t i = 0; i < options.stateFiles.size(); ++i)
          attached->push_back({simPath(int(i)), "", simSerial(int(i))});
      } else {
        HidTransport transport;
        *attached = transport.enumerate();
      }
    }
    std::vector<std::string> paths;
    for (const ProgrammerInfo& info : *attached)
      if (info.serial == serial) paths.push_back(info.path);
    if (paths.empty()) fail(kExitLinkError, "no attached programmer has the serial number " + serial + " (see 'list')");
    if (paths.size() > 1) {
      std::string list;
      for (const std::string& path : paths) list += (list.empty() ? "" : ", ") + path;
      fail(kExitUsage, "the serial number " + serial + " is shared by " + std::to_string(paths.size()) +
                           " attached programmers (" + list + "), so it names none of them: give --device PATH");
    }
    device = paths.front();
  }
}

ProgrammerTarget singleTarget(const GlobalOptions& options) {
  if (options.all || options.devices.size() > 1)
    fail(kExitUsage, "this command works on one programmer at a time: give one --device PATH, not --all or several");
  ProgrammerTarget target;
  if (!options.devices.empty()) target.device = options.devices.front();
  if (!options.simulate) return target;
  target.simIndex = 0;
  if (!target.device.empty()) {
    target.simIndex = -1;
    for (std::size_t i = 0; i < options.stateFiles.size(); ++i)
      if (simPath(int(i)) == target.device) target.simIndex = int(i);
    if (target.simIndex < 0)
      fail(kExitUsage, "no virtual programmer at " + target.device + " (--simulate makes sim:0, sim:1, ...)");
  }
  target.device = simPath(target.simIndex);
  target.stateFile = options.stateFiles.at(std::size_t(target.simIndex));
  for (const SimFault& f : options.simFaults)
    if (f.path.empty() || f.path == target.device) target.simFaults.push_back(f.kind);
  return target;
}

Programmer::Programmer(const GlobalOptions& options, ProgrammerTarget target, Console& console, const char* front,
                       EventLoop* loop, std::shared_ptr<SyncedAppender> log, std::shared_ptr<LineStore> store)
    : options_(options),
      target_(std::move(target)),
      console_(console),
      ownLoop_(loop ? nullptr : std::make_unique<EventLoop>()),
      loop_(loop ? *loop : *ownLoop_),
      log_(std::move(log)),
      store_(std::move(store)) {
  if (!log_ && !options_.logFile.empty()) {
    log_ = std::make_shared<SyncedAppender>();
    std::string error;
    if (!log_->open(options_.logFile, error)) fail(kExitFileError, "cannot use the production log: " + error);
  }
  if (!store_ && !options_.database.empty()) store_ = openLineStore(options_, console_);
  view_ = std::make_unique<TerminalView>(console_, options_.trace);
  const std::string& stateFile = target_.stateFile;
  if (target_.simIndex >= 0) {
    device_ = std::make_shared<VirtualProgrammer>();
    device_->setLatencyMs(options_.simLatencyMs);
    device_->setSerialNumber(simSerial(target_.simIndex));
    // One run at a time on a state file: a second one would save over the
    // first one's changes.
    if (!stateFile.empty()) {
      std::string error;
      switch (stateLock_.acquire(stateFile, error)) {
        case FileLock::Result::HeldElsewhere: fail(kExitLinkError, "the virtual programmer is busy: " + error);
        case FileLock::Result::HardLinked:
        case FileLock::Result::Refused:
          fail(kExitFileError, "cannot use the virtual programmer's state file: " + error);
        case FileLock::Result::Acquired:
        case FileLock::Result::Unavailable: break;
      }
    }
    if (!stateFile.empty() && fileExists(stateFile)) {
      std::string error;
      if (!device_->loadState(stateFile, error))
        fail(kExitFileError, "cannot load the virtual programmer's state from " + stateFile + ": " + error);
    }
    // Saved after every change, on the device thread before its answers
    // leave, as a programmer's flash keeps what it was told: a run that is
    // killed leaves the file as the programmer would be. A save that fails
    // is tried again at the next change and at finish(), which reports it.
    if (!stateFile.empty()) {
      device_->setHeldStateListener([device = device_.get(), path = stateFile] {
        std::string error;
        (void)device->saveState(path, error);  // retried at the next change; finish() reports a failure
      });
    }
    auto sim = std::make_unique<SimTransport>(device_, loop_, simPath(target_.simIndex));
    sim_ = sim.get();
    transport_ = std::move(sim);
  } else {
    transport_ = std::make_unique<HidTransport>();
  }
  if (device_)
    for (const std::string& fault : target_.simFaults) applyEarlySimFault(*device_, fault);
  session_ = std::make_unique<ProgrammerSession>(*transport_, loop_, events_);
  recorder_ = std::make_unique<ChipRecorder>(*session_, front);
  recorder_->onRecord = [this](const ChipRecord& record) { onRecord(record); };
  events_.add(recorder_.get());
  events_.add(view_.get());
  if (!target_.device.empty()) session_->link().setPreferredPath(target_.device);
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
  session_->closeLink();
  session_.reset();
  if (device_) device_->setHeldStateListener({});
}

std::string Programmer::path() const {
  const std::string open = session_->link().path();
  return open.empty() ? target_.device : open;
}

Task<void> Programmer::connect() {
  // Faults are switched on once the link is up so that the first status
  // request is answered; the rest of the exchange meets the fault.
  session_->reconnect();
  if (view_->failure()) throw *view_->failure();
  if (!session_->connected()) {
    // As for a virtual programmer whose state file another run holds.
    if (session_->link().busy()) fail(kExitLinkError, "the programmer is busy: " + session_->link().openProblem());
    const std::string usbId = hexDigits(kProgrammerVendorId, 4, HexCase::Lower) + ":" +
                              hexDigits(kProgrammerProductId, 4, HexCase::Lower);
    std::string message = target_.device.empty() ? "no programmer found (USB " + usbId + ")"
                                                 : "no programmer at " + target_.device;
    if (!session_->link().openProblem().empty()) message += ": " + session_->link().openProblem();
    fail(kExitLinkError, message);
  }
  co_await waitFor([this] { return view_->statusCount() > 0; }, "waiting for the programmer's status record");
  if (device_)
    for (const std::string& fault : target_.simFaults) applySimFault(*device_, fault);
}

Task<void> Programmer::waitFor(std::function<bool()> done, std::string what, std::function<bool()> linkMayDrop) {
  using Clock = EventLoop::Clock;
  const auto timeout = std::chrono::milliseconds(options_.timeoutMs);
  uint64_t seen = view_->reportsReceived();
  auto lastActivity = Clock::now();
  for (;;) {
    loop_.runPending();
    // Progress the link's reader holds back for its batch pace reaches the
    // session now: a reader that waits without a deadline keeps it while
    // the programmer is silent.
    session_->link().handOverHeldReports();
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
    if (finished) co_return;
    lastActivity += Clock::now() - asked;
    if (view_->failure()) throw *view_->failure();
    if (!session_->connected() && !(linkMayDrop && linkMayDrop()))
      failLink(ChipFailure::LinkLost, "the programmer is gone (unplugged?) while " + what);
    if (view_->reportsReceived() != seen) {
      seen = view_->reportsReceived();
      lastActivity = Clock::now();
    }
    // Progress the link's reader answered itself comes here in batches: a
    // report the link has read is an answer before it is handled here.
    if (const auto read = session_->link().lastReportRead(); read > lastActivity) lastActivity = read;
    const auto deadline = lastActivity + timeout;
    if (Clock::now() >= deadline)
      failLink(ChipFailure::NoAnswer, "no answer from the programmer within " + std::to_string(options_.timeoutMs) +
                               " ms while " + what);
    // Everything waited for here comes as an event of this programmer's
    // session (or by the deadline): other programmers' rounds pass it by.
    co_await loop_.nextRound(deadline, events_.delivered());
  }
}

void Programmer::beginSequenceRecord(JsonValue& out) {
  out.set("logged", false);
  if (!log_ && !store_) return;
  logMark_ = &out;
  recorder_->beginSequence();
}

void Programmer::beginStepRecord(JsonValue& out, int row) {
  out.set("logged", false);
  if (!log_ && !store_) return;
  logMark_ = &out;
  recorder_->beginStep(row);
}

void Programmer::fileDownloaded(const std::string& path) {
  ImportedFile file = importedFileOf(path, session_->importedImage());
  file.source = std::exchange(pendingSource_, std::nullopt);
  recorder_->setImportedFile(file);
}

void Programmer::onRecord(const ChipRecord& record) {
  std::string error;
  if (store_ && holdRecords_) {
    heldRecord_ = record;
  } else if (store_) {
    // Sent, or kept in the spool (synced) while the server is unreachable.
    if (!store_->addRecord(record, error)) {
      if (!logError_) logError_ = "the chip's record could not be stored in the database: " + error;
      return;
    }
    for (const std::string& note : store_->takeNotes()) console_.note(note);
    if (logMark_) logMark_->set("stored", store_->unreachable() ? "spooled" : "database");
  }
  if (!log_) {
    logMark_ = nullptr;
    return;
  }
  if (!log_->append(chipRecordJson(record), error)) {
    if (!logError_) logError_ = "the chip's record could not be written to the production log: " + error;
    return;
  }
  if (logMark_) logMark_->set("logged", true);
  // One record per run: the mark is not touched again, and may go.
  logMark_ = nullptr;
}

std::shared_ptr<LineStore> openLineStore(const GlobalOptions& options, Console& console) {
  auto store = std::make_shared<LineStore>();
  std::string error;
  if (!store->open(options.database, options.spoolFile.empty() ? defaultSpoolPath() : options.spoolFile, error))
    fail(store->problem() == DbProblem::Refused ? kExitUsage : kExitFileError, "cannot use the database: " + error);
  for (const std::string& note : store->takeNotes()) console.note(note);
  return store;
}

void Programmer::checkLog() {
  if (logError_) fail(kExitFileError, *logError_);
}

void Programmer::failLink(ChipFailure why, std::string message) {
  recorder_->abandon(why);
  logMark_ = nullptr;
  if (logError_) fail(kExitFileError, message + "; " + *logError_);
  fail(kExitLinkError, std::move(message));
}

void Programmer::settle() {
  // Only lets the virtual programmer take the last frame before the command
  // goes on; nothing here depends on it having done so, and finish() saves
  // whatever it holds then.
  if (device_) (void)device_->waitIdle(kSimSettleMs);
  loop_.runPending();
}

void Programmer::finish() {
  finished_ = true;
  console_.progressEnd();
  if (!device_ || target_.stateFile.empty()) return;
  // A programmer still busy after the wait is saved as it stands (saveState
  // takes the state under its lock, so the file is whole either way).
  (void)device_->waitIdle(kSimSettleMs);
  std::string error;
  if (!device_->saveState(target_.stateFile, error))
    fail(kExitFileError, "cannot save the virtual programmer's state to " + target_.stateFile + ": " + error);
}

}  // namespace qim::cli
