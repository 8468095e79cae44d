// SPDX-License-Identifier: Apache-2.0
// A sequence or single step whose programmer falls silent: the session gives
// up after its answer time-out, says so once, makes the recorder write the
// run as unanswered, and drops what the programmer still sends for that run.
// Driven with reports by hand (no threads, no window) and a clock the test
// moves, so the time-out is tested at its edge without waiting for it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <vector>

#include "link/ProgrammerSession.h"
#include "link/SessionEventsFanout.h"
#include "production/ChipRecorder.h"
#include "session_doubles.h"

using namespace qim;

namespace {

using qim::testing::DroppingPoster;
using qim::testing::ManualClock;
using qim::testing::RecordingView;
using qim::testing::ScriptedTransport;
using std::chrono::milliseconds;

// The session's own time-out: the clock is the test's, so it costs nothing.
constexpr int kTimeoutMs = kChipRunAnswerTimeoutMs;

InputReport report(uint8_t code, std::map<int, uint8_t> bytes = {}) {
  InputReport r{};
  r[0] = 0x3B;
  r[2] = code;
  for (auto [pos, value] : bytes) r[pos - 66] = value;
  return r;
}
InputReport stepAnswer(uint8_t code, uint8_t status) { return report(code, {{int(kRspStatusPos), status}}); }

// A pass or fail mark on any row (the start of a run clears them all).
bool anyStepMark(const RecordingView& view) {
  for (const auto& [row, mark] : view.marks)
    if (mark.first || mark.second) return true;
  return false;
}

class ChipRunSilence : public ::testing::Test {
 protected:
  void SetUp() override {
    session.reconnect();
    ASSERT_TRUE(session.connected());
    // The status record that would check the program step does not come here.
    session.setStepBox(RowProgram, true);
    recorder.onRecord = [this](const ChipRecord& r) { records.push_back(r); };
  }

  // Lets the programmer stay silent up to the time-out, asking the session
  // as the window's timer does: nothing until the time-out has passed, the
  // report once it has. True when the report came then and only then.
  bool silenceUntilReported() {
    const int before = view.chipRunsUnanswered;
    clock.advance(milliseconds(kTimeoutMs - 1));
    session.checkChipRunSilence();
    if (view.chipRunsUnanswered != before) return false;
    clock.advance(milliseconds(1));
    session.checkChipRunSilence();
    return view.chipRunsUnanswered == before + 1;
  }
  // Keeps asking over three time-outs, in steps of a tenth; before each
  // check `between` runs (the programmer's answers, or nothing).
  void checkForLongerThanTheTimeout(const std::function<void()>& between) {
    for (int step = 0; step < 30; ++step) {
      clock.advance(milliseconds(kTimeoutMs / 10));
      between();
      session.checkChipRunSilence();
    }
  }
  // The operator's next command, after the gap the programmer needs.
  void nextCommand() { clock.advance(milliseconds(kCommandGapMs)); }

  ManualClock clock;
  ScriptedTransport transport;
  DroppingPoster poster{clock};
  RecordingView view;
  SessionEventsFanout events;  // the recorder first, then the view, as the fronts do
  ProgrammerSession session{transport, poster, events, clock};
  ChipRecorder recorder{session, "window"};
  std::vector<ChipRecord> records;

  void addListeners() {
    events.add(&recorder);
    events.add(&view);
  }
};

struct SilencedRun {
  const char* name;
  int row;  // -1: a sequence
  // What the programmer sends when it comes back: the rest of the run,
  // ending with its result.
  std::vector<InputReport> lateAnswers;
};

}  // namespace

TEST_F(ChipRunSilence, SilenceEndsTheRunOnceAndItsLateAnswersShowNothing) {
  addListeners();
  const SilencedRun runs[] = {
      {"sequence",
       -1,
       {stepAnswer(RspErase, 0), stepAnswer(RspErase, 1), stepAnswer(RspProgram, 1), stepAnswer(RspVerify, 1),
        report(RspAutoResult, {{71, 0}, {73, 7}})}},
      {"sequence that finds no chip late", -1, {report(RspNoChip)}},
      {"single erase", RowErase, {stepAnswer(RspErase, 0), stepAnswer(RspErase, 1)}},
      {"single verify that fails late", RowVerify, {stepAnswer(RspVerify, 0), stepAnswer(RspVerify, 2)}},
      {"single program on a wrong model", RowProgram, {report(RspModelMismatch)}},
  };
  for (const SilencedRun& run : runs) {
    SCOPED_TRACE(run.name);
    view = RecordingView{};
    records.clear();
    const std::size_t framesBefore = transport.wire->sent.size();
    nextCommand();
    if (run.row < 0) {
      recorder.beginSequence();
      session.startAutoProgram();
    } else {
      recorder.beginStep(run.row);
      session.runSingleStep(run.row);
    }
    ASSERT_EQ(transport.wire->sent.size(), framesBefore + 1);
    EXPECT_TRUE(session.chipRunWaiting());

    ASSERT_TRUE(silenceUntilReported());
    EXPECT_FALSE(session.chipRunWaiting());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].passed);
    EXPECT_EQ(records[0].failure, ChipFailure::NoAnswer);
    EXPECT_EQ(records[0].action, run.row < 0 ? ChipAction::Sequence : ChipAction::Step);
    // Told once, however often the front asks afterwards; nothing was sent
    // to the programmer, and the link stays open.
    checkForLongerThanTheTimeout([] {});
    EXPECT_EQ(view.chipRunsUnanswered, 1);
    EXPECT_EQ(transport.wire->sent.size(), framesBefore + 1);
    EXPECT_TRUE(session.connected());
    EXPECT_TRUE(view.links.empty());

    // The programmer comes back and finishes the run it was given up on:
    // no step mark, no result, no second record.
    for (const InputReport& late : run.lateAnswers) session.onReport(late);
    EXPECT_FALSE(anyStepMark(view));
    EXPECT_FALSE(view.sequence.has_value());
    EXPECT_EQ(view.noChips + view.wrongModels, 0);
    EXPECT_EQ(records.size(), 1u);
    EXPECT_FALSE(session.chipRunWaiting());

    // The late run is over: the next one is sent and its result shows.
    recorder.beginStep(RowVerify);
    session.runSingleStep(RowVerify);
    ASSERT_EQ(transport.wire->sent.size(), framesBefore + 2);
    EXPECT_EQ(transport.wire->sent.back()[3], CmdVerify);
    session.onReport(stepAnswer(RspVerify, 1));
    EXPECT_EQ(view.marks[RowVerify], std::make_pair(true, false));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[1].passed);
    EXPECT_FALSE(session.chipRunWaiting());
  }
}

// The programmer answered only part of the silenced run before the next run
// started: from then on the answers are the new run's.
TEST_F(ChipRunSilence, ANewRunTakesTheAnswersThatFollowIt) {
  addListeners();
  session.startAutoProgram();
  ASSERT_TRUE(silenceUntilReported());
  session.onReport(stepAnswer(RspErase, 1));
  EXPECT_FALSE(anyStepMark(view));
  session.startAutoProgram();
  session.onReport(stepAnswer(RspErase, 1));
  session.onReport(report(RspAutoResult, {{71, 0}, {73, 8}}));
  EXPECT_EQ(view.marks[RowErase], std::make_pair(true, false));
  EXPECT_EQ(view.sequence, std::optional<bool>(true));
  EXPECT_EQ(view.successTotal, 8u);
  EXPECT_EQ(view.chipRunsUnanswered, 1);
}

// Silence is counted from the last answer, not from the start: a run whose
// programmer keeps sending progress runs on past the time-out, and a run
// whose result came is never reported as unanswered.
TEST_F(ChipRunSilence, ARunThatKeepsAnsweringOrHasEndedIsNotGivenUp) {
  addListeners();
  struct Case {
    const char* name;
    int row;  // -1: a sequence
    uint8_t progressCode;
    InputReport result;
  };
  const Case cases[] = {
      {"sequence", -1, RspProgram, report(RspAutoResult, {{71, 1}, {73, 3}})},
      {"single blank check", RowBlankCheck, RspBlankCheck, stepAnswer(RspBlankCheck, 2)},
      {"single step on no chip", RowErase, RspErase, report(RspNoChip)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view = RecordingView{};
    records.clear();
    if (c.row < 0) {
      recorder.beginSequence();
      session.startAutoProgram();
    } else {
      recorder.beginStep(c.row);
      session.runSingleStep(c.row);
    }
    checkForLongerThanTheTimeout([&] { session.onReport(stepAnswer(c.progressCode, 0)); });
    EXPECT_EQ(view.chipRunsUnanswered, 0);
    EXPECT_TRUE(session.chipRunWaiting());
    EXPECT_TRUE(records.empty());

    session.onReport(c.result);
    EXPECT_FALSE(session.chipRunWaiting());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].failure, ChipFailure::NoAnswer);
    checkForLongerThanTheTimeout([] {});
    EXPECT_EQ(view.chipRunsUnanswered, 0);
    EXPECT_EQ(records.size(), 1u);
  }
}

// Another row's result does not end a single step: only its own row does.
TEST_F(ChipRunSilence, AnotherRowsResultDoesNotEndASingleStep) {
  addListeners();
  session.runSingleStep(RowBlankCheck);
  session.onReport(stepAnswer(RspErase, 1));
  EXPECT_TRUE(session.chipRunWaiting());
  session.onReport(report(RspAutoResult));
  EXPECT_TRUE(session.chipRunWaiting());
  ASSERT_TRUE(silenceUntilReported());
}

// A run whose link changed waits for nothing more: the link's own event ends
// it, and silence is not told on top. Without a link nothing is sent, so
// nothing is waited for.
TEST_F(ChipRunSilence, WithoutItsLinkARunIsNotWaitedFor) {
  addListeners();
  for (const bool programmerStays : {true, false}) {
    SCOPED_TRACE(programmerStays ? "connect pressed" : "programmer gone");
    transport.wire->present = true;
    session.reconnect();
    session.startAutoProgram();
    ASSERT_TRUE(session.chipRunWaiting());
    transport.wire->present = programmerStays;
    session.reconnect();
    EXPECT_FALSE(session.chipRunWaiting());
    checkForLongerThanTheTimeout([] {});
    EXPECT_EQ(view.chipRunsUnanswered, 0);
  }

  ASSERT_FALSE(session.connected());
  session.startAutoProgram();
  session.runSingleStep(RowProgram);
  EXPECT_FALSE(session.chipRunWaiting());
  checkForLongerThanTheTimeout([] {});
  EXPECT_EQ(view.chipRunsUnanswered, 0);
}
