// SPDX-License-Identifier: Apache-2.0
// The session's service exchanges driven report by report: the read-back
// lines and the block-by-block cache read, the version test of the status
// record, and the programmer firmware update frame by frame. The programmer
// is a scripted endpoint that records every frame and answers nothing; the
// test hands the session each answer itself.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "files/FirmwareImage.h"
#include "wire/LinkBuffer.h"
#include "link/SessionEvents.h"
#include "link/ProgrammerSession.h"
#include "session_doubles.h"

using namespace qim;

namespace {

using qim::testing::DroppingPoster;
using qim::testing::Frame;
using qim::testing::RecordingView;
using qim::testing::ScriptedTransport;
using qim::testing::Wire;

// One response as the reader hands it over: index 0 is position 66.
struct Response {
  InputReport r{};
  explicit Response(uint8_t code) {
    r[0] = kResponseMarker;
    set(kRspCodePos, code);
  }
  Response& set(std::size_t pos, uint8_t value) {
    r[pos - 66] = value;
    return *this;
  }
  Response& setWord(std::size_t pos, uint16_t value) {
    set(pos, uint8_t(value >> 8));
    return set(pos + 1, uint8_t(value));
  }
};

Response statusRecord(uint16_t endAddress, char major, char minor) {
  Response s(RspStatus);
  s.setWord(status::kEndAddress, endAddress);
  s.set(status::kKeyByte, kFileKeyPlain);
  s.set(status::kPasswordLength, uint8_t(kNoPasswordReported + kStatusPasswordOffset));
  s.set(status::kVersionMarker, status::kVersionPresent);
  s.set(status::kVersionMajor, uint8_t(major));
  s.set(status::kVersionMinor, uint8_t(minor));
  return s;
}

Response progress(uint16_t received) {
  Response p(RspDownloadProgress);
  p.setWord(70, received);
  return p;
}

// A read-back response: count n, address, bytes from position 71 on.
Response readBack(uint8_t code, uint16_t address, const std::vector<uint8_t>& bytes, uint8_t n) {
  Response r(code);
  r.set(kRspLengthPos, n);
  r.setWord(69, address);
  for (std::size_t i = 0; i < bytes.size(); ++i) r.set(71 + i, bytes[i]);
  return r;
}

std::string hexOf(const std::vector<uint8_t>& bytes) { return hexLine(bytes); }

class ServiceSession : public ::testing::Test {
 protected:
  void SetUp() override {
    session.reconnect();
    ASSERT_TRUE(session.connected());
    wire->sent.clear();  // the status request of the connect
  }
  void TearDown() override { session.closeLink(); }

  void answer(const Response& r) { session.onReport(r.r); }
  std::vector<Frame> framesWithCode(uint8_t code) const {
    std::vector<Frame> out;
    for (const Frame& f : wire->sent)
      if (f[3] == code) out.push_back(f);
    return out;
  }

  std::shared_ptr<Wire> wire = std::make_shared<Wire>();
  ScriptedTransport transport{wire};
  DroppingPoster poster;
  RecordingView view;
  ProgrammerSession session{transport, poster, view};
};

uint16_t wordOf(const Frame& f, std::size_t pos) { return uint16_t(f[pos] << 8 | f[pos + 1]); }

// ------------------------------------------------------------ read-back lines

TEST_F(ServiceSession, ReadBackLinesCarryAPlainEightBitSumOfTheirBytes) {
  std::vector<uint8_t> sixteen(16);
  for (int i = 0; i < 16; ++i) sixteen[i] = uint8_t(0xF0 + i);  // sum 0xF78: low byte 78
  std::vector<uint8_t> typeAndSixteen{0x00};
  typeAndSixteen.insert(typeAndSixteen.end(), sixteen.begin(), sixteen.end());

  answer(statusRecord(0x2000, '3', '7'));
  answer(readBack(RspCacheData, 0x0100, sixteen, 16));
  answer(readBack(RspChipData, 0x0100, typeAndSixteen, 16));
  // The chip line takes n + 1 bytes from position 71: here a leading 0x5A
  // that the sum includes, and the byte after the count.
  answer(readBack(RspChipData, 0xABCD, {0x5A, 0x01, 0x02}, 2));
  ASSERT_EQ(session.workList().size(), 3u);
  EXPECT_EQ(session.workList()[0], ":10010000" + hexOf(sixteen) + "78");
  EXPECT_EQ(session.workList()[1], ":10010000" + hexOf(sixteen) + "78");
  EXPECT_EQ(session.workList()[2], ":02ABCD5A01025D");
}

TEST_F(ServiceSession, ChipDataMovesTheProgramBarByAddressPlusCount) {
  answer(statusRecord(0x0400, '3', '7'));
  answer(readBack(RspChipData, 0x01F0, std::vector<uint8_t>(17, 0), 16));
  EXPECT_EQ(view.bars[RowProgram], 0x200 * 100 / 0x400);
  answer(statusRecord(0x0000, '3', '7'));
  answer(readBack(RspChipData, 0x0000, std::vector<uint8_t>(17, 0), 16));
  EXPECT_EQ(view.bars[RowProgram], 100) << "endAddress 0 fills the bar instead of dividing";
}

// ------------------------------------------------------------ cache read

TEST_F(ServiceSession, CacheReadAsksBlockByBlockUpToTheTransferAddress) {
  answer(statusRecord(0x0030, '3', '7'));  // transfer address 0x0030
  session.state().cacheKey = 0x6C;
  ASSERT_TRUE(session.startCacheRead());
  view.readCacheEnabled = false;  // as the button leaves itself

  std::vector<uint16_t> asked;
  for (uint16_t address = 0; address < 0x30; address += 0x10) {
    const auto requests = framesWithCode(CmdReadCache);
    ASSERT_EQ(requests.size(), std::size_t(address / 0x10 + 1));
    const Frame& f = requests.back();
    EXPECT_EQ(f[1], kCommandMarker);
    EXPECT_EQ(f[2], 4);
    EXPECT_EQ(wordOf(f, 4), address);
    EXPECT_EQ(wordOf(f, 6), 0x0030);
    EXPECT_EQ(f[8], 0x6C);
    EXPECT_FALSE(view.readCacheEnabled) << "block at " << address;
    answer(readBack(RspCacheData, address, std::vector<uint8_t>(16, uint8_t(address)), 16));
  }
  // The third block ends exactly at the transfer address: the read is complete.
  EXPECT_EQ(framesWithCode(CmdReadCache).size(), 3u);
  EXPECT_TRUE(view.readCacheEnabled);
  EXPECT_EQ(session.workList().size(), 3u);
}

TEST_F(ServiceSession, EmptyCacheBlockEndsTheReadInsteadOfAskingForever) {
  answer(statusRecord(0x0100, '3', '7'));
  ASSERT_TRUE(session.startCacheRead());
  view.readCacheEnabled = false;
  answer(readBack(RspCacheData, 0x0010, {}, 0));
  EXPECT_EQ(framesWithCode(CmdReadCache).size(), 1u);
  EXPECT_TRUE(view.readCacheEnabled);
  EXPECT_EQ(session.workList().back(), ":0000100000");
}

TEST_F(ServiceSession, CacheReadWithoutProgrammerSendsNothingAndSaysSo) {
  session.closeLink();
  EXPECT_FALSE(session.startCacheRead());
  EXPECT_TRUE(wire->sent.empty());
}

TEST_F(ServiceSession, NewLinkEndsACacheReadThatCanNoLongerFinish) {
  answer(statusRecord(0x0100, '3', '7'));
  ASSERT_TRUE(session.startCacheRead());
  view.readCacheEnabled = false;
  session.reconnect();
  EXPECT_TRUE(view.readCacheEnabled);
}

// ------------------------------------------------------------ version test

TEST_F(ServiceSession, OnlyAnOlderVersionPairIsOfferedTheCarriedFirmware) {
  struct Case {
    char major, minor;
    bool offered;
    const char* caption;
  };
  const Case cases[] = {
      {'3', '6', true, ""},
      {'2', '9', true, ""},
      {'3', '7', false, " QIM VEV Udever V3.7"},
      {'3', '8', false, " QIM VEV Udever V3.8"},
      {'3', char(0x3A), false, " QIM VEV Udever V3.10"},  // minor 10 is newer than 7
      {'4', '0', false, " QIM VEV Udever V4.0"},         // newer major, lower minor
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.major) + "." + std::to_string(int(c.minor) - '0'));
    view.firmware.clear();
    view.version = "before";
    view.updateOffered = !c.offered;
    answer(statusRecord(0x1000, c.major, c.minor));
    EXPECT_EQ(view.updateOffered, c.offered);
    if (c.offered) {
      EXPECT_EQ(view.firmware, std::vector<FirmwareCheck>{FirmwareCheck::Older});
      EXPECT_EQ(view.version, "before");
    } else {
      EXPECT_EQ(view.firmware, std::vector<FirmwareCheck>{FirmwareCheck::Current});
      EXPECT_EQ(view.version, c.caption);
    }
  }
}

// ------------------------------------------------------------ firmware update

TEST_F(ServiceSession, FirmwareUpdateSendsTheImageIn59ByteFramesThenOneEndFrame) {
  const std::vector<uint8_t>& image = embeddedFirmwareImage();
  ASSERT_EQ(image.size(), kFirmwareImageSize);
  session.startFirmwareUpdate();
  ASSERT_EQ(wire->sent.size(), 1u);
  const Frame start = wire->sent[0];
  EXPECT_EQ(start[1], kCommandMarker);
  EXPECT_EQ(start[2], 4);
  EXPECT_EQ(start[3], CmdStartDownload);
  EXPECT_EQ(wordOf(start, 4), 0);
  EXPECT_EQ(start[6], 0xE1);
  EXPECT_EQ(start[7], 0xE0);
  EXPECT_EQ(start[10], 0xBB);
  EXPECT_EQ(start[11], 0xCC);
  for (std::size_t i : {8, 9, 25, 26}) EXPECT_EQ(start[i], 0) << i;
  EXPECT_FALSE(view.importEnabled);

  // The programmer acknowledges the start, then every frame with the count
  // of bytes it holds.
  uint16_t held = 0;
  answer(progress(0));
  EXPECT_TRUE(view.downloadBarShown);
  for (int guard = 0; guard < 2000 && framesWithCode(CmdEndDownload).empty(); ++guard) {
    const Frame& last = wire->sent.back();
    if (last[3] == CmdDataBlock) held = uint16_t(held + last[2]);
    answer(progress(held));
  }
  const auto data = framesWithCode(CmdDataBlock);
  ASSERT_EQ(data.size(), 981u);
  std::vector<uint8_t> carried;
  for (std::size_t k = 0; k < data.size(); ++k) {
    const Frame& f = data[k];
    const std::size_t n = k < 980 ? 59 : 4;
    ASSERT_EQ(f[2], n) << "frame " << k;
    ASSERT_EQ(wordOf(f, 4), k * 59) << "frame " << k;
    carried.insert(carried.end(), f.begin() + 6, f.begin() + 6 + n);
    for (std::size_t pos = 6 + n; pos < kReportSize; ++pos) ASSERT_EQ(f[pos], 0) << "frame " << k << " byte " << pos;
  }
  EXPECT_EQ(wordOf(data.back(), 4), 0xE1DC);
  EXPECT_EQ(carried, image);

  ASSERT_EQ(wire->sent.back()[3], CmdEndDownload);
  const Frame end = wire->sent.back();
  EXPECT_EQ(end[1], kCommandMarker);
  EXPECT_EQ(end[2], 4) << "the end frame keeps the count of the last data frame";
  EXPECT_EQ(wordOf(end, 4), 0);
  EXPECT_EQ(wordOf(end, 6), 0xE1E0);
  EXPECT_EQ(end[8], 0);
  EXPECT_EQ(view.downloadBar, kBarMaximum);

  // Later progress responses send nothing more.
  const std::size_t total = wire->sent.size();
  answer(progress(0xE1E0));
  answer(progress(0xE1E0));
  EXPECT_EQ(wire->sent.size(), total);
  EXPECT_EQ(framesWithCode(CmdEndDownload).size(), 1u);
}

TEST_F(ServiceSession, ResendDuringTheUpdateRepeatsTheLastDataFrame) {
  session.startFirmwareUpdate();
  answer(progress(0));
  answer(progress(59));
  const Frame second = wire->sent.back();
  ASSERT_EQ(wordOf(second, 4), 59);
  answer(Response(RspResend));
  EXPECT_EQ(wire->sent.back(), second);
}

// After the end frame the programmer restarts into the new firmware and is
// found again as a new device; the update is then over and the status
// record's version test runs again.
TEST_F(ServiceSession, ReconnectAfterTheEndFrameEndsTheUpdateAndShowsTheNewVersion) {
  answer(statusRecord(0x1000, '3', '6'));
  ASSERT_TRUE(view.updateOffered);
  session.startFirmwareUpdate();
  while (framesWithCode(CmdEndDownload).empty()) answer(progress(1));
  // While the update runs the version test is skipped.
  answer(statusRecord(0x1000, '3', '6'));
  EXPECT_TRUE(session.updateRunning());
  EXPECT_FALSE(view.importEnabled);

  wire->present = false;
  session.reconnect();
  wire->present = true;
  session.reconnect();
  EXPECT_FALSE(session.updateRunning());
  EXPECT_TRUE(view.importEnabled);
  EXPECT_TRUE(view.updateEnabled);
  EXPECT_FALSE(view.downloadBarShown);
  answer(statusRecord(0x1000, '3', '7'));
  EXPECT_EQ(view.version, " QIM VEV Udever V3.7");
  EXPECT_FALSE(view.updateOffered);
}

TEST_F(ServiceSession, ProgrammerLostMidUpdateEndsItSoItCanBeOfferedAgain) {
  session.startFirmwareUpdate();
  answer(progress(0));
  answer(progress(59));
  // A reconnect with the programmer still there leaves a running transfer alone.
  session.reconnect();
  EXPECT_TRUE(session.updateRunning());
  wire->present = false;
  session.reconnect();
  EXPECT_FALSE(session.updateRunning());
  wire->present = true;
  session.reconnect();
  view.firmware.clear();
  answer(statusRecord(0x1000, '3', '6'));
  EXPECT_TRUE(view.updateOffered);
  EXPECT_EQ(view.firmware, std::vector<FirmwareCheck>{FirmwareCheck::Older});
}

}  // namespace
