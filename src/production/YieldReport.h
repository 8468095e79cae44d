// SPDX-License-Identifier: Apache-2.0
// The yield report over production logs: how many chips went through the
// automatic sequence, how many passed first time, why the others failed, how
// fast the stations worked, per programmer and per file. Figures only; the
// fronts decide how to show them.
//
// What the figures mean:
//
// - A unit is one automatic-sequence record. The log cannot tell a chip put
//   back into the socket after a failure from a new chip, so every sequence
//   is a unit of its own, re-runs included. Single-step records (one blank
//   check, erase, program or verify started alone) are counted apart as
//   single steps and are no units.
// - Passes and failures are the units whose result is pass or fail; failures
//   by kind list every failure kind, those with none at zero.
// - First-pass yield = passes / units (undefined without units).
// - Units per hour: one row per UTC clock hour (hh:00:00.000 to
//   hh:59:59.999) from the hour of the earliest unit to the hour of the
//   latest, hours without units included at zero. The overall rate is units
//   divided by the number of clock hours with at least one unit, so breaks
//   and nights do not lower it.
// - Per programmer: a programmer is its path and its host together (two
//   stations each with /dev/hidraw0 are two programmers). Per file digest:
//   a record that names a source image (a station's chip, whose production
//   file was built for it alone) counts under the md5 of that image, so a
//   station run is one group whatever the number of chips; any other record
//   under the md5 of the file the programmer held; records without either
//   are grouped as unknown. Each group has its units, passes, failures and
//   yield.
// - --since keeps the records at or after that time; earlier ones are
//   counted as left out, nothing more.
// - Lines that fail their check (torn by a crash, changed by hand) and
//   intact lines that are no valid record are skipped, counted per log with
//   their line numbers; the lines after them are still read.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "production/ChipRecord.h"
#include "production/SyncedLines.h"

namespace qim {

// Above this many clock hours between the first and the last unit, the hour
// rows list only the hours that had units (a log spanning years must not
// turn into millions of empty rows).
constexpr int64_t kMaxHourRowsSpan = 24 * 92;

struct YieldCounts {
  int64_t units = 0;
  int64_t passes = 0;
  int64_t failures = 0;

  // Passes per 10000 units, rounded half up: 4667 for 46.67 %; nothing
  // without units.
  [[nodiscard]] std::optional<int64_t> yieldBasisPoints() const;
};

struct YieldHour {
  int64_t startMs = 0;  // UTC milliseconds of hh:00:00.000
  YieldCounts counts;
};

struct YieldProgrammer {
  std::string host;
  std::string programmer;  // the programmer's path
  YieldCounts counts;
};

// File names, models and sets of settings kept per digest; more are only
// flagged (a log naming a new file on every line must not make the report
// quadratic).
constexpr std::size_t kMaxNamesPerDigest = 16;

using ExportSettings = std::vector<std::pair<std::string, std::string>>;

struct YieldDigest {
  std::string md5;                 // empty: records without a digest
  // md5 is of the image the chips' production files were built from (the
  // records' source image), not of a file the programmer held.
  bool sourceImage = false;
  std::vector<std::string> names;  // the file names seen with it, first seen first
  std::vector<std::string> models; // the models reported with it, first seen first
  bool moreNames = false;          // names or models beyond kMaxNamesPerDigest were seen
  // A source image's settings: each different set seen, first seen first
  // (a station run that drew its key has a set of its own).
  std::vector<ExportSettings> settings;
  bool moreSettings = false;       // sets beyond kMaxNamesPerDigest were seen
  YieldCounts counts;
};

struct YieldLogSummary {
  std::string log;                // the log's name as given
  int records = 0;                // records read from it (before --since)
  std::vector<int> damagedLines;  // lines failing their check
  std::vector<int> refusedLines;  // intact lines that are no valid record
};

struct YieldSingleSteps {
  int64_t count = 0;
  int64_t passes = 0;
  int64_t failures = 0;
};

struct YieldReport {
  std::optional<int64_t> sinceMs;
  YieldCounts total;
  // Indexed as chipFailureKinds(): count of units failed for each kind.
  std::vector<std::pair<ChipFailure, int64_t>> failuresByKind;
  YieldSingleSteps singleSteps;
  int64_t leftOutBySince = 0;  // records (units and single steps) before sinceMs

  std::optional<int64_t> firstUnitMs;  // time of the earliest and latest unit
  std::optional<int64_t> lastUnitMs;
  std::vector<YieldHour> hours;        // see kMaxHourRowsSpan
  bool hoursWithoutUnitsLeftOut = false;
  int64_t activeHours = 0;             // clock hours with at least one unit

  std::vector<YieldProgrammer> programmers;  // ordered by host, then path
  std::vector<YieldDigest> digests;          // ordered by md5 (a held file before a source image of
                                             // the same md5), unknown last
  std::vector<YieldLogSummary> logs;            // one per log, in the order given

  // Units per active hour times 100, rounded half up (500 for 5.00 units an
  // hour); nothing without units.
  std::optional<int64_t> unitsPerHourX100() const;
  int64_t skippedLines() const;
};

// Builds the report one line at a time, so a long log is never held whole:
// startLog, then its lines in file order (forEachCheckedLine gives them),
// then the next log; finish once at the end. current() is the report over
// the lines added so far, for a reader that keeps adding (the dashboard
// follows logs as they grow); the builder goes on unchanged.
class YieldReportBuilder {
 public:
  explicit YieldReportBuilder(std::optional<int64_t> sinceMs);
  ~YieldReportBuilder();
  YieldReportBuilder(const YieldReportBuilder&) = delete;
  YieldReportBuilder& operator=(const YieldReportBuilder&) = delete;

  void startLog(const std::string& name);
  void addLine(const JsonValue& object, int lineNumber);
  void addDamagedLine(int lineNumber);
  // Adds a line to the log `logIndex` (0: the first startLog), for lines
  // that arrive later than the next log's start.
  void addLineTo(std::size_t logIndex, const JsonValue& object, int lineNumber);
  void addDamagedLineTo(std::size_t logIndex, int lineNumber);
  [[nodiscard]] YieldReport current() const;
  // A builder that has taken in the same lines, to go on from apart.
  [[nodiscard]] std::unique_ptr<YieldReportBuilder> clone() const;
  YieldReport finish();

  // The report over several builders (each with the same since) as one
  // builder would make it that read the first one's logs, then the second
  // one's, and so on: the same figures, names in the same order. A reader
  // that follows several logs at once keeps one builder per log.
  [[nodiscard]] static YieldReport combined(const std::vector<const YieldReportBuilder*>& parts);

 private:
  struct Tallies;
  static YieldReport reportOf(const Tallies& t);
  std::unique_ptr<Tallies> t_;
};

struct YieldLog {
  std::string name;  // as the user gave it
  CheckedLines lines;
};

// The report over logs already read (unreadable logs are the caller's
// matter: it reports them before asking for a report).
YieldReport buildYieldReport(const std::vector<YieldLog>& logs, std::optional<int64_t> sinceMs);

// The UTC clock hour a time falls in, as milliseconds of its start.
int64_t clockHourStart(int64_t unixMs);

}  // namespace qim
