// SPDX-License-Identifier: Apache-2.0
// Real programmers through hidapi (hidraw back end), and a libudev monitor of
// the hidraw subsystem that reports plugging and unplugging.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "link/Transport.h"

struct udev;
struct udev_monitor;

namespace qim {

// A programmer opened through this transport is claimed for this process: its
// hidraw node is opened once more and locked (flock LOCK_EX, without
// waiting) before hidapi opens it, and the lock is held as long as any
// handle on it is open. A second process that tries to open it gets
// OpenError::Busy and sends nothing. The claim ends when the last handle
// closes or the process ends, however it ends. The lock is advisory: it
// keeps out every program that claims the node the same way.
class HidTransport : public Transport {
 public:
  HidTransport();
  ~HidTransport() override;
  std::vector<ProgrammerInfo> enumerate() override;
  // Opens one handle; the handles of one node share one claim. Call from one
  // thread (the main thread); handles may be closed on any thread.
  [[nodiscard]] std::unique_ptr<HidEndpoint> open(const std::string& path, OpenError& error) override;
  uint16_t inputReportLength(const std::string& path) override;
  std::string name() const override { return "hidapi"; }

  // The lock on one node: its descriptor, closed with the last handle.
  struct Claim {
    int fd = -1;
    Claim() = default;
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim();
  };

 private:
  std::shared_ptr<const Claim> claim(const std::string& path, OpenError& error);
  std::map<std::string, std::weak_ptr<const Claim>> claims_;  // by node path
};

// Watches hidraw devices come and go. The owner polls fd() in its event loop
// (a socket notifier in the window, poll() in the command-line tool) and
// calls processPending() when it is readable; the callback then runs on that
// thread. Each notice names the hidraw node (the path HidTransport opens) and
// the vendor and product id of the HID device above it. A removed device's
// parent is gone from sysfs by the time its removal arrives, so the ids are
// remembered from its arrival, or from the devices present at start.
class HidDeviceWatcher : public DeviceWatcher {
 public:
  HidDeviceWatcher();
  ~HidDeviceWatcher() override;
  void setCallback(std::function<void(const Notice&)> callback) override { callback_ = std::move(callback); }
  // -1 when no monitor could be set up (then plugging is not followed).
  int fd() const;
  void processPending();

 private:
  struct udev* udev_ = nullptr;
  struct udev_monitor* monitor_ = nullptr;
  std::function<void(const Notice&)> callback_;
  // Vendor and product id of the hidraw devices seen, by sysfs path.
  std::map<std::string, std::pair<uint16_t, uint16_t>> known_;
};

}  // namespace qim
