// SPDX-License-Identifier: Apache-2.0
// Emulated hidraw nodes for the real back end (hidapi, libudev) in a umockdev
// test bed: programmers whose frames the virtual programmer's device model
// answers, foreign HID devices, plugging and unplugging with the uevents a
// kernel sends. The process must run under umockdev-wrapper (see
// runUnderUmockdev); processes it starts share the test bed through the
// environment, so the command-line tool sees the same devices.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/DeviceModel.h"

struct _UMockdevTestbed;

namespace qim::testing {

// Re-runs the program under umockdev-wrapper unless it already runs in a
// mock environment. Call first thing in main().
void runUnderUmockdev(int argc, char** argv);

class HidTestbed {
 public:
  HidTestbed();
  ~HidTestbed();
  HidTestbed(const HidTestbed&) = delete;
  HidTestbed& operator=(const HidTestbed&) = delete;

  // A programmer (vendor 0x0483, product 0x5750) with this serial, plugged
  // in. Returns its node path (/dev/hidrawN), the path hidapi names it by.
  std::string addProgrammer(const std::string& serial);
  // A programmer whose node this user may not open (mode 0, and no
  // permission override while ScopedNoPermissionOverride holds).
  std::string addLockedProgrammer(const std::string& serial);
  // Some other HID device (a mouse), plugged in.
  std::string addForeignDevice(uint16_t vendorId, uint16_t productId, const std::string& name);

  // Unplugs the device at node: the kernel's remove event goes out, its
  // sysfs entries and node go away, and handles that are still open fail
  // from then on, as on a real unplug.
  void unplug(const std::string& node);
  // Plugs the device back in, at the same node; a programmer comes back
  // with what it had stored (a download in progress is lost).
  void plug(const std::string& node);

  // Runs fn with the programmer's device model, while no frame is handled.
  void withModel(const std::string& node, const std::function<void(sim::ProgrammerDeviceModel&)>& fn);
  // Output reports the programmer at node received, in order.
  std::vector<sim::OutputReport> received(const std::string& node);
  // Input reports the programmer at node has sent.
  std::size_t reportsSent(const std::string& node);

  struct Device;
  struct Emulation;

 private:
  std::string add(Device device);
  void attach(Device& device);
  void addToTree(Device& device);

  ::_UMockdevTestbed* testbed_ = nullptr;
  std::shared_ptr<Emulation> emulation_;
  std::map<std::string, std::unique_ptr<Device>> devices_;  // by node
  int next_ = 0;
};

// Drops the permission override (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) of
// a process that runs as root, for this thread and for every program it
// starts from now on, so a node with mode 0 refuses to open as it does for
// an operator. The thread's own capability comes back at the end; what
// programs started meanwhile lack stays lacking for this process's later
// children (each test runs in its own process). available() is false when
// the override cannot be dropped (then the test cannot emulate the failure).
class ScopedNoPermissionOverride {
 public:
  ScopedNoPermissionOverride();
  ~ScopedNoPermissionOverride();
  bool available() const { return available_; }

 private:
  bool available_ = false;
  bool restore_ = false;
  uint32_t effective_ = 0;
};

}  // namespace qim::testing
