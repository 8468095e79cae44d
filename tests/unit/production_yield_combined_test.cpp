// SPDX-License-Identifier: Apache-2.0
// A report made from one builder per log (as the dashboard keeps them, each
// log growing on its own) must be the report one builder makes reading the
// logs one after the other: the same JSON, byte for byte, names and models
// in the same order and cut at the same limit.
#include <gtest/gtest.h>

#include "cli/ReportJson.h"
#include "production/YieldReport.h"

using namespace qim;

namespace {

ChipRecord unit(int minute, const std::string& host, const std::string& file, const std::string& model, bool passed) {
  ChipRecord r;
  r.timeMs = *parseUtcTime("2026-12-15T08:00Z") + int64_t(minute) * 60000;
  r.host = host;
  r.programmer = "/dev/hidraw0";
  r.model = model;
  r.file.kind = HeldFileInfo::Kind::Production;
  r.file.name = file;
  r.file.md5 = "0123456789abcdef0123456789abcdef";
  r.passed = passed;
  r.failure = passed ? ChipFailure::None : ChipFailure::Program;
  return r;
}

std::vector<JsonValue> logOf(int from, int count, const std::string& host, int nameOffset) {
  std::vector<JsonValue> lines;
  for (int i = 0; i < count; ++i)
    lines.push_back(chipRecordJson(unit(from + i * 7, host, "lot" + std::to_string(nameOffset + i % 12) + ".qim",
                                        "M" + std::to_string((nameOffset + i) % 20), i % 3 != 0)));
  return lines;
}

}  // namespace

TEST(ProductionYieldCombined, OneBuilderPerLogGivesTheReportOfReadingThemInOrder) {
  // Two logs whose names overlap and together pass the per-digest limit, a
  // since that leaves records out, and a damaged line in the second.
  const std::vector<JsonValue> a = logOf(0, 30, "station-1", 0);
  const std::vector<JsonValue> b = logOf(3, 40, "station-2", 6);
  for (const std::optional<int64_t> since : {std::optional<int64_t>(), parseUtcTime("2026-12-15T09:00Z")}) {
    YieldReportBuilder one(since);
    one.startLog("a.jsonl");
    for (std::size_t i = 0; i < a.size(); ++i) one.addLine(a[i], int(i + 1));
    one.startLog("b.jsonl");
    for (std::size_t i = 0; i < b.size(); ++i) one.addLine(b[i], int(i + 1));
    one.addDamagedLine(41);

    // The per-log builders get their lines interleaved, as two stations write.
    YieldReportBuilder first(since), second(since);
    first.startLog("a.jsonl");
    second.startLog("b.jsonl");
    for (std::size_t i = 0; i < b.size(); ++i) {
      second.addLine(b[i], int(i + 1));
      if (i < a.size()) first.addLine(a[i], int(i + 1));
    }
    second.addDamagedLine(41);

    // The logs are such that one builder taking the lines as they come
    // would list the names in another order.
    YieldReportBuilder asTheyCome(since);
    asTheyCome.startLog("a.jsonl");
    asTheyCome.startLog("b.jsonl");
    for (std::size_t i = 0; i < b.size(); ++i) {
      asTheyCome.addLineTo(1, b[i], int(i + 1));
      if (i < a.size()) asTheyCome.addLineTo(0, a[i], int(i + 1));
    }
    asTheyCome.addDamagedLineTo(1, 41);
    EXPECT_NE(cli::reportJsonText(asTheyCome.finish()), cli::reportJsonText(one.finish()));

    const YieldReport combined = YieldReportBuilder::combined({&first, &second});
    EXPECT_EQ(cli::reportJsonText(combined), cli::reportJsonText(one.finish()));
    ASSERT_FALSE(combined.digests.empty());
    EXPECT_TRUE(combined.digests[0].moreNames);  // the limit was reached
  }
}
