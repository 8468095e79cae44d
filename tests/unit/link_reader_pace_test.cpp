// SPDX-License-Identifier: Apache-2.0
// The reader hands reports to the main thread at most one per pace, by the
// clock it is given: a report that comes sooner waits until the clock has
// moved on by the pace, and not a moment less. The test moves the clock.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "link/ProgrammerLink.h"
#include "session_doubles.h"

using namespace qim;
using qim::testing::ManualClock;

namespace {

// Reports waiting to be read; read() takes them one at a time.
class QueuedReports : public HidEndpoint {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<InputReport> reports;
    int taken = 0;
  };
  explicit QueuedReports(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  int write(const uint8_t*, std::size_t) override { return -1; }
  int read(uint8_t* data, std::size_t length, int timeoutMs) override {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    if (!shared_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !shared_->reports.empty(); }))
      return 0;
    const InputReport r = shared_->reports.front();
    shared_->reports.pop_front();
    ++shared_->taken;
    shared_->cv.notify_all();
    const std::size_t n = std::min(length, r.size());
    std::copy(r.begin(), r.begin() + n, data);
    return int(n);
  }

 private:
  std::shared_ptr<Shared> shared_;
};

InputReport numbered(uint8_t n) {
  InputReport r{};
  r[0] = kResponseMarker;
  r[1] = n;
  return r;
}

}  // namespace

TEST(ReaderPace, AReportThatComesSoonerWaitsForTheClock) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  ManualClock clock;
  qim::testing::HeldMainThread poster;
  auto shared = std::make_shared<QueuedReports::Shared>();
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    for (uint8_t n = 1; n <= 3; ++n) shared->reports.push_back(numbered(n));
  }
  std::vector<uint8_t> delivered;
  LinkReader reader(std::make_unique<QueuedReports>(shared), nullptr, poster, clock,
                    [&](const InputReport& r, const ReaderAnswer&) { delivered.push_back(r[1]); });

  // The first report goes at once.
  ASSERT_TRUE(poster.runNext());
  EXPECT_EQ(delivered, std::vector<uint8_t>{1});

  // The second has been read, and is held while the clock stands still.
  {
    std::unique_lock<std::mutex> lock(shared->mutex);
    ASSERT_TRUE(shared->cv.wait_for(lock, std::chrono::seconds(10), [&] { return shared->taken >= 2; }));
  }
  clock.advance(milliseconds(kReaderPaceMs) - microseconds(1));
  EXPECT_EQ(poster.waiting(), 0u) << "handed over before its pace";

  // Once the clock has moved a whole pace it goes, and the third waits again.
  clock.advance(microseconds(1));
  ASSERT_TRUE(poster.runNext());
  EXPECT_EQ(delivered, (std::vector<uint8_t>{1, 2}));
  clock.advance(milliseconds(kReaderPaceMs));
  ASSERT_TRUE(poster.runNext());
  EXPECT_EQ(delivered, (std::vector<uint8_t>{1, 2, 3}));
  reader.stop();
}
