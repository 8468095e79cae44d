// SPDX-License-Identifier: Apache-2.0
// The tool's main thread: a queue of functions posted from other threads (the
// link's reader hands every report over this way, the virtual programmer its
// plug notices), file descriptors watched for readability (the udev monitor),
// waiting with a deadline, and the tasks (cli/Task.h) that wait on it: one
// per programmer when the tool drives several at once. Everything the
// sessions do runs here.
#pragma once

#include <algorithm>
#include <chrono>
#include <coroutine>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "cli/Task.h"
#include "link/Transport.h"

namespace qim::cli {

class EventLoop : public MainThreadPoster {
 public:
  using Clock = std::chrono::steady_clock;

  EventLoop();
  ~EventLoop() override;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Any thread: queues fn for the main thread and wakes the loop.
  void post(std::function<void()> fn) override;
  // Any thread: queues fn for the main thread, and wakes the loop only when
  // it sleeps until later than kPostSoonMs from now, or when kSoonWakeCount
  // functions wait. While such work keeps coming (within kSoonTickMs of the
  // last), the loop wakes by itself at least every kPostSoonMs: a gang's
  // readers then hand their progress over mostly without a system call, and
  // the main thread wakes four times a second with one programmer and a
  // few dozen to a few hundred with a gang, not once per reader per batch.
  void postSoon(std::function<void()> fn) override;
  static constexpr int kSoonTickMs = 2 * kPostSoonMs;
  static constexpr std::size_t kSoonWakeCount = 8;
  // Main thread: queues fn to run once delay has passed; until then the
  // loop's waits end no later than its time.
  void postAfter(std::chrono::milliseconds delay, std::function<void()> fn) override;

  // Calls onReadable on the main thread whenever fd can be read. A negative
  // fd is ignored.
  void watchFd(int fd, std::function<void()> onReadable);

  // Runs everything queued so far; returns the number of functions run.
  std::size_t runPending();

  // Waits at most until the deadline for something to do (a posted function
  // or a readable watched descriptor), then does it. Returns at once when
  // work is already queued.
  void runOnce(Clock::time_point deadline);

  // Runs until done() is true (checked after every round) or the deadline
  // passes; returns done().
  [[nodiscard]] bool runUntil(const std::function<bool()>& done, Clock::time_point deadline);

  // ---- Tasks ----
  // co_await loop.nextRound(deadline) in a task run by runTasks: suspends it
  // until the loop has waited for something to do (at most until the
  // deadline) and done it. Every waiting task is resumed after each round
  // and checks again what it waits for.
  //
  // co_await loop.nextRound(deadline, news): the same for a task that waits
  // for what one counter tells (the events of its programmer's session). It
  // is resumed after a round in which the counter changed, once its deadline
  // has passed, and in any case kNewsRecheckMs after it began to wait, so
  // that a change the counter does not tell is seen soon all the same. A gang
  // of 64 programmers thus resumes the one or two tasks that had news after
  // each round, not all 64. The recheck keeps the pace of the soon posts'
  // tick, so that it never wakes a loop between two ticks by itself.
  static constexpr int kNewsRecheckMs = kPostSoonMs;
  struct RoundAwaiter {
    EventLoop& loop;
    Clock::time_point deadline;
    const uint64_t* news = nullptr;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
      Clock::time_point wakeBy = deadline;
      if (news) wakeBy = std::min(deadline, Clock::now() + std::chrono::milliseconds(kNewsRecheckMs));
      loop.waiting_.push_back({h, wakeBy, news, news ? *news : 0});
    }
    void await_resume() const noexcept {}
  };
  RoundAwaiter nextRound(Clock::time_point deadline) { return {*this, deadline}; }
  RoundAwaiter nextRound(Clock::time_point deadline, const uint64_t& news) { return {*this, deadline, &news}; }

  // Runs the tasks together on this thread until each has ended; what a
  // task returned or threw stays in it (Task::result). Not re-entrant: a
  // task must not call runTasks or run (throws std::logic_error).
  void runTasks(const std::vector<Task<void>*>& tasks);
  // Runs one task to its end and gives its result (or throws what it threw).
  void run(Task<void> task) {
    runTasks({&task});
    task.result();
  }
  template <class T>
  T run(Task<T> task) {
    std::optional<T> value;
    run([](Task<T>& t, std::optional<T>& out) -> Task<void> { out.emplace(co_await t); }(task, value));
    return std::move(*value);
  }

 private:
  struct Waiting {
    std::coroutine_handle<> handle;
    Clock::time_point deadline;  // resumed by then at the latest
    const uint64_t* news;        // null: resumed after every round
    uint64_t seen;               // *news when it began to wait
  };
  std::vector<Waiting> waiting_;
  std::vector<Waiting> resumed_;  // the last round's resumed tasks' storage, empty
  bool runningTasks_ = false;

  // Moves the timers that are due to the queue; the earliest left, if any.
  std::optional<Clock::time_point> takeDueTimers();
  struct Timer {
    Clock::time_point due;
    std::function<void()> fn;
  };
  std::vector<Timer> timers_;  // main thread only

  std::mutex mutex_;
  std::vector<std::function<void()>> queue_;
  // Guarded by mutex_: until when the loop sleeps in poll (min while it is
  // awake: it looks at the queue before it sleeps again), and when work was
  // last posted with postSoon.
  Clock::time_point sleepsUntil_ = Clock::time_point::min();
  std::optional<Clock::time_point> lastSoonPost_;
  bool wakeWritten_ = false;  // a wake byte is in the pipe, not drained yet
  void writeWakeByte();
  // The last batch's storage, kept for the next one: the loop takes a batch
  // after every round of every task, and a fresh container each time would
  // cost an allocation even when nothing is queued.
  std::vector<std::function<void()>> spare_;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  struct Watch {
    int fd;
    std::function<void()> onReadable;
  };
  std::vector<Watch> watches_;
};

}  // namespace qim::cli
