// SPDX-License-Identifier: Apache-2.0
// A programmer that can no longer be read or written is a lost link, told
// once as a typed event; the reader does not retry in silence.
#include <gtest/gtest.h>

#include <stdexcept>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "link/ProgrammerSession.h"
#include "session_doubles.h"

using namespace qim;
using qim::testing::RecordingView;
using qim::testing::ScriptedTransport;

namespace {

// The main thread's queue, run by the test.
class QueuePoster : public MainThreadPoster {
 public:
  // Nothing here starts an operator command, the only user of timers.
  void postAfter(std::chrono::milliseconds, std::function<void()>) override {
    throw std::logic_error("QueuePoster has no timers");
  }
  void post(std::function<void()> fn) override {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(fn));
    cv_.notify_all();
  }
  // Runs what was posted until done() holds; false after the deadline.
  bool runUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      std::function<void()> fn;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cv_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return done();
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace

TEST(LinkFailure, AFailedReadOrWriteIsALostProgrammer) {
  for (const bool reading : {true, false}) {
    SCOPED_TRACE(reading ? "read" : "write");
    ScriptedTransport transport;
    QueuePoster poster;
    RecordingView view;
    ProgrammerSession session(transport, poster, view);
    session.reconnect();
    ASSERT_TRUE(session.connected());
    if (reading) {
      transport.wire->readFails = true;
      ASSERT_TRUE(poster.runUntil([&] { return !view.links.empty() && view.links.back() != LinkEvent::Connected; }));
    } else {
      transport.wire->writeFails = true;
      session.setStepBox(RowProgram, true);
      session.startAutoProgram();
    }
    EXPECT_FALSE(session.connected());
    EXPECT_EQ(view.links, (std::vector<LinkEvent>{LinkEvent::Connected, LinkEvent::ProgrammerLost}));
    EXPECT_EQ(LinkReader::liveCount(), 0) << "the reader ended";
  }
}
