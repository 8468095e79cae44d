// SPDX-License-Identifier: Apache-2.0
// The virtual programmer behind the Transport and DeviceWatcher interfaces.
#include <gtest/gtest.h>

#include <stdexcept>

#include <chrono>
#include <deque>
#include <future>
#include <mutex>

#include "sim/SimTransport.h"
#include "sim_harness.h"

namespace qim::simtest {
namespace {

// Collects posted functions; the test runs them as the main thread would.
class QueuePoster : public MainThreadPoster {
 public:
  // Nothing here starts an operator command, the only user of timers.
  void postAfter(std::chrono::milliseconds, std::function<void()>) override {
    // Throwing makes an unexpected timer fail the test loudly instead of being silently lost.
    throw std::logic_error("QueuePoster has no timers");
  }
  void post(std::function<void()> fn) override {
    // The lock lets any thread post while the test thread takes the queue.
    std::lock_guard<std::mutex> lock(m_);
    queue_.push_back(std::move(fn));
  }
  int runAll() {
    std::deque<std::function<void()>> q;
    {
      std::lock_guard<std::mutex> lock(m_);
      // The functions are swapped out and run without the lock, so one that posts again does not
      // deadlock. What it posts waits for the next runAll and is not in the returned count.
      q.swap(queue_);
    }
    for (auto& fn : q) fn();
    return int(q.size());
  }

 private:
  std::mutex m_;
  std::deque<std::function<void()>> queue_;
};

std::array<uint8_t, 65> statusQuery() {
  LinkBuffer lb;
  lb.buildGenericFrame(CmdQueryStatus, 0, 0);
  std::array<uint8_t, 65> f{};
  // The frame is copied out because lb ends with this function. All 65 bytes are taken, with the
  // report id at index 0.
  std::copy_n(lb.commandFrame(), 65, f.begin());
  return f;
}

// The member order matters: transport is built from vp and poster, so it must be declared after
// them, and it is destroyed before them.
struct SimTransportTest : ::testing::Test {
  std::shared_ptr<VirtualProgrammer> vp = std::make_shared<VirtualProgrammer>();
  QueuePoster poster;
  SimTransport transport{vp, poster};

  std::unique_ptr<HidEndpoint> open() {
    // Starting from Other makes the check for None prove that open really wrote the result.
    OpenError error = OpenError::Other;
    auto ep = transport.open(SimTransport::kPath, error);
    EXPECT_EQ(error, OpenError::None);
    return ep;
  }
};

TEST_F(SimTransportTest, EnumeratesOneProgrammerOnlyWhilePlugged) {
  auto list = transport.enumerate();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].path, "sim:0");
  EXPECT_EQ(list[0].description, "virtual programmer");
  EXPECT_EQ(transport.inputReportLength("sim:0"), 65);

  // The start value None is the opposite of what is expected, so a failing open that left error
  // untouched would be noticed.
  OpenError error = OpenError::None;
  EXPECT_EQ(transport.open("sim:1", error), nullptr);
  EXPECT_EQ(error, OpenError::NotFound);

  vp->unplug();
  EXPECT_TRUE(transport.enumerate().empty());
  EXPECT_EQ(transport.open("sim:0", error), nullptr);
  EXPECT_EQ(error, OpenError::NotFound);
}

TEST_F(SimTransportTest, PlugChangesReachTheCallbackOnlyThroughThePoster) {
  std::vector<DeviceWatcher::Change> seen;
  transport.setCallback([&](const DeviceWatcher::Notice& n) {
    seen.push_back(n.change);
    // Every notice concerns the virtual programmer at its own path.
    EXPECT_EQ(n.path, SimTransport::kPath);
    EXPECT_TRUE(n.isProgrammer());
  });
  vp->unplug();
  EXPECT_TRUE(seen.empty()) << "nothing runs before the main thread takes the posted work";
  poster.runAll();
  // One unplug posts two notices, the removal first and then the general tree change; plugging in
  // does the same with an arrival.
  EXPECT_EQ(seen, (std::vector<DeviceWatcher::Change>{DeviceWatcher::Change::Removal,
                                                       DeviceWatcher::Change::TreeChanged}));
  seen.clear();
  vp->plug();
  poster.runAll();
  EXPECT_EQ(seen, (std::vector<DeviceWatcher::Change>{DeviceWatcher::Change::Arrival,
                                                       DeviceWatcher::Change::TreeChanged}));
}

TEST(SimTransportLifetime, PostedNoticesAfterTheTransportIsGoneDoNothing) {
  auto vp = std::make_shared<VirtualProgrammer>();
  QueuePoster poster;
  int calls = 0;
  {
    SimTransport transport(vp, poster);
    transport.setCallback([&](const DeviceWatcher::Notice&) { ++calls; });
    // Both notices of this unplug are still in the queue when the transport is destroyed at the
    // end of the block.
    vp->unplug();
  }
  vp->plug();  // no listener any more
  // The 2 counts the notices of the unplug alone; the later plug posted nothing. Both functions do
  // run, so they have to notice by themselves that their transport is gone.
  EXPECT_EQ(poster.runAll(), 2);
  EXPECT_EQ(calls, 0);
}

TEST_F(SimTransportTest, WriteAndReadThroughEndpoints) {
  auto writer = open();
  auto reader = open();
  const auto query = statusQuery();
  // A write counts the report id and returns 65; a read delivers the 64 bytes after it, which is
  // why the marker is at index 0.
  EXPECT_EQ(writer->write(query.data(), query.size()), 65);
  uint8_t data[64];
  ASSERT_EQ(reader->read(data, sizeof data, kDeadlineMs), 64);
  EXPECT_EQ(data[0], kResponseMarker);
  EXPECT_EQ(data[2], RspStatus);
}

TEST_F(SimTransportTest, FreshReadEndpointSkipsEarlierReports) {
  auto writer = open();
  const auto query = statusQuery();
  writer->write(query.data(), query.size());
  // Without this wait the answer could arrive after the reader is opened and would then rightly be
  // delivered to it.
  ASSERT_TRUE(vp->waitIdle(kDeadlineMs));  // the answer is queued now

  auto reader = open();
  uint8_t data[64];
  // A read that times out returns 0, which keeps it distinct from the -1 of a dead handle.
  EXPECT_EQ(reader->read(data, sizeof data, 20), 0) << "the answer came before the handle was opened";
  writer->write(query.data(), query.size());
  EXPECT_EQ(reader->read(data, sizeof data, kDeadlineMs), 64);
}

TEST_F(SimTransportTest, BlockedReadReturnsPromptlyOnUnplugAndHandlesStayDead) {
  auto writer = open();
  auto reader = open();
  // The unplug may come before or after the thread enters read; the result must be -1 either way.
  // The future of std::async waits for its thread when destroyed, so if the ASSERT below fails,
  // the test still lasts until the read ends.
  auto pending = std::async(std::launch::async, [&] {
    uint8_t data[64];
    return reader->read(data, sizeof data, 60000);
  });
  vp->unplug();
  ASSERT_EQ(pending.wait_for(std::chrono::milliseconds(kDeadlineMs)), std::future_status::ready);
  EXPECT_EQ(pending.get(), -1);

  vp->plug();
  const auto query = statusQuery();
  uint8_t data[64];
  EXPECT_EQ(writer->write(query.data(), query.size()), -1) << "a handle of the old plug-in stays dead";
  EXPECT_EQ(reader->read(data, sizeof data, 0), -1);
  // The refused write must not have reached the programmer that is plugged in again.
  EXPECT_TRUE(vp->received().empty());

  auto writer2 = open();
  auto reader2 = open();
  EXPECT_EQ(writer2->write(query.data(), query.size()), 65);
  EXPECT_EQ(reader2->read(data, sizeof data, kDeadlineMs), 64);
}

TEST_F(SimTransportTest, ShortReadBufferGetsTheFirstBytes) {
  auto writer = open();
  auto reader = open();
  const auto query = statusQuery();
  writer->write(query.data(), query.size());
  // Three bytes are just enough to include the response code at index 2.
  uint8_t data[3] = {};
  EXPECT_EQ(reader->read(data, sizeof data, kDeadlineMs), 3);
  EXPECT_EQ(data[2], RspStatus);
}

}  // namespace
}  // namespace qim::simtest
