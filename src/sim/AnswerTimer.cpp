// SPDX-License-Identifier: Apache-2.0
#include "sim/AnswerTimer.h"

#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>

namespace qim::sim {

std::shared_ptr<AnswerTimer> AnswerTimer::shared() {
  static std::mutex mutex;
  static std::weak_ptr<AnswerTimer> current;
  std::lock_guard<std::mutex> lock(mutex);
  std::shared_ptr<AnswerTimer> timer = current.lock();
  if (!timer) {
    timer = std::make_shared<AnswerTimer>();
    current = timer;
  }
  return timer;
}

AnswerTimer::AnswerTimer() {
  // steady_clock is CLOCK_MONOTONIC on Linux: the timer's times and the
  // programmers' are on one clock.
  static_assert(Clock::is_steady);
  timerFd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  if (timerFd_ < 0) throw std::runtime_error(std::string("timerfd_create: ") + std::strerror(errno));
  thread_ = std::thread([this] {
    // Wake up on time: the default timer slack would add tens of
    // microseconds to every simulated answer.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    // Named, so that a measurement can tell the devices' time from the host's.
    prctl(PR_SET_NAME, "qim-sim", 0, 0, 0);
    run();
  });
}

AnswerTimer::~AnswerTimer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    arm(Clock::time_point::min());  // wakes the thread (asleep or about to be) to see stop_
  }
  thread_.join();
  ::close(timerFd_);
}

void AnswerTimer::arm(Clock::time_point t) {
  armedFor_ = t;
  itimerspec spec{};
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // An absolute time of 0 would disarm the timer; 1 ns has long passed.
  const int64_t at = std::max<int64_t>(ns, 1);
  spec.it_value.tv_sec = time_t(at / 1000000000);
  spec.it_value.tv_nsec = long(at % 1000000000);
  // Cannot fail for a valid descriptor and a normalised time.
  (void)::timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

void AnswerTimer::wakeAt(Client* client, Clock::time_point due) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto wish = wishes_.find(client);
  if (wish != wishes_.end()) {
    if (wish->second <= due) return;
    due_.erase({wish->second, client});
    wish->second = due;
  } else {
    wishes_.emplace(client, due);
  }
  due_.insert({due, client});
  // Only a time before the one the timer is set for needs it set again, and
  // only while the thread sleeps: awake, it sets the timer from due_ itself
  // before it sleeps again. With many programmers that is rarely the case.
  if (sleeping_ && due < armedFor_) arm(due);
}

void AnswerTimer::forget(Client* client) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto wish = wishes_.find(client);
  if (wish != wishes_.end()) {
    due_.erase({wish->second, client});
    wishes_.erase(wish);
  }
  finished_.wait(lock, [&] { return running_ != client; });
}

void AnswerTimer::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    const Clock::time_point now = Clock::now();
    if (due_.empty() || now < due_.begin()->first) {
      // Asleep until the earliest time asked for, or until someone asks for
      // an earlier one (and sets the timer for it).
      if (!due_.empty() && due_.begin()->first != armedFor_) arm(due_.begin()->first);
      sleeping_ = true;
      lock.unlock();
      uint64_t expirations = 0;
      // EINTR or a time set again meanwhile: the loop looks again.
      if (::read(timerFd_, &expirations, sizeof expirations) < 0) expirations = 0;
      lock.lock();
      sleeping_ = false;
      // The timer expired (one-shot): unset until the loop sets it again. A
      // time set after it expired is set again from due_ before the next sleep.
      if (Clock::now() >= armedFor_) armedFor_ = Clock::time_point::max();
      continue;
    }
    const auto [due, client] = *due_.begin();
    due_.erase(due_.begin());
    wishes_.erase(client);
    running_ = client;
    lock.unlock();
    client->onDue(now);
    lock.lock();
    running_ = nullptr;
    finished_.notify_all();
  }
}

}  // namespace qim::sim
