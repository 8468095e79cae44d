// SPDX-License-Identifier: Apache-2.0
// The virtual programmers' one timer thread: every client is called once per
// wish, no sooner than its time, earliest first; a later wish never delays an
// earlier one, a forgotten client is never called, and a wish made while the
// thread looks ahead after a call (a client's next frame) is kept in time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "sim/AnswerTimer.h"

using qim::sim::AnswerTimer;
using namespace std::chrono_literals;

namespace {

using Clock = AnswerTimer::Clock;

// Every call any client got, in the order they came.
struct CallLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<int, Clock::time_point>> calls;  // client id, when

  bool waitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return calls.size() >= count; });
  }
};

class LoggedClient : public AnswerTimer::Client {
 public:
  LoggedClient(int id, CallLog& log) : id_(id), log_(log) {}
  void onDue(Clock::time_point now) override {
    std::lock_guard<std::mutex> lock(log_.mutex);
    log_.calls.push_back({id_, now});
    log_.changed.notify_all();
  }

 private:
  int id_;
  CallLog& log_;
};

struct Wish {
  int client;
  int atMs;  // from the start of the case
};

struct TimerCase {
  const char* name;
  int clients;
  std::vector<Wish> wishes;    // made in this order, all at the start
  std::vector<int> forgotten;  // clients forgotten after the wishes
  std::vector<int> called;     // clients in the order they must be called
  std::vector<int> calledAtMs; // the time each of those asked for
};

class AnswerTimerOrder : public ::testing::TestWithParam<TimerCase> {};

TEST_P(AnswerTimerOrder, EachClientIsCalledOnceNoSoonerThanItsTimeEarliestFirst) {
  const TimerCase& c = GetParam();
  AnswerTimer timer;
  CallLog log;
  std::vector<std::unique_ptr<LoggedClient>> clients;
  for (int i = 0; i < c.clients; ++i) clients.push_back(std::make_unique<LoggedClient>(i, log));
  const Clock::time_point start = Clock::now();
  for (const Wish& w : c.wishes) timer.wakeAt(clients[w.client].get(), start + std::chrono::milliseconds(w.atMs));
  for (int f : c.forgotten) timer.forget(clients[f].get());
  ASSERT_TRUE(log.waitFor(c.called.size()));
  // One more wish, made last and due first of all what is left: it comes
  // after everything before it, so nothing else is still to come once it has.
  LoggedClient marker(-1, log);
  timer.wakeAt(&marker, Clock::now());
  ASSERT_TRUE(log.waitFor(c.called.size() + 1));
  std::lock_guard<std::mutex> lock(log.mutex);
  ASSERT_EQ(log.calls.size(), c.called.size() + 1);
  for (std::size_t i = 0; i < c.called.size(); ++i) {
    EXPECT_EQ(log.calls[i].first, c.called[i]) << "call " << i;
    EXPECT_GE(log.calls[i].second, start + std::chrono::milliseconds(c.calledAtMs[i])) << "call " << i;
  }
  for (int f : c.forgotten)
    EXPECT_EQ(std::count_if(log.calls.begin(), log.calls.end(), [&](const auto& call) { return call.first == f; }),
              0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerTimerOrder,
    ::testing::Values(
        TimerCase{"inReverse", 5, {{0, 25}, {1, 20}, {2, 15}, {3, 10}, {4, 5}}, {}, {4, 3, 2, 1, 0},
                  {5, 10, 15, 20, 25}},
        TimerCase{"earlierWishWins", 3, {{0, 20}, {1, 10}, {0, 5}, {2, 15}, {0, 30}}, {}, {0, 1, 2}, {5, 10, 15}},
        TimerCase{"forgottenNeverCalled", 4, {{0, 5}, {1, 10}, {2, 15}, {3, 20}}, {1, 2}, {0, 3}, {5, 20}},
        TimerCase{"manyInterleaved",
                  9,
                  {{8, 9}, {0, 1}, {4, 5}, {6, 7}, {2, 3}, {7, 8}, {1, 2}, {5, 6}, {3, 4}},
                  {},
                  {0, 1, 2, 3, 4, 5, 6, 7, 8},
                  {1, 2, 3, 4, 5, 6, 7, 8, 9}}),
    [](const ::testing::TestParamInfo<TimerCase>& info) { return std::string(info.param.name); });

// A client that promises a lead asks again from another thread right after
// each call, as a programmer's host writes the next frame after an answer.
// The timer sleeps for that lead after the call, so the new wish wakes
// nobody; it must still be called, and no sooner than its time.
TEST(AnswerTimer, AWishMadeWhileTheThreadLooksAheadIsCalledInTime) {
  AnswerTimer timer;
  CallLog log;
  LoggedClient client(0, log);
  timer.setLead(&client, 2ms);
  constexpr int kRounds = 20;
  std::vector<Clock::time_point> asked;
  for (int round = 0; round < kRounds; ++round) {
    asked.push_back(Clock::now() + 2ms);
    timer.wakeAt(&client, asked.back());
    ASSERT_TRUE(log.waitFor(std::size_t(round) + 1)) << "round " << round;
  }
  std::lock_guard<std::mutex> lock(log.mutex);
  for (int round = 0; round < kRounds; ++round) EXPECT_GE(log.calls[round].second, asked[round]) << round;
  timer.forget(&client);
}

}  // namespace
