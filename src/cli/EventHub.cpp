// SPDX-License-Identifier: Apache-2.0
#include "cli/EventHub.h"

namespace qim::cli {

// One mutex guards the ring, the id counter and the closed flag. publish and close change them
// under it and notify after releasing it, so a woken reader in next need not wait for its waker's
// lock.
void EventHub::publish(std::vector<std::string> data) {
  if (data.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::string& text : data) {
      ring_.push_back({++lastId_, std::move(text)});
      if (ring_.size() > kEventRingSize) ring_.pop_front();
    }
  }
  arrived_.notify_all();
}

void EventHub::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  arrived_.notify_all();
}

uint64_t EventHub::lastId() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastId_;
}

EventHub::Wait EventHub::next(uint64_t after, std::size_t max, std::chrono::milliseconds timeout,
                              std::vector<HubEvent>& out) {
  out.clear();
  std::unique_lock<std::mutex> lock(mutex_);
  if (!arrived_.wait_for(lock, timeout, [&] { return closed_ || lastId_ > after; })) return Wait::Timeout;
  if (closed_) return Wait::Closed;
  // The ring holds the ids ring_.front().id .. lastId_, one after the other.
  if (ring_.empty() || ring_.front().id > after + 1) return Wait::TooFarBehind;
  // Ids run on without gaps, so a subtraction finds the start: with after 10 and a front id of 8
  // the index is 3, the event numbered 11.
  for (std::size_t i = static_cast<std::size_t>(after + 1 - ring_.front().id); i < ring_.size() && out.size() < max;
       ++i)
    out.push_back(ring_[i]);
  return Wait::Events;
}

}  // namespace qim::cli
