// SPDX-License-Identifier: Apache-2.0
// The device model driven directly, one frame at a time, without the
// virtual programmer's thread: every answer is available as soon as handle()
// returns. Frames are built here byte by byte at the protocol's command
// positions, and answers are read at its response positions (an input
// report starts at position 66).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/DeviceModel.h"
#include "wire/LinkBuffer.h"

namespace qim {
namespace {

using Model = sim::ProgrammerDeviceModel;
using Frame = sim::OutputReport;
using Report = sim::InputReport;

// Positions count along the link buffer, so position 68, the answer's code, is byte 2 of the
// report.
uint8_t at(const Report& r, std::size_t pos) { return r.at(pos - 66); }
uint16_t wordAt(const Report& r, std::size_t pos) { return uint16_t(at(r, pos) << 8 | at(r, pos + 1)); }

// Starts from a zeroed frame, so a position that a builder below does not set goes out as 0. Only
// data blocks put their real size in length; the other builders pass a fixed number.
Frame header(uint8_t length, uint8_t code) {
  Frame f{};
  f[1] = 0x3A;
  f[2] = length;
  f[3] = code;
  return f;
}

// The parameter goes out low byte first, unlike the words in twoWord(). The check byte at 12 adds
// up positions 2 to 8, so it covers the lowest parameter byte but not 9 to 11. For generic(53, 0)
// it is 6 + 53 = 59.
Frame generic(uint8_t code, uint32_t parameter) {
  Frame f = header(6, code);
  for (int i = 0; i < 4; ++i) f[8 + i] = uint8_t(parameter >> (8 * i));
  unsigned sum = 0;
  for (int i = 2; i <= 8; ++i) sum += f[i];
  f[12] = uint8_t(sum);
  return f;
}

Frame twoWord(uint8_t code, uint16_t first, uint16_t second) {
  Frame f = header(4, code);
  f[4] = uint8_t(first >> 8);
  f[5] = uint8_t(first);
  f[6] = uint8_t(second >> 8);
  f[7] = uint8_t(second);
  return f;
}

// The copy has no length check, so the caller must keep the data inside the frame. The longest
// block used here has 59 bytes and fills positions 6 to 64.
Frame dataBlock(uint16_t address, const std::vector<uint8_t>& data) {
  Frame f = header(uint8_t(data.size()), 32);
  f[4] = uint8_t(address >> 8);
  f[5] = uint8_t(address);
  std::copy(data.begin(), data.end(), f.begin() + 6);
  return f;
}

// endAddress is the last address written, not one past it: 5 bytes at 0x0840 end at 0x0844.
Frame endOfDownload(uint16_t endAddress, uint8_t key) {
  Frame f = header(0, 38);
  f[6] = uint8_t(endAddress >> 8);
  f[7] = uint8_t(endAddress);
  f[8] = key;
  return f;
}

// The length field stays 4 however long typed is; the number of characters goes to position 4 and
// the text follows from 5.
Frame passwordFrame(const std::string& typed) {
  Frame f = header(4, 129);
  f[4] = uint8_t(typed.size());
  std::copy(typed.begin(), typed.end(), f.begin() + 5);
  return f;
}

// The single report the model answers a frame with.
Report only(Model& model, const Frame& f) {
  // A frame that should go unanswered or leave a protocol error must call handle() directly, since
  // either fails here. ASSERT cannot be used in a function that returns a value, so a missing
  // answer yields a zero report instead of indexing an empty list.
  const Model::Answer a = model.handle(f, f.size());
  // GoogleTest evaluates the streamed message only when the check fails, so back() is not called
  // on an empty list.
  EXPECT_TRUE(model.protocolErrors().empty()) << model.protocolErrors().back().reason;
  EXPECT_EQ(a.reports.size(), 1u);
  return a.reports.empty() ? Report{} : a.reports[0];
}

// Steps of 37 modulo 256 repeat no value within 256 bytes, so shifted or swapped data shows. Seed
// 3 gives 3, 40, 77.
std::vector<uint8_t> pattern(std::size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + 37 * i);
  return v;
}

// ---- Programming history ---------------------------------------------------------

// Every run of the program step leaves one entry with the user-code record
// held at that moment; a sequence that stops before the program step, or
// leaves it out, leaves none.
TEST(DeviceModelHistory, EachProgramStepIsRecordedWithTheHeldUserCode) {
  Model model;
  model.setStoredImage(pattern(0x40, 3), 0x3F);
  sim::HeldState held = model.held();
  held.userCode = {0x33, 0x02, 'S', 'N', 0x0C};
  model.restore(held);
  const uint32_t eraseProgramVerify = sim::kMaskErase | sim::kMaskProgram | sim::kMaskVerify;

  struct Case {
    const char* what;
    Frame frame;
    sim::TargetStep failing;
    // The value is the passed flag the entry should carry, so false (recorded as failed) differs
    // from nothing (not recorded).
    std::optional<bool> entry;  // nothing: no entry expected
  };
  // The flag follows the program step alone: a verify that fails afterwards still leaves a passed
  // entry, while a failed erase ends the sequence before the program step and leaves none.
  const Case cases[] = {
      {"sequence", generic(sim::cmd::AutoProgram, eraseProgramVerify), sim::TargetStep::None, true},
      {"single program step", generic(sim::cmd::Program, 0), sim::TargetStep::None, true},
      {"program step fails", generic(sim::cmd::AutoProgram, eraseProgramVerify), sim::TargetStep::Program, false},
      {"verify fails after the program step", generic(sim::cmd::AutoProgram, eraseProgramVerify),
       sim::TargetStep::Verify, true},
      {"erase fails first", generic(sim::cmd::AutoProgram, eraseProgramVerify), sim::TargetStep::Erase, std::nullopt},
      {"no program step", generic(sim::cmd::AutoProgram, sim::kMaskErase | sim::kMaskVerify), sim::TargetStep::None,
       std::nullopt},
      {"single erase", generic(sim::cmd::Erase, 0), sim::TargetStep::None, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One model runs through all cases, so the fault is set anew each time, None included, and the
    // history is compared with its size before the frame.
    model.faults.failingStep = c.failing;
    const std::size_t before = model.held().history.size();
    model.handle(c.frame, c.frame.size());
    EXPECT_TRUE(model.protocolErrors().empty());
    const auto& history = model.held().history;
    ASSERT_EQ(history.size(), before + (c.entry ? 1 : 0));
    if (c.entry) {
      EXPECT_EQ(history.back().passed, *c.entry);
      EXPECT_EQ(history.back().userCode, held.userCode);
    }
  }
}

// ---- Download ----------------------------------------------------------------

TEST(DeviceModelDownload, PlainImageEndsWithChecksumEndAddressAndCacheKey) {
  Model model;
  // Start (127) is answered with a password request although no password is held; proceed (37)
  // then opens the download without one.
  EXPECT_EQ(at(only(model, twoWord(127, 0, 0)), 68), 127) << "start: password request";
  const Report ready = only(model, twoWord(37, 0, 0));
  EXPECT_EQ(at(ready, 68), 124);
  EXPECT_EQ(wordAt(ready, 70), 0) << "ready to begin";

  // A full frame at 0x0800, then 5 bytes after a gap: progress counts bytes taken.
  const auto first = pattern(59, 0x10), second = pattern(5, 0x80);
  // 59 bytes fill 0x0800 to 0x083A. The next block starts at 0x0840, which leaves 0x083B to 0x083F
  // unwritten and uncounted: progress goes to 59 + 5 = 64.
  const Report p1 = only(model, dataBlock(0x0800, first));
  EXPECT_EQ(at(p1, 68), 124);
  EXPECT_EQ(wordAt(p1, 70), 59);
  EXPECT_EQ(wordAt(only(model, dataBlock(0x0840, second)), 70), 64);

  const Report done = only(model, endOfDownload(0x0844, 0xFF));
  ASSERT_EQ(at(done, 68), 38);
  // 2048 bytes before the data and 5 in the gap count as 0xFF each, which gives 255 * 2053 =
  // 523515 before the data is added. The comparison keeps the low 16 bits.
  unsigned sum = 0xFF * 0x0800 + 0xFF * (0x0840 - 0x0800 - 59);  // gaps read as 0xFF
  for (uint8_t b : first) sum += b;
  for (uint8_t b : second) sum += b;
  EXPECT_EQ(wordAt(done, 72), uint16_t(sum)) << "checksum of bytes 0..end";
  EXPECT_EQ(wordAt(done, 76), 0x0845) << "one past the last byte";
  EXPECT_NE(at(done, 71), 0) << "a cache key the host keeps";
  EXPECT_EQ(at(done, 71), model.held().cacheKey);

  const sim::HeldState& held = model.held();
  EXPECT_TRUE(held.hasImage);
  EXPECT_EQ(held.end, 0x0844);
  EXPECT_EQ(held.keyByte, 0xFF);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), held.image.begin() + 0x0800));
  EXPECT_EQ(held.image[0x083B], 0xFF);
  EXPECT_TRUE(std::equal(second.begin(), second.end(), held.image.begin() + 0x0840));

  // The buffer read-back returns the stored bytes with that key.
  Frame read = twoWord(35, 0x0840, 0x0845);
  // twoWord() leaves position 8 at 0, so the key is filled in by hand. The second address is
  // exclusive: 0x0845 - 0x0840 gives the 5 bytes that the answer reports at position 67.
  read[8] = at(done, 71);
  const Report line = only(model, read);
  EXPECT_EQ(at(line, 68), 33);
  EXPECT_EQ(at(line, 67), 5);
  EXPECT_EQ(wordAt(line, 69), 0x0840);
  for (std::size_t i = 0; i < second.size(); ++i) EXPECT_EQ(at(line, 71 + i), second[i]);
}

TEST(DeviceModelDownload, PowerLossDropsTheDownloadButKeepsTheStoredImage) {
  Model model;
  model.setStoredImage(pattern(0x20, 1), 0x1F);
  only(model, twoWord(127, 0, 0));
  only(model, twoWord(37, 0, 0));
  only(model, dataBlock(0, {1, 2, 3}));
  model.powerLoss();

  const Model::Answer late = model.handle(endOfDownload(2, 0xFF), kReportSize);
  EXPECT_TRUE(late.reports.empty());
  ASSERT_EQ(model.protocolErrors().size(), 1u) << "an end without a download";
  // The dropped download would have ended at 2, so 0x1F shows that the stored image's end was left
  // alone.
  EXPECT_EQ(model.held().end, 0x1F);
  EXPECT_EQ(model.held().image[0], pattern(1, 1)[0]);
}

// ---- Password gate ------------------------------------------------------------------

struct GateCase {
  const char* name;
  std::string held;                 // the programmer's password
  std::vector<std::string> typed;   // CmdPassword frames after the password request
  // 128 for an accepted password, 130 for a wrong one.
  std::vector<uint8_t> answers;     // to each typed password
  bool stored;                      // a plain image download is taken afterwards
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// GateCase; without it a failure would print raw bytes.
void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

class DeviceModelPasswordGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(DeviceModelPasswordGate, OnlyTheRightPasswordOpensTheProtectedProgrammer) {
  const GateCase& c = GetParam();
  Model model;
  model.setPassword(c.held);
  model.setStoredImage(std::vector<uint8_t>(0x10, 0x66), 0x0F);

  EXPECT_EQ(at(only(model, twoWord(127, 0, 0)), 68), 127);
  std::vector<uint8_t> answers;
  // The passwords are tried one after another within the same download; a wrong one needs no new
  // start frame.
  for (const std::string& t : c.typed) answers.push_back(at(only(model, passwordFrame(t)), 68));
  EXPECT_EQ(answers, c.answers);

  // A wrong or missing password does not stop the download here: proceed and data still get
  // progress answers, and the refusal comes with the end frame.
  EXPECT_EQ(at(only(model, twoWord(37, 0, 0)), 68), 124);
  EXPECT_EQ(at(only(model, dataBlock(0, {0x11, 0x22})), 68), 124);
  const Report end = only(model, endOfDownload(1, 0xFF));
  if (c.stored) {
    EXPECT_EQ(at(end, 68), 38);
    EXPECT_EQ(model.held().image[0], 0x11);
    EXPECT_EQ(model.held().password, "") << "a plain image carries no password";
  } else {
    EXPECT_EQ(at(end, 68), 43);
    EXPECT_EQ(at(end, 71), 1) << "the downloaded file was rejected";
    EXPECT_EQ(model.held().image[0], 0x66);
    EXPECT_EQ(model.held().password, c.held);
    ASSERT_EQ(model.rejectedDownloads().size(), 1u);
  }
}

// "123" and "12345" share their beginning with "1234", so a shorter and a longer password must
// both be refused. The names become part of the test names and have to be unique.
INSTANTIATE_TEST_SUITE_P(
    Gate, DeviceModelPasswordGate,
    ::testing::Values(GateCase{"WrongThenRight", "1234", {"1111", "123", "12345", "1234"}, {130, 130, 130, 128}, true},
                      GateCase{"OnlyWrong", "1234", {"4321"}, {130}, false},
                      GateCase{"NeverAsked", "1234", {}, {}, false},
                      GateCase{"NothingHeldAcceptsAnything", "", {"x"}, {128}, true},
                      GateCase{"NothingHeldNeedsNoPassword", "", {}, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Status record ------------------------------------------------------------------

// The whole record, byte for byte: a field at a wrong position also shows up
// as a byte that should have stayed zero.
TEST(DeviceModelStatus, EveryFieldAtItsPositionAndTheCheckByteOverAll) {
  Model model;
  const auto image = pattern(0x40, 0x21);
  model.setStoredImage(image, 0x3F);
  model.setPassword("A1b2");
  model.setTotals(0x01020304, 0x0A0B0C0D);
  model.setFirmwareVersion('3', '8');
  model.setModel("QIM-LA-V2J");
  model.setDefaultStepBits(0x05);

  const Report r = only(model, generic(53, 0));

  std::array<uint8_t, 130> want{};  // host positions; 66..129 are the report
  want[66] = 0x3B;
  want[68] = 53;
  want[72] = 0x00;  // end address: one past the last byte, 0x0040
  want[73] = 0x40;
  unsigned sum = 0;
  for (uint8_t b : image) sum += b;
  want[74] = uint8_t(sum >> 8);
  want[75] = uint8_t(sum);
  want[77] = 0x05;
  const uint8_t totals[8] = {0x01, 0x02, 0x03, 0x04, 0x0A, 0x0B, 0x0C, 0x0D};
  for (int i = 0; i < 8; ++i) want[83 + i] = totals[i];
  want[91] = 0xFF;  // plain image
  const uint8_t offset = kStatusPasswordOffset;  // shared with the host
  want[92] = uint8_t(4 + offset);
  const std::string pw = "A1b2";
  for (int i = 0; i < 4; ++i) want[93 + i] = uint8_t(pw[i] + offset);
  const std::string name = "QIM-LA-V2J";
  for (int i = 0; i < 10; ++i) want[115 + i] = uint8_t(name[i]);
  want[126] = 0x41;
  want[128] = '3';
  want[129] = '8';
  uint8_t check = 0;
  // XOR over 68 to 129, which leaves out the marker at 66 and the check byte itself at 67. It has
  // to run after the other fields are set.
  for (int pos = 68; pos <= 129; ++pos) check ^= want[pos];
  want[67] = check;

  for (std::size_t pos = 66; pos <= 129; ++pos) EXPECT_EQ(at(r, pos), want[pos]) << "position " << pos;

  // The host's decoding of the same record agrees.
  LinkBuffer host;
  host.storeInputReport(r.data(), r.size());
  // Uses the host's own function, so a mistake shared by the model and the expected record above
  // would still show here.
  EXPECT_EQ(statusCheckByte(host), host[status::kCheck]);
  EXPECT_EQ(host.dword(status::kSuccessTotal), 0x01020304u);
  EXPECT_EQ(host.dword(status::kFailureTotal), 0x0A0B0C0Du);
  EXPECT_EQ(host.word(status::kEndAddress), 0x0040);
}

TEST(DeviceModelStatus, ArmedCorruptionSpoilsOnlyTheCheckByteOfTheNextRecord) {
  Model model;
  model.faults.corruptStatusRecords = 1;
  const Report bad = only(model, generic(53, 0));
  const Report good = only(model, generic(53, 0));
  EXPECT_NE(at(bad, 67), at(good, 67));
  for (std::size_t pos = 68; pos <= 129; ++pos) EXPECT_EQ(at(bad, pos), at(good, pos)) << "position " << pos;
  // The comparison above only shows that the two records differ in the check byte; this shows that
  // the second one is right.
  uint8_t check = 0;
  for (std::size_t pos = 68; pos <= 129; ++pos) check ^= at(good, pos);
  EXPECT_EQ(at(good, 67), check);
}

}  // namespace
}  // namespace qim
