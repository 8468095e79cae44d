// SPDX-License-Identifier: Apache-2.0
// What the line is doing now, from its chip records as they arrive: the
// figures of the current clock hour and day, what each programmer did last,
// and the latest failures. The dashboard shows them; the yield report
// (production/YieldReport.h) stays the figures over whole logs.
//
// What the figures mean (units as in the yield report: one per automatic
// sequence record; single steps are no units and are not counted here):
// - The hour and the day are the UTC clock hour and UTC day that `nowMs`
//   falls in (the report's hours are UTC too). Their units, passes, failures
//   and first-pass yield count the units whose time falls in them.
// - Units per hour: the hour's own units; for the day, its units divided by
//   the clock hours of the day that had at least one unit (the report's
//   rule, so a break does not lower it).
// - Per programmer (its host and path, as the report groups them): its
//   units of the day, the result and time of its latest unit, and the
//   failure kind and time of its latest failed unit.
// - The latest failures: the kLatestFailures most recent failed units, most
//   recent first.
// Memory stays bounded: hour counts older than two days before the latest
// unit are dropped, and only kLatestFailures failures are kept.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "production/ChipRecord.h"
#include "production/YieldReport.h"

namespace qim {

constexpr std::size_t kLatestFailures = 20;

struct ProgrammerActivity {
  std::string host;
  std::string programmer;
  YieldCounts today;
  int64_t lastUnitMs = 0;
  bool lastPassed = false;
  ChipFailure lastFailure = ChipFailure::None;  // of its latest failed unit; None: it never failed
  std::optional<int64_t> lastFailureMs;
  std::string lastModel;
};

struct FailedUnit {
  int64_t timeMs = 0;
  std::string host;
  std::string programmer;
  std::string model;
  ChipFailure failure = ChipFailure::None;
  std::optional<uint64_t> serial;
  std::string userCode;
  std::string file;  // the source image's name for a station's chip, else the file the programmer held
};

struct LineActivityFigures {
  int64_t nowMs = 0;
  int64_t hourStartMs = 0;
  int64_t dayStartMs = 0;
  YieldCounts hour;
  YieldCounts day;
  int64_t dayActiveHours = 0;
  std::vector<std::pair<ChipFailure, int64_t>> dayFailuresByKind;  // every kind, in chipFailureKinds() order
  std::vector<ProgrammerActivity> programmers;                     // ordered by host, then path
  std::vector<FailedUnit> latestFailures;                          // most recent first
  int64_t units = 0;                                               // every unit taken in

  // The day's units per active hour times 100, rounded half up; nothing
  // without units.
  [[nodiscard]] std::optional<int64_t> dayUnitsPerHourX100() const;
};

class LineActivity {
 public:
  void add(const ChipRecord& record);
  [[nodiscard]] LineActivityFigures figuresAt(int64_t nowMs) const;

 private:
  struct HourTally {
    YieldCounts counts;
    std::vector<int64_t> byKind = std::vector<int64_t>(chipFailureKinds().size(), 0);
  };
  struct Programmer {
    ProgrammerActivity shown;
    std::map<int64_t, YieldCounts> days;  // by UTC day start; two days kept
  };
  std::map<int64_t, HourTally> hours_;  // by clock hour start
  std::map<std::pair<std::string, std::string>, Programmer> programmers_;
  std::deque<FailedUnit> failures_;     // ordered by time, oldest first
  int64_t latestMs_ = 0;
  int64_t units_ = 0;
};

// The UTC day a time falls in, as milliseconds of its start.
int64_t utcDayStart(int64_t unixMs);

}  // namespace qim
