// SPDX-License-Identifier: Apache-2.0
#include "sim/VirtualProgrammer.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cstring>
#include <utility>
#include <random>

#include "sim/StateStore.h"

namespace qim {

VirtualProgrammer::VirtualProgrammer() = default;

VirtualProgrammer::~VirtualProgrammer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  outboxBell_.ring();
  idleCv_.notify_all();
  timer_->forget(this);
}

void VirtualProgrammer::wakeAt(std::chrono::steady_clock::time_point due) { timer_->wakeAt(this, due); }

void VirtualProgrammer::receive(const uint8_t* report, std::size_t length) {
  uint64_t gen;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    gen = generation_;
  }
  // Written to the current generation, the frame is dropped only while
  // unplugged, as a real programmer that is gone takes nothing.
  (void)receiveFor(gen, report, length);
}

bool VirtualProgrammer::receiveFor(uint64_t generation, const uint8_t* report, std::size_t length) {
  Frame f{};
  std::memcpy(f.data(), report, std::min(length, f.size()));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!plugged_ || generation != generation_ || stop_) return false;
    // Logged when it is handled or dropped (received() counts the inbox
    // too): the log is the device's to keep, on its own thread, not the
    // writer's.
    const auto now = std::chrono::steady_clock::now();
    inbox_.push_back({f, length, now});
    // A frame that finds the programmer idle is handled when its first
    // answer is due; otherwise the frame before it takes it on when done.
    if (!answering_ && inbox_.size() == 1) wakeAt(now + std::chrono::milliseconds(latencyMs_));
  }
  return true;
}

int VirtualProgrammer::nextReport(uint8_t* data64, int timeoutMs) {
  uint64_t gen;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    gen = generation_;
  }
  return readReport(data64, timeoutMs, gen, 0);
}

int VirtualProgrammer::readReport(uint8_t* data64, int timeoutMs, uint64_t generation, uint64_t minSequence,
                                  const bool* interrupted) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto ready = [&] {
    if ((interrupted && *interrupted) || !plugged_ || generation != generation_ || stop_) return true;
    while (!outbox_.empty() && outbox_.front().sequence < minSequence) outbox_.pop_front();
    return !outbox_.empty();
  };
  const auto deadline = timeoutMs < 0 ? sim::WakeWord::Clock::time_point::max()
                                      : sim::WakeWord::Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!ready()) {
    // Read under the lock: whatever changes after it rings the word again.
    const uint32_t seen = outboxBell_.value();
    lock.unlock();
    const bool inTime = outboxBell_.waitChange(seen, deadline);
    lock.lock();
    if (!inTime && !ready()) return 0;
  }
  if (interrupted && *interrupted) return 0;
  if (!plugged_ || generation != generation_ || stop_) return -1;
  std::memcpy(data64, outbox_.front().report.data(), 64);
  outbox_.pop_front();
  return 64;
}

void VirtualProgrammer::interruptRead(bool& interrupted) {
  {
    // Set under the lock the read looks at it under: a read that found it
    // clear took the bell's value before this, so the ring below wakes it.
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted = true;
  }
  outboxBell_.ring();
}

bool VirtualProgrammer::plugged() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return plugged_;
}

uint64_t VirtualProgrammer::plugGeneration() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return generation_;
}

uint64_t VirtualProgrammer::nextReportSequence() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return nextSequence_;
}

void VirtualProgrammer::unplug() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!plugged_) return;
    plugged_ = false;
    ++generation_;
    for (const Incoming& in : inbox_) received_.push_back(in.frame);
    inbox_.clear();
    outbox_.clear();
    // The answers still to come are lost; a restart in progress keeps its
    // return (the unplug is its own).
    if (answering_ && !answering_->replugAt) answering_.reset();
    model_.powerLoss();
  }
  outboxBell_.ring();
  idleCv_.notify_all();
  notifyPlug(false);
}

void VirtualProgrammer::plug() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (plugged_) return;
    plugged_ = true;
    ++generation_;
  }
  notifyPlug(true);
}

int VirtualProgrammer::addPlugListener(std::function<void(bool)> listener) {
  std::lock_guard<std::mutex> lock(listenerMutex_);
  const int id = nextListenerId_++;
  listeners_[id] = std::move(listener);
  return id;
}

void VirtualProgrammer::removePlugListener(int id) {
  std::lock_guard<std::mutex> lock(listenerMutex_);
  listeners_.erase(id);
}

void VirtualProgrammer::notifyPlug(bool isPlugged) {
  // Holding the listener lock while calling makes removal wait for a call
  // in flight, so a removed listener is never called afterwards.
  std::lock_guard<std::mutex> lock(listenerMutex_);
  for (auto& [id, fn] : listeners_) fn(isPlugged);
}

bool VirtualProgrammer::waitIdle(int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return idleCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [&] { return inbox_.empty() && !answering_; });
}

void VirtualProgrammer::emitReport(const Report& report) {
  if (dropAnswers_ > 0) {
    --dropAnswers_;
    return;
  }
  outbox_.push_back({nextSequence_++, report});
  emittedSinceWake_ = true;
}

void VirtualProgrammer::onDue(std::chrono::steady_clock::time_point now) {
  std::unique_lock<std::mutex> lock(mutex_);
  answerDue(lock, now);
  // Readers are woken once the lock is free: woken under it, a reader would
  // only wait again, for the lock.
  const bool emitted = std::exchange(emittedSinceWake_, false);
  lock.unlock();
  if (emitted) outboxBell_.ring();
}

void VirtualProgrammer::answerDue(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point now) {
  while (!stop_) {
    if (answering_ && answering_->replugAt) {
      // A restart after a firmware update: away for a moment, then back.
      if (now < *answering_->replugAt) return wakeAt(*answering_->replugAt);
      answering_.reset();
      lock.unlock();
      plug();
      lock.lock();
      continue;
    }
    if (!answering_) {
      if (inbox_.empty()) {
        idleCv_.notify_all();
        return;
      }
      // Answers leave one latency after the frame arrived (and one latency
      // apart), as a device polled once per USB frame answers; the frame is
      // handled when its first answer is due, so handling it is part of that
      // latency, not added to it.
      const auto due = inbox_.front().arrived + std::chrono::milliseconds(latencyMs_);
      if (now < due) return wakeAt(due);
      const Frame frame = inbox_.front().frame;
      const std::size_t length = inbox_.front().length;
      inbox_.pop_front();
      received_.push_back(frame);
      sim::ProgrammerDeviceModel::Answer answer = model_.handle(frame, length);
      answering_ = Answering{std::move(answer.reports), 0, due, answer.leaveBus, answer.restart, generation_, {}};
      // Only the frames that can change what the programmer keeps are
      // compared with what the listener was told last: a download's data
      // frames, the bulk of the traffic, cost no comparison.
      // A change is told before the answers leave, as a programmer writes its
      // flash before it reports: whoever saves the state in the listener has
      // saved it before the host can see the result.
      const bool compare = heldMayDiffer_ || sim::ProgrammerDeviceModel::mayChangeHeld(frame);
      heldMayDiffer_ = false;
      if (heldSeen_ && compare && !(model_.held() == *heldSeen_)) {
        *heldSeen_ = model_.held();
        if (std::exchange(emittedSinceWake_, false)) outboxBell_.ring();
        lock.unlock();
        notifyHeldChanged();
        lock.lock();
        if (stop_) return;
      }
      continue;
    }
    Answering& a = *answering_;
    if (a.generation != generation_) {  // unplugged meanwhile: the rest is lost
      answering_.reset();
      continue;
    }
    if (a.next < a.reports.size()) {
      if (now < a.due) return wakeAt(a.due);
      emitReport(a.reports[a.next++]);
      a.due += std::chrono::milliseconds(latencyMs_);
      continue;
    }
    const bool leave = a.leaveBus || a.restart;
    if (a.restart) a.replugAt = now + std::chrono::milliseconds(kFirmwareReplugDelayMs);
    else answering_.reset();
    if (leave) {
      // The answers sent so far are read before the programmer goes.
      if (std::exchange(emittedSinceWake_, false)) outboxBell_.ring();
      lock.unlock();
      unplug();
      lock.lock();
    }
  }
}

void VirtualProgrammer::notifyHeldChanged() {
  // As for the plug listeners: holding the lock while calling makes removal
  // wait for a call in flight.
  std::lock_guard<std::mutex> lock(heldListenerMutex_);
  if (heldListener_) heldListener_();
}

void VirtualProgrammer::setHeldStateListener(std::function<void()> listener) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (listener)
      heldSeen_ = model_.held();
    else
      heldSeen_.reset();
  }
  std::lock_guard<std::mutex> lock(heldListenerMutex_);
  heldListener_ = std::move(listener);
}

// ---- Configuration ---------------------------------------------------------

void VirtualProgrammer::setLatencyMs(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  latencyMs_ = std::max(0, ms);
  // A frame is due one latency after it arrives: the timer may count on that.
  timer_->setLead(this, std::chrono::milliseconds(latencyMs_));
}

void VirtualProgrammer::setPassword(const std::string& password) {
  withModel([&](auto& device) { device.setPassword(password); });
}

void VirtualProgrammer::setTotals(uint32_t success, uint32_t failure) {
  withModel([&](auto& device) { device.setTotals(success, failure); });
}

void VirtualProgrammer::setFirmwareVersion(char major, char minor) {
  withModel([&](auto& device) { device.setFirmwareVersion(major, minor); });
}

void VirtualProgrammer::setModel(const std::string& model) {
  withModel([&](auto& device) { device.setModel(model); });
}

void VirtualProgrammer::setDefaultStepBits(uint8_t bits) {
  withModel([&](auto& device) { device.setDefaultStepBits(bits); });
}

void VirtualProgrammer::setVersionMarker(bool present) {
  withModel([&](auto& device) { device.setVersionMarker(present); });
}

void VirtualProgrammer::setPasswordReported(bool reported) {
  withModel([&](auto& device) { device.setPasswordReported(reported); });
}

void VirtualProgrammer::setStoredImage(const std::vector<uint8_t>& image, uint16_t endAddress) {
  withModel([&](auto& device) { device.setStoredImage(image, endAddress); });
}

void VirtualProgrammer::setTargetMemory(const std::vector<uint8_t>& memory) {
  withModel([&](auto& device) { device.setTargetMemory(memory); });
}

void VirtualProgrammer::insertBlankChip() { setTargetMemory({}); }

void VirtualProgrammer::setEeprom(const std::vector<uint8_t>& contents) {
  withModel([&](auto& device) { device.setEeprom(contents); });
}

// ---- Faults ----------------------------------------------------------------

void VirtualProgrammer::setChipPresent(bool present) {
  withModel([&](auto& device) { device.faults.chipPresent = present; });
}

void VirtualProgrammer::setModelMismatch(bool mismatch) {
  withModel([&](auto& device) { device.faults.modelMismatch = mismatch; });
}

void VirtualProgrammer::setLeaveBusAtDataFrame(int frame) {
  withModel([&](auto& device) { device.faults.leaveBusAtDataFrame = std::max(0, frame); });
}

void VirtualProgrammer::setLeaveBusOnRun(bool leave) {
  withModel([&](auto& device) { device.faults.leaveBusOnRun = leave; });
}

void VirtualProgrammer::setFailingStep(Step step) {
  withModel([&](auto& device) { device.faults.failingStep = step; });
}

void VirtualProgrammer::setSerialNumber(const std::string& serial) {
  std::lock_guard<std::mutex> lock(mutex_);
  serial_ = serial;
}

std::string VirtualProgrammer::serialNumber() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return serial_;
}

void VirtualProgrammer::setChangeByteAfterVerify(bool change) {
  withModel([&](auto& device) { device.faults.changeByteAfterVerify = change; });
}

void VirtualProgrammer::corruptNextStatusRecords(int count) {
  withModel([&](auto& device) { device.faults.corruptStatusRecords = std::max(0, count); });
}

void VirtualProgrammer::dropNextAnswers(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  dropAnswers_ = std::max(0, count);
}

void VirtualProgrammer::requestResendOnNextCommand() {
  withModel([&](auto& device) { device.faults.resendOnNextCommand = true; });
}

void VirtualProgrammer::injectReport(const Report& report) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!plugged_) return;
  outbox_.push_back({nextSequence_++, report});
  outboxBell_.ring();
}

void VirtualProgrammer::injectRandomReport(uint32_t seed, bool withMarker) {
  std::mt19937 gen(seed);
  Report r;
  for (auto& b : r) b = uint8_t(gen());
  if (withMarker)
    r[0] = sim::kResponseMarker;
  else if (r[0] == sim::kResponseMarker)
    r[0] = uint8_t(~sim::kResponseMarker);
  injectReport(r);
}

// ---- Observers -------------------------------------------------------------

std::vector<VirtualProgrammer::Frame> VirtualProgrammer::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The frames handled, then those that wait in the inbox, in arrival order.
  std::vector<Frame> frames;
  frames.reserve(received_.size() + inbox_.size());
  frames.assign(received_.begin(), received_.end());
  for (const Incoming& in : inbox_) frames.push_back(in.frame);
  return frames;
}

std::vector<VirtualProgrammer::ProtocolError> VirtualProgrammer::protocolErrors() const {
  return withModel([&](auto& device) { return device.protocolErrors(); });
}

std::vector<std::string> VirtualProgrammer::rejectedDownloads() const {
  return withModel([&](auto& device) { return device.rejectedDownloads(); });
}

std::vector<uint32_t> VirtualProgrammer::userOptionWords() const {
  return withModel([&](auto& device) { return device.userOptionWords(); });
}

std::vector<VirtualProgrammer::CalibrationFrame> VirtualProgrammer::calibrationFrames() const {
  return withModel([&](auto& device) { return device.calibrationFrames(); });
}

std::vector<uint32_t> VirtualProgrammer::s3Parameters() const {
  return withModel([&](auto& device) { return device.s3Parameters(); });
}

std::vector<uint32_t> VirtualProgrammer::eepromWriteParameters() const {
  return withModel([&](auto& device) { return device.eepromWriteParameters(); });
}

std::vector<VirtualProgrammer::ResendRecord> VirtualProgrammer::resends() const {
  return withModel([&](auto& device) { return device.resends(); });
}

bool VirtualProgrammer::hasImage() const {
  return withModel([&](auto& device) { return device.held().hasImage; });
}

std::vector<uint8_t> VirtualProgrammer::storedImage() const {
  return withModel([&](auto& device) { return device.held().image; });
}

uint16_t VirtualProgrammer::imageEndAddress() const {
  return withModel([&](auto& device) { return device.held().hasImage ? device.held().end : uint16_t(0); });
}

uint16_t VirtualProgrammer::imageChecksum() const {
  return withModel([&](auto& device) { return device.imageChecksum(); });
}

uint8_t VirtualProgrammer::keyByte() const {
  return withModel([&](auto& device) { return device.held().keyByte; });
}

uint8_t VirtualProgrammer::cacheKey() const {
  return withModel([&](auto& device) { return device.held().cacheKey; });
}

std::optional<std::array<uint8_t, VirtualProgrammer::kConfigBlockSize>> VirtualProgrammer::configBlock() const {
  return withModel([&](auto& device) { return device.held().config; });
}

std::string VirtualProgrammer::password() const {
  return withModel([&](auto& device) { return device.held().password; });
}

std::vector<uint8_t> VirtualProgrammer::userCodeRecord() const {
  return withModel([&](auto& device) { return device.held().userCode; });
}

uint32_t VirtualProgrammer::successTotal() const {
  return withModel([&](auto& device) { return device.held().success; });
}

uint32_t VirtualProgrammer::failureTotal() const {
  return withModel([&](auto& device) { return device.held().failure; });
}

std::vector<uint8_t> VirtualProgrammer::targetMemory() const {
  return withModel([&](auto& device) { return device.held().target; });
}

std::vector<uint8_t> VirtualProgrammer::eeprom() const {
  return withModel([&](auto& device) { return device.held().eeprom; });
}

char VirtualProgrammer::firmwareMajor() const {
  return withModel([&](auto& device) { return device.held().fwMajor; });
}

char VirtualProgrammer::firmwareMinor() const {
  return withModel([&](auto& device) { return device.held().fwMinor; });
}

// ---- Persistence -------------------------------------------------------------

bool VirtualProgrammer::saveState(const std::string& path, std::string& error) const {
  sim::HeldState snapshot;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    snapshot = model_.held();
  }
  return sim::saveStateFile(path, snapshot, error);
}

bool VirtualProgrammer::loadState(const std::string& path, std::string& error) {
  sim::HeldState loaded;
  if (!sim::loadStateFile(path, loaded, error)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  model_.restore(loaded);
  if (heldSeen_) heldSeen_ = model_.held();  // a load is no change to report
  return true;
}

}  // namespace qim
