// SPDX-License-Identifier: Apache-2.0
#include "sim/AnswerTimer.h"

#include <algorithm>
#include <utility>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "files/PromptWakeUps.h"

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
    // Named, so that a measurement can tell the devices' time from the host's.
    prctl(PR_SET_NAME, "qim-sim", 0, 0, 0);
#endif
    // Answers are due on time, as a programmer with its own processor gives
    // them: without a timer's slack, and without waiting for the host's busy
    // jobs to end their slices.
    askForPromptWakeUps();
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

void AnswerTimer::place(std::size_t slot, Client* client) {
  queue_[slot] = client;
  client->slot_ = slot;
}

void AnswerTimer::siftUp(std::size_t slot) {
  Client* const client = queue_[slot];
  while (slot > 0) {
    const std::size_t parent = (slot - 1) / 2;
    if (!(client->wish_ < queue_[parent]->wish_)) break;
    place(slot, queue_[parent]);
    slot = parent;
  }
  place(slot, client);
}

void AnswerTimer::siftDown(std::size_t slot) {
  Client* const client = queue_[slot];
  const std::size_t size = queue_.size();
  for (;;) {
    std::size_t child = 2 * slot + 1;
    if (child >= size) break;
    if (child + 1 < size && queue_[child + 1]->wish_ < queue_[child]->wish_) ++child;
    if (!(queue_[child]->wish_ < client->wish_)) break;
    place(slot, queue_[child]);
    slot = child;
  }
  place(slot, client);
}

void AnswerTimer::remove(Client* client) {
  const std::size_t slot = client->slot_;
  client->slot_ = kNotQueued;
  Client* const last = queue_.back();
  queue_.pop_back();
  if (last == client) return;
  place(slot, last);
  siftDown(slot);
  siftUp(last->slot_);
}

void AnswerTimer::wakeAt(Client* client, Clock::time_point due) {
  bool notify = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (client->slot_ != kNotQueued) {
      if (client->wish_ <= due) return;
      client->wish_ = due;
      siftUp(client->slot_);
    } else {
      client->wish_ = due;
      queue_.push_back(client);
      client->slot_ = queue_.size() - 1;
      siftUp(client->slot_);
    }
    // Only a time before the one the thread sleeps until needs it woken:
    // with many programmers, or one that asked for a look, that is rarely
    // the case.
    notify = due < sleepsUntil_;
    if (notify) sleepsUntil_ = due;
  }
  if (notify) wake_.notify_one();
}

void AnswerTimer::setLead(Client* client, Clock::duration lead) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (client->lead_ > Clock::duration::zero()) leads_.erase(leads_.find(client->lead_));
  client->lead_ = std::max(lead, Clock::duration::zero());
  if (client->lead_ > Clock::duration::zero()) leads_.insert(client->lead_);
}

void AnswerTimer::forget(Client* client) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (client->slot_ != kNotQueued) remove(client);
  if (client->lead_ > Clock::duration::zero()) leads_.erase(leads_.find(client->lead_));
  client->lead_ = Clock::duration::zero();
  finished_.wait(lock, [&] { return running_ != client; });
}

void AnswerTimer::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Set after a call: the next sleep with nothing queued looks ahead first.
  bool called = false;
  while (!stop_) {
    if (queue_.empty()) {
      if (std::exchange(called, false) && !leads_.empty()) {
        sleepsUntil_ = Clock::now() + *leads_.begin();
        wake_.wait_until(lock, sleepsUntil_);
        continue;
      }
      sleepsUntil_ = Clock::time_point::max();
      wake_.wait(lock);
      continue;
    }
    Client* const client = queue_.front();
    const Clock::time_point due = client->wish_;
    const Clock::time_point now = Clock::now();
    if (now < due) {
      sleepsUntil_ = due;
      wake_.wait_until(lock, due);
      continue;
    }
    remove(client);
    running_ = client;
    lock.unlock();
    client->onDue(now);
    lock.lock();
    running_ = nullptr;
    called = true;
    finished_.notify_all();
  }
}

}  // namespace qim::sim
