// SPDX-License-Identifier: Apache-2.0
// The dashboard's events, one per new chip record, numbered from 1 in the
// order the records arrived, for any number of readers (the event-stream
// clients). The publisher never waits for a reader: it appends to a ring of
// the latest kEventRingSize events and wakes the readers; each reader keeps
// its own position and takes what follows it. A reader that falls so far
// behind that the events after its position have left the ring is told so
// (it cannot be brought up to date and is cut off; a client that connects
// again starts afresh).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace qim::cli {

constexpr std::size_t kEventRingSize = 4096;

struct HubEvent {
  uint64_t id = 0;
  std::string data;  // one line of JSON
};

class EventHub {
 public:
  // Appends the events (numbered on from the last) and wakes the readers.
  void publish(std::vector<std::string> data);
  // Wakes every reader for good: the server is stopping.
  void close();

  enum class Wait { Events, Timeout, Closed, TooFarBehind };
  // The events after `after` (at most `max`), waiting until there is one,
  // the hub closes or `timeout` passes.
  Wait next(uint64_t after, std::size_t max, std::chrono::milliseconds timeout, std::vector<HubEvent>& out);

  // The number of the latest event (0: none yet).
  [[nodiscard]] uint64_t lastId();

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<HubEvent> ring_;
  uint64_t lastId_ = 0;
  bool closed_ = false;
};

}  // namespace qim::cli
