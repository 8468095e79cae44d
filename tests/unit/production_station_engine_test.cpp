// SPDX-License-Identifier: Apache-2.0
// The station engine with a scripted programmer and a store in memory: what
// becomes of each number when a chip passes, fails, is refused, when the
// programmer breaks, when a stop comes between steps, when the store does not
// answer or cannot mark, and when the numbers run out.
#include <gtest/gtest.h>

#include <deque>

#include "production/StationEngine.h"

namespace {

using qim::StationChip;
using qim::StationStep;
using qim::StationStop;
using qim::StoreError;
using qim::Task;

// Numbers from `nextNumber` to `last`, kept in memory; the test says when it
// does not answer and when a mark fails. Every change is listed in `log`.
class MemoryStore : public qim::SerialStore {
 public:
  // The number the next reservation gives out. Once it is greater than `last`, the store is used
  // up.
  uint64_t nextNumber = 1;
  uint64_t last = 1000;
  // `reserve` and `reconnect` count down the same value, so a test sets the total of refused calls
  // and not how many of each kind.
  int unreachableFor = 0;  // reservations and reconnections refused as Unreachable
  bool marksFail = false;
  std::vector<std::string> log;

  std::optional<uint64_t> next() const override {
    return nextNumber <= last ? std::optional<uint64_t>(nextNumber) : std::nullopt;
  }
  // The checks run in a fixed order: no answer, used up, then the caller's own objection. The
  // number is taken only after all three, so a refused call leaves `nextNumber`, `serial` and
  // `log` as they were.
  bool reserve(const std::function<std::string(uint64_t)>& problemOf, uint64_t& serial, StoreError& error) override {
    if (unreachableFor > 0) {
      --unreachableFor;
      error = {StoreError::Kind::Unreachable, "no answer"};
      return false;
    }
    if (nextNumber > last) {
      error = {StoreError::Kind::Usage, "used up"};
      return false;
    }
    // `problemOf` is asked about the very number about to be given, before it is taken. Asking
    // afterwards would leave a reserved number that no chip can carry.
    if (std::string why = problemOf(nextNumber); !why.empty()) {
      error = {StoreError::Kind::Usage, why};
      return false;
    }
    serial = nextNumber++;
    log.push_back(std::to_string(serial) + " reserved");
    return true;
  }
  // A failed mark adds nothing to `log`, so the number's last entry stays "reserved", which is how
  // the tests see that it is still open.
  bool mark(uint64_t serial, bool passed, const std::string& reason, const qim::ChipRecord* record, bool& deferred,
            StoreError& error) override {
    deferred = false;
    if (marksFail) {
      error = {StoreError::Kind::File, "disk full"};
      return false;
    }
    // Builds entries such as "3 spoiled blank +record". The suffix tells only that a record was
    // handed over, not what is in it.
    log.push_back(std::to_string(serial) + (passed ? " used" : " spoiled " + reason) + (record ? " +record" : ""));
    return true;
  }
  bool reconnect(StoreError& error) override {
    if (unreachableFor > 0) {
      --unreachableFor;
      error = {StoreError::Kind::Unreachable, "no answer"};
      return false;
    }
    return true;
  }
  const std::vector<uint64_t>& interrupted() const override { return none_; }
  std::string describe() const override { return "memory"; }

 private:
  std::vector<uint64_t> none_;
};

// A programmer whose steps come out as scripted (Done when the script is
// out), and which records what the engine asked of it and told it. It is its
// own event sink, so one list shows steps and events in their order.
class ScriptedProgrammer : public qim::StationProgrammer, public qim::StationEvents {
 public:
  // One entry is used up by each step, from the front. A test therefore scripts only as far as the
  // step it cares about, and the chips after that pass.
  std::deque<StationStep> downloads, sequences;
  std::deque<bool> placed;  // the operator's answers; stops when out
  // A stop the front asks for once `stopAfter` entries are in the trace.
  std::size_t stopAfter = SIZE_MAX;
  bool keepsRecords = false;
  std::vector<std::string> trace;

  Task<bool> chipPlaced() override {
    // The answer is read before the entry is removed. An empty list counts as "no", which is what
    // ends a run without a count.
    const bool answer = !placed.empty() && placed.front();
    if (!placed.empty()) placed.pop_front();
    trace.push_back(answer ? "placed" : "operator stops");
    co_return answer;
  }
  Task<StationStep> download(const StationChip& chip) override {
    // The call is traced before its result is taken, so a step that fails or breaks still shows up
    // in the list.
    trace.push_back("download " + chip.userCode);
    co_return take(downloads);
  }
  Task<StationStep> runSequence(const StationChip& chip) override {
    trace.push_back("sequence " + chip.userCode);
    co_return take(sequences);
  }
  // The record is a default one, since the tests look only at whether a record reaches the store
  // with the mark.
  std::optional<qim::ChipRecord> takeRecord() override {
    return keepsRecords ? std::optional<qim::ChipRecord>(qim::ChipRecord{}) : std::nullopt;
  }
  // Returns at once, so the tests do not really wait. The period goes into the trace, where the
  // growing waits of 100 and then 200 ms can be checked.
  Task<void> pause(std::chrono::milliseconds period) override {
    trace.push_back("pause " + std::to_string(period.count()));
    co_return;
  }
  // The stop depends on the length of the trace, not on time, so it comes at the same step in each
  // run. It stays in force once reached, because the trace only grows.
  qim::StationStopRequest stopRequest() override {
    if (trace.size() < stopAfter) return {};
    return {StationStop::Signal, "stopped"};
  }

  void numberReserved(const StationChip& chip) override {
    trace.push_back("chip " + std::to_string(chip.index) + " gets " + std::to_string(chip.serial));
  }
  // The last argument is left out of the trace, and the store in these tests sets its deferred
  // flag to false in any case.
  void chipFinished(const StationChip& chip, bool passed, const std::string& reason, bool) override {
    trace.push_back(chip.userCode + (passed ? " programmed" : " SPOILED " + reason));
  }
  void storeUnreachable(const std::string& why) override { trace.push_back("unreachable: " + why); }
  void storeAnswers(bool afterWaiting) override { trace.push_back(afterWaiting ? "answers again" : "answers"); }

 private:
  // The step is moved out before its entry is popped, as popping first would destroy it.
  static StationStep take(std::deque<StationStep>& script) {
    if (script.empty()) return StationStep::done();
    StationStep step = std::move(script.front());
    script.pop_front();
    return step;
  }
};

// A format that does not parse fails the test but still returns a default one, because gtest's
// ASSERT macros cannot be used in a function that returns a value.
qim::SerialFormat format(const char* text) {
  std::string error;
  const auto f = qim::parseSerialFormat(text, error);
  EXPECT_TRUE(f) << error;
  return f.value_or(qim::SerialFormat{});
}

// Runs the engine's task to its end: every step of the scripted programmer
// finishes at once, so nothing is left waiting.
qim::StationRunEnd runToEnd(qim::StationEngine& engine, ScriptedProgrammer& programmer) {
  // The one object is passed twice, as the programmer and as the event sink, which is what puts
  // steps and events into a single trace.
  Task<qim::StationRunEnd> task = engine.run(programmer, programmer);
  task.start();
  // Checked before the result is read. If a scripted step ever suspended, the task would not be
  // finished here.
  EXPECT_TRUE(task.done());
  return task.result();
}

// One scenario: `setUp` scripts the store and the programmer, and the other members are what must
// be seen afterwards. An empty `count` means that the operator decides when to end.
struct Case {
  const char* name;
  std::optional<uint64_t> count;
  std::function<void(MemoryStore&, ScriptedProgrammer&)> setUp;
  std::vector<std::string> storeLog;
  std::vector<std::string> trace;
  StationStop stop;
  uint64_t spoiled;
};

TEST(StationEngine, WhatBecomesOfEachNumber) {
  // The `stopAfter` values count trace entries. With 2, the stop is seen after "chip 1 gets 1" and
  // "download SN01", before the sequence, so the number is spoiled. With 3, the sequence entry is
  // already there and the chip is finished and marked first. A failed chip uses up one of the
  // count: with a count of 3 and number 2 spoiled, the run ends at number 3, not 4. When the mark
  // fails, the chip is still reported as programmed while the store keeps its number reserved.
  const Case cases[] = {
      {"a failed chip spoils its number, the next goes on",
       3,
       [](MemoryStore&, ScriptedProgrammer& p) { p.sequences = {StationStep::done(), StationStep::failed("verify")}; },
       {"1 reserved", "1 used", "2 reserved", "2 spoiled verify", "3 reserved", "3 used"},
       {"chip 1 gets 1", "download SN01", "sequence SN01", "SN01 programmed",   //
        "chip 2 gets 2", "download SN02", "sequence SN02", "SN02 SPOILED verify",  //
        "chip 3 gets 3", "download SN03", "sequence SN03", "SN03 programmed"},
       StationStop::None,
       1},
      {"a chip that refuses the download is spoiled without its sequence",
       2,
       [](MemoryStore&, ScriptedProgrammer& p) { p.downloads = {StationStep::failed("")}; },
       {"1 reserved", "1 spoiled failed", "2 reserved", "2 used"},
       {"chip 1 gets 1", "download SN01", "SN01 SPOILED failed",  //
        "chip 2 gets 2", "download SN02", "sequence SN02", "SN02 programmed"},
       StationStop::None,
       1},
      {"a broken link spoils the number in hand and stops the programmer",
       3,
       [](MemoryStore&, ScriptedProgrammer& p) {
         // The first chip passes and the second loses its link. The store's reason is "link",
         // taken from the cause, and not the message "no answer". Number 3 stays untouched
         // although the count allows it.
         p.sequences = {StationStep::done(), StationStep::broken(StationStep::Cause::Link, "no answer", 3)};
       },
       {"1 reserved", "1 used", "2 reserved", "2 spoiled link"},
       {"chip 1 gets 1", "download SN01", "sequence SN01", "SN01 programmed",  //
        "chip 2 gets 2", "download SN02", "sequence SN02", "SN02 SPOILED link"},
       StationStop::Programmer,
       1},
      {"a stop after the download spoils the number before the sequence programs it",
       3,
       [](MemoryStore&, ScriptedProgrammer& p) { p.stopAfter = 2; },
       {"1 reserved", "1 spoiled interrupted"},
       {"chip 1 gets 1", "download SN01", "SN01 SPOILED interrupted"},
       StationStop::Signal,
       1},
      {"a stop during a sequence lets the chip finish and be marked",
       3,
       [](MemoryStore&, ScriptedProgrammer& p) { p.stopAfter = 3; },
       {"1 reserved", "1 used"},
       {"chip 1 gets 1", "download SN01", "sequence SN01", "SN01 programmed"},
       StationStop::Signal,
       0},
      {"no number is reserved while the store does not answer",
       1,
       [](MemoryStore& s, ScriptedProgrammer&) { s.unreachableFor = 3; },
       {"1 reserved", "1 used"},
       {"unreachable: no answer", "pause 100", "pause 200", "answers again",  //
        "chip 1 gets 1", "download SN01", "sequence SN01", "SN01 programmed"},
       StationStop::None,
       0},
      {"a stop while waiting for the store reserves nothing",
       1,
       [](MemoryStore& s, ScriptedProgrammer& p) {
         // Ten refusals last longer than the run, so only the stop can end it. It comes into force
         // after the second entry, "pause 100".
         s.unreachableFor = 10;
         p.stopAfter = 2;
       },
       {},
       {"unreachable: no answer", "pause 100"},
       StationStop::Signal,
       0},
      {"numbers that run out stop the station without a reservation past the last",
       5,
       [](MemoryStore& s, ScriptedProgrammer&) { s.last = 2; },
       {"1 reserved", "1 used", "2 reserved", "2 used"},
       {"chip 1 gets 1", "download SN01", "sequence SN01", "SN01 programmed",  //
        "chip 2 gets 2", "download SN02", "sequence SN02", "SN02 programmed"},
       StationStop::NumbersOut,
       0},
      {"a mark that cannot be made stops the station with the number still reserved",
       3,
       [](MemoryStore& s, ScriptedProgrammer&) { s.marksFail = true; },
       {"1 reserved"},
       {"chip 1 gets 1", "download SN01", "sequence SN01", "SN01 programmed"},
       StationStop::MarkFailed,
       0},
      {"without a count the operator places each chip and may stop before any is reserved",
       std::nullopt,
       [](MemoryStore&, ScriptedProgrammer& p) { p.placed = {true, false}; },
       {"1 reserved", "1 used"},
       {"placed", "chip 1 gets 1", "download SN01", "sequence SN01", "SN01 programmed", "operator stops"},
       StationStop::None,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own store and programmer, so numbers start at 1 again and no log carries
    // over.
    MemoryStore store;
    ScriptedProgrammer programmer;
    // Runs before the station is built, so the numbers and the engine meet the store already in
    // its scripted state.
    c.setUp(store, programmer);
    qim::StationNumbers numbers(store, format("SN%02u"), false);
    qim::StationEngine engine(numbers, c.count);
    const qim::StationRunEnd end = runToEnd(engine, programmer);
    EXPECT_EQ(store.log, c.storeLog);
    EXPECT_EQ(programmer.trace, c.trace);
    EXPECT_EQ(end.stop, c.stop) << end.message;
    EXPECT_EQ(end.spoiled, c.spoiled);
  }
}

// Decimal user codes carry 32-bit numbers: the station stops at the first
// that does not fit, without reserving it.
TEST(StationEngine, NumberTheUserCodeCannotCarryIsNeverReserved) {
  MemoryStore store;
  // Starts on the largest 32-bit number, 4294967295. SN4294967295 has exactly 12 characters and
  // fits, so the very next number is the first that does not.
  store.nextNumber = 0xFFFFFFFFull;
  // Far above the start, so that the station stops because of the fit and not because the store is
  // used up. The count of 5 is not reached either.
  store.last = 0x1FFFFFFFFull;
  ScriptedProgrammer programmer;
  qim::StationNumbers numbers(store, format("SN%u"), false);
  qim::StationEngine engine(numbers, 5);
  const qim::StationRunEnd end = runToEnd(engine, programmer);
  EXPECT_EQ(store.log, (std::vector<std::string>{"4294967295 reserved", "4294967295 used"}));
  EXPECT_EQ(end.stop, StationStop::NumbersOut);
  // The stop has the same kind as a store that is used up, so only the message tells the two
  // apart.
  EXPECT_NE(end.message.find("4294967296 does not fit the user code"), std::string::npos) << end.message;
}

TEST(StationEngine, RunEndCarriesWhyAndTheProgrammersCode) {
  MemoryStore store;
  store.marksFail = true;
  ScriptedProgrammer programmer;
  qim::StationNumbers numbers(store, format("SN%02u"), false);
  qim::StationEngine engine(numbers, 1);
  qim::StationRunEnd end = runToEnd(engine, programmer);
  // The message joins the store's own error with what becomes of the number, so the operator
  // learns that number 1 is not lost silently.
  EXPECT_EQ(end.message, "disk full (serial number 1 stays reserved and is marked spoiled when the station starts again)");

  MemoryStore other;
  ScriptedProgrammer broken;
  // Breaks already at the download. The message and the code 2 must come through to the run's end
  // unchanged, while the store gets the short reason "log".
  broken.downloads = {StationStep::broken(StationStep::Cause::Log, "cannot append the log", 2)};
  qim::StationNumbers otherNumbers(other, format("SN%02u"), false);
  qim::StationEngine otherEngine(otherNumbers, 1);
  end = runToEnd(otherEngine, broken);
  EXPECT_EQ(end.stop, StationStop::Programmer);
  EXPECT_EQ(end.message, "cannot append the log");
  EXPECT_EQ(end.code, 2);
  EXPECT_EQ(other.log, (std::vector<std::string>{"1 reserved", "1 spoiled log"}));
}

// Two programmers share one engine: each chip gets the next number of the
// one store, and the chips are counted across both; a store that keeps
// records gets each chip's record with its mark.
TEST(StationEngine, ProgrammersShareTheNumbers) {
  MemoryStore store;
  qim::StationNumbers numbers(store, format("SN%02u"), false);
  // The count holds for each run and not for the engine as a whole: two runs with a count of 2
  // make four chips.
  qim::StationEngine engine(numbers, 2);
  ScriptedProgrammer first, second;
  first.keepsRecords = second.keepsRecords = true;
  // Only the second programmer's first chip fails, which is chip 3 of the station.
  second.sequences = {StationStep::failed("blank")};
  runToEnd(engine, first);
  runToEnd(engine, second);
  // The second run goes on from the first one's chip index and number instead of starting again at
  // 1.
  EXPECT_EQ(second.trace.front(), "chip 3 gets 3");
  EXPECT_EQ(store.log, (std::vector<std::string>{"1 reserved", "1 used +record", "2 reserved", "2 used +record",
                                                 "3 reserved", "3 spoiled blank +record", "4 reserved",
                                                 "4 used +record"}));
  // Counts spoiled chips too: three programmed and one spoiled make 4.
  EXPECT_EQ(engine.chips(), 4);
  EXPECT_EQ(numbers.programmed(), 3u);
  EXPECT_EQ(numbers.spoiled(), std::vector<uint64_t>{3});
}

}  // namespace
