// SPDX-License-Identifier: Apache-2.0
// The virtual programmer's answers to commands, its frame checks and faults.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <string>

#include "sim_harness.h"

namespace qim::simtest {
namespace {

using Step = VirtualProgrammer::Step;

std::vector<uint8_t> sampleImage(std::size_t length, uint8_t seed) {
  std::vector<uint8_t> v(length);
  // Neighbouring bytes differ by 7, and because 7 is odd a value repeats only after 256 bytes, so
  // shifted or swapped data shows. Sums wrap at 256: seed 0x11 gives 0x11, 0x18, 0x1F and so on.
  for (std::size_t i = 0; i < length; ++i) v[i] = uint8_t(seed + i * 7);
  return v;
}

// ---- Status record ----------------------------------------------------------

TEST(SimStatus, RecordCarriesEveryFieldWithIntactCheckByte) {
  SimHarness h;
  const auto image = sampleImage(0x40, 0x11);
  // The second argument is the last used address, inclusive. The status record reports the one
  // after it, so 0x3F here is read back as 0x40 below.
  h.vp.setStoredImage(image, 0x3F);
  h.vp.setPassword("A1b2");
  h.vp.setTotals(0x01020304, 7);
  h.vp.setFirmwareVersion('3', '8');
  h.vp.setModel("QIM-LA-V2J");

  h.sendGeneric(CmdQueryStatus, 0);
  const Report r = h.expect(RspStatus);

  LinkBuffer lb;
  // Loaded into a LinkBuffer, the report can be checked with the same statusCheckByte and dword
  // functions that work on received reports.
  lb.storeInputReport(r.data(), r.size());
  EXPECT_EQ(at(r, status::kCheck), statusCheckByte(lb));
  EXPECT_EQ(wordAt(r, status::kStartWord), 0);
  EXPECT_EQ(wordAt(r, status::kEndAddress), 0x40) << "one past the last address";
  EXPECT_EQ(wordAt(r, status::kChecksum), sum16(image, 0x3F));
  EXPECT_EQ(at(r, status::kStepBits), VirtualProgrammer::kDefaultStepBits);
  EXPECT_EQ(lb.dword(status::kSuccessTotal), 0x01020304u);
  EXPECT_EQ(lb.dword(status::kFailureTotal), 7u);
  EXPECT_EQ(at(r, status::kKeyByte), kFileKeyPlain);
  // Password length and characters travel with a fixed offset added. The cast keeps the
  // subtraction within one byte, so it is also right when the addition wrapped past 255.
  EXPECT_EQ(uint8_t(at(r, status::kPasswordLength) - kStatusPasswordOffset), 4);
  const std::string pw = "A1b2";
  for (std::size_t i = 0; i < pw.size(); ++i)
    EXPECT_EQ(uint8_t(at(r, status::kPasswordChars + i) - kStatusPasswordOffset), uint8_t(pw[i]));
  // Positions count from the start of the link buffer, where the report begins at 66; a raw index
  // into r therefore needs 66 taken off.
  const std::string model(reinterpret_cast<const char*>(&r[status::kModel - 66]), 10);
  EXPECT_EQ(model, "QIM-LA-V2J");
  // The model has ten characters, and the byte after them must be zero.
  EXPECT_EQ(at(r, status::kModel + 10), 0);
  EXPECT_EQ(at(r, status::kVersionMarker), status::kVersionPresent);
  EXPECT_EQ(at(r, status::kVersionMajor), '3');
  EXPECT_EQ(at(r, status::kVersionMinor), '8');
}

TEST(SimStatus, NoPasswordAndOldFirmwareVariants) {
  SimHarness h;
  h.sendGeneric(CmdQueryStatus, 0);
  Report r = h.expect(RspStatus);
  EXPECT_EQ(uint8_t(at(r, status::kPasswordLength) - kStatusPasswordOffset), 0) << "no password: length 0";
  // Without an image the end address is 0, not one past some last address.
  EXPECT_EQ(wordAt(r, status::kEndAddress), 0);

  // A programmer that does not report its password is a different case from one without a
  // password: the first sends kNoPasswordReported as the length, the second sends 0.
  h.vp.setPasswordReported(false);
  h.vp.setVersionMarker(false);
  h.sendGeneric(CmdQueryStatus, 0);
  r = h.expect(RspStatus);
  EXPECT_EQ(uint8_t(at(r, status::kPasswordLength) - kStatusPasswordOffset), kNoPasswordReported);
  EXPECT_NE(at(r, status::kVersionMarker), status::kVersionPresent);
  LinkBuffer lb;
  lb.storeInputReport(r.data(), r.size());
  // The check byte has to cover the record as it is sent, so it must still fit after both variants
  // have changed bytes.
  EXPECT_EQ(at(r, status::kCheck), statusCheckByte(lb));
}

TEST(SimStatus, CorruptedCheckBytesForTheNextRecordsOnly) {
  SimHarness h;
  h.vp.corruptNextStatusRecords(2);
  for (int i = 0; i < 3; ++i) {
    h.sendGeneric(CmdQueryStatus, 0);
    const Report r = h.expect(RspStatus);
    LinkBuffer lb;
    lb.storeInputReport(r.data(), r.size());
    // Comparing the match with i == 2 covers both directions: records 0 and 1 must have a wrong
    // check byte and record 2 a right one.
    EXPECT_EQ(at(r, status::kCheck) == statusCheckByte(lb), i == 2) << "record " << i;
  }
}

// ---- Steps and the automatic sequence ------------------------------------

TEST(SimSteps, AutomaticSequenceRunsStepsInOrderAndCountsTotals) {
  SimHarness h;
  const auto image = sampleImage(0x100, 0x20);
  h.vp.setStoredImage(image, 0xFF);
  // One success makes this 0x04030102. Its four bytes all differ, so the checks at the end can
  // tell in which order the result carries them.
  h.vp.setTotals(0x04030101, 9);

  // The parameter is a mask of steps. 0x17 runs blank check, erase, program and verify; 0x16 in
  // the next test lacks bit 0 and with it the blank check.
  h.sendGeneric(CmdAutoProgram, 0x17);
  const auto reports = h.collectThrough(RspAutoResult);

  // Each step: progress reports (status 0, rising count) and one result.
  std::vector<uint8_t> resultOrder;
  uint16_t lastCount = 0;
  // The last report is the result of the whole sequence and is checked separately, so the loop
  // stops before it.
  for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
    const Report& r = reports[i];
    if (at(r, kRspStatusPos) == 0) {
      // The count at position 72 may stand still but not fall within a step. It starts again from
      // 0 after each step's result.
      EXPECT_GE(wordAt(r, 72), lastCount);
      lastCount = wordAt(r, 72);
    } else {
      EXPECT_EQ(at(r, kRspStatusPos), 1) << "step " << int(codeOf(r)) << " failed";
      EXPECT_EQ(lastCount, 0xFF) << "progress reaches the stored end";
      resultOrder.push_back(codeOf(r));
      lastCount = 0;
    }
  }
  EXPECT_EQ(resultOrder, (std::vector<uint8_t>{RspBlankCheck, RspErase, RspProgram, RspVerify}));

  const Report& result = reports.back();
  // The sequence result uses status 1 for failure, whereas in a step's result 1 means success and
  // 2 failure.
  EXPECT_NE(at(result, kRspStatusPos), 1);
  // byte75<<24 | byte74<<16 | byte72<<8 | byte73
  EXPECT_EQ(at(result, 72), 0x01);
  // The low byte of the total is at 73 and the next higher one at 72, so 0x04030102 appears as 01
  // 02 03 04 from position 72 on.
  EXPECT_EQ(at(result, 73), 0x02);
  EXPECT_EQ(at(result, 74), 0x03);
  EXPECT_EQ(at(result, 75), 0x04);
  EXPECT_EQ(h.vp.successTotal(), 0x04030102u);
  EXPECT_EQ(h.vp.failureTotal(), 9u);
  const auto target = h.vp.targetMemory();
  // Only the length of the image is compared, starting at address 0.
  EXPECT_TRUE(std::equal(image.begin(), image.end(), target.begin()));
  // The sequence result must be the final report, with nothing sent after it.
  EXPECT_TRUE(h.quiet());
}

TEST(SimSteps, FailingVerifyEndsSequenceAndCountsFailure) {
  SimHarness h;
  h.vp.setStoredImage(sampleImage(0x80, 1), 0x7F);
  h.vp.setTotals(4, 2);
  // The chip is programmed correctly and the verify fails only because it was told to, so the
  // steps before it still report success.
  h.vp.setFailingStep(Step::Verify);

  h.sendGeneric(CmdAutoProgram, 0x16);
  const auto reports = h.collectThrough(RspAutoResult);
  std::vector<std::pair<uint8_t, uint8_t>> results;
  // Status 0 marks a progress report. Leaving out those and the sequence result keeps one pair of
  // code and status per step.
  for (const auto& r : reports)
    if (codeOf(r) != RspAutoResult && at(r, kRspStatusPos) != 0) results.emplace_back(codeOf(r), at(r, kRspStatusPos));
  EXPECT_EQ(results, (std::vector<std::pair<uint8_t, uint8_t>>{{RspErase, 1}, {RspProgram, 1}, {RspVerify, 2}}));
  EXPECT_EQ(at(reports.back(), kRspStatusPos), 1);
  // After a failure the result carries the failure total, here 2 + 1 = 3, where a successful run
  // carries the success total.
  EXPECT_EQ(at(reports.back(), 73), 3);
  EXPECT_EQ(h.vp.failureTotal(), 3u);
  EXPECT_EQ(h.vp.successTotal(), 4u);
}

TEST(SimSteps, SingleStepsWorkOnTheTargetChip) {
  SimHarness h;
  const auto image = sampleImage(0x30, 5);
  // This fills the programmer's own storage only. The target chip stays blank until a program step
  // copies the image to it.
  h.vp.setStoredImage(image, 0x2F);

  // A blank chip does not verify against the image: the verify fails on its own.
  h.sendGeneric(CmdVerify, 0);
  EXPECT_EQ(at(h.stepResult(RspVerify), kRspStatusPos), 2);

  h.sendGeneric(CmdProgram, 0);
  EXPECT_EQ(at(h.stepResult(RspProgram), kRspStatusPos), 1);
  h.sendGeneric(CmdVerify, 0);
  EXPECT_EQ(at(h.stepResult(RspVerify), kRspStatusPos), 1);

  // Programmed chip: blank check fails, checksum is the image's.
  h.sendGeneric(CmdBlankCheck, 0x10);
  EXPECT_EQ(at(h.stepResult(RspBlankCheck), kRspStatusPos), 2);
  h.sendGeneric(CmdReadChecksum, 0);
  // The chip was programmed with the image, so its checksum equals the sum over the same range, 0
  // to 0x2F.
  EXPECT_EQ(wordAt(h.expect(RspChecksum), 72), sum16(image, 0x2F));

  h.sendGeneric(CmdErase, 0);
  EXPECT_EQ(at(h.stepResult(RspErase), kRspStatusPos), 1);
  const auto target = h.vp.targetMemory();
  // The erase has to clear the whole target memory, not just the 0x30 bytes that were programmed.
  EXPECT_TRUE(std::all_of(target.begin(), target.end(), [](uint8_t b) { return b == 0xFF; }));
}

// One way to make the chip unusable: arm sets the fault on a fresh programmer, and answer is the
// only report each chip command may then cause.
struct ChipFault {
  const char* name;
  std::function<void(VirtualProgrammer&)> arm;
  uint8_t answer;
};

class SimChipFaults : public ::testing::TestWithParam<ChipFault> {};

TEST_P(SimChipFaults, ChipCommandsGetTheFaultAnswerAndNothingElse) {
  SimHarness h;
  h.vp.setStoredImage(sampleImage(0x20, 3), 0x1F);
  GetParam().arm(h.vp);
  // These are the commands that need the target chip. The two that take a step mask get one that
  // is valid, so it is the chip fault and not a parameter check that decides the answer.
  const std::pair<uint8_t, int32_t> commands[] = {{CmdAutoProgram, 0x17}, {CmdBlankCheck, 0x17}, {CmdErase, 0},
                                                  {CmdProgram, 0},        {CmdVerify, 0},          {CmdReadChecksum, 0},
                                                  {CmdReadChip, 0},       {CmdWriteUserOption, 0}};
  for (const auto& [code, param] : commands) {
    h.sendGeneric(code, param);
    h.expect(GetParam().answer);
    EXPECT_TRUE(h.quiet()) << "command " << int(code);
  }
  // Not even the automatic sequence counts as a failure when it could not start on the chip.
  EXPECT_EQ(h.vp.successTotal() + h.vp.failureTotal(), 0u);
  const auto target = h.vp.targetMemory();
  // The target was blank from the start, so all 0xFF shows that neither the program step nor the
  // sequence wrote to it.
  EXPECT_TRUE(std::all_of(target.begin(), target.end(), [](uint8_t b) { return b == 0xFF; }));
  // The programmer itself still answers.
  h.sendGeneric(CmdQueryStatus, 0);
  h.expect(RspStatus);
}

INSTANTIATE_TEST_SUITE_P(Faults, SimChipFaults,
                         ::testing::Values(ChipFault{"NoChip", [](VirtualProgrammer& vp) { vp.setChipPresent(false); },
                                                     RspNoChip},
                                           ChipFault{"ModelMismatch",
                                                     [](VirtualProgrammer& vp) { vp.setModelMismatch(true); },
                                                     RspModelMismatch}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Strict frame checks -------------------------------------------------

struct BadFrame {
  const char* name;
  // This receives the whole harness, not just a frame, because some cases build a record, skip the
  // normal send or pass a wrong length.
  std::function<void(SimHarness&)> send;
  const char* reason;  // part of the recorded reason
};

class SimStrictChecks : public ::testing::TestWithParam<BadFrame> {};

TEST_P(SimStrictChecks, RejectedFrameIsRecordedAndNotActedOn) {
  SimHarness h;
  const auto image = sampleImage(0x20, 9);
  h.vp.setStoredImage(image, 0x1F);
  // With the target equal to the image, an erase that was wrongly carried out would change it and
  // be seen below.
  h.vp.setTargetMemory(image);
  // An open download lets the data and record cases fail for their own fault and not for a missing
  // start. It also puts frames in the log, so they are counted only after this.
  h.openDownload();
  const auto framesBefore = h.vp.received().size();

  GetParam().send(h);
  EXPECT_TRUE(h.quiet()) << "a rejected frame gets no answer";
  const auto errors = h.vp.protocolErrors();
  // Exactly one error: a bad frame is recorded for the first rule it breaks and not once more for
  // a later one.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].reason.find(GetParam().reason), std::string::npos) << errors[0].reason;
  EXPECT_EQ(h.vp.received().size(), framesBefore + 1) << "the frame is in the log";

  // Nothing changed: the open download has taken no byte, storage, target
  // and totals are as before.
  h.sendData(0x0000, {1, 2, 3});
  // The count of 3 is this block alone, and the answer shows that the refused frame did not end
  // the download.
  EXPECT_EQ(wordAt(h.expect(RspDownloadProgress), 70), 3);
  EXPECT_TRUE(h.vp.hasImage());
  // The stored image is still the old one although a download is open and has taken data.
  EXPECT_EQ(h.vp.imageEndAddress(), 0x1F);
  const auto target = h.vp.targetMemory();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), target.begin()));
  EXPECT_EQ(h.vp.successTotal() + h.vp.failureTotal(), 0u);
}

// Builds a correct frame, lets spoil change it and sends it. The check byte has been computed by
// the time spoil runs, so a spoiler whose change the check byte covers must compute it again, or
// the frame is refused for that instead.
void sendWith(SimHarness& h, uint8_t code, int32_t param, const std::function<void(LinkBuffer&)>& spoil) {
  h.lb.clearCommandFrame();
  h.lb.buildGenericFrame(code, param, 0);
  spoil(h.lb);
  h.send();
}

// Limits are missed by as little as possible where there is one: 17 bytes at 0xFFF0 would end at
// 0x10000, while 16 would just fit. 0x99 is the 153 of the expected reason. The EEPROM parameter
// 0x100 has a valid size but 0 in its low byte, the device address.
INSTANTIATE_TEST_SUITE_P(
    Frames, SimStrictChecks,
    ::testing::Values(
        BadFrame{"BadCheckByte", [](SimHarness& h) { sendWith(h, CmdErase, 0, [](LinkBuffer& b) { b[12] ^= 1; }); },
                 "check byte"},
        BadFrame{"UnknownCode", [](SimHarness& h) { h.sendGeneric(0x99, 0); }, "unknown command code 153"},
        BadFrame{"ReportIdNotZero",
                 [](SimHarness& h) { sendWith(h, CmdEraseStorage, 0, [](LinkBuffer& b) { b[0] = 1; }); },
                 "report id"},
        BadFrame{"WrongMarker",
                 [](SimHarness& h) { sendWith(h, CmdEraseStorage, 0, [](LinkBuffer& b) { b[1] = 0x3B; }); },
                 "start marker"},
        BadFrame{"GenericLengthByte",
                 [](SimHarness& h) {
                   sendWith(h, CmdErase, 0, [](LinkBuffer& b) {
                     b[2] = 5;
                     // With the check byte made right again, the length byte is the only fault
                     // left, and it is the one the recorded reason must name.
                     b[12] = genericCheckByte(b.commandFrame());
                   });
                 },
                 "length byte 5"},
        BadFrame{"ShortReport",
                 [](SimHarness& h) {
                   h.lb.buildGenericFrame(CmdEraseStorage, 0, 0);
                   // The frame is handed over directly because the length itself is the fault: 64
                   // bytes instead of 65.
                   h.vp.receive(h.lb.commandFrame(), 64);
                 },
                 "64 bytes"},
        BadFrame{"DataBlockOf60", [](SimHarness& h) { h.sendData(0x0100, std::vector<uint8_t>(60, 0xAB)); },
                 "60 bytes"},
        BadFrame{"DataBlockOf0", [](SimHarness& h) { h.sendData(0x0100, {}); }, "0 bytes"},
        BadFrame{"DataBlockPastEnd", [](SimHarness& h) { h.sendData(0xFFF0, std::vector<uint8_t>(17, 1)); },
                 "past 0xFFFF"},
        BadFrame{"DigestOf15", [](SimHarness& h) { h.sendRecord(CmdDigestRecord, std::vector<uint8_t>(15, 1)); },
                 "digest record of 15"},
        BadFrame{"QimLengthMismatch",
                 [](SimHarness& h) {
                   auto p = qimPayload(QimSpec{});
                   // One extra byte makes the record longer than its contents say.
                   p.push_back(0);
                   h.sendRecord(CmdConfigRecord, p);
                 },
                 "does not match"},
        BadFrame{"PasswordOf7", [](SimHarness& h) { h.sendPassword("1234567"); }, "7 characters"},
        BadFrame{"StartWithUnknownMarker", [](SimHarness& h) { h.sendStart(0x12, 0x34); }, "file-kind marker"},
        BadFrame{"StepMaskBit3", [](SimHarness& h) { h.sendGeneric(CmdAutoProgram, 0x08); }, "undefined bits"},
        BadFrame{"EepromAddressZero", [](SimHarness& h) { h.sendGeneric(CmdReadEeprom, 0x100); }, "device address"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Link faults -------------------------------------------------------------

TEST(SimFaults, ResendRequestRecordsTheRepeatedFrame) {
  SimHarness h;
  h.vp.requestResendOnNextCommand();
  h.sendGeneric(CmdQueryStatus, 0);
  // The resend request takes the place of the status answer, which comes only after the frame is
  // repeated.
  h.expect(RspResend);
  h.send();  // the program repeats its command frame unchanged
  h.expect(RspStatus);
  const auto resends = h.vp.resends();
  ASSERT_EQ(resends.size(), 1u);
  ASSERT_TRUE(resends[0].repeated.has_value());
  // The record keeps both frames, so a test can prove that the repeat was identical. The repeated
  // one is optional and stays empty until it arrives.
  EXPECT_EQ(*resends[0].repeated, resends[0].requested);
  EXPECT_TRUE(h.quiet());
}

TEST(SimFaults, DroppedAnswerAndInjectedReports) {
  SimHarness h;
  h.vp.dropNextAnswers(1);
  h.sendGeneric(CmdQueryStatus, 0);
  // Only the answer is lost. The next query is answered normally because just one drop was asked
  // for.
  EXPECT_TRUE(h.quiet());
  h.sendGeneric(CmdQueryStatus, 0);
  h.expect(RspStatus);

  h.vp.injectRandomReport(42, false);
  // The flag chooses whether the random report begins with the response marker, that is, whether
  // it looks like an answer at first glance.
  EXPECT_NE(h.next()[0], kResponseMarker);
  h.vp.injectRandomReport(43, true);
  EXPECT_EQ(h.next()[0], kResponseMarker);
}

// Every virtual programmer of the process shares one timer thread; each
// answer still leaves no sooner than its own latency after its frame, and
// the answers of one frame one latency apart. (Only the lower bound is
// checked: how late a loaded machine wakes a thread is not the programmer's.)
TEST(SimTiming, NoAnswerLeavesBeforeItsLatencyWhateverTheOthersDo) {
  using Clock = std::chrono::steady_clock;
  // Different latencies make the due times of the programmers interleave on the shared timer: 1,
  // 2, 3 and 4 ms, 3 to 12 ms and 5 to 20 ms.
  const std::vector<int> latencies = {1, 3, 5};
  std::vector<std::unique_ptr<SimHarness>> programmers;
  for (int latency : latencies) {
    programmers.push_back(std::make_unique<SimHarness>());
    programmers.back()->vp.setLatencyMs(latency);
    programmers.back()->vp.setStoredImage(sampleImage(0x40, 3), 0x3F);
    programmers.back()->vp.setTargetMemory(sampleImage(0x40, 3));
  }
  // Twice: the second frame goes right after the first one's last answer,
  // while the timer looks ahead instead of being woken for it.
  for (int frame = 1; frame <= 2; ++frame) {
    std::vector<Clock::time_point> sent;
    for (auto& p : programmers) {
      // The time is taken before the send, so the measured span can only be longer than the real
      // one and the lower bound holds on a slow machine too.
      sent.push_back(Clock::now());
      // The stored end 0x3F means 64 bytes, sent as four lines of 16.
      p->sendGeneric(CmdReadChip, 0);  // four lines, one latency apart
    }
    for (std::size_t i = 0; i < programmers.size(); ++i) {
      for (int line = 1; line <= 4; ++line) {
        programmers[i]->expect(RspChipData);
        // Line n is due n latencies after the frame; with a latency of 5 ms the fourth may not
        // come before 20 ms. Reading the programmers one after another only adds delay and cannot
        // break this bound.
        EXPECT_GE(Clock::now() - sent[i], std::chrono::milliseconds(latencies[i] * line))
            << "frame " << frame << ", line " << line << " of the programmer with latency " << latencies[i];
      }
    }
  }
  // Threads named for the virtual programmers (the timer names itself before
  // its first answer): the one timer, whatever their number.
  int deviceThreads = 0;
  // Linux lists one directory per thread of the process here, and its comm file holds the thread's
  // name.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    deviceThreads += name == "qim-sim";
  }
  EXPECT_EQ(deviceThreads, 1);
}

// The held-state listener (the tool and the window save the state file from
// it) hears of every change of what the programmer keeps, once per frame that
// made one, and of nothing else: a download's data frames cost no call.
TEST(SimHeldState, TheListenerHearsOfEachChangeOnceAndOfNothingElse) {
  SimHarness h;
  // Both are atomic so that the test can read them whichever thread the listener runs on.
  std::atomic<int> calls{0};
  std::atomic<bool> imageAtCall{false};
  h.vp.setHeldStateListener([&] {
    ++calls;
    // Asking the programmer from inside the listener also shows that the call is not made while a
    // lock needed by hasImage is held, which would block here.
    imageAtCall = h.vp.hasImage();
  });
  // Inside this test the name hides the Step alias declared at the top.
  struct Step {
    const char* what;
    std::function<void()> run;
    int calls;  // listener calls the step makes
  };
  const std::vector<Step> steps = {
      {"a status query", [&] { h.sendGeneric(CmdQueryStatus, 0); h.expect(RspStatus); }, 0},
      {"the start and the data frames of a download",
       [&] {
         h.openDownload();
         // 0x200 bytes in blocks of 0x20 are 16 data frames. Each progress answer is read before
         // the next frame goes out.
         for (uint16_t a = 0; a < 0x200; a += 0x20) {
           h.sendData(a, std::vector<uint8_t>(0x20, uint8_t(a)));
           h.expect(RspDownloadProgress);
         }
       },
       0},
      {"the download's end", [&] { h.sendEnd(0x1FF, kFileKeyPlain); h.expect(RspDownloadDone); }, 1},
      {"a sequence, which counts the chip", [&] { h.sendGeneric(CmdAutoProgram, 0x17); h.collectThrough(RspAutoResult); }, 1},
      {"a setter's change, told with the next frame", [&] {
         // A setter does not call the listener by itself; the query that follows carries the
         // change along, although the same query causes no call in the other steps.
         h.vp.setTotals(7, 7);
         h.sendGeneric(CmdQueryStatus, 0);
         h.expect(RspStatus);
       }, 1},
      {"a status query again", [&] { h.sendGeneric(CmdQueryStatus, 0); h.expect(RspStatus); }, 0},
  };
  for (const Step& step : steps) {
    const int before = calls;
    step.run();
    // The answer can be read before the frame is completely dealt with. Waiting for idle keeps a
    // late call from being missed or counted for the next step.
    ASSERT_TRUE(h.vp.waitIdle(kDeadlineMs)) << step.what;
    EXPECT_EQ(calls - before, step.calls) << step.what;
  }
  EXPECT_TRUE(imageAtCall) << "the listener sees the new state";
  // An empty function removes the listener. The sequence after it would otherwise add a call, as
  // it did in the steps.
  h.vp.setHeldStateListener({});
  h.sendGeneric(CmdAutoProgram, 0x17);
  h.collectThrough(RspAutoResult);
  ASSERT_TRUE(h.vp.waitIdle(kDeadlineMs));
  // The three calls are the end of the download, the first sequence and the changed totals.
  EXPECT_EQ(calls, 3) << "a removed listener is not called";
}

TEST(SimFaults, UnplugDropsPendingAnswersAndReadsFail) {
  SimHarness h;
  h.vp.setLatencyMs(1);
  h.vp.setStoredImage(sampleImage(0x400, 1), 0x3FF);
  h.sendGeneric(CmdReadChip, 0);  // a stream of 64 lines, 1 ms apart
  // Taking one line makes sure the stream is under way when the plug is pulled.
  h.next();
  h.vp.unplug();
  Report r{};
  // Unplugged gives -1 at once, even though most of the 64 lines had not been read.
  EXPECT_EQ(h.vp.nextReport(r.data(), 100), -1);
  // The link buffer still holds the chip read. Had this frame been accepted, its new stream would
  // break the silence expected after the plug.
  h.send();  // ignored while unplugged
  h.vp.plug();
  EXPECT_TRUE(h.quiet()) << "nothing of the old stream survives the re-plug";
  h.sendGeneric(CmdQueryStatus, 0);
  h.expect(RspStatus);
}

// ---- Read-back and service commands ----------------------------------------

TEST(SimReads, ChipReadStreamsTargetLinesUpToTheStoredEnd) {
  SimHarness h;
  const auto image = sampleImage(0x26, 0x40);
  // The stored end limits the read, although the bytes come from the target: 0x26 = 38 bytes
  // arrive as lines of 16, 16 and 6.
  h.vp.setStoredImage(image, 0x25);
  h.vp.setTargetMemory(image);
  h.sendGeneric(CmdReadChip, 0);
  std::vector<uint8_t> got;
  for (uint16_t expectAddr : {0x00, 0x10, 0x20}) {
    const Report r = h.expect(RspChipData);
    const int n = at(r, kRspLengthPos);
    EXPECT_EQ(wordAt(r, 69), expectAddr);
    EXPECT_EQ(at(r, 71), 0) << "record-type position";
    // Chip data starts at position 72, after the record-type byte; cache data in the next test
    // starts one earlier, at 71. Only the n bytes announced by the length are taken.
    for (int i = 0; i < n; ++i) got.push_back(at(r, 72 + i));
  }
  EXPECT_EQ(got, image);
  EXPECT_TRUE(h.quiet());
}

TEST(SimReads, CacheReadNeedsTheKeyOfTheLastDownload) {
  SimHarness h;
  const auto image = sampleImage(0x40, 0x33);
  h.vp.setStoredImage(image, 0x3F);
  const uint8_t key = h.vp.cacheKey();
  // 0 is the key of an empty storage, as the storage erase test shows, so a stored image must have
  // another.
  ASSERT_NE(key, 0);

  auto sendCacheRead = [&](uint16_t from, uint16_t to, uint8_t k) {
    h.lb.clearCommandFrame();
    h.lb.buildTwoWordFrame(CmdReadCache, from, to);
    // The key goes in after the frame is built, so that building the frame cannot overwrite it.
    h.lb[8] = k;
    h.send();
  };
  // key + 1 is wrong for any key, also for 255, where the cast wraps it to 0. The request is
  // refused without an answer and recorded as a protocol error.
  sendCacheRead(0, 0x3F, uint8_t(key + 1));
  EXPECT_TRUE(h.quiet());
  ASSERT_EQ(h.vp.protocolErrors().size(), 1u);

  sendCacheRead(0x10, 0x3F, key);
  Report r = h.expect(RspCacheData);
  // A request brings one line of at most 16 bytes. This one asks for 47, and the next report read
  // below already belongs to the next request.
  EXPECT_EQ(at(r, kRspLengthPos), 16);
  EXPECT_EQ(wordAt(r, 69), 0x10);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(at(r, 71 + i), image[0x10 + i]);

  sendCacheRead(0x3C, 0x40, key);  // the end is exclusive, like the reported end address
  r = h.expect(RspCacheData);
  // 0x40 - 0x3C = 4 bytes, so the last one is at 71 + 3 = 74 and comes from address 0x3F.
  EXPECT_EQ(at(r, kRspLengthPos), 4);
  EXPECT_EQ(at(r, 74), image[0x3F]);
}

TEST(SimReads, EepromReadCoversTheChosenSize) {
  for (uint8_t factor : {1, 2}) {
    SimHarness h;
    std::vector<uint8_t> eeprom(512);
    // The values wrap at 256, so both halves hold the same bytes; for the larger size it is the
    // line address that tells them apart.
    std::iota(eeprom.begin(), eeprom.end(), 0);
    h.vp.setEeprom(eeprom);
    // The high byte chooses the size in units of 256 and the low byte is the device address: 0x1A3
    // reads 256 bytes in 16 lines, 0x2A3 reads 512 in 32.
    h.sendGeneric(CmdReadEeprom, factor * 256 + 0xA3);
    std::size_t bytes = 0;
    for (int line = 0; line < 16 * factor; ++line) {
      const Report r = h.expect(RspChipData);
      EXPECT_EQ(wordAt(r, 69), line * 16);
      EXPECT_EQ(at(r, 72 + 5), eeprom[line * 16 + 5]);
      bytes += at(r, kRspLengthPos);
    }
    EXPECT_EQ(bytes, 256u * factor);
    EXPECT_TRUE(h.quiet());
  }
}

TEST(SimReads, SettingsCommandsAreRecorded) {
  SimHarness h;
  // The cast is needed because the top bit is set and the parameter is signed; the recorded word
  // is unsigned and has the same bits.
  h.sendGeneric(CmdSetUserOption, int32_t(0x8002A000));
  h.sendGeneric(CmdSetS3, 0x8FFF);
  h.sendGeneric(CmdCalibrateOsc, 170);
  h.sendGeneric(CmdWriteEeprom, 0x2A3);
  // Custom calibration at 16000 kHz: A 45000, B 45056, T 178.
  h.lb.clearCommandFrame();
  // The two-byte numbers have the low byte first: 80 3E is 0x3E80 = 16000, C8 AF is 0xAFC8 = 45000
  // and 00 B0 is 0xB000 = 45056. T is the single byte B2 = 178.
  const uint8_t custom[] = {0, 0x3A, 9, CmdCalibrateOsc, 0, 0, 0, 0, 0x23, 0x80, 0x3E, 0xC8, 0xAF, 0x00, 0xB0, 0xB2, 0x00};
  for (std::size_t i = 0; i < sizeof custom; ++i) h.lb[i] = custom[i];
  h.send();
  h.sendGeneric(CmdWriteUserOption, 0);
  EXPECT_EQ(at(h.expect(RspUserOptionResult), kRspStatusPos), 1);
  EXPECT_TRUE(h.quiet());

  EXPECT_EQ(h.vp.userOptionWords(), std::vector<uint32_t>{0x8002A000});
  EXPECT_EQ(h.vp.s3Parameters(), std::vector<uint32_t>{0x8FFF});
  EXPECT_EQ(h.vp.eepromWriteParameters(), std::vector<uint32_t>{0x2A3});
  const auto cal = h.vp.calibrationFrames();
  // Both forms use the same command code and are recorded in the order they were sent. The custom
  // flag tells which fields apply: the parameter, or the frequency with its three values.
  ASSERT_EQ(cal.size(), 2u);
  EXPECT_FALSE(cal[0].custom);
  EXPECT_EQ(cal[0].parameter, 170u);
  EXPECT_TRUE(cal[1].custom);
  EXPECT_EQ(cal[1].frequencyKHz, 16000);
  EXPECT_EQ(cal[1].valueA, 45000);
  EXPECT_EQ(cal[1].valueB, 45056);
  EXPECT_EQ(cal[1].valueT, 178);
  // The custom frame was put together by hand, so this also proves that it passes the frame
  // checks.
  EXPECT_TRUE(h.vp.protocolErrors().empty());
}

TEST(SimReads, StorageEraseForgetsImageAndProductionSettings) {
  SimHarness h;
  h.vp.setStoredImage(sampleImage(0x20, 1), 0x1F);
  h.vp.setPassword("77");
  h.sendGeneric(CmdEraseStorage, 0);
  h.expect(RspStorageErased);
  EXPECT_FALSE(h.vp.hasImage());
  EXPECT_EQ(h.vp.password(), "");
  // Cache key 0 stands for nothing stored. The file key, by contrast, goes back to kFileKeyPlain,
  // as the status record shows below.
  EXPECT_EQ(h.vp.cacheKey(), 0);
  h.sendGeneric(CmdQueryStatus, 0);
  const Report r = h.expect(RspStatus);
  EXPECT_EQ(wordAt(r, status::kEndAddress), 0);
  EXPECT_EQ(at(r, status::kKeyByte), kFileKeyPlain);
}

// ---- Persistence -------------------------------------------------------------

class SimStateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("qim-sim-state-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Seed and test name can be the same in a later run, so whatever an aborted run left is
    // removed first.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(SimStateFile, RoundTripKeepsEverythingTheProgrammerHolds) {
  SimHarness a;
  // A production file brings configuration block, password, user code, key.
  QimSpec spec;
  spec.key = 0x21;
  spec.password = "pw12";
  spec.config[20] = 0x09;
  // The model takes bytes 5 to 14 of the configuration block.
  for (int i = 0; i < 10; ++i) spec.config[5 + i] = uint8_t("QIM-LA-V2J"[i]);
  // The order is that of a download: start, records, data, end. Each answer is awaited before the
  // next frame, and nothing is stored for good until the end frame.
  a.openDownload();
  a.sendRecord(CmdDigestRecord, std::vector<uint8_t>(16, 0xD1));
  a.expect(RspDownloadProgress);
  a.sendRecord(CmdUserCodeRecord, {0x33, 0x00, 0x7B});
  a.expect(RspDownloadProgress);
  a.sendRecord(CmdConfigRecord, qimPayload(spec));
  a.expect(RspDownloadProgress);
  // The data must be enciphered with 0x21, the key that the configuration record and the end frame
  // also name. The two bytes fill 0x0200 and 0x0201, so the end address is 0x0201.
  a.sendData(0x0200, {FileCipher::encipher(0x12, 0x21), FileCipher::encipher(0x34, 0x21)});
  a.expect(RspDownloadProgress);
  a.sendEnd(0x0201, 0x21);
  a.expect(RspDownloadDone);
  // These values do not come from a download, so they are set directly; with them the file carries
  // no defaults for totals, firmware, target and EEPROM.
  a.vp.setTotals(123456, 78);
  a.vp.setFirmwareVersion('3', ':');
  a.vp.setTargetMemory(sampleImage(0x300, 0x77));
  std::vector<uint8_t> eeprom(512, 0x5C);
  a.vp.setEeprom(eeprom);

  const std::string path = (dir_ / "programmer.state").string();
  std::string error;
  ASSERT_TRUE(a.vp.saveState(path, error)) << error;
  // The single entry is the state file itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator{}), 1)
      << "no temporary file left behind";
  const auto perms = std::filesystem::status(path).permissions();
  // Only the rights of group and others matter here, and none may be set.
  EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none)
      << "the file holds the programmer password";

  // A second, untouched programmer is used, so a value found in it can only come from the file.
  SimHarness b;
  ASSERT_TRUE(b.vp.loadState(path, error)) << error;
  EXPECT_EQ(b.vp.storedImage(), a.vp.storedImage());
  EXPECT_EQ(b.vp.imageEndAddress(), 0x0201);
  EXPECT_EQ(b.vp.configBlock(), a.vp.configBlock());
  EXPECT_EQ(b.vp.password(), "pw12");
  EXPECT_EQ(b.vp.userCodeRecord(), (std::vector<uint8_t>{0x33, 0x00, 0x7B}));
  EXPECT_EQ(b.vp.keyByte(), 0x21);
  EXPECT_EQ(b.vp.cacheKey(), a.vp.cacheKey());
  EXPECT_EQ(b.vp.successTotal(), 123456u);
  EXPECT_EQ(b.vp.failureTotal(), 78u);
  EXPECT_EQ(b.vp.targetMemory(), a.vp.targetMemory());
  EXPECT_EQ(b.vp.eeprom(), eeprom);
  EXPECT_EQ(b.vp.firmwareMinor(), ':');

  a.sendGeneric(CmdQueryStatus, 0);
  b.sendGeneric(CmdQueryStatus, 0);
  // Whole reports are compared, so fields without a check of their own above, such as the checksum
  // and the model, have to agree as well.
  EXPECT_EQ(a.expect(RspStatus), b.expect(RspStatus)) << "the same status record after loading";
}

TEST_F(SimStateFile, DamagedFileIsRefusedAndChangesNothing) {
  SimHarness a;
  a.vp.setStoredImage(sampleImage(0x10, 1), 0x0F);
  const std::string path = (dir_ / "programmer.state").string();
  std::string error;
  ASSERT_TRUE(a.vp.saveState(path, error)) << error;

  // Cut the file inside the image line.
  const auto size = std::filesystem::file_size(path);
  std::filesystem::resize_file(path, size / 2);

  SimHarness b;
  // Totals other than those in the file show whether a refused load has already overwritten
  // something.
  b.vp.setTotals(5, 6);
  EXPECT_FALSE(b.vp.loadState(path, error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(b.vp.successTotal(), 5u);
  EXPECT_FALSE(b.vp.hasImage());

  // A missing file or directory is reported by the return value like a damaged file, not by an
  // exception.
  EXPECT_FALSE(b.vp.loadState((dir_ / "missing").string(), error));
  EXPECT_FALSE(b.vp.saveState((dir_ / "no-such-dir" / "x").string(), error));
}

}  // namespace
}  // namespace qim::simtest
