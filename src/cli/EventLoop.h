// The tool's main thread: a queue of functions posted from other threads (the
// link's reader hands every report over this way, the virtual programmer its
// plug notices), file descriptors watched for readability (the udev monitor),
// and waiting with a deadline. Everything the session does runs here.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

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
  bool runUntil(const std::function<bool()>& done, Clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  struct Watch {
    int fd;
    std::function<void()> onReadable;
  };
  std::vector<Watch> watches_;
};

}  // namespace qim::cli
