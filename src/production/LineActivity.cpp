// SPDX-License-Identifier: Apache-2.0
#include "production/LineActivity.h"

#include <algorithm>

namespace qim {

namespace {

// Keeps running tallies of sequence records, so that a snapshot needs no log reread. add sorts
// each record into an hour tally, its programmer's day count and, when it failed, a short list of
// failures; figuresAt sums the tallies of the day asked for and changes no state. Pruning follows
// the latest record time seen, not the clock.
constexpr int64_t kHourMs = 3600000;
constexpr int64_t kDayMs = 24 * kHourMs;
// Hour counts kept before the latest unit: the current and the previous day
// whatever the clock says.
constexpr int64_t kKeptMs = 2 * kDayMs;

void count(YieldCounts& counts, bool passed) {
  ++counts.units;
  if (passed) ++counts.passes;
  else ++counts.failures;
}

}  // namespace

// Division rounds toward zero, so times before 1970 need one day less: for -1 the quotient is 0,
// the negative remainder lowers it to -1, and the result is -86400000.
int64_t utcDayStart(int64_t unixMs) {
  int64_t day = unixMs / kDayMs;
  if (unixMs % kDayMs < 0) --day;
  return day * kDayMs;
}

std::optional<int64_t> LineActivityFigures::dayUnitsPerHourX100() const {
  if (dayActiveHours <= 0) return std::nullopt;
  // Adding half the divisor rounds half up in integers: 1 unit in 8 active hours is 12.5
  // hundredths, and (200 + 8) / 16 gives 13.
  return (2 * day.units * 100 + dayActiveHours) / (2 * dayActiveHours);
}

void LineActivity::add(const ChipRecord& r) {
  if (r.action != ChipAction::Sequence) return;
  ++units_;
  latestMs_ = std::max(latestMs_, r.timeMs);

  // This reference points into hours_, so the tally is filled before pruning; a record over two
  // days behind the latest loses its hour again at once.
  HourTally& hour = hours_[clockHourStart(r.timeMs)];
  count(hour.counts, r.passed);
  const auto& kinds = chipFailureKinds();
  if (!r.passed) {
    // A failed record whose kind is not listed, such as None, counts as a failure but under no
    // kind, so the kinds can sum to less than the failures.
    const auto at = std::find(kinds.begin(), kinds.end(), r.failure);
    if (at != kinds.end()) ++hour.byKind[static_cast<std::size_t>(at - kinds.begin())];
  }
  while (!hours_.empty() && hours_.begin()->first < latestMs_ - kKeptMs) hours_.erase(hours_.begin());

  Programmer& p = programmers_[{r.host, r.programmer}];
  p.shown.host = r.host;
  p.shown.programmer = r.programmer;
  count(p.days[utcDayStart(r.timeMs)], r.passed);
  while (!p.days.empty() && p.days.begin()->first < latestMs_ - kKeptMs) p.days.erase(p.days.begin());
  // Records from several logs arrive in no common order: the latest by time wins.
  if (r.timeMs >= p.shown.lastUnitMs) {
    p.shown.lastUnitMs = r.timeMs;
    p.shown.lastPassed = r.passed;
    p.shown.lastModel = r.model;
  }
  if (!r.passed && (!p.shown.lastFailureMs || r.timeMs >= *p.shown.lastFailureMs)) {
    p.shown.lastFailure = r.failure;
    p.shown.lastFailureMs = r.timeMs;
  }

  if (!r.passed) {
    FailedUnit f;
    f.timeMs = r.timeMs;
    f.host = r.host;
    f.programmer = r.programmer;
    f.model = r.model;
    f.failure = r.failure;
    f.serial = r.serial;
    f.userCode = r.userCode;
    f.file = r.source && !r.source->name.empty() ? r.source->name : r.file.name;
    // upper_bound keeps equal times in arrival order. With the list full, a late record older than
    // all its entries goes in at the front and pop_front drops it again.
    const auto at = std::upper_bound(failures_.begin(), failures_.end(), f.timeMs,
                                     [](int64_t t, const FailedUnit& u) { return t < u.timeMs; });
    failures_.insert(at, std::move(f));
    if (failures_.size() > kLatestFailures) failures_.pop_front();
  }
}

LineActivityFigures LineActivity::figuresAt(int64_t nowMs) const {
  LineActivityFigures out;
  out.nowMs = nowMs;
  out.hourStartMs = clockHourStart(nowMs);
  out.dayStartMs = utcDayStart(nowMs);
  out.units = units_;
  const auto& kinds = chipFailureKinds();
  std::vector<int64_t> byKind(kinds.size(), 0);
  for (auto it = hours_.lower_bound(out.dayStartMs); it != hours_.end() && it->first < out.dayStartMs + kDayMs;
       ++it) {
    const YieldCounts& c = it->second.counts;
    out.day.units += c.units;
    out.day.passes += c.passes;
    out.day.failures += c.failures;
    if (c.units > 0) ++out.dayActiveHours;
    for (std::size_t k = 0; k < kinds.size(); ++k) byKind[k] += it->second.byKind[k];
    if (it->first == out.hourStartMs) out.hour = c;
  }
  for (std::size_t k = 0; k < kinds.size(); ++k) out.dayFailuresByKind.emplace_back(kinds[k], byKind[k]);
  // A programmer without units today is still listed, with zero counts and its last results.
  for (const auto& [key, p] : programmers_) {
    ProgrammerActivity shown = p.shown;
    const auto day = p.days.find(out.dayStartMs);
    shown.today = day == p.days.end() ? YieldCounts{} : day->second;
    out.programmers.push_back(std::move(shown));
  }
  out.latestFailures.assign(failures_.rbegin(), failures_.rend());
  return out;
}

}  // namespace qim
