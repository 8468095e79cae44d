// SPDX-License-Identifier: Apache-2.0
// The line's activity as the dashboard shows it: the clock hour and the UTC
// day that "now" falls in, each programmer's latest unit and failure when
// records arrive out of time order, and the bounded list of latest failures.
#include <gtest/gtest.h>

#include "production/LineActivity.h"

using namespace qim;

namespace {

int64_t at(const char* text) { return *parseUtcTime(text); }

ChipRecord unit(const char* time, const char* host, bool passed, ChipFailure failure = ChipFailure::Verify) {
  ChipRecord r;
  r.timeMs = at(time);
  r.host = host;
  r.programmer = "/dev/hidraw0";
  r.model = "QIM32F030";
  r.passed = passed;
  r.failure = passed ? ChipFailure::None : failure;
  return r;
}

}  // namespace

TEST(ProductionLineActivity, HourAndDayAreTheUtcOnesNowFallsIn) {
  LineActivity a;
  a.add(unit("2026-12-14T23:59:59.999Z", "s1", true));   // the day before
  a.add(unit("2026-12-15T00:00:00.000Z", "s1", false));  // first millisecond of the day
  a.add(unit("2026-12-15T09:10:00Z", "s1", true));
  a.add(unit("2026-12-15T10:00:00.000Z", "s2", true));   // first millisecond of the hour
  a.add(unit("2026-12-15T10:59:59.999Z", "s2", false, ChipFailure::NoChip));
  ChipRecord step = unit("2026-12-15T10:30:00Z", "s2", false);
  step.action = ChipAction::Step;  // single steps are no units
  a.add(step);

  const LineActivityFigures f = a.figuresAt(at("2026-12-15T10:59:59.999Z"));
  EXPECT_EQ(f.hourStartMs, at("2026-12-15T10:00Z"));
  EXPECT_EQ(f.dayStartMs, at("2026-12-15T00:00Z"));
  EXPECT_EQ(f.hour.units, 2);
  EXPECT_EQ(f.hour.passes, 1);
  EXPECT_EQ(f.hour.yieldBasisPoints(), 5000);
  EXPECT_EQ(f.day.units, 4);
  EXPECT_EQ(f.day.failures, 2);
  EXPECT_EQ(f.dayActiveHours, 3);               // 00, 09 and 10 o'clock
  EXPECT_EQ(f.dayUnitsPerHourX100(), 133);      // 4 / 3, rounded
  EXPECT_EQ(f.units, 5);
  for (const auto& [kind, n] : f.dayFailuresByKind)
    EXPECT_EQ(n, kind == ChipFailure::Verify || kind == ChipFailure::NoChip ? 1 : 0) << chipFailureId(kind);

  // An hour later nothing is in the hour; the day goes on.
  const LineActivityFigures later = a.figuresAt(at("2026-12-15T11:00Z"));
  EXPECT_EQ(later.hour.units, 0);
  EXPECT_EQ(later.day.units, 4);
  // The next day starts empty, the programmers stay with their latest units.
  const LineActivityFigures next = a.figuresAt(at("2026-12-16T00:00Z"));
  EXPECT_EQ(next.day.units, 0);
  ASSERT_EQ(next.programmers.size(), 2u);
  EXPECT_EQ(next.programmers[0].today.units, 0);
  EXPECT_EQ(next.programmers[1].lastUnitMs, at("2026-12-15T10:59:59.999Z"));
}

TEST(ProductionLineActivity, ProgrammersShowTheirLatestUnitByTimeWhateverTheOrderOfArrival) {
  LineActivity a;
  a.add(unit("2026-12-15T09:00Z", "s1", false, ChipFailure::Erase));
  a.add(unit("2026-12-15T09:30Z", "s1", true));
  // Another log's older records arrive later: they change no "latest".
  a.add(unit("2026-12-15T08:00Z", "s1", false, ChipFailure::BlankCheck));
  a.add(unit("2026-12-15T09:20Z", "s1", true));

  const LineActivityFigures f = a.figuresAt(at("2026-12-15T09:45Z"));
  ASSERT_EQ(f.programmers.size(), 1u);
  const ProgrammerActivity& p = f.programmers[0];
  EXPECT_EQ(p.lastUnitMs, at("2026-12-15T09:30Z"));
  EXPECT_TRUE(p.lastPassed);
  EXPECT_EQ(p.lastFailure, ChipFailure::Erase);
  EXPECT_EQ(p.lastFailureMs, at("2026-12-15T09:00Z"));
  EXPECT_EQ(p.today.units, 4);
}

TEST(ProductionLineActivity, KeepsTheLatestFailuresMostRecentFirst) {
  LineActivity a;
  // 25 failures a minute apart, added newest first: the 20 latest are kept.
  for (int i = 24; i >= 0; --i) {
    ChipRecord r = unit("2026-12-15T09:00Z", "s1", false);
    r.timeMs += int64_t(i) * 60000;
    r.serial = uint64_t(i);
    a.add(r);
  }
  a.add(unit("2026-12-15T10:00Z", "s1", true));
  const LineActivityFigures f = a.figuresAt(at("2026-12-15T10:00Z"));
  ASSERT_EQ(f.latestFailures.size(), kLatestFailures);
  for (std::size_t i = 0; i < f.latestFailures.size(); ++i) EXPECT_EQ(f.latestFailures[i].serial, 24 - i);
}
