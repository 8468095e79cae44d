// SPDX-License-Identifier: Apache-2.0
// A link's reader thread and the writing side it shares with the link.
//
// The reader reads the programmer's reports on its own thread and hands each
// one that carries the ';' marker to the main thread, in order, without
// waiting for it to be handled. While a multi-frame exchange runs (a download, a firmware
// update) the session gives the link the frames it will send, one per
// progress report, worked out ahead by the session's own steppers
// (link/FramePlan.h): the reader then sends the next of them as soon as the
// report that asks for it arrives, so a frame never waits for the window or
// the tool's main loop. The main thread still handles every report in order,
// steps its own state and finds the frame it would send already sent. Reports
// the reader answered this way go to the main thread in batches, at most
// kReaderBatchMs apart, posted to wait a little (MainThreadPoster::postSoon),
// so that a download does not wake it a thousand times a second; any other
// report goes at once, with those before it, and so does the one the plan's
// last frame answered: the main thread catches up before the exchange's end,
// which it answers itself.
//
// hidapi handles are not safe for one handle used by a reading and a writing
// thread at once, so the link opens the interface twice: the reader owns the
// read handle; the write handle sits behind the outlet's lock, which the main
// thread and the reader take to write.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "link/Clock.h"
#include "link/Transport.h"

namespace qim {

// How long one read waits before the reader looks at its stop flag again,
// or hands over what it holds when the programmer falls silent. A reader
// whose endpoint's reads can be interrupted (HidEndpoint::interruptRead)
// waits without a deadline: stop interrupts it, and what it holds when the
// programmer falls silent is taken by the main thread (handOverHeld).
constexpr int kReaderPollMs = 20;
// Pace of the reader: a report is handed over no sooner than this long
// after the one before it (an early report waits in the reader meanwhile).
constexpr int kReaderPaceMs = 1;

// Reports the reader answered from a plan reach the main thread at most this
// long after it last had some (or when the programmer falls silent): often
// enough for a progress bar (twenty times a second), seldom enough to cost
// the main thread little. A gang's main thread is woken for every few
// batches (EventLoop::kSoonWakeCount), so this pace sets how often: 16
// programmers wake it some 40 times a second at 50 ms, 200 at 10 ms.
constexpr int kReaderBatchMs = 50;

using InputReport = std::array<uint8_t, 64>;
using OutputFrame = std::array<uint8_t, 65>;  // one output report, report id first
// A plan's frames, kept in blocks: a download plans a thousand frames or
// more at once, and a vector grown to them would copy them into fresh memory
// at every doubling (each fresh page costs a fault).
using PlannedFrames = std::deque<OutputFrame>;

// Frames the reader sends by itself, in order: each answers one report whose
// response code is answeredCode. A report with one of passingCodes leaves
// the plan as it is (and gets nothing); any other report ends the plan, so
// that whatever else the programmer says is answered by the main thread
// alone, after it has seen everything before it.
struct ReaderPlan {
  PlannedFrames frames;
  uint8_t answeredCode = 0;
  std::vector<uint8_t> passingCodes;
  uint64_t id = 0;  // the maker's name for the plan, told back with each answer
};

// What the reader did with a report before handing it over.
struct ReaderAnswer {
  uint64_t sequence = 0;     // the report's number on its link, from 1 (0: not from a reader)
  bool sent = false;         // a planned frame went out for it
  bool writeFailed = false;  // the planned frame could not be written
  bool lastOfPlan = false;   // it was the plan's last frame
  OutputFrame frame{};       // the planned frame (when sent)
  uint64_t planId = 0;       // the id of the plan it came from (when sent)
  std::size_t planIndex = 0; // its place in the plan's frames (when sent)
};

// The write handle and the plan, shared by the link and its reader.
class LinkOutlet {
 public:
  // Any thread: writes one 65-byte output report. Returns the bytes written,
  // -1 without a write handle or when the write fails.
  [[nodiscard]] int write(const uint8_t* report, std::size_t length);
  // Main thread: sets or (null) closes the write handle; closing ends the plan.
  void setWriter(std::unique_ptr<HidEndpoint> writer);
  // Main thread: the reader answers with plan's frames from now on; replaces
  // any plan before it. handled: the number of the last report the main
  // thread has handled. A plan is armed only when no report is on its way to
  // the main thread: the main thread would handle such a report after the
  // plan was worked out, and the reader did not answer it from the plan, so
  // the two would part. Returns whether the plan was armed.
  [[nodiscard]] bool arm(ReaderPlan plan, uint64_t handled);
  // Main thread: whether every report the reader handed over has been
  // handled (handled as for arm).
  [[nodiscard]] bool caughtUp(uint64_t handled);
  // Main thread: a new reader starts; its reports are numbered from 1.
  void restartNumbering();
  // Main thread: no more frames from the plan. A frame the reader is sending
  // at this moment still goes out, as it would have had its report come a
  // moment sooner.
  void disarm();
  // Reader: what the plan does for report (sends its next frame, or not).
  ReaderAnswer answer(const InputReport& report);

 private:
  std::mutex mutex_;
  std::unique_ptr<HidEndpoint> writer_;
  ReaderPlan plan_;
  std::size_t next_ = 0;
  bool armed_ = false;
  uint64_t handedOver_ = 0;  // reports the reader has numbered
};

class LinkReader {
 public:
  // deliver runs on the main thread with every report and what the reader
  // did for it; failed runs on the main thread once, when a read fails.
  using Deliver = std::function<void(const InputReport&, const ReaderAnswer&)>;
  using Failed = std::function<void()>;

  // Takes ownership of the read endpoint. outlet (may be null: nothing is
  // ever sent by the reader) is where planned frames go. The pace goes by clock.
  LinkReader(std::unique_ptr<HidEndpoint> readEndpoint, std::shared_ptr<LinkOutlet> outlet, MainThreadPoster& poster,
             Clock& clock, Deliver deliver, Failed failed = {});
  // Stops and joins the thread; the endpoint is closed by the thread itself.
  ~LinkReader();

  // Asks the thread to stop and waits for it. Never waits on the main thread:
  // reports the main thread has not handled yet are dropped.
  void stop();

  // Main thread: delivers at once the reports the reader holds back for the
  // batch pace (kReaderBatchMs) when no hand-over of them is on its way. A
  // reader that waits without a deadline keeps such reports while the
  // programmer is silent, until its next report or this call: whoever looks
  // for the programmer's silence calls it first. A delivered report's
  // handler may close the link and destroy this reader.
  void handOverHeld();

  // When the reader last read a report it hands over, by its clock;
  // Clock::time_point::min() while it has read none. Any thread. Progress
  // the reader answered from a plan reaches the main thread in batches, up
  // to kReaderBatchMs later: a time-out counted from the reports the main
  // thread has handled would take a programmer that answers for a silent
  // one, so the programmer's silence is counted from here.
  Clock::time_point lastReportRead() const {
    return Clock::time_point(Clock::time_point::duration(lastReportRead_.load()));
  }

  // Readers alive in the process (a link has at most one).
  static int liveCount() { return live_.load(); }

 private:
  struct Handed {
    InputReport report;
    ReaderAnswer answer;
  };
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    bool stop = false;
    std::vector<Handed> batch;   // handed over, not yet taken by the main thread
    std::vector<Handed> spare;   // the storage of the batch taken last, for the next one
    bool batchPosted = false;    // a hand-over to the main thread is on its way
    bool postedSoon = false;     // ... and it may wait a little (postSoon)
    // The endpoint the thread reads, while stop can interrupt its reads.
    HidEndpoint* interruptible = nullptr;
  };
  void run(std::unique_ptr<HidEndpoint> endpoint);
  // Reader: posts the batch to the main thread unless a post is on its way;
  // with soon, as progress that may wait a little for the main thread
  // (MainThreadPoster::postSoon).
  void postBatch(const std::shared_ptr<Shared>& shared, bool soon = false);
  // Main thread: delivers the batch; posted says it is the posted hand-over
  // (which then is no longer on its way), otherwise a batch a post covers
  // is left to that post.
  static void deliverBatch(const std::shared_ptr<Shared>& shared, const Deliver& deliver, bool posted);

  std::shared_ptr<LinkOutlet> outlet_;
  MainThreadPoster& poster_;
  Clock& clock_;
  Deliver deliver_;
  Failed failed_;
  std::shared_ptr<Shared> shared_;
  std::atomic<Clock::time_point::rep> lastReportRead_{Clock::time_point::min().time_since_epoch().count()};
  static inline std::atomic<int> live_{0};
  std::thread thread_;
};

}  // namespace qim
