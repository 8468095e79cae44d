// SPDX-License-Identifier: Apache-2.0
#include "sim/AnswerTimer.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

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
  thread_ = std::thread([this] {
#ifdef __linux__
    // Wake up on time: the default timer slack would add tens of
    // microseconds to every simulated answer.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    // Named, so that a measurement can tell the devices' time from the host's.
    prctl(PR_SET_NAME, "qim-sim", 0, 0, 0);
#endif
    run();
  });
}

AnswerTimer::~AnswerTimer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void AnswerTimer::wakeAt(Client* client, Clock::time_point due) {
  bool notify = false;
  {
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
    // Only a time before the one the thread sleeps until needs it woken:
    // with many programmers that is rarely the case.
    notify = due < sleepsUntil_;
    if (notify) sleepsUntil_ = due;
  }
  if (notify) wake_.notify_one();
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
    if (due_.empty()) {
      sleepsUntil_ = Clock::time_point::max();
      wake_.wait(lock);
      continue;
    }
    const auto [due, client] = *due_.begin();
    const Clock::time_point now = Clock::now();
    if (now < due) {
      sleepsUntil_ = due;
      wake_.wait_until(lock, due);
      continue;
    }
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
