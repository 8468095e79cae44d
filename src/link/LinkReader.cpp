// SPDX-License-Identifier: Apache-2.0
#include "link/LinkReader.h"

#include <algorithm>
#include <optional>

#include "files/PromptWakeUps.h"
#include "wire/Frames.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace qim {

// ---------------------------------------------------------------- the outlet

int LinkOutlet::write(const uint8_t* report, std::size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!writer_) return -1;
  return writer_->write(report, length);
}

void LinkOutlet::setWriter(std::unique_ptr<HidEndpoint> writer) {
  std::unique_ptr<HidEndpoint> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old = std::move(writer_);
    writer_ = std::move(writer);
    armed_ = false;
  }
  // The old handle closes outside the lock: closing a handle may take a while.
}

bool LinkOutlet::arm(ReaderPlan plan, uint64_t handled) {
  std::lock_guard<std::mutex> lock(mutex_);
  armed_ = false;
  if (handedOver_ != handled || plan.frames.empty()) return false;
  plan_ = std::move(plan);
  next_ = 0;
  armed_ = true;
  return true;
}

bool LinkOutlet::caughtUp(uint64_t handled) {
  std::lock_guard<std::mutex> lock(mutex_);
  return handedOver_ == handled;
}

void LinkOutlet::restartNumbering() {
  std::lock_guard<std::mutex> lock(mutex_);
  handedOver_ = 0;
  armed_ = false;
}

void LinkOutlet::disarm() {
  std::lock_guard<std::mutex> lock(mutex_);
  armed_ = false;
}

ReaderAnswer LinkOutlet::answer(const InputReport& report) {
  ReaderAnswer answer;
  std::lock_guard<std::mutex> lock(mutex_);
  answer.sequence = ++handedOver_;
  if (!armed_) return answer;
  const uint8_t code = reportResponseCode(report.data());
  if (code != plan_.answeredCode) {
    const auto& passing = plan_.passingCodes;
    if (std::find(passing.begin(), passing.end(), code) == passing.end()) armed_ = false;
    return answer;
  }
  answer.planId = plan_.id;
  answer.planIndex = next_;
  answer.frame = plan_.frames[next_++];
  answer.lastOfPlan = next_ == plan_.frames.size();
  if (answer.lastOfPlan) armed_ = false;
  answer.sent = true;
  answer.writeFailed = !writer_ || writer_->write(answer.frame.data(), answer.frame.size()) < 0;
  if (answer.writeFailed) armed_ = false;
  return answer;
}

// ---------------------------------------------------------------- the reader

LinkReader::LinkReader(std::unique_ptr<HidEndpoint> readEndpoint, std::shared_ptr<LinkOutlet> outlet,
                       MainThreadPoster& poster, Clock& clock, Deliver deliver, Failed failed)
    : outlet_(std::move(outlet)),
      poster_(poster),
      clock_(clock),
      deliver_(std::move(deliver)),
      failed_(std::move(failed)),
      shared_(std::make_shared<Shared>()) {
  ++live_;
  thread_ = std::thread(&LinkReader::run, this, std::move(readEndpoint));
}

LinkReader::~LinkReader() {
  stop();
  --live_;
}

void LinkReader::stop() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stop = true;
    // Under the lock: the thread clears the pointer under it before it
    // closes the endpoint.
    if (shared_->interruptible) shared_->interruptible->interruptRead();
  }
  shared_->cv.notify_all();
  if (thread_.joinable()) thread_.join();
}

void LinkReader::run(std::unique_ptr<HidEndpoint> endpoint) {
#ifdef __linux__
  // Named, so that a measurement can find the host's reader threads.
  prctl(PR_SET_NAME, "qim-reader", 0, 0, 0);
#endif
  // Each answer wakes this thread, and the next frame leaves only once it
  // runs; the 1 ms pace should last 1 ms, not 1 ms plus a timer's slack.
  askForPromptWakeUps();
  auto shared = shared_;
  auto stopped = [&] {
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->stop;
  };
  const bool interruptible = endpoint->readsCanBeInterrupted();
  if (interruptible) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->interruptible = endpoint.get();
  }
  // How long the next read may wait: without a deadline when stop can
  // interrupt it (a deadline costs a kernel timer armed and cancelled per
  // report; what the reader holds when the programmer falls silent the main
  // thread takes, see handOverHeld). Tells whether the reader stops as well.
  auto readTimeout = [&](bool& stop) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    stop = shared->stop;
    return interruptible ? -1 : kReaderPollMs;
  };
  // Waits until the clock reaches t or the reader is told to stop. The wait
  // is measured again against the clock after each wake-up, so a clock that
  // a test moves by hand holds the reader until it has been moved far enough.
  auto waitUntil = [&](Clock::time_point t) {
    std::unique_lock<std::mutex> lock(shared->mutex);
    for (Clock::time_point now = clock_.now(); now < t && !shared->stop; now = clock_.now())
      shared->cv.wait_for(lock, t - now);
  };

  InputReport report{};
  // When the last report was handed over: the next one goes at most one
  // pace later.
  std::optional<Clock::time_point> paceEnd;
  // When a batch last went to the main thread.
  std::optional<Clock::time_point> lastPost;
  for (;;) {
    bool stop = false;
    const int timeoutMs = readTimeout(stop);
    if (stop) break;
    report.fill(0);
    const int n = endpoint->read(report.data(), report.size(), timeoutMs);
    if (n < 0) {
      // What came before the failure reaches the main thread before it.
      postBatch(shared);
      if (failed_) {
        poster_.post([shared, failed = failed_] {
          {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (shared->stop) return;  // the link already closed
          }
          failed();
        });
      }
      break;
    }
    if (n == 0) {
      // The programmer is silent (or the read was interrupted to stop):
      // what it said last reaches the main thread now.
      postBatch(shared);
      continue;
    }
    if (!isResponseReport(report.data())) continue;  // only reports with the ';' marker are handed over
    // At most one report per pace: one that comes sooner after the last one
    // waits out the rest of it. The pace counts from the hand-over of the
    // last report. Waiting only when a report is early (a programmer answers
    // a frame after about a pace anyway) spares the thread a sleep and a
    // wake-up per report.
    if (paceEnd && clock_.now() < *paceEnd) {
      waitUntil(*paceEnd);
      if (stopped()) break;
    }
    paceEnd = clock_.now() + std::chrono::milliseconds(kReaderPaceMs);

    // The planned answer leaves now, before the main thread has seen the report.
    const ReaderAnswer answer = outlet_ ? outlet_->answer(report) : ReaderAnswer{};
    const Clock::time_point now = clock_.now();
    // The main thread has to answer or act, or the exchange's last frame went out.
    const bool urgent = !answer.sent || answer.writeFailed || answer.lastOfPlan;
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->batch.push_back({report, answer});
    }
    if (urgent || !lastPost || now - *lastPost >= std::chrono::milliseconds(kReaderBatchMs)) {
      lastPost = now;
      // Progress of a plan that goes on can wait a little for the main thread.
      postBatch(shared, !urgent);
    }
    lastReportRead_.store(now.time_since_epoch().count());
  }
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->interruptible = nullptr;
  }
  endpoint.reset();  // the reader closes its own handle
}

void LinkReader::postBatch(const std::shared_ptr<Shared>& shared, bool soon) {
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (shared->batch.empty()) return;
    // A post on its way takes this report too, unless it may wait and this
    // one may not: then a post that wakes the main thread goes as well (the
    // one that runs first takes the batch, the other finds it empty).
    if (shared->batchPosted && (soon || !shared->postedSoon)) return;
    shared->batchPosted = true;
    shared->postedSoon = soon;
  }
  auto take = [shared, deliver = deliver_] { deliverBatch(shared, deliver, true); };
  if (soon)
    poster_.postSoon(std::move(take));
  else
    poster_.post(std::move(take));
}

void LinkReader::deliverBatch(const std::shared_ptr<Shared>& shared, const Deliver& deliver, bool posted) {
  std::vector<Handed> batch;
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (posted) {
      shared->batchPosted = false;
      shared->postedSoon = false;
    } else if (shared->batchPosted) {
      return;  // the post on its way delivers it, in its turn
    }
    if (shared->stop) return;  // the link these reports came from is gone
    batch.swap(shared->batch);
    shared->batch.swap(shared->spare);
  }
  // A report's handler may close the link: the link drops the rest.
  for (const Handed& h : batch) deliver(h.report, h.answer);
  batch.clear();
  std::lock_guard<std::mutex> lock(shared->mutex);
  if (shared->spare.capacity() < batch.capacity()) shared->spare.swap(batch);
}

void LinkReader::handOverHeld() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->batch.empty() || shared_->batchPosted) return;
  }
  // Copies: a delivered report may end this reader.
  const std::shared_ptr<Shared> shared = shared_;
  const Deliver deliver = deliver_;
  deliverBatch(shared, deliver, false);
}

}  // namespace qim
