// SPDX-License-Identifier: Apache-2.0
#include "production/YieldReport.h"

#include <algorithm>
#include <map>
#include <utility>

namespace qim {

namespace {

// Turns chip records, fed one line at a time, into yield figures. addLine sorts a line out as
// refused, too early, a single step or a unit, and counts a unit in the total, its clock hour, its
// programmer and its digest. These sums sit in one Tallies, from which reportOf makes a report
// without changing it, so more lines can follow a report. combined first adds up the Tallies of
// several builders. startLog goes before a log's lines, as they count for the last log started
// unless an index is given.
constexpr int64_t kHourMs = 3600000;

// a / b scaled by `scale`, rounded half up; a, b >= 0, b > 0.
int64_t scaledRatio(int64_t a, int64_t b, int64_t scale) { return (2 * a * scale + b) / (2 * b); }

void count(YieldCounts& counts, bool passed) {
  ++counts.units;
  if (passed) ++counts.passes;
  else ++counts.failures;
}

void addOnce(YieldDigest& digest, std::vector<std::string>& list, const std::string& text) {
  // Empty and known texts leave before the limit is looked at, so a repeated name in a full list
  // does not set moreNames.
  if (text.empty() || std::find(list.begin(), list.end(), text) != list.end()) return;
  if (list.size() >= kMaxNamesPerDigest) digest.moreNames = true;
  else list.push_back(text);
}

}  // namespace

std::optional<int64_t> YieldCounts::yieldBasisPoints() const {
  if (units <= 0) return std::nullopt;
  // In hundredths of a percent: 2 passes of 3 units give (2 * 2 * 10000 + 3) / 6 = 6667, which is
  // 66.67 %.
  return scaledRatio(passes, units, 10000);
}

std::optional<int64_t> YieldReport::unitsPerHourX100() const {
  if (activeHours <= 0) return std::nullopt;
  // Divides by the hours that had units, not by the time from first to last unit: 7 units in 2
  // such hours give 1402 / 4 = 350, or 3.50 an hour.
  return scaledRatio(total.units, activeHours, 100);
}

int64_t YieldReport::skippedLines() const {
  int64_t n = 0;
  for (const YieldLogSummary& log : logs) n += static_cast<int64_t>(log.damagedLines.size() + log.refusedLines.size());
  return n;
}

int64_t clockHourStart(int64_t unixMs) {
  // Floor division: times before 1970 are negative.
  int64_t hour = unixMs / kHourMs;
  // Division rounds toward zero, so -1 ms gives hour 0 with remainder -1; the step down makes it
  // hour -1, which starts at -3600000.
  if (unixMs % kHourMs < 0) --hour;
  return hour * kHourMs;
}

// The running sums behind a report. Plain totals are kept in report itself, while byKind, the maps
// and unknownDigest become its lists only in reportOf.
struct YieldReportBuilder::Tallies {
  YieldReport report;
  // One count for each entry of chipFailureKinds(), in the same order; addLine, combined and
  // reportOf all rely on that shared index.
  std::vector<int64_t> byKind = std::vector<int64_t>(chipFailureKinds().size(), 0);
  std::map<int64_t, YieldCounts> hours;
  std::map<std::pair<std::string, std::string>, YieldCounts> programmers;
  // By md5, then whether it is a source image's.
  std::map<std::pair<std::string, bool>, YieldDigest> digests;
  // Takes the units whose record has no md5, neither of a source image nor of the file.
  YieldDigest unknownDigest;

  // The log lines go to: the last one started, unless addLineTo chose one.
  std::optional<std::size_t> logIndex;

  YieldLogSummary& log() {
    // A line added before any startLog still needs a place, so a log without a name is made for
    // it. An index beyond the list falls back to the last log.
    if (report.logs.empty()) report.logs.push_back({});
    if (logIndex && *logIndex < report.logs.size()) return report.logs[*logIndex];
    return report.logs.back();
  }
};

YieldReportBuilder::YieldReportBuilder(std::optional<int64_t> sinceMs) : t_(std::make_unique<Tallies>()) {
  t_->report.sinceMs = sinceMs;
}

YieldReportBuilder::~YieldReportBuilder() = default;

void YieldReportBuilder::startLog(const std::string& name) {
  t_->report.logs.push_back({});
  t_->report.logs.back().log = name;
}

void YieldReportBuilder::addDamagedLine(int lineNumber) { t_->log().damagedLines.push_back(lineNumber); }

void YieldReportBuilder::addLine(const JsonValue& object, int lineNumber) {
  YieldReport& report = t_->report;
  const auto record = chipRecordFromJson(object);
  if (!record) {
    t_->log().refusedLines.push_back(lineNumber);
    return;
  }
  // Counted before the filters below, so a log's records include single steps and those left out
  // by sinceMs.
  ++t_->log().records;
  // A record made exactly at sinceMs is kept.
  if (report.sinceMs && record->timeMs < *report.sinceMs) {
    ++report.leftOutBySince;
    return;
  }
  // Single steps return here and so touch neither the yield nor the hours, programmers and
  // digests.
  if (record->action == ChipAction::Step) {
    ++report.singleSteps.count;
    if (record->passed) ++report.singleSteps.passes;
    else ++report.singleSteps.failures;
    return;
  }
  count(report.total, record->passed);
  if (!record->passed) {
    const auto& kinds = chipFailureKinds();
    const auto at = std::find(kinds.begin(), kinds.end(), record->failure);
    // A failure that is not in the list still counts in total.failures, so the counts by kind can
    // add up to less than that.
    if (at != kinds.end()) ++t_->byKind[static_cast<std::size_t>(at - kinds.begin())];
  }
  // Compared both ways because nothing here requires lines to come in order of time, least of all
  // across several logs.
  if (!report.firstUnitMs || record->timeMs < *report.firstUnitMs) report.firstUnitMs = record->timeMs;
  if (!report.lastUnitMs || record->timeMs > *report.lastUnitMs) report.lastUnitMs = record->timeMs;
  count(t_->hours[clockHourStart(record->timeMs)], record->passed);
  count(t_->programmers[{record->host, record->programmer}], record->passed);
  // The source image's md5 goes before the file's. The flag is part of the key, so the same md5
  // seen as a source image and as a file gives two digests.
  const bool fromSource = record->source && !record->source->md5.empty();
  const std::string& md5 = fromSource ? record->source->md5 : record->file.md5;
  YieldDigest& digest = md5.empty() ? t_->unknownDigest : t_->digests[{md5, fromSource}];
  digest.md5 = md5;
  digest.sourceImage = fromSource;
  addOnce(digest, digest.names, fromSource ? record->source->name : record->file.name);
  addOnce(digest, digest.models, record->model);
  if (fromSource &&
      std::find(digest.settings.begin(), digest.settings.end(), record->source->settings) == digest.settings.end()) {
    if (digest.settings.size() >= kMaxNamesPerDigest) digest.moreSettings = true;
    else digest.settings.push_back(record->source->settings);
  }
  count(digest.counts, record->passed);
}

void YieldReportBuilder::addLineTo(std::size_t logIndex, const JsonValue& object, int lineNumber) {
  // The choice holds for this one call; once it is reset, a plain addLine goes to the last log
  // again.
  t_->logIndex = logIndex;
  addLine(object, lineNumber);
  t_->logIndex.reset();
}

void YieldReportBuilder::addDamagedLineTo(std::size_t logIndex, int lineNumber) {
  t_->logIndex = logIndex;
  addDamagedLine(lineNumber);
  t_->logIndex.reset();
}

YieldReport YieldReportBuilder::finish() { return current(); }

YieldReport YieldReportBuilder::current() const { return reportOf(*t_); }

std::unique_ptr<YieldReportBuilder> YieldReportBuilder::clone() const {
  // The new builder starts with its own Tallies, which the assignment then overwrites whole, so
  // lines added to one builder do not show in the other.
  auto copy = std::make_unique<YieldReportBuilder>(t_->report.sinceMs);
  *copy->t_ = *t_;
  return copy;
}

namespace {

void addCounts(YieldCounts& into, const YieldCounts& from) {
  into.units += from.units;
  into.passes += from.passes;
  into.failures += from.failures;
}

// `from`'s lists taken in after `into`'s, as addLine would have taken its
// names had it read `into`'s lines first: the limit and the flags come out
// the same (the first names of `from` not yet listed fill what room is left,
// and any further name sets the flag).
void mergeDigest(YieldDigest& into, const YieldDigest& from) {
  // Both digests share one key, or into is still new, so this sets the md5 it already has or its
  // first one.
  into.md5 = from.md5;
  into.sourceImage = from.sourceImage;
  for (const std::string& name : from.names) addOnce(into, into.names, name);
  for (const std::string& model : from.models) addOnce(into, into.models, model);
  // The names that from had no room for are not in its list, so its flag has to be carried over.
  into.moreNames = into.moreNames || from.moreNames;
  for (const ExportSettings& set : from.settings)
    if (std::find(into.settings.begin(), into.settings.end(), set) == into.settings.end()) {
      if (into.settings.size() >= kMaxNamesPerDigest) into.moreSettings = true;
      else into.settings.push_back(set);
    }
  into.moreSettings = into.moreSettings || from.moreSettings;
  addCounts(into.counts, from.counts);
}

}  // namespace

// The order of parts matters: logs are listed in it, and earlier parts fill the limited name lists
// first. sinceMs is taken from the first part alone, so the parts should share one. No parts give
// a report without units.
YieldReport YieldReportBuilder::combined(const std::vector<const YieldReportBuilder*>& parts) {
  Tallies all;
  bool first = true;
  for (const YieldReportBuilder* part : parts) {
    const Tallies& t = *part->t_;
    if (first) {
      all.report.sinceMs = t.report.sinceMs;
      all.report.logs.clear();
      first = false;
    }
    const YieldReport& r = t.report;
    for (const YieldLogSummary& log : r.logs) all.report.logs.push_back(log);
    addCounts(all.report.total, r.total);
    all.report.singleSteps.count += r.singleSteps.count;
    all.report.singleSteps.passes += r.singleSteps.passes;
    all.report.singleSteps.failures += r.singleSteps.failures;
    all.report.leftOutBySince += r.leftOutBySince;
    if (r.firstUnitMs && (!all.report.firstUnitMs || *r.firstUnitMs < *all.report.firstUnitMs))
      all.report.firstUnitMs = r.firstUnitMs;
    if (r.lastUnitMs && (!all.report.lastUnitMs || *r.lastUnitMs > *all.report.lastUnitMs))
      all.report.lastUnitMs = r.lastUnitMs;
    // Both vectors are sized from chipFailureKinds(), so k fits either.
    for (std::size_t k = 0; k < t.byKind.size(); ++k) all.byKind[k] += t.byKind[k];
    for (const auto& [hour, counts] : t.hours) addCounts(all.hours[hour], counts);
    for (const auto& [key, counts] : t.programmers) addCounts(all.programmers[key], counts);
    for (const auto& [key, digest] : t.digests) mergeDigest(all.digests[key], digest);
    if (t.unknownDigest.counts.units > 0 || !t.unknownDigest.names.empty() || !t.unknownDigest.models.empty())
      mergeDigest(all.unknownDigest, t.unknownDigest);
  }
  return reportOf(all);
}

// Works on a copy of the report and rebuilds each list from the tallies.
YieldReport YieldReportBuilder::reportOf(const Tallies& t) {
  YieldReport report = t.report;
  report.failuresByKind.clear();
  for (std::size_t k = 0; k < t.byKind.size(); ++k)
    report.failuresByKind.emplace_back(chipFailureKinds()[k], t.byKind[k]);

  // The map has an entry only for an hour in which a unit was counted; the empty rows added below
  // do not raise this number.
  report.activeHours = static_cast<int64_t>(t.hours.size());
  report.hours.clear();
  if (!t.hours.empty()) {
    const int64_t first = t.hours.begin()->first;
    const int64_t last = t.hours.rbegin()->first;
    // Counts rows with both ends included: hours starting at 0 and 7200000 make 2 + 1 = 3. Past
    // the limit only hours with units are listed, so one record with a far-off time cannot fill
    // the report with empty rows.
    if ((last - first) / kHourMs + 1 > kMaxHourRowsSpan) {
      report.hoursWithoutUnitsLeftOut = true;
      for (const auto& [start, counts] : t.hours) report.hours.push_back({start, counts});
    } else {
      for (int64_t start = first; start <= last; start += kHourMs) {
        const auto it = t.hours.find(start);
        // An hour without units gets a row of zeros, which keeps the rows evenly spaced.
        report.hours.push_back({start, it == t.hours.end() ? YieldCounts{} : it->second});
      }
    }
  }
  report.programmers.clear();
  for (const auto& [key, counts] : t.programmers) report.programmers.push_back({key.first, key.second, counts});
  report.digests.clear();
  for (const auto& [key, digest] : t.digests) report.digests.push_back(digest);
  // Comes after the digests that have an md5, and only when it holds units.
  if (t.unknownDigest.counts.units > 0) report.digests.push_back(t.unknownDigest);
  return report;
}

YieldReport buildYieldReport(const std::vector<YieldLog>& logs, std::optional<int64_t> sinceMs) {
  YieldReportBuilder builder(sinceMs);
  for (const YieldLog& log : logs) {
    builder.startLog(log.name);
    // An object without a matching line number is passed on with 0, which is no real line as
    // numbers start at 1.
    for (std::size_t i = 0; i < log.lines.objects.size(); ++i)
      builder.addLine(log.lines.objects[i], i < log.lines.objectLines.size() ? log.lines.objectLines[i] : 0);
    for (const int number : log.lines.damagedLines) builder.addDamagedLine(number);
  }
  return builder.finish();
}

}  // namespace qim
