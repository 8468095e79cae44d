// SPDX-License-Identifier: Apache-2.0
// How the chip recorder turns the session's typed events into production-log
// records, and what it says about an imported file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "devices/UserCodeRecord.h"
#include "files/Md5.h"
#include "files/ProductionFile.h"
#include "link/SessionEventsFanout.h"
#include "production/ChipRecorder.h"
#include "production/ProductionLog.h"
#include "session_doubles.h"
#include "text/HexText.h"

using namespace qim;

namespace {

using qim::testing::DroppingPoster;
using qim::testing::RecordingView;
using qim::testing::ScriptedTransport;

// The state a run starts from. The totals given here are what a record shows unless the run's own
// result brings a newer one, and the version characters '3' and '7' become the firmware text
// "3.7".
StatusSummary reportedStatus(uint32_t success, uint32_t failure, uint8_t key = kFileKeyPlain) {
  StatusSummary s;
  s.successTotal = success;
  s.failureTotal = failure;
  s.checksum = 0xBEEF;
  s.keyByte = key;
  s.model = "QIM-LA-V2J";
  s.versionPresent = true;
  s.versionMajor = '3';
  s.versionMinor = '7';
  return s;
}

// Drives the recorder by calling its event methods directly, and collects what it hands to
// onRecord. The declaration order matters: the session is built on transport, poster and view, and
// the recorder on the session, so each is constructed after what it refers to and destroyed before
// it.
class Recorder : public ::testing::Test {
 protected:
  void SetUp() override {
    session.reconnect();
    // The boxes of a sequence: erase, program, verify.
    session.setStepBox(RowBlankCheck, false);
    // The boxes set here decide which steps a sequence is recorded as having been asked for; the
    // cases below expect rows 1, 2 and 3.
    for (int row : {RowErase, RowProgram, RowVerify}) session.setStepBox(row, true);
    recorder.onRecord = [this](const ChipRecord& r) { records.push_back(r); };
    // Without a status record before the run there would be no totals, model, firmware or checksum
    // for the record to take over.
    recorder.statusReceived(reportedStatus(5, 2));
  }

  ScriptedTransport transport;
  DroppingPoster poster;
  RecordingView view;
  ProgrammerSession session{transport, poster, view};
  ChipRecorder recorder{session, "cli"};
  std::vector<ChipRecord> records;
};

// One run and the record expected from it. An empty total means that the record must leave the
// total unknown, which is not the same as zero.
struct Case {
  const char* name;
  // Row 0 is a real step, the blank check, so only a negative value can stand for a sequence.
  int singleStep;  // -1: a sequence
  // Called once the run has begun. It must bring the run to its end, because the loop expects
  // exactly one record afterwards.
  std::function<void(ChipRecorder&)> events;
  bool passed;
  ChipFailure failure;
  std::vector<ChipStepResult> steps;
  std::optional<uint32_t> successTotal, failureTotal;
};

}  // namespace

TEST_F(Recorder, EventsMakeOneRecordWithItsResultKindAndTotals) {
  using R = ChipRecorder&;
  // Each case starts from reported totals of 5 passes and 2 failures, so an expected 5 and 2 means
  // that the run's events changed neither.
  const Case cases[] = {
      {"sequence passes",
       -1,
       [](R r) {
         r.stepFinished(RowErase, true);
         r.stepFinished(RowProgram, true);
         r.stepFinished(RowVerify, true);
         // For a pass the number is the new success total: 5 becomes 6, and the failure total
         // keeps the reported 2.
         r.sequenceFinished(true, 6);
       },
       true, ChipFailure::None, {{1, true}, {2, true}, {3, true}}, 6u, 2u},
      {"sequence fails at program: failure total from the result",
       -1,
       [](R r) {
         r.stepFinished(RowErase, true);
         r.stepFinished(RowProgram, false);
         // For a failure the same argument is the failure total: 2 becomes 3, and the success
         // total stays at 5.
         r.sequenceFinished(false, 3);
       },
       false, ChipFailure::Program, {{1, true}, {2, false}}, 5u, 3u},
      {"the first failed step names the failure",
       -1,
       [](R r) {
         // Erase and verify both fail. Both stay in the step list, but the failure kind is taken
         // from the erase, which came first.
         r.stepFinished(RowErase, false);
         r.stepFinished(RowVerify, false);
         r.sequenceFinished(false, 3);
       },
       false, ChipFailure::Erase, {{1, false}, {3, false}}, 5u, 3u},
      {"a failed sequence without a failed step",
       -1, [](R r) { r.sequenceFinished(false, 3); }, false, ChipFailure::Other, {}, 5u, 3u},
      {"no chip keeps the reported totals",
       -1, [](R r) { r.noChip(); }, false, ChipFailure::NoChip, {}, 5u, 2u},
      {"wrong model", 2, [](R r) { r.wrongModel(); }, false, ChipFailure::WrongModel, {}, 5u, 2u},
      {"programmer lost in the middle: totals unknown",
       -1,
       [](R r) {
         r.stepFinished(RowErase, true);
         // The erase that finished before the loss stays in the record. The totals are left empty
         // although the status had reported 5 and 2.
         r.linkChanged(LinkEvent::ProgrammerLost);
       },
       false, ChipFailure::LinkLost, {{1, true}}, std::nullopt, std::nullopt},
      {"the front's wait gave up",
       3, [](R r) { r.abandon(ChipFailure::NoAnswer); }, false, ChipFailure::NoAnswer, {}, std::nullopt, std::nullopt},
      {"the session's wait gave up after a step",
       -1,
       [](R r) {
         r.stepFinished(RowErase, true);
         // Ends like abandon with NoAnswer in the case before, but arrives as a session event, and
         // the step already finished is kept.
         r.chipRunNoAnswer();
       },
       false, ChipFailure::NoAnswer, {{1, true}}, std::nullopt, std::nullopt},
      {"single step passes", 3, [](R r) { r.stepFinished(RowVerify, true); }, true, ChipFailure::None, {{3, true}}, 5u,
       2u},
      {"single blank check fails", 0, [](R r) { r.stepFinished(RowBlankCheck, false); }, false,
       ChipFailure::BlankCheck, {{0, false}}, 5u, 2u},
      {"another row's result does not end a single step",
       1,
       [](R r) {
         // Row 0 is not the step asked for, so its result is added to the list and the run goes
         // on. Row 1 then ends it, and its failure names the kind.
         r.stepFinished(RowBlankCheck, true);
         r.stepFinished(RowErase, false);
       },
       false, ChipFailure::Erase, {{0, true}, {1, false}}, 5u, 2u},
      {"a sequence result does not end a single step",
       2,
       [](R r) {
         // Neither the end nor the total of 9 is taken from this event: the run waits for row 2,
         // and the success total stays at 5.
         r.sequenceFinished(true, 9);
         r.stepFinished(RowProgram, true);
       },
       true, ChipFailure::None, {{2, true}}, 5u, 2u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one recorder, so the records are emptied and the status is reported again;
    // no case then depends on totals left by the one before it.
    records.clear();
    recorder.statusReceived(reportedStatus(5, 2));
    if (c.singleStep < 0) recorder.beginSequence();
    else recorder.beginStep(c.singleStep);
    EXPECT_TRUE(recorder.running());
    c.events(recorder);
    // Must be an ASSERT, since the next lines read records[0].
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(recorder.running());
    const ChipRecord& r = records[0];
    EXPECT_EQ(r.action, c.singleStep < 0 ? ChipAction::Sequence : ChipAction::Step);
    // The outer parentheses are needed: the commas inside the braces would otherwise split the
    // macro's arguments.
    EXPECT_EQ(r.stepsAsked, (c.singleStep < 0 ? std::vector<int>{1, 2, 3} : std::vector<int>{c.singleStep}));
    EXPECT_EQ(r.passed, c.passed);
    EXPECT_EQ(r.failure, c.failure);
    // Stops the case on a different length, which keeps the index below within both lists.
    ASSERT_EQ(r.steps.size(), c.steps.size());
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(r.steps[i].row, c.steps[i].row);
      EXPECT_EQ(r.steps[i].passed, c.steps[i].passed);
    }
    EXPECT_EQ(r.successTotal, c.successTotal);
    EXPECT_EQ(r.failureTotal, c.failureTotal);
    // Who and what, from the session and the last status record.
    EXPECT_EQ(r.front, "cli");
    EXPECT_EQ(r.programmer, "scripted:0");
    EXPECT_FALSE(r.host.empty());
    EXPECT_EQ(r.firmware, "3.7");
    EXPECT_EQ(r.model, "QIM-LA-V2J");
    EXPECT_EQ(r.checksum, std::optional<uint16_t>(0xBEEF));
    // The events follow each other at once, so a duration of 0 ms is a valid result.
    EXPECT_GE(r.durationMs, 0);
    EXPECT_GT(r.timeMs, 0);
    // Events after the end make no second record.
    recorder.sequenceFinished(false, 1);
    recorder.stepFinished(RowVerify, false);
    recorder.noChip();
    recorder.linkChanged(LinkEvent::ProgrammerLost);
    EXPECT_EQ(records.size(), 1u);
  }
}

// Events count only between a begin and the end of that run. Outside it even abandon makes no
// record.
TEST_F(Recorder, NothingIsRecordedWithoutARunInProgress) {
  recorder.stepFinished(RowErase, true);
  recorder.sequenceFinished(true, 6);
  recorder.noChip();
  recorder.wrongModel();
  recorder.abandon(ChipFailure::NoAnswer);
  EXPECT_TRUE(records.empty());
}

// Beginning a run closes the one still open, so no started run goes unrecorded. The verify step
// had no result and is recorded as NoAnswer; the sequence then gets a record of its own.
TEST_F(Recorder, ASecondRunBeforeTheFirstOneEndedRecordsTheFirstAsUnanswered) {
  recorder.beginStep(RowVerify);
  recorder.beginSequence();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].action, ChipAction::Step);
  EXPECT_EQ(records[0].failure, ChipFailure::NoAnswer);
  recorder.sequenceFinished(true, 6);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[1].passed);
}

TEST_F(Recorder, TheFileComesFromTheImportOrElseFromTheStatusKeyByte) {
  // Known only from the status record: a production file's key.
  recorder.statusReceived(reportedStatus(5, 2, 42));
  recorder.beginSequence();
  recorder.sequenceFinished(true, 6);
  ASSERT_EQ(records.size(), 1u);
  // Key byte 42 alone is enough to call the file a production file with key 42. Its name and
  // digest stay empty because the status record carries neither.
  EXPECT_EQ(records[0].file.kind, HeldFileInfo::Kind::Production);
  EXPECT_EQ(records[0].file.key, std::optional<int>(42));
  EXPECT_TRUE(records[0].file.name.empty());
  EXPECT_TRUE(records[0].file.md5.empty());

  ImportedFile file;
  file.info = {HeldFileInfo::Kind::Production, "/data/prod.hex", std::string(32, 'a'), 7};
  file.userCode = "SN123";
  // From here the import outranks the status record: the key becomes 7, although the last status
  // said 42. The serial number is set before the run begins and goes into that run's record.
  recorder.setImportedFile(file);
  recorder.downloadFinished(DownloadDone{0x1234, 0x200, false});
  recorder.setSerial(99);
  recorder.beginSequence();
  recorder.sequenceFinished(true, 7);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].file.name, "/data/prod.hex");
  EXPECT_EQ(records[1].file.key, std::optional<int>(7));
  EXPECT_EQ(records[1].userCode, "SN123");
  EXPECT_EQ(records[1].checksum, std::optional<uint16_t>(0x1234)) << "the download's checksum is the newer one";
  EXPECT_EQ(records[1].serial, std::optional<uint64_t>(99));

  // The next import forgets the file until its download finished; a serial
  // number belongs to one record.
  recorder.runReset();
  recorder.beginSequence();
  recorder.sequenceFinished(true, 8);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(records[2].file.name.empty());
  EXPECT_FALSE(records[2].serial.has_value());
}

// Both probes write into the same list, so the order between listeners is checked too: an event
// reaches a and then b before the next event is passed on.
TEST(SessionEventsFanout, EveryListenerGetsEveryEventInOrder) {
  std::vector<std::string> seen;
  struct Probe : RecordingView {
    Probe(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {}
    void noChip() override { log.push_back(name + ":noChip"); }
    void sequenceFinished(bool, uint32_t total) override { log.push_back(name + ":seq" + std::to_string(total)); }
    std::vector<std::string>& log;
    std::string name;
  };
  Probe first(seen, "a"), second(seen, "b");
  SessionEventsFanout fanout{&first, &second};
  fanout.sequenceFinished(true, 4);
  fanout.noChip();
  EXPECT_EQ(seen, (std::vector<std::string>{"a:seq4", "b:seq4", "a:noChip", "b:noChip"}));
}

// The text read back is not always the text typed. A decimal tail is held as a number, so SN000123
// returns as SN123, while hex text keeps its leading zero and only changes to upper case: 0A1bFF
// gives 0A1BFF.
TEST(UserCodeText, ReadsBackWhatTheUserCodeRulesBuild) {
  struct Row {
    const char* text;
    bool hex;
    const char* expected;
  } rows[] = {
      {"SN000123", false, "SN123"},   // zeros before the number are not kept
      {"4294967295", false, "4294967295"},
      {"AB7", false, "AB7"},
      {"0A1bFF", true, "0A1BFF"},
      {"0123456789ABCDEF", true, "0123456789ABCDEF"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const UserCodeResult built = buildUserCodeRecord(row.text, row.hex, kUserCodeRolling, 1);
    // The payload is meaningful only for this outcome, so the row stops here on another one.
    ASSERT_EQ(built.outcome, UserCodeOutcome::Record);
    EXPECT_EQ(userCodeText(built.payload), row.expected);
  }
  // Payloads that do not have the record's layout name no code.
  for (const std::vector<uint8_t>& bad : {std::vector<uint8_t>{}, std::vector<uint8_t>{0x33},
                                          std::vector<uint8_t>{0x33, 5, 'A'},
                                          std::vector<uint8_t>{0xB3, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}})
    EXPECT_EQ(userCodeText(bad), "");
}

// Builds a production file and describes its lines again, so writer and reader are checked against
// each other. The key set in byte 16 of the configuration block must come back as 42, and LOT0042
// returns as LOT42 because the number loses its zeros.
TEST(DescribeImportedFile, KindDigestKeyAndUserCodeOfTheReadingImported) {
  ExportInput in;
  in.imageLines = {":04000000DEADBEEFC4", ":00000001FF"};
  in.configBlock[16] = 42;
  in.password = "Zq9#xW";
  in.userCodeRecord = buildUserCodeRecord("LOT0042", false, kUserCodeFixed, 0).payload;
  const ExportResult built = buildProductionFile(in);
  ASSERT_TRUE(built.error.empty()) << built.error;
  // A made-up digest is enough: it is handed to describeImage and must come out unchanged, not be
  // computed from the lines.
  const std::string digest(32, 'a');

  const ImportedFile p = importedFileOf("prod.hex", describeImage(digest, built.lines));
  EXPECT_EQ(p.info.kind, HeldFileInfo::Kind::Production);
  EXPECT_EQ(p.info.name, "prod.hex");
  EXPECT_EQ(p.info.key, std::optional<int>(42));
  EXPECT_EQ(p.userCode, "LOT42");
  EXPECT_EQ(p.info.md5, digest);

  // The same image lines without the production data around them: the kind is Plain, with no key
  // and no user code.
  const ImportedFile q = importedFileOf("plain.hex", describeImage(digest, {":04000000DEADBEEFC4", ":00000001FF"}));
  EXPECT_EQ(q.info.kind, HeldFileInfo::Kind::Plain);
  EXPECT_FALSE(q.info.key.has_value());
  EXPECT_EQ(q.userCode, "");

  // No reading: the file is named, of unknown kind.
  const ImportedFile none = importedFileOf("none.hex", ImageDescription{});
  EXPECT_EQ(none.info.kind, HeldFileInfo::Kind::Unknown);
  EXPECT_TRUE(none.info.md5.empty());
}

// A path that names a file is used as it stands. A folder is recognised either because it exists,
// like the temporary one, or by its trailing slash, even when it is not there yet.
TEST(ProductionLogPath, AFolderGetsAFileNamedAfterTheHost) {
  const auto dir = std::filesystem::temp_directory_path();
  EXPECT_EQ(productionLogPath("/var/log/qim.jsonl", "bench-1"), "/var/log/qim.jsonl");
  EXPECT_EQ(productionLogPath(dir.string(), "bench-1"), (dir / "qimwriter-bench-1.jsonl").string());
  EXPECT_EQ(productionLogPath("/not/yet/there/", "st.2"), "/not/yet/there/qimwriter-st.2.jsonl");
  // A host name cannot lead the file out of its folder.
  EXPECT_EQ(productionLogPath("/logs/", "../x/y"), "/logs/qimwriter-.._x_y.jsonl");
}
