// SPDX-License-Identifier: Apache-2.0
#include "link/Clock.h"

namespace qim {

namespace {
class SteadyClock : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
};
}  // namespace

Clock& steadyClock() {
  // Built on the first call, even when threads race to it, and shared by all callers.
  static SteadyClock clock;
  return clock;
}

}  // namespace qim
