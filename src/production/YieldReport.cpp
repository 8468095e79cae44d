#include "production/YieldReport.h"

#include <algorithm>
#include <map>
#include <utility>

namespace qim {

namespace {

constexpr int64_t kHourMs = 3600000;

// a / b scaled by `scale`, rounded half up; a, b >= 0, b > 0.
int64_t scaledRatio(int64_t a, int64_t b, int64_t scale) { return (2 * a * scale + b) / (2 * b); }

void count(YieldCounts& counts, bool passed) {
  ++counts.units;
  if (passed) ++counts.passes;
  else ++counts.failures;
}

void addOnce(std::vector<std::string>& list, const std::string& text) {
  if (text.empty() || std::find(list.begin(), list.end(), text) != list.end()) return;
  list.push_back(text);
}

}  // namespace

std::optional<int64_t> YieldCounts::yieldBasisPoints() const {
  if (units <= 0) return std::nullopt;
  return scaledRatio(passes, units, 10000);
}

std::optional<int64_t> YieldReport::unitsPerHourX100() const {
  if (activeHours <= 0) return std::nullopt;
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
  if (unixMs % kHourMs < 0) --hour;
  return hour * kHourMs;
}

YieldReport buildYieldReport(const std::vector<YieldLog>& logs, std::optional<int64_t> sinceMs) {
  YieldReport report;
  report.sinceMs = sinceMs;
  std::vector<int64_t> byKind(chipFailureKinds().size(), 0);
  std::map<int64_t, YieldCounts> hours;
  std::map<std::pair<std::string, std::string>, YieldCounts> programmers;
  std::map<std::string, YieldDigest> digests;
  YieldDigest unknownDigest;

  for (const YieldLog& log : logs) {
    YieldLogSummary skipped;
    skipped.log = log.name;
    skipped.damagedLines = log.lines.damagedLines;
    const auto& objects = log.lines.objects;
    for (std::size_t i = 0; i < objects.size(); ++i) {
      const auto record = chipRecordFromJson(objects[i]);
      if (!record) {
        // Without the line numbers (a reader that does not give them) the
        // count still holds; the number shown is then 0.
        skipped.refusedLines.push_back(i < log.lines.objectLines.size() ? log.lines.objectLines[i] : 0);
        continue;
      }
      ++skipped.records;
      if (sinceMs && record->timeMs < *sinceMs) {
        ++report.leftOutBySince;
        continue;
      }
      if (record->action == ChipAction::Step) {
        ++report.singleSteps.count;
        if (record->passed) ++report.singleSteps.passes;
        else ++report.singleSteps.failures;
        continue;
      }
      count(report.total, record->passed);
      if (!record->passed) {
        const auto& kinds = chipFailureKinds();
        const auto at = std::find(kinds.begin(), kinds.end(), record->failure);
        if (at != kinds.end()) ++byKind[static_cast<std::size_t>(at - kinds.begin())];
      }
      if (!report.firstUnitMs || record->timeMs < *report.firstUnitMs) report.firstUnitMs = record->timeMs;
      if (!report.lastUnitMs || record->timeMs > *report.lastUnitMs) report.lastUnitMs = record->timeMs;
      count(hours[clockHourStart(record->timeMs)], record->passed);
      count(programmers[{record->host, record->programmer}], record->passed);
      YieldDigest& digest = record->file.md5.empty() ? unknownDigest : digests[record->file.md5];
      digest.md5 = record->file.md5;
      addOnce(digest.names, record->file.name);
      addOnce(digest.models, record->model);
      count(digest.counts, record->passed);
    }
    report.logs.push_back(std::move(skipped));
  }

  for (std::size_t k = 0; k < byKind.size(); ++k) report.failuresByKind.emplace_back(chipFailureKinds()[k], byKind[k]);

  report.activeHours = static_cast<int64_t>(hours.size());
  if (!hours.empty()) {
    const int64_t first = hours.begin()->first;
    const int64_t last = hours.rbegin()->first;
    if ((last - first) / kHourMs + 1 > kMaxHourRowsSpan) {
      report.hoursWithoutUnitsLeftOut = true;
      for (const auto& [start, counts] : hours) report.hours.push_back({start, counts});
    } else {
      for (int64_t start = first; start <= last; start += kHourMs) {
        const auto it = hours.find(start);
        report.hours.push_back({start, it == hours.end() ? YieldCounts{} : it->second});
      }
    }
  }
  for (const auto& [key, counts] : programmers) report.programmers.push_back({key.first, key.second, counts});
  for (auto& [md5, digest] : digests) report.digests.push_back(std::move(digest));
  if (unknownDigest.counts.units > 0) report.digests.push_back(std::move(unknownDigest));
  return report;
}

}  // namespace qim
