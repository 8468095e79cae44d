// SPDX-License-Identifier: Apache-2.0
// The tool's main-thread loop and the tasks that wait on it: several tasks
// make progress together, what a task throws reaches whoever runs it, and
// work posted from other threads always wakes a loop that waits (a lost
// wake-up would leave a programmer's answer unhandled until its timeout).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "cli/EventLoop.h"
#include "cli/Task.h"

using qim::cli::EventLoop;
using qim::cli::Task;

namespace {

constexpr auto kFar = std::chrono::seconds(30);

// Waits round by round until `counter` reaches `target`; returns the rounds taken.
Task<int> waitForCount(EventLoop& loop, const int& counter, int target) {
  int rounds = 0;
  while (counter < target) {
    ++rounds;
    co_await loop.nextRound(EventLoop::Clock::now() + kFar);
  }
  co_return rounds;
}

Task<void> failAfterOneRound(EventLoop& loop) {
  co_await loop.nextRound(EventLoop::Clock::now());
  throw std::runtime_error("programmer gone");
}

// Waits, round by round, for news to reach `until`; counts its resumptions.
Task<void> waitForNews(EventLoop& loop, const uint64_t& news, uint64_t until, int& resumed) {
  while (news < until) {
    co_await loop.nextRound(EventLoop::Clock::now() + kFar, news);
    ++resumed;
  }
}

// Runs `rounds` rounds of its own, telling news at the given ones.
Task<void> tellNews(EventLoop& loop, uint64_t& news, int rounds, std::vector<int> tellAt) {
  for (int round = 1; round <= rounds; ++round) {
    loop.post([] {});
    co_await loop.nextRound(EventLoop::Clock::now() + kFar);
    if (std::find(tellAt.begin(), tellAt.end(), round) != tellAt.end()) ++news;
  }
}

Task<void> waitForNewsOnce(EventLoop& loop, const uint64_t& news, int& resumed) {
  co_await loop.nextRound(EventLoop::Clock::now() + kFar, news);
  ++resumed;
}

TEST(CliEventLoop, TasksWaitTogetherAndEachSeesItsOwnWork) {
  EventLoop loop;
  int a = 0, b = 0;
  Task<int> first = waitForCount(loop, a, 3);
  Task<int> second = waitForCount(loop, b, 2);
  // Work for both arrives from another thread, interleaved.
  std::thread feeder([&] {
    for (int i = 0; i < 3; ++i) {
      loop.post([&] { ++a; });
      if (i < 2) loop.post([&] { ++b; });
    }
  });
  Task<void> both = [](Task<int>& x, Task<int>& y) -> Task<void> {
    co_await x;
    co_await y;
  }(first, second);
  const auto start = EventLoop::Clock::now();
  loop.runTasks({&both});
  feeder.join();
  both.result();
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 2);
  EXPECT_LT(EventLoop::Clock::now() - start, kFar) << "a wake-up was lost";
}

TEST(CliEventLoop, WhatATaskThrowsReachesTheRunnerAndTheOthersFinish) {
  EventLoop loop;
  int done = 0;
  Task<void> failing = failAfterOneRound(loop);
  Task<int> waiting = waitForCount(loop, done, 1);
  Task<void> waitingRoot = [](Task<int>& t) -> Task<void> { co_await t; }(waiting);
  loop.post([&] { ++done; });
  loop.runTasks({&failing, &waitingRoot});
  EXPECT_THROW(failing.result(), std::runtime_error);
  EXPECT_NO_THROW(waitingRoot.result());
  EXPECT_EQ(done, 1);
  EXPECT_THROW(loop.run(failAfterOneRound(loop)), std::runtime_error);
}

TEST(CliEventLoop, RunningTasksFromInsideATaskIsRefused) {
  EventLoop loop;
  Task<void> nested = [](EventLoop& l) -> Task<void> { l.run(failAfterOneRound(l)); co_return; }(loop);
  loop.runTasks({&nested});
  EXPECT_THROW(nested.result(), std::logic_error);
}

// Posts from several threads, each made by post(loop, thread, i), with the
// loop asleep now and then in between (and once, with pauseOnce, long enough
// for it to stop ticking for work that may wait): every one is run, and the
// waiting task ends long before its far deadline.
template <class Post>
void postFromManyThreads(Post post, int postsPerThread, bool pauseOnce) {
  EventLoop loop;
  constexpr int kThreads = 4;
  int handled = 0;
  std::atomic<bool> go{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < postsPerThread; ++i) {
        post(loop, t, i, [&] { ++handled; });
        if ((i + t) % 97 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (pauseOnce && i == postsPerThread / 2 && t == 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(EventLoop::kSoonTickMs + 20));
      }
    });
  go = true;
  const auto start = EventLoop::Clock::now();
  loop.run(waitForCount(loop, handled, kThreads * postsPerThread));
  for (std::thread& p : posters) p.join();
  EXPECT_EQ(handled, kThreads * postsPerThread);
  EXPECT_LT(EventLoop::Clock::now() - start, kFar) << "a wake-up was lost";
}

TEST(CliEventLoop, PostsFromManyThreadsAlwaysWakeTheLoop) {
  postFromManyThreads([](EventLoop& loop, int, int, std::function<void()> fn) { loop.post(std::move(fn)); }, 5000,
                      false);
}

// Progress posted to wait a little (postSoon), mixed with posts that wake the
// loop at once: the loop either is woken or wakes by itself in time.
TEST(CliEventLoop, SoonPostsAreNeverLeftBehind) {
  postFromManyThreads(
      [](EventLoop& loop, int t, int i, std::function<void()> fn) {
        if ((i + t) % 11 == 0)
          loop.post(std::move(fn));
        else
          loop.postSoon(std::move(fn));
      },
      3000, true);
}

// A timed function runs once its delay has passed and not before, after what
// was posted meanwhile, timers in the order they fall due; a loop that waits
// for a task wakes for a timer by itself.
TEST(CliEventLoop, TimersRunWhenDueInTheirOrder) {
  using std::chrono::milliseconds;
  EventLoop loop;
  std::vector<char> order;
  std::vector<EventLoop::Clock::duration> ranAfter;
  const auto start = EventLoop::Clock::now();
  auto note = [&](char name) {
    order.push_back(name);
    ranAfter.push_back(EventLoop::Clock::now() - start);
  };
  loop.postAfter(milliseconds(6), [&] { note('a'); });
  loop.postAfter(milliseconds(2), [&] { note('b'); });
  loop.post([&] { note('c'); });
  int done = 0;
  loop.postAfter(milliseconds(8), [&] { ++done; });
  loop.run(waitForCount(loop, done, 1));
  EXPECT_EQ(order, (std::vector<char>{'c', 'b', 'a'}));
  ASSERT_EQ(ranAfter.size(), 3u);
  EXPECT_GE(ranAfter[1], milliseconds(2));
  EXPECT_GE(ranAfter[2], milliseconds(6));
  EXPECT_LT(EventLoop::Clock::now() - start, kFar / 2) << "the loop slept through its timers";
}

}  // namespace

// Work posted while a batch runs waits for the next batch, in order; a batch
// run from inside a posted function (a nested loop) takes what was posted
// meanwhile. Nothing is lost or run twice, however the batches' storage is
// passed on.
TEST(CliEventLoop, WorkPostedWhileABatchRunsRunsOnceInTheNextBatch) {
  EventLoop loop;
  std::vector<int> ran;
  loop.post([&] {
    ran.push_back(1);
    loop.post([&] { ran.push_back(3); });
  });
  loop.post([&] {
    ran.push_back(2);
    loop.post([&] {
      ran.push_back(4);
      loop.post([&] { ran.push_back(6); });
      EXPECT_EQ(loop.runPending(), 1u);  // nested: the 6 posted just now
      loop.post([&] { ran.push_back(7); });
    });
    loop.post([&] { ran.push_back(5); });
  });
  EXPECT_EQ(loop.runPending(), 2u);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(loop.runPending(), 3u);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4, 6, 5}));
  EXPECT_EQ(loop.runPending(), 1u);
  EXPECT_EQ(loop.runPending(), 0u);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4, 6, 5, 7}));
}

// A task that waits for news is passed over by the rounds that bring it
// none, resumed by the one that does, and, with no news at all, still
// resumed within the recheck time rather than at its far deadline.
TEST(CliEventLoop, ATaskWaitingForNewsIsResumedByItsNewsNotByEveryRound) {
  EventLoop loop;
  uint64_t news = 0;
  int resumed = 0;
  Task<void> waiter = waitForNews(loop, news, 2, resumed);
  Task<void> teller = tellNews(loop, news, 40, {10, 30});
  loop.runTasks({&waiter, &teller});
  waiter.result();
  teller.result();
  EXPECT_GE(resumed, 2);
  // Every round would be about 30 resumptions; news twice (and a recheck
  // on a slow machine) are far fewer.
  EXPECT_LT(resumed, 10) << "resumed after rounds without news";

  const uint64_t silent = 0;
  int rechecks = 0;
  Task<void> forgotten = waitForNewsOnce(loop, silent, rechecks);
  const auto start = EventLoop::Clock::now();
  loop.runTasks({&forgotten});
  forgotten.result();
  EXPECT_EQ(rechecks, 1);
  EXPECT_LT(EventLoop::Clock::now() - start, kFar) << "a task without news waited for its deadline";
}
