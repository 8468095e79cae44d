// SPDX-License-Identifier: Apache-2.0
// The production station's rules, for any front that drives programmers (the
// tool's station command today): one serial number per chip, taken from a
// serial store (the journal or the line's database) and programmed as the
// chip's user code.
//
// For each chip: the next number is checked against the user-code rules and
// reserved in the store before anything else; then the programmer builds and
// downloads the production file with that code and runs the sequence; the
// number is marked used when the chip passed and spoiled otherwise (with why).
// A number is never reserved twice, so it is never programmed twice. While
// the store cannot be reached no number is reserved: the engine says so, lets
// the programmers wait and tries again by itself.
//
// A stop the front asks for (a signal, output that can no longer be written)
// is looked at between steps: a chip whose sequence runs is finished and
// marked; a number reserved but not yet programmed is marked spoiled.
//
// The engine decides and reports typed events and results; the front shows
// them and maps the run's end to its exit codes. Several programmers share
// one engine (and its store) on one thread: each runs run() as its own task.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "production/ChipRecord.h"
#include "production/StationNumbers.h"
#include "production/Task.h"

namespace qim {

// Why a programmer stopped taking chips; None: it took what it was asked to
// (or the operator stopped).
enum class StationStop {
  None,
  Signal,        // the front was told to stop (a stop signal)
  OutputFailed,  // the front's results can no longer be written
  NumbersOut,    // no further number the user code can carry, or none left
  StoreUsage,    // the store refused the reservation as not possible (used up, does not fit)
  StoreFailed,   // the store cannot be written, or refused the reservation
  MarkFailed,    // a number could not be marked: it stays reserved, a later start spoils it
  Programmer,    // the programmer or a file it needed cannot go on
};

// A stop the front asks for, looked at between steps.
struct StationStopRequest {
  StationStop kind = StationStop::None;  // None, Signal or OutputFailed
  std::string message;
};

// The chip in hand and the number reserved for it.
struct StationChip {
  int index = 0;  // chips begun by all programmers, from 1, in the order they began
  uint64_t serial = 0;
  std::string userCode;  // the serial number as the user code carries it
};

// What one programmer step (download, sequence) came to.
struct StationStep {
  enum class Kind {
    Done,    // downloaded; for the sequence: the chip passed
    Failed,  // the chip failed or was refused: its number is spoiled, the programmer goes on
    Broken,  // the programmer or a file cannot go on: the number is spoiled, the programmer stops
  };
  enum class Cause { Link, File, Log };  // Broken: what broke

  Kind kind = Kind::Done;
  std::string reason;  // Failed: the chip failure's id (as records name it)
  Cause cause = Cause::File;
  std::string message;  // Broken: why
  int code = 0;         // Broken: the front's own code for it, handed back in the run's end

  static StationStep done() { return {}; }
  static StationStep failed(std::string reason) { return {Kind::Failed, std::move(reason), Cause::File, {}, 0}; }
  static StationStep broken(Cause cause, std::string message, int code) {
    return {Kind::Broken, {}, cause, std::move(message), code};
  }
};

// What the engine needs from one programmer.
class StationProgrammer {
 public:
  virtual ~StationProgrammer() = default;
  // Without a chip count: waits until a chip is placed; false: the operator stops.
  virtual Task<bool> chipPlaced() = 0;
  // Builds the production file with chip.userCode and downloads it.
  virtual Task<StationStep> download(const StationChip& chip) = 0;
  // Runs the sequence on the chip just downloaded.
  virtual Task<StationStep> runSequence(const StationChip& chip) = 0;
  // The chip's record, for a store that keeps records with the mark; nothing
  // otherwise.
  virtual std::optional<ChipRecord> takeRecord() = 0;
  // Waits about `period` while other work goes on (the store does not answer).
  virtual Task<void> pause(std::chrono::milliseconds period) = 0;
  // A stop the front asks for now; kind None when there is none.
  virtual StationStopRequest stopRequest() = 0;
};

// Where one programmer's run tells what happens, in order.
class StationEvents {
 public:
  // The points between steps a run passes for each chip.
  enum class Point { BeforeReserve, AfterReserve, AfterResult, BeforeMark };

  virtual ~StationEvents() = default;
  virtual void reached(Point, int /*chipIndex*/) {}
  // The chip's number is reserved; the programmer works on it next.
  virtual void numberReserved(const StationChip&) {}
  // The chip's number is marked (or, when marked is false, could not be).
  // deferred: the mark waits in the store's spool.
  virtual void chipFinished(const StationChip&, bool /*passed*/, const std::string& /*reason*/, bool /*deferred*/) {}
  // The store cannot be reached: no chip is programmed until it answers (told once a wait).
  virtual void storeUnreachable(const std::string& /*why*/) {}
  // The store answers (again); afterWaiting: storeUnreachable was told.
  virtual void storeAnswers(bool /*afterWaiting*/) {}
};

// How one programmer's run ended.
struct StationRunEnd {
  StationStop stop = StationStop::None;
  std::string message;  // why it stopped
  int code = 0;         // stop Programmer: the code the programmer gave
  uint64_t spoiled = 0; // chips of this run spoiled
};

class StationEngine {
 public:
  // numbers (and its store) stay the caller's. count: chips each programmer
  // takes; nothing: each waits for StationProgrammer::chipPlaced.
  StationEngine(StationNumbers& numbers, std::optional<uint64_t> count) : numbers_(numbers), count_(count) {}

  // One programmer's chips until the count, a stop or the operator's end.
  Task<StationRunEnd> run(StationProgrammer& programmer, StationEvents& events);

  // Chips begun by all programmers.
  int chips() const { return chips_; }
  StationNumbers& numbers() { return numbers_; }

  // The reason a number in hand is spoiled with when the front stops the run.
  static const char* spoilReason(StationStop stop);
  // The reason a number is spoiled with when its programmer broke.
  static const char* spoilReason(StationStep::Cause cause);

 private:
  struct Run;
  bool stopRequested(Run& run);
  Task<bool> waitForStore(Run& run);
  Task<void> programChip(Run& run, const StationChip& chip, bool& passed, std::string& reason);

  StationNumbers& numbers_;
  std::optional<uint64_t> count_;
  int chips_ = 0;
};

}  // namespace qim
