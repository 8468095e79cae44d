// SPDX-License-Identifier: Apache-2.0
#include "sim/SimTransport.h"

#include <algorithm>
#include <array>

namespace qim {

namespace {

// Presents one shared virtual programmer as a HID transport and device watcher. An endpoint
// records the plug generation and next report sequence when it is opened and passes them to the
// device with its reads, the generation also with its writes. Plug events go from the device's
// listener through the poster to the main thread, where the closure looks up the current callback
// in a box it shares with the transport.
class SimEndpoint : public HidEndpoint {
 public:
  // Members initialise in declaration order, so device_ is already set when the other two call
  // through it; the parameter has been moved from by then.
  SimEndpoint(std::shared_ptr<VirtualProgrammer> device)
      : device_(std::move(device)),
        generation_(device_->plugGeneration()),
        firstSequence_(device_->nextReportSequence()) {}

  int write(const uint8_t* report, std::size_t length) override {
    if (!device_->receiveFor(generation_, report, length)) return -1;
    return int(length);
  }

  int read(uint8_t* data, std::size_t length, int timeoutMs) override {
    std::array<uint8_t, 64> report{};
    const int n = device_->readReport(report.data(), timeoutMs, generation_, firstSequence_, &interrupted_);
    if (n <= 0) return n;
    // A caller asking for 65 bytes gets at most 64, since these reports carry no report id; a
    // shorter buffer gets the report's first bytes.
    const std::size_t copied = std::min<std::size_t>(length, report.size());
    std::copy_n(report.begin(), copied, data);
    return int(copied);
  }
  bool readsCanBeInterrupted() const override { return true; }
  void interruptRead() override { device_->interruptRead(interrupted_); }

 private:
  std::shared_ptr<VirtualProgrammer> device_;
  const uint64_t generation_;
  const uint64_t firstSequence_;
  bool interrupted_ = false;  // guarded by the device's lock
};

}  // namespace

SimTransport::SimTransport(std::shared_ptr<VirtualProgrammer> device, MainThreadPoster& poster, std::string path)
    : device_(std::move(device)), poster_(poster), path_(std::move(path)), box_(std::make_shared<CallbackBox>()) {
  // The listener captures the box and the poster but not this, because its closures may run after
  // the transport is destroyed.
  std::shared_ptr<CallbackBox> box = box_;
  MainThreadPoster* poster_ptr = &poster_;
  listenerId_ = device_->addPlugListener([box, poster_ptr, path = path_](bool plugged) {
    const Change first = plugged ? Change::Arrival : Change::Removal;
    for (Change change : {first, Change::TreeChanged}) {
      const Notice notice{change, path, path, kProgrammerVendorId, kProgrammerProductId};
      poster_ptr->post([box, notice] {
        std::function<void(const Notice&)> callback;
        {
          std::lock_guard<std::mutex> lock(box->mutex);
          callback = box->callback;
        }
        // The callback runs on a copy with the mutex released, so it may itself call setCallback
        // without deadlocking.
        if (callback) callback(notice);
      });
    }
  });
}

SimTransport::~SimTransport() {
  // The listener goes first, then the callback is cleared under the lock.
  device_->removePlugListener(listenerId_);
  std::lock_guard<std::mutex> lock(box_->mutex);
  box_->callback = nullptr;  // closures still queued on the main thread do nothing
}

std::vector<ProgrammerInfo> SimTransport::enumerate() {
  if (!device_->plugged()) return {};
  return {ProgrammerInfo{path_, kDescription, device_->serialNumber()}};
}

std::unique_ptr<HidEndpoint> SimTransport::open(const std::string& path, OpenError& error) {
  if (path != path_ || !device_->plugged()) {
    error = OpenError::NotFound;
    return nullptr;
  }
  error = OpenError::None;
  return std::make_unique<SimEndpoint>(device_);
}

uint16_t SimTransport::inputReportLength(const std::string& path) {
  return path == path_ ? kInputReportLength : 0;
}

std::string SimTransport::name() const { return kDescription; }

void SimTransport::setCallback(std::function<void(const Notice&)> callback) {
  std::lock_guard<std::mutex> lock(box_->mutex);
  box_->callback = std::move(callback);
}

}  // namespace qim
