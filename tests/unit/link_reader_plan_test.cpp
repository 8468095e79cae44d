// SPDX-License-Identifier: Apache-2.0
// The reader's plan: the frames of a download sent by the link's reader the
// moment the programmer asks for them, without the main thread, and the
// session that finds each of them to be the frame it works out itself.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "files/HexRecord.h"
#include "files_test_util.h"
#include "link/LinkReader.h"
#include "link/ProgrammerSession.h"
#include "session_doubles.h"
#include "sim/SimTransport.h"
#include "sim/VirtualProgrammer.h"
#include "wire/Protocol.h"

using namespace qim;

namespace {

// ---- the outlet ---------------------------------------------------------------

class WrittenFrames : public HidEndpoint {
 public:
  explicit WrittenFrames(std::vector<uint8_t>& firstBytes, bool fails = false) : firstBytes_(firstBytes), fails_(fails) {}
  int write(const uint8_t* report, std::size_t length) override {
    if (fails_) return -1;
    firstBytes_.push_back(report[1]);
    return int(length);
  }
  int read(uint8_t*, std::size_t, int) override { return 0; }

 private:
  std::vector<uint8_t>& firstBytes_;
  bool fails_;
};

InputReport reportWithCode(uint8_t code) {
  InputReport r{};
  r[0] = kResponseMarker;
  r[2] = code;  // the response code, as the session reads it
  return r;
}

ReaderPlan planOf(std::initializer_list<uint8_t> tags) {
  ReaderPlan plan;
  plan.answeredCode = RspDownloadProgress;
  plan.passingCodes = {RspPasswordRequest, RspResend};
  for (uint8_t t : tags) {
    OutputFrame f{};
    f[1] = t;  // the frame's tag, as the fake endpoint records it
    plan.frames.push_back(f);
  }
  return plan;
}

struct OutletCase {
  const char* name;
  std::vector<uint8_t> codes;     // the reports, in order
  std::vector<uint8_t> written;   // the tags of the frames sent for them
};

TEST(ReaderPlan, TheOutletAnswersProgressAndStopsAtAnythingElse) {
  constexpr uint8_t P = RspDownloadProgress;
  const std::vector<OutletCase> cases = {
      {"each progress report gets the next frame, and the plan ends when used up", {P, P, P, P}, {1, 2, 3}},
      {"a password request or a resend leaves the plan as it is", {P, RspPasswordRequest, RspResend, P}, {1, 2}},
      {"any other report ends it", {P, RspStatus, P, P}, {1}},
      {"a download error ends it", {RspDownloadError, P}, {}},
  };
  for (const OutletCase& c : cases) {
    std::vector<uint8_t> written;
    LinkOutlet outlet;
    outlet.setWriter(std::make_unique<WrittenFrames>(written));
    ASSERT_TRUE(outlet.arm(planOf({1, 2, 3}), 0)) << c.name;
    for (uint8_t code : c.codes) {
      const ReaderAnswer a = outlet.answer(reportWithCode(code));
      if (a.sent) EXPECT_EQ(a.frame[1], written.back()) << c.name;
    }
    EXPECT_EQ(written, c.written) << c.name;
  }
}

TEST(ReaderPlan, APlanIsNotArmedWhileAReportIsOnItsWayToTheMainThread) {
  std::vector<uint8_t> written;
  LinkOutlet outlet;
  outlet.setWriter(std::make_unique<WrittenFrames>(written));
  // The reader numbered a report the main thread has not handled yet: the
  // main thread would answer it after working the plan out, the reader
  // would not, and the two would part.
  EXPECT_EQ(outlet.answer(reportWithCode(RspDownloadProgress)).sequence, 1u);
  EXPECT_FALSE(outlet.caughtUp(0));
  EXPECT_FALSE(outlet.arm(planOf({1}), 0));
  EXPECT_FALSE(outlet.answer(reportWithCode(RspDownloadProgress)).sent);
  EXPECT_TRUE(outlet.caughtUp(2));
  EXPECT_TRUE(outlet.arm(planOf({1}), 2));
  EXPECT_TRUE(outlet.answer(reportWithCode(RspDownloadProgress)).sent);
  EXPECT_EQ(written, std::vector<uint8_t>{1});
}

TEST(ReaderPlan, AFailedWriteIsToldAndEndsThePlanAsDoesClosing) {
  std::vector<uint8_t> written;
  LinkOutlet outlet;
  outlet.setWriter(std::make_unique<WrittenFrames>(written, /*fails=*/true));
  ASSERT_TRUE(outlet.arm(planOf({1, 2}), 0));
  const ReaderAnswer a = outlet.answer(reportWithCode(RspDownloadProgress));
  EXPECT_TRUE(a.sent);
  EXPECT_TRUE(a.writeFailed);
  EXPECT_FALSE(outlet.answer(reportWithCode(RspDownloadProgress)).sent);

  outlet.setWriter(std::make_unique<WrittenFrames>(written));
  ASSERT_TRUE(outlet.arm(planOf({1, 2}), 2));
  outlet.setWriter(nullptr);
  EXPECT_FALSE(outlet.answer(reportWithCode(RspDownloadProgress)).sent);
  EXPECT_EQ(outlet.write(reportWithCode(0).data(), 65), -1);
}

// ---- the hand-over to the main thread --------------------------------------------

// Reports a programmer sends, one per read; then silence until closed.
class ScriptedReports : public HidEndpoint {
 public:
  explicit ScriptedReports(std::vector<InputReport> reports) : reports_(std::move(reports)) {}
  int write(const uint8_t*, std::size_t length) override { return int(length); }
  int read(uint8_t* data, std::size_t, int timeoutMs) override {
    if (next_ < reports_.size()) {
      std::copy(reports_[next_].begin(), reports_[next_].end(), data);
      ++next_;
      return 64;
    }
    // A silent programmer: the read waits out its time.
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return 0;
  }

 private:
  std::vector<InputReport> reports_;
  std::size_t next_ = 0;
};

// Keeps each post with how it was made, until the test runs them.
class SortingPoster : public MainThreadPoster {
 public:
  void post(std::function<void()> fn) override { add(std::move(fn), false); }
  void postSoon(std::function<void()> fn) override { add(std::move(fn), true); }
  void postAfter(std::chrono::milliseconds, std::function<void()>) override {
    throw std::logic_error("no timer is set here");
  }
  // Waits for count posts (false after 10 s); gives whether each was soon.
  bool waitFor(std::size_t count, std::vector<bool>& soon) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return posts_.size() >= count; })) return false;
    soon.clear();
    for (const auto& p : posts_) soon.push_back(p.second);
    return true;
  }
  void runAll() {
    std::vector<std::pair<std::function<void()>, bool>> posts;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      posts.swap(posts_);
    }
    for (auto& p : posts) p.first();
  }

 private:
  void add(std::function<void()> fn, bool soon) {
    std::lock_guard<std::mutex> lock(mutex_);
    posts_.push_back({std::move(fn), soon});
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<std::function<void()>, bool>> posts_;
};

// Progress the reader answered from its plan may wait a little for the main
// thread; a report the main thread must answer may not, even when it finds
// such progress still on its way: it goes with a post that wakes the main
// thread, and every report arrives once, in order.
TEST(ReaderPlan, AReportToAnswerIsNotHeldBehindProgressThatMayWait) {
  std::vector<uint8_t> written;
  auto outlet = std::make_shared<LinkOutlet>();
  outlet->setWriter(std::make_unique<WrittenFrames>(written));
  ASSERT_TRUE(outlet->arm(planOf({1, 2, 3}), 0));
  std::vector<InputReport> reports = {reportWithCode(RspDownloadProgress), reportWithCode(RspDownloadProgress),
                                      reportWithCode(RspStatus)};
  for (std::size_t i = 0; i < reports.size(); ++i) reports[i][3] = uint8_t(i + 1);  // told apart below
  SortingPoster main;
  std::vector<uint8_t> delivered;
  LinkReader reader(std::make_unique<ScriptedReports>(reports), outlet, main, steadyClock(),
                    [&](const InputReport& r, const ReaderAnswer&) { delivered.push_back(r[3]); });
  std::vector<bool> soon;
  ASSERT_TRUE(main.waitFor(2, soon));
  EXPECT_EQ(soon, (std::vector<bool>{true, false})) << "the status report waited behind the progress";
  main.runAll();
  reader.stop();
  main.runAll();
  EXPECT_EQ(delivered, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(written, (std::vector<uint8_t>{1, 2}));
}

// Progress the reader answered from its plan reaches the main thread in
// batches, up to kReaderBatchMs later; the link knows all the same when it
// last read a report, so that the programmer's silence is not counted from
// the reports the main thread has handled. The test moves the clock.
TEST(ReaderPlan, TheLinkKnowsWhenItReadAReportTheMainThreadHasNotGot) {
  qim::testing::ManualClock clock;
  std::vector<uint8_t> written;
  auto outlet = std::make_shared<LinkOutlet>();
  outlet->setWriter(std::make_unique<WrittenFrames>(written));
  ASSERT_TRUE(outlet->arm(planOf({1, 2, 3}), 0));
  std::vector<InputReport> reports(2, reportWithCode(RspDownloadProgress));
  reports[1][3] = 2;
  SortingPoster main;
  std::vector<uint8_t> delivered;
  LinkReader reader(std::make_unique<ScriptedReports>(reports), outlet, main, clock,
                    [&](const InputReport& r, const ReaderAnswer&) { delivered.push_back(r[3]); });
  auto readAt = [&](Clock::time_point t) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reader.lastReportRead() != t && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    return reader.lastReportRead() == t;
  };

  // The first report is handed over at once, and read now.
  std::vector<bool> soon;
  ASSERT_TRUE(main.waitFor(1, soon));
  const Clock::time_point first = clock.now();
  EXPECT_TRUE(readAt(first));

  // The second waits out the reader's pace, then joins the batch: nothing
  // more is posted before kReaderBatchMs, but the link has read it. (The
  // reader notes the time after any post for the report.)
  clock.advance(std::chrono::milliseconds(kReaderPaceMs));
  EXPECT_TRUE(readAt(clock.now()));
  ASSERT_TRUE(main.waitFor(1, soon));
  EXPECT_EQ(soon.size(), 1u) << "the second report was posted before its batch was due";
  EXPECT_EQ(written, (std::vector<uint8_t>{1, 2}));

  // The post on its way takes both, in order.
  main.runAll();
  EXPECT_EQ(delivered, (std::vector<uint8_t>{0, 2}));
  reader.stop();
}

// Reports the test hands in one at a time, from an endpoint whose reads can
// be interrupted; it notes the time-out each read was given.
class InterruptibleReports : public HidEndpoint {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<InputReport> reports;
    std::vector<int> timeouts;  // of each read, in order
    bool interrupted = false;
  };
  explicit InterruptibleReports(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  int write(const uint8_t*, std::size_t length) override { return int(length); }
  int read(uint8_t* data, std::size_t, int timeoutMs) override {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->timeouts.push_back(timeoutMs);
    shared_->cv.notify_all();
    auto ready = [&] { return shared_->interrupted || !shared_->reports.empty(); };
    if (timeoutMs < 0)
      shared_->cv.wait(lock, ready);
    else if (!shared_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
      return 0;
    if (shared_->interrupted) return 0;
    std::copy(shared_->reports.front().begin(), shared_->reports.front().end(), data);
    shared_->reports.pop_front();
    return 64;
  }
  bool readsCanBeInterrupted() const override { return true; }
  void interruptRead() override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->interrupted = true;
    shared_->cv.notify_all();
  }

 private:
  std::shared_ptr<Shared> shared_;
};

// A reader that stop can interrupt waits for a report without a deadline
// (no kernel timer per report), also while it holds a report back for the
// batch pace. Should the programmer fall silent then, the main thread takes
// that report (handOverHeld): once, in order, and never one a post on its
// way covers. Stop ends a wait without a deadline. The test moves the clock.
TEST(ReaderPlan, AnInterruptibleReaderWaitsWithoutADeadlineAndTheMainThreadTakesWhatItHolds) {
  qim::testing::ManualClock clock;
  auto outlet = std::make_shared<LinkOutlet>();
  std::vector<uint8_t> written;
  outlet->setWriter(std::make_unique<WrittenFrames>(written));
  ASSERT_TRUE(outlet->arm(planOf({1, 2, 3}), 0));
  auto shared = std::make_shared<InterruptibleReports::Shared>();
  SortingPoster main;
  std::vector<uint8_t> delivered;
  LinkReader reader(std::make_unique<InterruptibleReports>(shared), outlet, main, clock,
                    [&](const InputReport& r, const ReaderAnswer&) { delivered.push_back(r[3]); });
  // Waits until the reader has begun its reads-th read; gives its time-out.
  auto readBegun = [&](std::size_t reads) {
    std::unique_lock<std::mutex> lock(shared->mutex);
    if (!shared->cv.wait_for(lock, std::chrono::seconds(10), [&] { return shared->timeouts.size() >= reads; }))
      return -2;
    return shared->timeouts[reads - 1];
  };
  auto send = [&](uint8_t tag) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->reports.push_back(reportWithCode(RspDownloadProgress));
    shared->reports.back()[3] = tag;
    shared->cv.notify_all();
  };

  EXPECT_EQ(readBegun(1), -1) << "the read had a deadline";
  // The first report is posted at once: the main thread leaves it to that post.
  send(1);
  std::vector<bool> soon;
  ASSERT_TRUE(main.waitFor(1, soon));
  EXPECT_EQ(readBegun(2), -1);
  reader.handOverHeld();
  EXPECT_TRUE(delivered.empty()) << "a report a post covers was taken before the post";
  main.runAll();
  EXPECT_EQ(delivered, (std::vector<uint8_t>{1}));

  // The next one comes well within kReaderBatchMs of that post: it is held,
  // and the read after it still has no deadline.
  clock.advance(std::chrono::milliseconds(kReaderPaceMs));
  send(2);
  EXPECT_EQ(readBegun(3), -1);
  ASSERT_TRUE(main.waitFor(0, soon));
  EXPECT_TRUE(soon.empty()) << "the held report was posted before its batch was due";
  // The programmer is silent: the main thread takes the held report, once.
  clock.advance(std::chrono::milliseconds(10 * kReaderBatchMs));
  reader.handOverHeld();
  reader.handOverHeld();
  EXPECT_EQ(delivered, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(written, (std::vector<uint8_t>{1, 2}));

  reader.stop();  // ends the read that has no deadline
  std::lock_guard<std::mutex> lock(shared->mutex);
  EXPECT_TRUE(shared->interrupted);
}

// ---- sessions against virtual programmers ---------------------------------------

// What the session told about frames, besides the recording view's record.
class FrameView : public qim::testing::RecordingView {
 public:
  void frameSent(const uint8_t* frame) override { frames.emplace_back(frame, frame + 65); }
  std::vector<std::vector<uint8_t>> frames;
};

std::vector<uint8_t> imageBytes(std::size_t size, unsigned seed) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 13 + seed * 7 + (i >> 8));
  return bytes;
}

std::string writeImage(const qim::filestest::TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string text;
  for (std::size_t a = 0; a < bytes.size(); a += 16)
    text += dataRecordLine(uint16_t(a), std::vector<uint8_t>(bytes.begin() + a, bytes.begin() + a + 16)) + "\r\n";
  text += std::string(kEndRecordLine) + "\r\n";
  qim::filestest::writeFile(dir.file(name), text);
  return dir.file(name);
}

struct Station {
  std::shared_ptr<VirtualProgrammer> device = std::make_shared<VirtualProgrammer>();
  std::unique_ptr<SimTransport> transport;
  FrameView view;
  std::unique_ptr<ProgrammerSession> session;

  Station(qim::testing::HeldMainThread& main, int index, int latencyMs) {
    device->setLatencyMs(latencyMs);
    transport = std::make_unique<SimTransport>(device, main, "sim:" + std::to_string(index));
    session = std::make_unique<ProgrammerSession>(*transport, main, view);
  }
  ~Station() { session->closeLink(); }
};

TEST(ReaderPlan, TheDownloadGoesOnWhileTheMainThreadIsHeld) {
  qim::testing::HeldMainThread main;
  Station s(main, 0, 0);
  s.session->reconnect();
  ASSERT_TRUE(main.runUntil([&] { return s.view.statusRecords > 0; }));

  const std::vector<uint8_t> bytes = imageBytes(0x2000, 1);
  const qim::filestest::TempDir dir;
  const std::string path = writeImage(dir, "held-main.hex", bytes);
  std::string detail;
  s.session->prepareImport();
  ASSERT_EQ(s.session->importFile(path, detail), ProgrammerSession::ImportResult::Started) << detail;
  // The programmer asks for its password first; the session answers that
  // with the frame that lets the download proceed (status, start, proceed).
  ASSERT_TRUE(main.runUntil([&] { return s.device->received().size() >= 3; }));

  // Nothing runs on the main thread now, yet every data frame reaches the
  // programmer: the reader sends each one as the answer that asks for it
  // arrives.
  auto dataBytesReceived = [&] {
    std::size_t bytes = 0;
    for (const auto& f : s.device->received())
      if (f[command::kCode] == CmdDataBlock) bytes += f[command::kLength];
    return bytes;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polled: the programmer offers nothing to wait on for its received frames.
  while (dataBytesReceived() < bytes.size() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(dataBytesReceived(), bytes.size()) << "the download waited for the main thread";
  EXPECT_FALSE(s.view.done.has_value()) << "the main thread has not been told yet";
  EXPECT_FALSE(s.device->hasImage()) << "the end frame is the main thread's";

  // The main thread then handles every report in order, finds each frame it
  // works out already sent, tells the same frames byte for byte, and sends
  // the end frame itself.
  ASSERT_TRUE(main.runUntil([&] { return s.view.done.has_value(); }));
  std::vector<uint8_t> expected(VirtualProgrammer::kMemorySize, 0xFF);
  std::copy(bytes.begin(), bytes.end(), expected.begin());
  EXPECT_EQ(s.device->storedImage(), expected);
  EXPECT_EQ(s.session->readerPlanMismatches(), 0u);
  // The session takes each data frame's step from the plan, which worked it
  // out, and still tells the very frames the programmer got; all but the
  // step of the record at 0100H, which also tells the session the option
  // record: that one it takes itself, as it takes every step that does more
  // than send its frame.
  std::size_t dataFrames = 0;
  for (const auto& f : s.device->received()) dataFrames += f[command::kCode] == CmdDataBlock;
  EXPECT_EQ(s.session->stepsTakenFromPlan(), dataFrames - 1);
  ASSERT_EQ(s.view.optionRecords.size(), 1u);
  EXPECT_TRUE(s.view.failures.empty());
  const std::vector<VirtualProgrammer::Frame> received = s.device->received();
  ASSERT_EQ(received.size(), s.view.frames.size());
  for (std::size_t i = 0; i < received.size(); ++i)
    EXPECT_TRUE(std::equal(received[i].begin(), received[i].end(), s.view.frames[i].begin())) << "frame " << i;
  EXPECT_TRUE(s.device->protocolErrors().empty());
}

TEST(ReaderPlan, SixtyFourProgrammersTakeTheirImagesAtOnce) {
  constexpr int kProgrammers = 64;
  qim::testing::HeldMainThread main;
  std::vector<std::unique_ptr<Station>> stations;
  for (int i = 0; i < kProgrammers; ++i) stations.push_back(std::make_unique<Station>(main, i, 1));
  for (auto& s : stations) s->session->reconnect();
  ASSERT_TRUE(main.runUntil([&] {
    return std::all_of(stations.begin(), stations.end(), [](auto& s) { return s->view.statusRecords > 0; });
  }));

  const qim::filestest::TempDir dir;
  std::vector<std::vector<uint8_t>> images;
  for (int i = 0; i < kProgrammers; ++i) {
    images.push_back(imageBytes(0x1000, unsigned(i)));
    const std::string path = writeImage(dir, "gang-" + std::to_string(i) + ".hex", images.back());
    std::string detail;
    stations[i]->session->prepareImport();
    ASSERT_EQ(stations[i]->session->importFile(path, detail), ProgrammerSession::ImportResult::Started) << detail;
  }
  ASSERT_TRUE(main.runUntil([&] {
    return std::all_of(stations.begin(), stations.end(),
                       [](auto& s) { return s->view.done.has_value() || !s->view.failures.empty(); });
  }));
  for (int i = 0; i < kProgrammers; ++i) {
    Station& s = *stations[i];
    std::vector<uint8_t> expected(VirtualProgrammer::kMemorySize, 0xFF);
    std::copy(images[i].begin(), images[i].end(), expected.begin());
    EXPECT_TRUE(s.view.failures.empty()) << "programmer " << i;
    EXPECT_EQ(s.device->storedImage(), expected) << "programmer " << i;
    EXPECT_EQ(s.session->readerPlanMismatches(), 0u) << "programmer " << i;
    EXPECT_TRUE(s.device->protocolErrors().empty()) << "programmer " << i;
  }
}

}  // namespace
