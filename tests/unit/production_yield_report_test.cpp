// SPDX-License-Identifier: Apache-2.0
// The yield report's figures against a production log counted by hand
// (tests/data/production/yield-log.jsonl; yield-log.py beside it says what
// each line is), and the cut of --since at its boundary.
#include <gtest/gtest.h>

#include "production/YieldReport.h"

using namespace qim;

namespace {

// Feeds production records through buildYieldReport and checks the totals, hour rows, programmer
// and digest groups, rounding and list bounds that come out. Records reach it two ways: read from
// the fixture file on disk, optionally cut by a start time, or made in a test, written out as
// checked log lines and parsed back from memory. The tests share only constants and stateless
// helpers, so they can run in any order. The fixture's expected numbers depend on each other, so a
// record added to that file means recounting them in the tests that read it.
const std::string kFixture = std::string(QIM_TEST_DATA_DIR) + "/production/yield-log.jsonl";
const std::string kDigestA = "0123456789abcdef0123456789abcdef";
const std::string kDigestB = "fedcba9876543210fedcba9876543210";

YieldReport fixtureReport(std::optional<int64_t> since = std::nullopt) {
  // The readable check does not stop the test, so with a missing fixture the figures below fail as
  // well; the message streamed here gives the cause. It has to come before the move, which hands
  // the lines over to the report.
  CheckedLines lines = readCheckedLines(kFixture);
  EXPECT_TRUE(lines.readable) << lines.error;
  return buildYieldReport({{"yield-log.jsonl", std::move(lines)}}, since);
}

// The result is dereferenced unchecked, so the text must be a time that parseUtcTime accepts.
int64_t at(const char* text) { return *parseUtcTime(text); }

void expectCounts(const YieldCounts& c, int64_t units, int64_t passes, int64_t failures) {
  EXPECT_EQ(c.units, units);
  EXPECT_EQ(c.passes, passes);
  EXPECT_EQ(c.failures, failures);
}

ChipRecord sequence(const char* time, bool passed) {
  ChipRecord r;
  r.timeMs = at(time);
  r.host = "h";
  r.programmer = "/dev/hidraw0";
  r.passed = passed;
  r.failure = passed ? ChipFailure::None : ChipFailure::Verify;
  return r;
}

// Each record is serialised and parsed again instead of being handed over directly, so a field
// lost in the log format would show up as a wrong figure in the tests that use this helper.
YieldReport reportOf(const std::vector<ChipRecord>& records) {
  std::string text;
  for (const ChipRecord& r : records) text += checkedLine(chipRecordJson(r)) + "\n";
  return buildYieldReport({{"log", readCheckedLinesText(text)}}, std::nullopt);
}

}  // namespace

TEST(ProductionYieldReport, FixtureFiguresAreTheHandCountedOnes) {
  const YieldReport r = fixtureReport();
  expectCounts(r.total, 15, 7, 8);
  EXPECT_EQ(r.total.yieldBasisPoints(), 4667);  // 7 / 15
  // Single steps are counted apart from units: 15 units and 2 steps make up the 17 records
  // expected of the log below.
  EXPECT_EQ(r.singleSteps.count, 2);
  EXPECT_EQ(r.singleSteps.passes, 1);
  EXPECT_EQ(r.singleSteps.failures, 1);
  EXPECT_EQ(r.leftOutBySince, 0);

  // Every kind is listed; the log has each programmer-side kind once and no
  // sequence that failed without a failed step.
  ASSERT_EQ(r.failuresByKind.size(), 9u);
  // Eight kinds with one failure each and Other with none add up to the 8 failures of the total.
  for (const auto& [kind, n] : r.failuresByKind) EXPECT_EQ(n, kind == ChipFailure::Other ? 0 : 1) << chipFailureId(kind);
  EXPECT_EQ(r.failuresByKind.front().first, ChipFailure::BlankCheck);

  // 08, 09, 10 (no units) and 11 o'clock; the rate counts the three with units.
  ASSERT_EQ(r.hours.size(), 4u);
  EXPECT_FALSE(r.hoursWithoutUnitsLeftOut);
  EXPECT_EQ(r.hours[0].startMs, at("2026-12-15T08:00Z"));
  expectCounts(r.hours[0].counts, 5, 3, 2);
  expectCounts(r.hours[1].counts, 5, 2, 3);
  EXPECT_EQ(r.hours[2].startMs, at("2026-12-15T10:00Z"));
  expectCounts(r.hours[2].counts, 0, 0, 0);
  expectCounts(r.hours[3].counts, 5, 2, 3);
  EXPECT_EQ(r.activeHours, 3);
  // The rate is in hundredths: 15 units over 3 active hours is 5.00, so 500. Dividing by all four
  // rows would give 375.
  EXPECT_EQ(r.unitsPerHourX100(), 500);
  EXPECT_EQ(r.firstUnitMs, at("2026-12-15T08:05Z"));
  EXPECT_EQ(r.lastUnitMs, at("2026-12-15T11:45Z"));

  // Both stations use /dev/hidraw0: two programmers all the same.
  ASSERT_EQ(r.programmers.size(), 2u);
  EXPECT_EQ(r.programmers[0].host, "station-1");
  EXPECT_EQ(r.programmers[0].programmer, "/dev/hidraw0");
  expectCounts(r.programmers[0].counts, 8, 3, 5);
  EXPECT_EQ(r.programmers[0].counts.yieldBasisPoints(), 3750);
  EXPECT_EQ(r.programmers[1].host, "station-2");
  expectCounts(r.programmers[1].counts, 7, 4, 3);
  // 4 / 7 is 5714.28 basis points and rounds down, whereas 7 / 15 above is 4666.67 and rounds up.
  EXPECT_EQ(r.programmers[1].counts.yieldBasisPoints(), 5714);

  ASSERT_EQ(r.digests.size(), 3u);
  EXPECT_EQ(r.digests[0].md5, kDigestA);
  expectCounts(r.digests[0].counts, 8, 5, 3);
  EXPECT_EQ(r.digests[0].names, std::vector<std::string>{"lot7.qim"});
  EXPECT_EQ(r.digests[0].models, std::vector<std::string>{"QIM32F030"});
  EXPECT_EQ(r.digests[1].md5, kDigestB);
  expectCounts(r.digests[1].counts, 6, 2, 4);
  // Names are expected exactly as logged, markup characters included.
  EXPECT_EQ(r.digests[1].names, (std::vector<std::string>{"lot8.qim", "<img src=x onerror=alert(1)>.hex"}));
  // Units with no digest get a group of their own, so the groups still add up to the total: 8 + 6
  // + 1 = 15.
  EXPECT_EQ(r.digests[2].md5, "");
  expectCounts(r.digests[2].counts, 1, 0, 1);

  // Torn lines 7 and 21, line 10 intact but no record; the empty line 6 is
  // no loss. Everything after them was read.
  ASSERT_EQ(r.logs.size(), 1u);
  EXPECT_EQ(r.logs[0].log, "yield-log.jsonl");
  EXPECT_EQ(r.logs[0].damagedLines, (std::vector<int>{7, 21}));
  EXPECT_EQ(r.logs[0].refusedLines, std::vector<int>{10});
  EXPECT_EQ(r.logs[0].records, 17);
  EXPECT_EQ(r.skippedLines(), 3);
}

TEST(ProductionYieldReport, SinceKeepsRecordsAtOrAfterIt) {
  struct Case {
    const char* since;
    int64_t units, passes, leftOut, singleSteps;
    std::size_t hourRows;
  };
  // In each row units, single steps and left-out records add up to the log's 17, for example 10 +
  // 1 + 6. Moving the cut back one millisecond from 09:00 brings in one passing unit and with it
  // the 08 o'clock row.
  const Case cases[] = {
      // Line 8 is at 09:00:00.000 exactly, line 20 one millisecond before.
      {"2026-12-15T09:00:00.000Z", 10, 4, 6, 1, 3},
      {"2026-12-15T08:59:59.999Z", 11, 5, 5, 1, 4},
      {"2026-12-15T09:00:00.001Z", 9, 3, 7, 1, 3},
      {"2026-12-15T08:00Z", 15, 7, 0, 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.since);
    const YieldReport r = fixtureReport(at(c.since));
    EXPECT_EQ(r.total.units, c.units);
    EXPECT_EQ(r.total.passes, c.passes);
    EXPECT_EQ(r.leftOutBySince, c.leftOut);
    EXPECT_EQ(r.singleSteps.count, c.singleSteps);
    EXPECT_EQ(r.hours.size(), c.hourRows);
    EXPECT_EQ(r.skippedLines(), 3) << "skipped lines have no time and are always reported";
  }
}

TEST(ProductionYieldReport, NoUnitsLeavesTheRatesUndefined) {
  const YieldReport r = fixtureReport(at("2026-12-16"));
  expectCounts(r.total, 0, 0, 0);
  EXPECT_FALSE(r.total.yieldBasisPoints());
  EXPECT_FALSE(r.unitsPerHourX100());
  EXPECT_TRUE(r.hours.empty());
  EXPECT_TRUE(r.programmers.empty());
  EXPECT_TRUE(r.digests.empty());
  EXPECT_FALSE(r.firstUnitMs);
  ASSERT_EQ(r.failuresByKind.size(), chipFailureKinds().size()) << "every kind is listed, zero included";
  for (const auto& kind : r.failuresByKind) EXPECT_EQ(kind.second, 0);
}

TEST(ProductionYieldReport, HourRowsSpanTheGapsUnlessItIsTooLong) {
  // Three days apart: every hour between is a row.
  YieldReport r = reportOf({sequence("2026-12-01T00:30Z", true), sequence("2026-12-04T00:10Z", false)});
  // Rows run from 00:00 on the 1st to 00:00 on the 4th with both ends included: 72 hours plus one.
  EXPECT_EQ(r.hours.size(), 3u * 24 + 1);
  EXPECT_EQ(r.activeHours, 2);
  EXPECT_EQ(r.unitsPerHourX100(), 100);
  EXPECT_FALSE(r.hoursWithoutUnitsLeftOut);

  // Centuries apart (a station with its clock wrong): only the hours with units.
  r = reportOf({sequence("1970-01-01T00:00Z", true), sequence("2026-12-15T09:00Z", true),
                sequence("2026-12-15T09:59:59.999Z", false), sequence("0001-01-01T05:06Z", true)});
  EXPECT_TRUE(r.hoursWithoutUnitsLeftOut);
  // Four records give three rows because the two in the 09:00 hour share one. The year 1 record
  // was passed last but comes first, so rows follow time and not log order.
  ASSERT_EQ(r.hours.size(), 3u);
  EXPECT_EQ(r.hours[0].startMs, at("0001-01-01T05:00Z"));
  EXPECT_EQ(r.hours[1].startMs, 0);
  expectCounts(r.hours[2].counts, 2, 1, 1);
  EXPECT_EQ(r.activeHours, 3);
  // 4 units over 3 active hours is 1.333, so 133.
  EXPECT_EQ(r.unitsPerHourX100(), 133);
}

TEST(ProductionYieldReport, ClockHoursAndRatiosRound) {
  EXPECT_EQ(clockHourStart(at("2026-12-15T09:59:59.999Z")), at("2026-12-15T09:00Z"));
  EXPECT_EQ(clockHourStart(at("2026-12-15T10:00Z")), at("2026-12-15T10:00Z"));
  // Times before 1970 are negative and must round down to the earlier hour. Plain integer division
  // truncates toward zero and would put -1 in the hour starting at 0.
  EXPECT_EQ(clockHourStart(-1), -3600000);
  // An exact hour stays where it is; always stepping back one hour for negative times would give
  // -7200000.
  EXPECT_EQ(clockHourStart(-3600000), -3600000);

  struct Ratio {
    int64_t passes, units, basisPoints;
  };
  // Halves round up: 1 / 20000 is exactly 0.5 basis points and gives 1, while 1 / 20001 falls just
  // below and gives 0.
  for (const Ratio& c : {Ratio{2, 3, 6667}, Ratio{1, 3, 3333}, Ratio{1, 20000, 1}, Ratio{1, 20001, 0},
                         Ratio{0, 5, 0}, Ratio{5, 5, 10000}}) {
    YieldCounts counts;
    counts.units = c.units;
    counts.passes = c.passes;
    EXPECT_EQ(counts.yieldBasisPoints(), c.basisPoints) << c.passes << "/" << c.units;
  }
}

TEST(ProductionYieldReport, ADigestKeepsABoundedListOfNames) {
  std::vector<ChipRecord> records;
  for (int k = 0; k < 40; ++k) {
    ChipRecord r = sequence("2026-12-15T09:00Z", true);
    r.file.md5 = "0123456789abcdef0123456789abcdef";
    // Twenty different names, each used twice. The test needs kMaxNamesPerDigest to be below 20,
    // or no name would be dropped and moreNames would stay false.
    r.file.name = "copy-" + std::to_string(k % 20) + ".qim";
    records.push_back(r);
  }
  const YieldReport r = reportOf(records);
  ASSERT_EQ(r.digests.size(), 1u);
  EXPECT_EQ(r.digests[0].counts.units, 40) << "every unit counts, whatever its name";
  ASSERT_EQ(r.digests[0].names.size(), kMaxNamesPerDigest);
  EXPECT_EQ(r.digests[0].names.front(), "copy-0.qim");
  EXPECT_TRUE(r.digests[0].moreNames);
}

TEST(ProductionYieldReport, StationChipsCountUnderTheirSourceImage) {
  const std::string image = "9e107d9d372bb6826bd81d3542a419d6";
  const ExportSettings run1 = {{"key", "42"}, {"model", "QIM-LA-V2J"}, {"steps", "erase,user-option,verify"}};
  const ExportSettings run2 = {{"key", "7"}, {"model", "QIM-LA-V2J"}, {"steps", "erase,user-option,verify"}};
  std::vector<ChipRecord> records;
  // Two station runs of one image: every chip's production file has a
  // digest of its own (its user code differs).
  for (int chip = 0; chip < 5; ++chip) {
    ChipRecord r = sequence("2026-12-15T09:00Z", chip != 3);
    // The last character makes each file digest different, so grouping by file would give five
    // groups of one instead of a single group.
    r.file = {HeldFileInfo::Kind::Production, "/tmp/qimwriter-station-" + std::to_string(chip),
              std::string(31, 'a') + char('0' + chip), 42};
    // Chips 0 to 3 carry run1 and chip 4 carries run2, which differs only in its key. The station
    // group should therefore list two names and two settings, without repeats.
    r.source = SourceImage{chip < 4 ? "app.hex" : "line2/app.hex", image, chip < 4 ? run1 : run2};
    records.push_back(r);
  }
  // The same image downloaded as it is (no source): the file the programmer
  // held is that image, a group of its own.
  ChipRecord plain = sequence("2026-12-15T09:30Z", true);
  plain.file = {HeldFileInfo::Kind::Plain, "app.hex", image, std::nullopt};
  records.push_back(plain);
  // A record naming a source without its digest counts under its file.
  ChipRecord noDigest = sequence("2026-12-15T09:40Z", true);
  // The file is left at its defaults, so falling back to it puts this unit in the group with the
  // empty digest.
  noDigest.source = SourceImage{"lost.hex", "", run1};
  records.push_back(noDigest);

  const YieldReport r = reportOf(records);
  expectCounts(r.total, 7, 6, 1);
  ASSERT_EQ(r.digests.size(), 3u);
  EXPECT_EQ(r.digests[0].md5, image);
  // The first two groups have the same md5, and only sourceImage tells them apart.
  EXPECT_FALSE(r.digests[0].sourceImage);
  expectCounts(r.digests[0].counts, 1, 1, 0);
  EXPECT_TRUE(r.digests[0].settings.empty());

  const YieldDigest& station = r.digests[1];
  EXPECT_EQ(station.md5, image);
  EXPECT_TRUE(station.sourceImage);
  expectCounts(station.counts, 5, 4, 1);
  EXPECT_EQ(station.names, (std::vector<std::string>{"app.hex", "line2/app.hex"}));
  EXPECT_EQ(station.settings, (std::vector<ExportSettings>{run1, run2}));
  EXPECT_FALSE(station.moreSettings);

  EXPECT_EQ(r.digests[2].md5, "");
  expectCounts(r.digests[2].counts, 1, 1, 0);
}

TEST(ProductionYieldReport, ASourceImageKeepsABoundedListOfSettings) {
  std::vector<ChipRecord> records;
  for (int k = 0; k < 40; ++k) {
    ChipRecord r = sequence("2026-12-15T09:00Z", true);
    // The file name stays the same while the key runs from 1 to 20 twice, so only the settings
    // list reaches its bound.
    r.source = SourceImage{"app.hex", "0123456789abcdef0123456789abcdef", {{"key", std::to_string(1 + k % 20)}}};
    records.push_back(r);
  }
  const YieldReport r = reportOf(records);
  ASSERT_EQ(r.digests.size(), 1u);
  EXPECT_EQ(r.digests[0].counts.units, 40);
  ASSERT_EQ(r.digests[0].settings.size(), kMaxNamesPerDigest);
  EXPECT_EQ(r.digests[0].settings.front(), (ExportSettings{{"key", "1"}}));
  EXPECT_TRUE(r.digests[0].moreSettings);
}
