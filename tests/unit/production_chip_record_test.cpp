// SPDX-License-Identifier: Apache-2.0
// The production log's record: its JSON form reads back whole, and what a
// reader must not take is refused.
#include <gtest/gtest.h>

#include "production/ChipRecord.h"

using namespace qim;

namespace {

// Fills the optional fields as well, so the round trip below covers them. The values must agree
// with each other: step 3 is the failed one, and passed is false with a Verify failure. The
// refusal test changes one key of this record at a time, so it proves something only while the
// unchanged record is accepted.
ChipRecord fullRecord() {
  ChipRecord r;
  r.timeMs = *parseUtcTime("2026-12-15T09:12:33.123Z");
  r.host = "station-3";
  r.front = "cli";
  r.programmer = "/dev/hidraw2";
  r.firmware = "3.7";
  r.model = "QIM32F030";
  r.file = {HeldFileInfo::Kind::Production, "lot7.qim", "0123456789abcdef0123456789abcdef", 42};
  r.action = ChipAction::Sequence;
  r.stepsAsked = {1, 2, 3};
  r.steps = {{1, true}, {2, true}, {3, false}};
  r.passed = false;
  r.failure = ChipFailure::Verify;
  r.successTotal = 10;
  r.failureTotal = 2;
  r.checksum = 0x1A2B;
  r.userCode = "SN000012";
  r.serial = 12;
  r.durationMs = 1834;
  r.source = SourceImage{"app.hex", "9e107d9d372bb6826bd81d3542a419d6",
                         {{"key", "42"}, {"model", "QIM-LA-V2J"}, {"steps", "erase,user-option,verify"}}};
  return r;
}

}  // namespace

TEST(ProductionChipRecord, JsonFormReadsBackWhole) {
  const ChipRecord r = fullRecord();
  const JsonValue json = chipRecordJson(r);
  EXPECT_EQ(*json.find("time")->asString(), "2026-12-15T09:12:33.123Z");
  EXPECT_EQ(*json.find("failure")->asString(), "verify");
  EXPECT_EQ(*json.find("checksum")->asString(), "1A2B");
  EXPECT_EQ(json.find("source")->dump(),
            R"({"image":"app.hex","md5":"9e107d9d372bb6826bd81d3542a419d6","settings":{"key":"42","model":"QIM-LA-V2J",)"
            R"("steps":"erase,user-option,verify"}})");
  // Goes through text and back, not just through the JsonValue. Comparing the two dumps covers
  // each field the JSON form carries, but a field that chipRecordJson left out would go unnoticed
  // here.
  const auto back = chipRecordFromJson(*parseJson(json.dump()));
  ASSERT_TRUE(back);
  EXPECT_EQ(chipRecordJson(*back).dump(), json.dump());

  // Optional values that were never set must come back unset, not as zero or an empty source.
  ChipRecord bare;
  bare.timeMs = 0;
  bare.passed = true;
  const auto bareBack = chipRecordFromJson(chipRecordJson(bare));
  ASSERT_TRUE(bareBack);
  EXPECT_EQ(bareBack->file.kind, HeldFileInfo::Kind::Unknown);
  EXPECT_FALSE(bareBack->serial);
  EXPECT_FALSE(bareBack->checksum);
  EXPECT_FALSE(bareBack->source);
}

TEST(ProductionChipRecord, RecordsThatContradictThemselvesAreRefused) {
  const JsonValue good = chipRecordJson(fullRecord());
  // Each pair replaces one key of the good record. Some values differ only in type: the serial is
  // the text "12" instead of the number 12, and the setting's key is the number 42 instead of the
  // text "42".
  const std::pair<const char*, JsonValue> changes[] = {
      {"time", "yesterday"},       {"time", "2026-02-30T00:00:00Z"}, {"result", "maybe"},
      {"result", "pass"},  // a pass with a failure kind
      {"failure", "melted"},       {"action", "dance"},               {"checksum", "12345"},
      {"success_total", -1},       {"serial", "12"},                  {"steps_asked", "erase"},
      {"source", "app.hex"},
      {"source", *parseJson(R"({"image":"app.hex","md5":"9e107d9d372bb6826bd81d3542a419d6","settings":{"key":42}})")},
      {"source", *parseJson(R"({"image":"app.hex","md5":"9e107d9d372bb6826bd81d3542a419d6","settings":"key=42"})")},
  };
  for (const auto& [key, value] : changes) {
    // A fresh copy for each change, so that a refusal can only come from the one key set here.
    JsonValue changed = good;
    changed.set(key, value);
    EXPECT_FALSE(chipRecordFromJson(changed)) << key << " = " << value.dump();
  }
}

TEST(ProductionChipRecord, TimesReadAsWritten) {
  EXPECT_EQ(utcTimeText(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(*parseUtcTime("1970-01-01"), 0);
  // 2024 is a leap year, so the last millisecond of 29 February comes directly before 1 March.
  EXPECT_EQ(*parseUtcTime("2024-02-29T23:59:59.999Z"), *parseUtcTime("2024-03-01") - 1);
  for (const int64_t ms : {int64_t(1), int64_t(1765790000123), int64_t(4102444799999)})
    EXPECT_EQ(*parseUtcTime(utcTimeText(ms)), ms);
  // In turn: month 13, a one-digit month, hour 24, a fraction of one digit instead of three, and
  // text after the date.
  for (const char* bad : {"2026-13-01", "2026-1-01", "2026-01-01T24:00", "2026-01-01T10:00:00.5", "2026-01-01 x"})
    EXPECT_FALSE(parseUtcTime(bad)) << bad;
}
