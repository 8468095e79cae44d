// SPDX-License-Identifier: Apache-2.0
// The one thread that gives every virtual programmer of the process its
// time. A programmer asks to be called at a time (the moment its next answer
// is due); the thread sleeps until the earliest such time and calls that
// programmer then. One thread for all programmers keeps a gang of 64 from
// costing 64 threads that each wake twice per frame.
//
// Threads: wakeAt and forget from any thread; Client::onDue runs on the
// timer thread, never with the timer's lock held, so a client may call
// wakeAt from inside onDue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace qim::sim {

class AnswerTimer {
 public:
  using Clock = std::chrono::steady_clock;

  class Client {
   public:
    virtual ~Client() = default;
    // Called on the timer thread once now >= the time asked for.
    virtual void onDue(Clock::time_point now) = 0;
  };

  // The process's timer: made on first use, its thread ends with the last
  // shared_ptr to it.
  static std::shared_ptr<AnswerTimer> shared();

  AnswerTimer();
  ~AnswerTimer();
  AnswerTimer(const AnswerTimer&) = delete;
  AnswerTimer& operator=(const AnswerTimer&) = delete;

  // Calls client->onDue no sooner than due. A client has at most one call
  // waiting: of an earlier wish and this one, the earlier time is kept (an
  // early call is harmless, the client asks again for what is left).
  void wakeAt(Client* client, Clock::time_point due);
  // No further calls for client; returns once a call in progress has ended.
  // Must not be called from the client's own onDue.
  void forget(Client* client);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;      // the thread's sleep
  std::condition_variable finished_;  // a call has ended (for forget)
  std::set<std::pair<Clock::time_point, Client*>> due_;  // earliest first
  std::map<Client*, Clock::time_point> wishes_;          // each client's entry in due_
  // When the thread wakes by itself; max while it waits without a deadline.
  Clock::time_point sleepsUntil_ = Clock::time_point::max();
  Client* running_ = nullptr;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace qim::sim
