// SPDX-License-Identifier: Apache-2.0
// The production log of the tool (--log FILE), through the executable: one
// record per chip with the members quality departments ask for, each
// failure kind, nothing secret, a log that cannot be written, a torn line.
#include "cli_harness.h"
#include "production/ChipRecord.h"
#include "production/SyncedLines.h"
#include "text/HexText.h"

using namespace clitest;

namespace {

// Every intact record of a log, in file order.
std::vector<qim::ChipRecord> recordsOf(const std::string& path, std::vector<int>* damaged = nullptr) {
  // readCheckedLines sorts the lines itself: objects holds the parsed ones, damagedLines the
  // numbers of those it rejected.
  const qim::CheckedLines lines = qim::readCheckedLines(path);
  EXPECT_TRUE(lines.readable) << lines.error;
  // A caller that passes no vector expects an undamaged log, so one damaged line fails its test.
  // Passing a vector hands that judgement to the caller.
  if (damaged) *damaged = lines.damagedLines;
  else EXPECT_TRUE(lines.damagedLines.empty());
  std::vector<qim::ChipRecord> records;
  for (const qim::JsonValue& object : lines.objects) {
    // An object that does not convert to a record fails the test with its JSON and is skipped, so
    // the result can be shorter than lines.objects.
    const auto record = qim::chipRecordFromJson(object);
    EXPECT_TRUE(record.has_value()) << object.dump();
    if (record) records.push_back(*record);
  }
  return records;
}

// Each test starts with a programmer that already holds a plain image. The download runs without
// --log, so every record a test finds comes from its own commands.
class ProductionLog : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    write("app.hex", imageText(0x200, 3));
    // ASSERT in SetUp keeps the test body from running when the download fails; without an image
    // the runs below would fail for the wrong reason.
    ASSERT_EQ(sim({"download", "app.hex"}).code, 0);
    log = path("production.jsonl");
  }
  std::string log;
};

}  // namespace

TEST_F(ProductionLog, EachRunAppendsOneRecordWithWhatQualityAsksFor) {
  // Taken before the first run, this is the baseline for the totals, firmware, model and checksum
  // in the records.
  const Json status = simJson({"status"});
  for (int chip = 1; chip <= 3; ++chip) {
    SCOPED_TRACE(chip);
    const Json out = simJson({"--log", log, "run"});
    EXPECT_TRUE(out["logged"].boolean);
    // Counting after each run shows that a record is appended: the log grows 1, 2, 3 and is not
    // rewritten.
    EXPECT_EQ(recordsOf(log).size(), std::size_t(chip));
  }
  const auto records = recordsOf(log);
  ASSERT_EQ(records.size(), 3u);
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    const qim::ChipRecord& r = records[i];
    EXPECT_EQ(r.front, "cli");
    EXPECT_FALSE(r.host.empty());
    EXPECT_EQ(r.programmer, "sim:0");
    EXPECT_EQ(r.firmware, status["firmware"].string);
    EXPECT_EQ(r.model, status["model"].string);
    // A later invocation knows the held file from the status record only.
    EXPECT_EQ(r.file.kind, qim::HeldFileInfo::Kind::Plain);
    EXPECT_TRUE(r.file.name.empty());
    EXPECT_EQ(r.action, qim::ChipAction::Sequence);
    EXPECT_EQ(r.stepsAsked, (std::vector<int>{1, 2, 3}));  // erase, program, verify
    ASSERT_EQ(r.steps.size(), 3u);
    for (const auto& step : r.steps) EXPECT_TRUE(step.passed);
    EXPECT_TRUE(r.passed);
    EXPECT_EQ(r.failure, qim::ChipFailure::None);
    // The recorded total already includes the run itself: with a baseline of 0 the records hold 1,
    // 2 and 3, while the failure total stays at the baseline.
    EXPECT_EQ(r.successTotal, std::optional<uint32_t>(uint32_t(status["success_total"].number) + 1 + i));
    EXPECT_EQ(r.failureTotal, std::optional<uint32_t>(uint32_t(status["failure_total"].number)));
    ASSERT_TRUE(r.checksum.has_value());
    // The record keeps the checksum as a number and the status as text, so hex4 brings both to
    // four hex digits.
    EXPECT_EQ(qim::hex4(*r.checksum), status["checksum"].string);
    EXPECT_GE(r.durationMs, 0);
    // The margin is ten minutes, wide enough for a slow test machine but too narrow for a local
    // time that is an hour or more away from UTC.
    EXPECT_LT(std::llabs(r.timeMs - qim::utcNowMs()), 600000) << "UTC time of the result";
  }
  // Lines as written: time with milliseconds and a Z.
  const std::string text = read("production.jsonl");
  // The pattern also fixes the order of the members: the host follows directly after the time.
  EXPECT_NE(text.find("Z\",\"host\""), std::string::npos) << text;

  // Without --log: nothing recorded, and the output says so.
  EXPECT_FALSE(simJson({"run"})["logged"].boolean);
  EXPECT_EQ(recordsOf(log).size(), 3u);
}

TEST_F(ProductionLog, EachFailureIsRecordedWithItsKind) {
  // Exit code 1 stands for a failure at the chip and 3 for a lost or silent link; both still leave
  // a record. The action tells a whole sequence from a single step command.
  const struct {
    const char* name;
    std::vector<std::string> args;
    int code;
    qim::ChipAction action;
    qim::ChipFailure failure;
  } cases[] = {
      {"pass", {"run"}, 0, qim::ChipAction::Sequence, qim::ChipFailure::None},
      {"blank check", {"--sim-fault", "blank-check", "run", "--steps", "blank,erase,program,verify"}, 1,
       qim::ChipAction::Sequence, qim::ChipFailure::BlankCheck},
      {"erase", {"--sim-fault", "erase", "run"}, 1, qim::ChipAction::Sequence, qim::ChipFailure::Erase},
      {"program", {"--sim-fault", "program", "run"}, 1, qim::ChipAction::Sequence, qim::ChipFailure::Program},
      {"verify", {"--sim-fault", "verify", "run"}, 1, qim::ChipAction::Sequence, qim::ChipFailure::Verify},
      {"single verify", {"--sim-fault", "verify", "verify"}, 1, qim::ChipAction::Step, qim::ChipFailure::Verify},
      {"no chip", {"--sim-fault", "no-chip", "run"}, 1, qim::ChipAction::Sequence, qim::ChipFailure::NoChip},
      {"wrong model", {"--sim-fault", "wrong-model", "program"}, 1, qim::ChipAction::Step,
       qim::ChipFailure::WrongModel},
      {"unplugged", {"--sim-fault", "unplug", "run"}, 3, qim::ChipAction::Sequence, qim::ChipFailure::LinkLost},
      {"no answer", {"--sim-fault", "no-answer", "--timeout", "200", "erase"}, 3, qim::ChipAction::Step,
       qim::ChipFailure::NoAnswer},
  };
  // Each case writes a log of its own, log0.jsonl, log1.jsonl and so on, so exactly one record is
  // expected whatever the earlier cases did.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string caseLog = path("log" + std::to_string(n++) + ".jsonl");
    // --log goes in front because it has to stand before the command word, as the --sim-fault
    // options in the table do.
    std::vector<std::string> args = {"--log", caseLog};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Json out = simJson(args, c.code);
    EXPECT_TRUE(out["logged"].boolean);
    const auto records = recordsOf(caseLog);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].action, c.action);
    // The table has no column for this: a record counts as passed exactly when its expected
    // failure is None.
    EXPECT_EQ(records[0].passed, c.failure == qim::ChipFailure::None);
    EXPECT_EQ(records[0].failure, c.failure);
  }
}

TEST_F(ProductionLog, ThePasswordOfADownloadedFileNeverReachesTheLog) {
  // None of these characters is escaped in JSON, so a plain text search would find the password if
  // it were written.
  const std::string password = "Zq9#xW";
  write("pw", password + "\n");
  ASSERT_EQ(run({"--password-file", "pw", "export", "app.hex", "-o", "prod.hex", "--key", "7", "--steps", "user-option", "--user-code",
                 "SN0042"})
                .code,
            0);
  // The download is given the log too, yet the single record expected below belongs to the run: a
  // download alone writes none.
  ASSERT_EQ(sim({"--log", log, "--password-file", "pw", "download", "prod.hex"}).code, 0);
  ASSERT_EQ(sim({"--log", log, "run"}).code, 0);
  const auto records = recordsOf(log);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].file.kind, qim::HeldFileInfo::Kind::Production);
  EXPECT_EQ(records[0].file.key, std::optional<int>(7));
  const std::string text = read("production.jsonl");
  EXPECT_EQ(text.find(password), std::string::npos) << text;
  // Not even a member with that name may appear, whatever its value.
  EXPECT_EQ(text.find("password"), std::string::npos) << text;
}

TEST_F(ProductionLog, ALogThatCannotBeWrittenStopsTheRunBeforeTheProgrammer) {
  std::filesystem::create_directory(dir / "a-folder");
  const Json before = simJson({"status"});
  // Two ways to fail: the path is a directory, or its parent directory does not exist. The second
  // must not be cured by creating the parent, which is checked at the end.
  for (const std::string bad : {path("a-folder"), path("missing/production.jsonl")}) {
    SCOPED_TRACE(bad);
    for (const char* command : {"run", "verify"}) {
      const RunResult r = sim({"--json", "--log", bad, command});
      EXPECT_EQ(r.code, 2) << r.err;
      EXPECT_NE(r.err.find(bad), std::string::npos) << "names the file: " << r.err;
      const Json out = parseOne(r);
      EXPECT_EQ(out["result"].string, "error");
    }
  }
  // No sequence reached the virtual programmer: its totals did not move.
  const Json after = simJson({"status"});
  EXPECT_EQ(after["success_total"].number, before["success_total"].number);
  EXPECT_EQ(after["failure_total"].number, before["failure_total"].number);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST_F(ProductionLog, ATornLastLineStaysApartFromTheNextRecord) {
  ASSERT_EQ(sim({"--log", log, "run"}).code, 0);
  // A crash in the middle of the next append left half a line.
  const std::string whole = read("production.jsonl");
  // The second line is the first half of the record without a line end, so an append that simply
  // continued there would join the new record to it and lose both.
  write("production.jsonl", whole + whole.substr(0, whole.size() / 2));
  ASSERT_EQ(sim({"--log", log, "run"}).code, 0);
  std::vector<int> damaged;
  // Passing the vector turns off the check for an undamaged log in recordsOf.
  const auto records = recordsOf(log, &damaged);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(damaged, std::vector<int>{2});
  EXPECT_EQ(*records[1].successTotal, *records[0].successTotal + 1);
  // The new record begins a line of its own.
  const std::string text = read("production.jsonl");
  // The last record is found by its first member. Two records were read above, so it cannot start
  // at position 0 and text[last - 1] exists.
  const auto last = text.rfind("{\"format\"");
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(text[last - 1], '\n');
}
