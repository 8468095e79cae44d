// SPDX-License-Identifier: Apache-2.0
// The connection to one programmer: a write handle behind the link's outlet
// and a read handle owned by the reader thread (link/LinkReader.h). hidapi
// handles are not safe for one handle used by a reading and a writing thread
// at once, so the same interface is opened twice.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "link/Clock.h"
#include "link/LinkReader.h"
#include "link/Transport.h"

namespace qim {

// What a device change means for the link.
enum class DeviceChangeAction { None, Connect, Disconnect };

class ProgrammerLink {
 public:
  enum SearchResult : int { NotFound = 1, Found = 3, Unavailable = 4 };

  // clock: the time the reader's pace goes by.
  ProgrammerLink(Transport& transport, MainThreadPoster& poster, Clock& clock = steadyClock());
  ~ProgrammerLink();

  // Handler for every report that arrives, with what the reader did for it
  // (main thread).
  void setReportHandler(std::function<void(const InputReport&, const ReaderAnswer&)> handler) {
    handler_ = std::move(handler);
  }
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
  [[nodiscard]] SearchResult findProgrammer();
  // Starts the reader on the read handle that findProgrammer opened.
  void startReader();
  // Ends the link: closes the write handle, stops the reader (which closes
  // its own handle). Exactly one reader exists per link; none outlives it.
  void closeLink();

  bool connected() const { return connected_; }
  // Writes one 65-byte output report; nothing when not connected (-1).
  [[nodiscard]] int write(const uint8_t* report, std::size_t length);

  // The reader answers the programmer's reports with plan's frames from now
  // on, until the plan is used up, a report outside it comes, disarmPlan or
  // the link closes (see link/LinkReader.h). Not armed (false) while not
  // connected or while reports are on their way to the main thread.
  [[nodiscard]] bool armPlan(ReaderPlan plan);
  void disarmPlan();
  // Every report the reader handed over has reached the handler.
  [[nodiscard]] bool caughtUp() const;
  // When the reader last read a report (LinkReader::lastReportRead), even
  // one still on its way to the handler; Clock::time_point::min() while the
  // link has read none since it opened, or is closed.
  [[nodiscard]] Clock::time_point lastReportRead() const;
  // Hands the reports the reader holds back for its batch pace to the
  // handler now (LinkReader::handOverHeld). The handler may close the link.
  void handOverHeldReports();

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
  std::function<void(const InputReport&, const ReaderAnswer&)> handler_;
  std::function<void()> failureHandler_;
  std::shared_ptr<LinkOutlet> outlet_ = std::make_shared<LinkOutlet>();
  bool connected_ = false;
  uint64_t deliveredSequence_ = 0;  // number of the last report of this link that reached the handler
  std::unique_ptr<HidEndpoint> pendingReader_;  // opened by findProgrammer
  std::unique_ptr<LinkReader> reader_;
  std::shared_ptr<uint64_t> generation_;  // reports of an older link are dropped
  std::string preferredPath_;
  std::string path_;
  std::string openProblem_;
  bool permissionDenied_ = false;
  bool busy_ = false;
  uint16_t inputReportLength_ = 0;
};

}  // namespace qim
