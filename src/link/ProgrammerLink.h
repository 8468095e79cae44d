// SPDX-License-Identifier: Apache-2.0
// The connection to one programmer: a write handle used by the main thread
// and a read handle owned by the reader thread (THidthread). hidapi handles
// are not safe for one handle used by a reading and a writing thread at once,
// so the same interface is opened twice.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "link/Clock.h"
#include "link/Transport.h"

namespace qim {

// How long one read waits before the reader looks at its stop flag again.
constexpr int kReaderPollMs = 20;
// Pace of the reader: a report is handed over no sooner than this long
// after the one before it (an early report waits in the reader meanwhile).
constexpr int kReaderPaceMs = 1;

using InputReport = std::array<uint8_t, 64>;

// The reader: reads reports on its own thread, hands each one that carries
// the ';' marker to the main thread and waits until it has been handled. A
// failed read (the device gone, an I/O error) ends the reader: it tells the
// main thread once, instead of retrying in silence.
class THidthread {
 public:
  using Deliver = std::function<void(const InputReport&)>;
  using Failed = std::function<void()>;

  // Takes ownership of the read endpoint; deliver and failed run on the main thread.
  // The pace goes by clock.
  THidthread(std::unique_ptr<HidEndpoint> readEndpoint, MainThreadPoster& poster, Clock& clock, Deliver deliver,
             Failed failed = {});
  // Stops and joins the thread; the endpoint is closed by the thread itself.
  ~THidthread();

  // Asks the thread to stop and waits for it. Never waits on the main thread:
  // a report the main thread has not handled yet is dropped.
  void stop();

  // Readers alive in the process (a link has at most one).
  static int liveCount() { return live_.load(); }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    bool stop = false;
    bool handled = false;
  };
  void Execute(std::unique_ptr<HidEndpoint> endpoint);

  MainThreadPoster& poster_;
  Clock& clock_;
  Deliver deliver_;
  Failed failed_;
  std::shared_ptr<Shared> shared_;
  static inline std::atomic<int> live_{0};
  std::thread thread_;
};

// What a device change means for the link.
enum class DeviceChangeAction { None, Connect, Disconnect };

class ProgrammerLink {
 public:
  enum SearchResult : int { NotFound = 1, Found = 3, Unavailable = 4 };

  // clock: the time the reader's pace goes by.
  ProgrammerLink(Transport& transport, MainThreadPoster& poster, Clock& clock = steadyClock());
  ~ProgrammerLink();

  // Handler for every report that arrives (main thread).
  void setReportHandler(std::function<void(const InputReport&)> handler) { handler_ = std::move(handler); }
  // Called on the main thread when the open link's reader failed to read.
  void setFailureHandler(std::function<void()> handler) { failureHandler_ = std::move(handler); }

  // Restricts the search to one device path (empty: the first programmer
  // found wins).
  void setPreferredPath(std::string path) { preferredPath_ = std::move(path); }
  const std::string& preferredPath() const { return preferredPath_; }

  // The decision on one device change: the removal of the connected
  // programmer (its path) disconnects; the arrival of a programmer (vendor
  // and product id, and the preferred path if one is set) while none is
  // connected connects; anything else, a foreign device, a second
  // programmer or a bare tree change, leaves the link alone.
  DeviceChangeAction actionFor(const DeviceWatcher::Notice& notice) const;

  // Opens the write and read handles of the first programmer. Leaves both
  // set (Found) or absent.
  [[nodiscard]] SearchResult FindProgrammer();
  // Starts the reader on the read handle that FindProgrammer opened.
  void startReader();
  // Ends the link: closes the write handle, stops the reader (which closes
  // its own handle). Exactly one reader exists per link; none outlives it.
  void closeLink();

  bool connected() const { return writer_ != nullptr; }
  // Writes one 65-byte output report; nothing when not connected.
  [[nodiscard]] int write(const uint8_t* report, std::size_t length);

  uint16_t InputReportLength() const { return inputReportLength_; }
  const std::string& path() const { return path_; }
  // Why the last search found a programmer but could not open it (empty
  // when nothing was in the way).
  const std::string& openProblem() const { return openProblem_; }
  bool permissionDenied() const { return permissionDenied_; }
  // The last search found a programmer that another process has claimed
  // (OpenError::Busy); nothing was sent to it.
  bool busy() const { return busy_; }


 private:
  Transport& transport_;
  MainThreadPoster& poster_;
  Clock& clock_;
  std::function<void(const InputReport&)> handler_;
  std::function<void()> failureHandler_;
  std::unique_ptr<HidEndpoint> writer_;
  std::unique_ptr<HidEndpoint> pendingReader_;  // opened by FindProgrammer
  std::unique_ptr<THidthread> reader_;
  std::shared_ptr<uint64_t> generation_;  // reports of an older link are dropped
  std::string preferredPath_;
  std::string path_;
  std::string openProblem_;
  bool permissionDenied_ = false;
  bool busy_ = false;
  uint16_t inputReportLength_ = 0;
};

}  // namespace qim
