// SPDX-License-Identifier: Apache-2.0
#include "sim/WakeWord.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

namespace qim::sim {

namespace {

uint32_t* futexWord(std::atomic<uint32_t>& word) { return reinterpret_cast<uint32_t*>(&word); }

}  // namespace

void WakeWord::ring() {
  word_.fetch_add(1);
  // Sequentially consistent with the waiter's count-then-compare: either the
  // waiter sees the new word, or this sees the waiter and wakes it.
  if (waiters_.load() != 0) ::syscall(SYS_futex, futexWord(word_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

bool WakeWord::waitChange(uint32_t seen, Clock::time_point deadline) {
  waiters_.fetch_add(1);
  bool inTime = true;
  if (word_.load() == seen) {
    timespec at{};
    const timespec* timeout = nullptr;
    if (deadline != Clock::time_point::max()) {
      // steady_clock is CLOCK_MONOTONIC, the clock FUTEX_WAIT_BITSET counts by.
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
      at.tv_sec = time_t(ns / 1000000000);
      at.tv_nsec = long(ns % 1000000000);
      timeout = &at;
    }
    const long r = ::syscall(SYS_futex, futexWord(word_), FUTEX_WAIT_BITSET_PRIVATE, seen, timeout, nullptr,
                             FUTEX_BITSET_MATCH_ANY);
    inTime = !(r < 0 && errno == ETIMEDOUT);
  }
  waiters_.fetch_sub(1);
  return inTime;
}

}  // namespace qim::sim
