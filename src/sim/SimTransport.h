// SPDX-License-Identifier: Apache-2.0
// The virtual programmer as a HID back end: one programmer at its path
// ("sim:0" unless another is given) while it is plugged in, endpoints that
// behave like hidraw handles, and device change notices on plug and unplug.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/Transport.h"
#include "sim/VirtualProgrammer.h"

namespace qim {

class SimTransport : public Transport, public DeviceWatcher {
 public:
  static constexpr const char* kPath = "sim:0";
  static constexpr const char* kDescription = "virtual programmer";
  static constexpr uint16_t kInputReportLength = 65;

  // Device changes are handed to the callback through poster (main thread).
  // The poster must outlive this object.
  SimTransport(std::shared_ptr<VirtualProgrammer> device, MainThreadPoster& poster, std::string path = kPath);
  ~SimTransport() override;
  SimTransport(const SimTransport&) = delete;
  SimTransport& operator=(const SimTransport&) = delete;

  // Transport
  std::vector<ProgrammerInfo> enumerate() override;
  // An endpoint belongs to the plug generation it was opened in: after an
  // unplug it fails for good, like a handle on a removed device. Reads skip
  // every report that was queued before the endpoint was opened.
  [[nodiscard]] std::unique_ptr<HidEndpoint> open(const std::string& path, OpenError& error) override;
  uint16_t inputReportLength(const std::string& path) override;
  std::string name() const override;

  // DeviceWatcher: unplug reports Removal then TreeChanged; plug reports
  // Arrival then TreeChanged; each notice names the path and the programmer's
  // vendor and product id.
  void setCallback(std::function<void(const Notice&)> callback) override;

  const std::shared_ptr<VirtualProgrammer>& device() const { return device_; }

 private:
  // Shared with the closures posted to the main thread, which may run after
  // this object is gone.
  struct CallbackBox {
    std::mutex mutex;
    std::function<void(const Notice&)> callback;
  };

  std::shared_ptr<VirtualProgrammer> device_;
  MainThreadPoster& poster_;
  const std::string path_;
  std::shared_ptr<CallbackBox> box_;
  int listenerId_ = 0;
};

}  // namespace qim
