// SPDX-License-Identifier: Apache-2.0
#include "production/StationEngine.h"

#include <algorithm>

namespace qim {

struct StationEngine::Run {
  StationProgrammer& programmer;
  StationEvents& events;
  StationRunEnd end;
};

const char* StationEngine::spoilReason(StationStop stop) {
  return stop == StationStop::Signal ? "interrupted" : "file";
}

const char* StationEngine::spoilReason(StationStep::Cause cause) {
  switch (cause) {
    case StationStep::Cause::Link:
      return "link";
    case StationStep::Cause::Log:
      return "log";
    case StationStep::Cause::File:
      break;
  }
  return "file";
}

// A stop already decided, or one the front asks for now.
bool StationEngine::stopRequested(Run& run) {
  if (run.end.stop != StationStop::None) return true;
  StationStopRequest request = run.programmer.stopRequest();
  if (request.kind == StationStop::None) return false;
  run.end.stop = request.kind;
  run.end.message = std::move(request.message);
  return true;
}

// The store does not answer: no chip is programmed until it does; the run
// says so once and tries again by itself, less often as the wait goes on.
Task<bool> StationEngine::waitForStore(Run& run) {
  bool told = false;
  auto pause = std::chrono::milliseconds(100);
  for (;;) {
    StoreError again;
    if (numbers_.store().reconnect(again)) {
      run.events.storeAnswers(told);
      co_return true;
    }
    if (again.kind != StoreError::Kind::Unreachable) {
      run.end.stop = StationStop::StoreFailed;
      run.end.message = again.message;
      co_return false;
    }
    if (!told) {
      run.events.storeUnreachable(again.message);
      told = true;
    }
    co_await run.programmer.pause(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(2000));
    if (stopRequested(run)) co_return false;
  }
}

// Each step starts only when no stop came: the number in hand is then
// spoiled without reaching a chip, or after the download, before the
// sequence would program it.
Task<void> StationEngine::programChip(Run& run, const StationChip& chip, bool& passed, std::string& reason) {
  passed = false;
  if (stopRequested(run)) {
    reason = spoilReason(run.end.stop);
    co_return;
  }
  StationStep step = co_await run.programmer.download(chip);
  if (step.kind == StationStep::Kind::Done) {
    if (stopRequested(run)) {
      reason = spoilReason(run.end.stop);
      co_return;
    }
    step = co_await run.programmer.runSequence(chip);
  }
  switch (step.kind) {
    case StationStep::Kind::Done:
      passed = true;
      break;
    case StationStep::Kind::Failed:
      reason = step.reason.empty() ? "failed" : step.reason;
      break;
    case StationStep::Kind::Broken:
      reason = spoilReason(step.cause);
      run.end.stop = StationStop::Programmer;
      run.end.message = step.message;
      run.end.code = step.code;
      break;
  }
}

Task<StationRunEnd> StationEngine::run(StationProgrammer& programmer, StationEvents& events) {
  Run run{programmer, events, {}};
  // The next number, when there is one that fits; otherwise the run stops.
  auto nextFits = [&] {
    std::string problem;
    if (numbers_.expectedNext(problem)) return true;
    run.end.stop = StationStop::NumbersOut;
    run.end.message = problem;
    return false;
  };

  for (uint64_t taken = 0; !count_ || taken < *count_; ++taken) {
    if (stopRequested(run) || !nextFits()) break;
    if (!count_) {
      const bool placed = co_await programmer.chipPlaced();
      if (stopRequested(run) || !placed) break;
    }
    // Checked again: another programmer may have taken numbers meanwhile.
    if (!nextFits()) break;
    StationChip chip;
    chip.index = ++chips_;

    events.reached(StationEvents::Point::BeforeReserve, chip.index);
    StationNumbers::Reservation reservation;
    StoreError reserveError;
    bool reserved = numbers_.reserve(reservation, reserveError);
    while (!reserved && reserveError.kind == StoreError::Kind::Unreachable) {
      if (!co_await waitForStore(run)) break;
      reserved = numbers_.reserve(reservation, reserveError);
    }
    if (!reserved) {
      if (run.end.stop == StationStop::None) {
        run.end.stop =
            reserveError.kind == StoreError::Kind::Usage ? StationStop::StoreUsage : StationStop::StoreFailed;
        run.end.message = reserveError.message;
      }
      break;
    }
    // The number really reserved (with a shared store another station may
    // have taken the one expected).
    chip.serial = reservation.serial;
    chip.userCode = reservation.fit.text;
    events.reached(StationEvents::Point::AfterReserve, chip.index);
    events.numberReserved(chip);

    bool passed = false;
    std::string reason;
    co_await programChip(run, chip, passed, reason);
    events.reached(StationEvents::Point::AfterResult, chip.index);
    events.reached(StationEvents::Point::BeforeMark, chip.index);

    StoreError markError;
    bool deferred = false;
    const std::optional<ChipRecord> record = programmer.takeRecord();
    const bool marked =
        numbers_.finish(reservation, passed, reason, record ? &*record : nullptr, deferred, markError);
    events.chipFinished(chip, passed, reason, deferred);
    if (!passed) ++run.end.spoiled;
    if (!marked) {
      // Still reserved: the next start marks it spoiled.
      run.end.stop = StationStop::MarkFailed;
      run.end.message = markError.message + " (serial number " + std::to_string(chip.serial) +
                        " stays reserved and is marked spoiled when the station starts again)";
    }
    if (run.end.stop != StationStop::None) break;
  }
  co_return run.end;
}

}  // namespace qim
