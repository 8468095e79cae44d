// SPDX-License-Identifier: Apache-2.0
// The one thread that gives every virtual programmer of the process its
// time. A programmer asks to be called at a time (the moment its next answer
// is due); the thread sleeps until the earliest such time and calls that
// programmer then. One thread for all programmers keeps a gang of 64 from
// costing 64 threads that each wake twice per frame.
//
// A wish costs no allocation: each client's time and place in the queue live
// in the client itself. A wish for a time no earlier than the one the thread
// already sleeps until wakes nobody. So when nothing is left to call, the
// thread does not sleep without end at once: it first sleeps for its
// clients' shortest lead (setLead), the least time between a wish made from
// another thread and its due time. Whatever is asked meanwhile is due after
// that sleep ends, so a programmer's next frame, written right after its
// answer, costs the writing thread no wake-up of this one.
//
// Threads: wakeAt and forget from any thread; Client::onDue runs on the
// timer thread, never with the timer's lock held, so a client may call
// wakeAt from inside onDue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace qim::sim {

class AnswerTimer {
 public:
  using Clock = std::chrono::steady_clock;

  class Client {
   public:
    virtual ~Client() = default;
    // Called on the timer thread once now >= the time asked for.
    virtual void onDue(Clock::time_point now) = 0;

   private:
    friend class AnswerTimer;
    // The timer's bookkeeping, guarded by its lock: the time asked for and
    // the client's place in the timer's queue (kNotQueued while none).
    Clock::time_point wish_{};
    std::size_t slot_ = kNotQueued;
    Clock::duration lead_{};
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
  // The client's wishes made outside its onDue ask for a time at least lead
  // after they are made (zero, the default: no such promise). Only how long
  // the thread looks ahead depends on it, never when a client is called.
  void setLead(Client* client, Clock::duration lead);
  // No further calls for client; returns once a call in progress has ended.
  // Must not be called from the client's own onDue.
  void forget(Client* client);

 private:
  static constexpr std::size_t kNotQueued = std::size_t(-1);

  void run();
  // The queue is a binary heap of clients, earliest wish first; each
  // client's slot_ is its index. All under mutex_.
  void place(std::size_t slot, Client* client);
  void siftUp(std::size_t slot);
  void siftDown(std::size_t slot);
  void remove(Client* client);

  std::mutex mutex_;
  std::condition_variable wake_;      // the thread's sleep
  std::condition_variable finished_;  // a call has ended (for forget)
  std::vector<Client*> queue_;
  std::multiset<Clock::duration> leads_;  // the clients' leads above zero
  // When the thread wakes by itself; max while it waits without a deadline.
  Clock::time_point sleepsUntil_ = Clock::time_point::max();
  Client* running_ = nullptr;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace qim::sim
