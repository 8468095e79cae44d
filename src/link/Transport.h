// SPDX-License-Identifier: Apache-2.0
// What the link needs from a HID back end: find programmers, open one of them
// as an endpoint, and tell when the set of devices changes. Two back ends
// implement it: hidapi for real programmers and the in-process virtual
// programmer. Only the code that constructs a Transport knows which.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qim {

// USB identity of the programmer.
constexpr uint16_t kProgrammerVendorId = 0x0483;
constexpr uint16_t kProgrammerProductId = 0x5750;

// One opened handle on a programmer interface. A write endpoint is used by
// one thread at a time (the main thread, or the link's reader sending a
// planned frame, under the link's lock); a read endpoint only by its reader,
// which owns it and closes it by destroying it.
class HidEndpoint {
 public:
  virtual ~HidEndpoint() = default;
  // Writes one output report (65 bytes, byte 0 = report id 0).
  // Returns the number of bytes written, or -1 on error.
  [[nodiscard]] virtual int write(const uint8_t* report, std::size_t length) = 0;
  // Reads one input report without its report id into data (up to length
  // bytes). Waits at most timeoutMs; without a deadline when timeoutMs < 0,
  // which only an endpoint whose reads can be interrupted is asked for.
  // Returns the number of bytes read, 0 on time-out or once interrupted, -1
  // on error (for example the device was unplugged).
  [[nodiscard]] virtual int read(uint8_t* data, std::size_t length, int timeoutMs) = 0;
  // Whether interruptRead ends a read early. A reader that can be stopped
  // that way waits for a report without a deadline: a read's deadline costs
  // a timer armed and cancelled in the kernel on every report.
  virtual bool readsCanBeInterrupted() const { return false; }
  // Any thread: the read under way returns 0 at once, and so does every
  // later one. Does nothing on an endpoint whose reads cannot be interrupted.
  virtual void interruptRead() {}
};

struct ProgrammerInfo {
  std::string path;          // back-end path that opens it
  std::string description;   // manufacturer / product text, for listings
  std::string serial;        // USB serial number; empty when the device reports none
};

// Busy: another process has claimed the programmer (it is in use).
enum class OpenError { None, NotFound, PermissionDenied, Busy, Other };

class Transport {
 public:
  virtual ~Transport() = default;
  // Every attached programmer (vendor 0x0483, product 0x5750), in the
  // back end's enumeration order.
  virtual std::vector<ProgrammerInfo> enumerate() = 0;
  // Opens one handle on the interface at path.
  [[nodiscard]] virtual std::unique_ptr<HidEndpoint> open(const std::string& path, OpenError& error) = 0;
  // Input report length that the device's capabilities give (65 for the
  // programmer, counting the report id).
  virtual uint16_t inputReportLength(const std::string& path) = 0;
  // Human-readable name of the back end, for messages.
  virtual std::string name() const = 0;
};

// Tells the owner of the link that the device set changed (a HID device was
// plugged in or out). The callback runs on the main thread.
class DeviceWatcher {
 public:
  enum class Change { Arrival, Removal, TreeChanged };
  // One change, with what the back end knows about the device it concerns.
  struct Notice {
    Change change = Change::TreeChanged;
    std::string device;  // the back end's name of the device (sysfs path); may be empty
    std::string path;    // the path Transport::open takes for it; empty when not known
    uint16_t vendorId = 0;   // 0 with productId 0: identity not known
    uint16_t productId = 0;

    bool isProgrammer() const { return vendorId == kProgrammerVendorId && productId == kProgrammerProductId; }
  };
  virtual ~DeviceWatcher() = default;
  virtual void setCallback(std::function<void(const Notice&)> callback) = 0;
};

// How long work posted with MainThreadPoster::postSoon may wait for the main
// thread, at most (a little timer slack aside): a progress bar drawn four
// times a second still shows a transfer moving (as a terminal's copy tools
// draw theirs, once or a few times a second), progress lines in a log and
// a dashboard that refreshes once a second lose nothing, and a download
// wakes the tool's main thread a few times a second instead of a thousand.
// Each of those wake-ups costs the main thread some 40 to 60 us of CPU on a
// machine that idles between them (its caches run cold), as much as
// handling a hundred reports.
constexpr int kPostSoonMs = 250;

// Runs a function on the main (window) thread, after the current handler.
class MainThreadPoster {
 public:
  virtual ~MainThreadPoster() = default;
  // Any thread.
  virtual void post(std::function<void()> fn) = 0;
  // Any thread: as post, for work that may wait up to kPostSoonMs (a
  // download's progress). A main thread that looks at its queue that often
  // anyway need not be woken for it, which spares the posting thread a
  // wake-up; this default wakes it as post does.
  virtual void postSoon(std::function<void()> fn) { post(std::move(fn)); }
  // Main thread only: runs fn on the main thread once at least delay has
  // passed, without holding the thread up meanwhile.
  virtual void postAfter(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
};

}  // namespace qim
