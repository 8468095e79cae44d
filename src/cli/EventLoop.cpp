// SPDX-License-Identifier: Apache-2.0
#include "cli/EventLoop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace qim::cli {

EventLoop::EventLoop() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot create the event loop's wake pipe");
  wakeRead_ = fds[0];
  wakeWrite_ = fds[1];
}

EventLoop::~EventLoop() {
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

void EventLoop::post(std::function<void()> fn) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(fn));
    wake = !wakeWritten_;
    wakeWritten_ = true;
  }
  if (wake) writeWakeByte();
}

void EventLoop::postSoon(std::function<void()> fn) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(fn));
    const Clock::time_point now = Clock::now();
    lastSoonPost_ = now;
    // A loop that is awake, or wakes by itself in time, finds the work when
    // it looks. One that sleeps while much is queued (a gang's readers all
    // handing over) is woken, so that it takes the work in small batches
    // instead of one long burst that would keep the readers from a CPU.
    const bool sleeping = sleepsUntil_ != Clock::time_point::min();
    wake = !wakeWritten_ && sleeping &&
           (sleepsUntil_ > now + std::chrono::milliseconds(kPostSoonMs) || queue_.size() >= kSoonWakeCount);
    if (wake) wakeWritten_ = true;
  }
  if (wake) writeWakeByte();
}

void EventLoop::writeWakeByte() {
  // One byte wakes a waiting poll(). wakeWritten_ says one is in the pipe
  // (until the loop drains it), so there is never more than one; when the
  // pipe is full a wake-up is pending anyway.
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &byte, 1);
}

void EventLoop::postAfter(std::chrono::milliseconds delay, std::function<void()> fn) {
  timers_.push_back({Clock::now() + delay, std::move(fn)});
}

std::optional<EventLoop::Clock::time_point> EventLoop::takeDueTimers() {
  std::optional<Clock::time_point> earliest;
  if (timers_.empty()) return earliest;
  const auto now = Clock::now();
  std::vector<Timer> due;
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->due <= now) {
      due.push_back(std::move(*it));
      it = timers_.erase(it);
    } else {
      if (!earliest || it->due < *earliest) earliest = it->due;
      ++it;
    }
  }
  // Due timers run in the order they are due, after what was posted before.
  std::stable_sort(due.begin(), due.end(), [](const Timer& a, const Timer& b) { return a.due < b.due; });
  if (!due.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Timer& t : due) queue_.push_back(std::move(t.fn));
  }
  return earliest;
}

void EventLoop::watchFd(int fd, std::function<void()> onReadable) {
  if (fd < 0) return;
  watches_.push_back({fd, std::move(onReadable)});
}

std::size_t EventLoop::runPending() {
  // Costs no system call when nothing is queued: every task checks for work
  // this way after each round.
  takeDueTimers();
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) return 0;
    // Posts made while the batch runs go to the spare storage. (A batch run
    // from inside another finds no spare and starts an empty one.)
    batch.swap(queue_);
    queue_.swap(spare_);
  }
  for (auto& fn : batch) fn();
  const std::size_t ran = batch.size();
  batch.clear();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.capacity() < batch.capacity()) spare_.swap(batch);
  }
  return ran;
}

void EventLoop::runOnce(Clock::time_point deadline) {
  // A timer ends the wait no later than its time.
  if (const auto timer = takeDueTimers(); timer && *timer < deadline) deadline = *timer;
  std::vector<pollfd> fds;
  fds.push_back({wakeRead_, POLLIN, 0});
  for (const Watch& w : watches_) fds.push_back({w.fd, POLLIN, 0});

  const auto now = Clock::now();
  int timeoutMs = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!queue_.empty()) {
      // Work is waiting: do it without sleeping.
      deadline = now;
    } else if (lastSoonPost_ && now - *lastSoonPost_ < std::chrono::milliseconds(kSoonTickMs)) {
      // Work posted with postSoon keeps coming: look for it in time.
      deadline = std::min(deadline, now + std::chrono::milliseconds(kPostSoonMs));
    }
    if (deadline > now) {
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      timeoutMs = ms > 60000 ? 60000 : static_cast<int>(ms);
    }
    // Published under the lock that postSoon takes: work posted from here
    // on either wakes the poll below or can wait for its end.
    sleepsUntil_ = now + std::chrono::milliseconds(timeoutMs);
  }
  const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sleepsUntil_ = Clock::time_point::min();
  }
  if (ready < 0 && errno != EINTR) return;
  // Wake bytes are drained before the queue is taken, so a byte written for
  // work posted after this point stays in the pipe and wakes the next poll.
  if (ready > 0 && (fds[0].revents & POLLIN)) {
    char drain[64];
    while (::read(wakeRead_, drain, sizeof drain) > 0) {
    }
    // Cleared after the drain: a post made before this finds a byte on its
    // way and writes none, and its work is taken below; one made after it
    // writes a byte of its own.
    std::lock_guard<std::mutex> lock(mutex_);
    wakeWritten_ = false;
  }
  for (std::size_t i = 1; ready > 0 && i < fds.size(); ++i)
    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) watches_[i - 1].onReadable();
  runPending();
}

bool EventLoop::runUntil(const std::function<bool()>& done, Clock::time_point deadline) {
  runPending();
  while (!done()) {
    if (Clock::now() >= deadline) return done();
    runOnce(deadline);
  }
  return true;
}

void EventLoop::runTasks(const std::vector<Task<void>*>& tasks) {
  if (runningTasks_) throw std::logic_error("EventLoop::runTasks: already running tasks");
  runningTasks_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{runningTasks_};
  for (Task<void>* t : tasks) t->start();
  for (;;) {
    if (std::all_of(tasks.begin(), tasks.end(), [](Task<void>* t) { return t->done(); })) return;
    // A task that is not done waits for a round: tasks suspend nowhere else.
    if (waiting_.empty()) throw std::logic_error("EventLoop::runTasks: a task waits for something other than a round");
    Clock::time_point deadline = waiting_.front().deadline;
    for (const Waiting& w : waiting_) deadline = std::min(deadline, w.deadline);
    runOnce(deadline);
    // The tasks wait again into the storage of the round before (no
    // allocation per round).
    std::vector<Waiting> batch;
    batch.swap(waiting_);
    waiting_.swap(resumed_);
    const Clock::time_point now = Clock::now();
    for (const Waiting& w : batch) {
      // A task waiting for news that has none waits on, unresumed.
      if (w.news && *w.news == w.seen && now < w.deadline) {
        waiting_.push_back(w);
        continue;
      }
      w.handle.resume();
    }
    batch.clear();
    resumed_.swap(batch);
  }
}

}  // namespace qim::cli
