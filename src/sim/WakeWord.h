// SPDX-License-Identifier: Apache-2.0
// A word that waiting threads watch and others ring: a wait returns once the
// word differs from the value the waiter last saw, at its deadline, or
// spuriously. Built on the kernel's futex directly rather than on a
// condition variable: a thread woken from pthread_cond_wait takes its mutex
// back marked as contended, so each wake-up costs one more system call, to
// unlock it, though nobody waits for it. A link's reader is woken once per
// answer, so that call would be paid on every frame.
//
// Use: read value() while holding the lock that guards the watched state,
// release it, waitChange(value, deadline), take the lock and look again. A
// change made under that lock and rung after it is never missed: either the
// waiter saw the change under the lock, or the ring came after its value().
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace qim::sim {

class WakeWord {
 public:
  using Clock = std::chrono::steady_clock;

  uint32_t value() const { return word_.load(); }
  // Changes the word and wakes every thread waiting on it (a system call
  // only when one waits).
  void ring();
  // Waits while the word still holds seen, until deadline (max: no
  // deadline). Returns false at the deadline, true otherwise (changed, or
  // woken spuriously: the caller looks again either way).
  bool waitChange(uint32_t seen, Clock::time_point deadline);

 private:
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
  std::atomic<uint32_t> word_{0};
  std::atomic<uint32_t> waiters_{0};
};

}  // namespace qim::sim
