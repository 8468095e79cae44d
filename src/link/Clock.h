// SPDX-License-Identifier: Apache-2.0
// The time the session and the link's reader go by. The program runs on the
// process's monotonic clock; a test hands in a clock it moves itself, so
// time-outs and pacing are tested without waiting for real time to pass.
#pragma once

#include <chrono>

namespace qim {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  // Monotonic: never goes back. Safe to call from any thread.
  virtual time_point now() const = 0;
};

// The process's monotonic clock (std::chrono::steady_clock).
Clock& steadyClock();

}  // namespace qim
