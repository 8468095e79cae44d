// SPDX-License-Identifier: Apache-2.0
// Worked frames of the protocol, checked on both sides of the wire: the
// host's encoder must produce the stated bytes, and the device model, which
// keeps its own copy of the layout, must accept and decode the same bytes
// and answer with the stated bytes at the stated positions. An offset
// mistake made on one side only fails here.
//
// Positions below are the host's byte-area positions: command bytes 0..64,
// response bytes 65..129 (an input report starts at 66).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "link/Calibration.h"
#include "sim/DeviceModel.h"
#include "sim/FrameRules.h"
#include "wire/LinkBuffer.h"

namespace qim {
namespace {

using Model = sim::ProgrammerDeviceModel;

// Response byte at a host position.
uint8_t at(const sim::InputReport& r, std::size_t pos) { return r.at(pos - 66); }

sim::OutputReport commandOf(const LinkBuffer& lb) {
  sim::OutputReport f{};
  std::copy_n(lb.commandFrame(), f.size(), f.begin());
  return f;
}

std::vector<uint8_t> codesOf(const Model::Answer& a) {
  std::vector<uint8_t> codes;
  for (const auto& r : a.reports) codes.push_back(at(r, 68));
  return codes;
}

// ---- Generic frames ------------------------------------------------------------

struct GenericCase {
  const char* name;
  uint8_t code;
  int32_t parameter;
  uint16_t transferAddress;
  std::array<uint8_t, 13> bytes;  // positions 0..12, the last being the check byte
  // What the device must have made of the frame.
  std::function<void(const Model&, const Model::Answer&)> decoded;
};

void PrintTo(const GenericCase& c, std::ostream* os) { *os << c.name; }

class WorkedGenericFrame : public ::testing::TestWithParam<GenericCase> {};

TEST_P(WorkedGenericFrame, HostBuildsTheStatedBytesAndTheDeviceDecodesThem) {
  const GenericCase& c = GetParam();

  LinkBuffer lb;
  lb.buildGenericFrame(c.code, c.parameter, c.transferAddress);
  for (std::size_t i = 0; i < c.bytes.size(); ++i) EXPECT_EQ(lb[i], c.bytes[i]) << "host, position " << i;
  EXPECT_EQ(genericCheckByte(lb.commandFrame()), c.bytes[12]);

  const sim::OutputReport frame = commandOf(lb);
  EXPECT_EQ(sim::commandCheckByte(frame), c.bytes[12]) << "device's check-byte rule";

  Model model;
  const Model::Answer answer = model.handle(frame, frame.size());
  ASSERT_TRUE(model.protocolErrors().empty()) << model.protocolErrors().front().reason;
  c.decoded(model, answer);
}

INSTANTIATE_TEST_SUITE_P(
    Protocol, WorkedGenericFrame,
    ::testing::Values(
        // Automatic sequence with blank check, erase, verify and program at
        // transfer address 0x7FFF: 6 + 0x1F + 0x7F + 0xFF + 0x17 = 0x1BA.
        GenericCase{"AutoProgramStepMask17",
                    CmdAutoProgram,
                    0x17,
                    0x7FFF,
                    {0x00, 0x3A, 0x06, 0x1F, 0x00, 0x00, 0x7F, 0xFF, 0x17, 0x00, 0x00, 0x00, 0xBA},
                    [](const Model&, const Model::Answer& a) {
                      // Every selected step reports a result, in sequence order.
                      std::vector<uint8_t> results;
                      for (const auto& r : a.reports)
                        if (at(r, 68) != RspAutoResult && at(r, 71) != 0) results.push_back(at(r, 68));
                      EXPECT_EQ(results, (std::vector<uint8_t>{RspBlankCheck, RspErase, RspProgram, RspVerify}));
                      EXPECT_EQ(at(a.reports.back(), 68), RspAutoResult);
                    }},
        // The parameter goes lowest byte first; only that byte enters the check.
        GenericCase{"ParameterLowestByteFirst",
                    CmdSetUserOption,
                    0x0A0B0C0D,
                    0,
                    {0x00, 0x3A, 0x06, 0x70, 0x00, 0x00, 0x00, 0x00, 0x0D, 0x0C, 0x0B, 0x0A, 0x83},
                    [](const Model& m, const Model::Answer& a) {
                      EXPECT_TRUE(a.reports.empty());
                      EXPECT_EQ(m.userOptionWords(), std::vector<uint32_t>{0x0A0B0C0D});
                    }},
        // "0XA3" and "24C04": parameter 2 x 256 + 0xA3.
        GenericCase{"EepromReadOf24C04AtA3",
                    CmdReadEeprom,
                    0x2A3,
                    0,
                    {0x00, 0x3A, 0x06, 0x27, 0x00, 0x00, 0x00, 0x00, 0xA3, 0x02, 0x00, 0x00, 0xD0},
                    [](const Model&, const Model::Answer& a) {
                      // 512 bytes in lines of 16: the size factor 2 was read.
                      ASSERT_EQ(a.reports.size(), 32u);
                      EXPECT_EQ(at(a.reports.back(), 69) << 8 | at(a.reports.back(), 70), 0x1F0);
                    }},
        // The "cancel calibration" preset: 6 + 0x58 + 0xAA = 0x108.
        GenericCase{"CalibrationCancel",
                    CmdCalibrateOsc,
                    170,
                    0,
                    {0x00, 0x3A, 0x06, 0x58, 0x00, 0x00, 0x00, 0x00, 0xAA, 0x00, 0x00, 0x00, 0x08},
                    [](const Model& m, const Model::Answer&) {
                      ASSERT_EQ(m.calibrationFrames().size(), 1u);
                      EXPECT_FALSE(m.calibrationFrames()[0].custom);
                      EXPECT_EQ(m.calibrationFrames()[0].parameter, 170u);
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Custom calibration frames -----------------------------------------------------

struct CalibrationCase {
  uint16_t f, a, b, t;
  std::array<uint8_t, 8> bytes;  // positions 9..16
};

void PrintTo(const CalibrationCase& c, std::ostream* os) { *os << c.f << " kHz"; }

class WorkedCalibrationFrame : public ::testing::TestWithParam<CalibrationCase> {};

TEST_P(WorkedCalibrationFrame, HostEncodesTheStatedValuesAndTheDeviceReadsThemBack) {
  const CalibrationCase& c = GetParam();
  const auto values = calibrationFromText(std::to_string(c.f));
  ASSERT_TRUE(values.has_value());
  sim::OutputReport frame{};
  buildCalibrationFrame(frame.data(), *values);
  EXPECT_EQ(frame[2], 9);
  EXPECT_EQ(frame[3], 88);
  EXPECT_EQ(frame[8], 0x23);
  for (std::size_t i = 0; i < c.bytes.size(); ++i) EXPECT_EQ(frame[9 + i], c.bytes[i]) << "position " << 9 + i;

  Model model;
  EXPECT_TRUE(model.handle(frame, frame.size()).reports.empty());
  ASSERT_TRUE(model.protocolErrors().empty()) << model.protocolErrors().front().reason;
  ASSERT_EQ(model.calibrationFrames().size(), 1u);
  const sim::CalibrationFrame& got = model.calibrationFrames()[0];
  EXPECT_TRUE(got.custom);
  EXPECT_EQ(got.frequencyKHz, c.f);
  EXPECT_EQ(got.valueA, c.a);
  EXPECT_EQ(got.valueB, c.b);
  EXPECT_EQ(got.valueT, c.t);
}

INSTANTIATE_TEST_SUITE_P(Protocol, WorkedCalibrationFrame,
                         ::testing::Values(CalibrationCase{14000, 51428, 51502, 11,
                                                           {0xB0, 0x36, 0xE4, 0xC8, 0x2E, 0xC9, 0x0B, 0x00}},
                                           CalibrationCase{16000, 45000, 45056, 178,
                                                           {0x80, 0x3E, 0xC8, 0xAF, 0x00, 0xB0, 0xB2, 0x00}},
                                           CalibrationCase{20000, 35964, 36036, 511,
                                                           {0x20, 0x4E, 0x7C, 0x8C, 0xC4, 0x8C, 0xFF, 0x01}}));

// ---- Firmware-update start frame -----------------------------------------------

TEST(WorkedStartFrame, FirmwareUpdateMarkerOpensTheFirmwareTransfer) {
  LinkBuffer lb;
  lb.buildTwoWordFrame(CmdStartDownload, 0, 57824);
  lb[10] = 0xBB;
  lb[11] = 0xCC;
  EXPECT_EQ(lb[6], 0xE1);
  EXPECT_EQ(lb[7], 0xE0);

  Model model;
  const Model::Answer answer = model.handle(commandOf(lb), kReportSize);
  ASSERT_TRUE(model.protocolErrors().empty()) << model.protocolErrors().front().reason;
  // No password request: the programmer takes its own firmware at once.
  ASSERT_EQ(codesOf(answer), std::vector<uint8_t>{RspDownloadProgress});
  EXPECT_EQ(at(answer.reports[0], 70) << 8 | at(answer.reports[0], 71), 0);
}

// ---- Status record -----------------------------------------------------------------

struct StatusCase {
  const char* name;
  char minor;
  uint8_t check;               // position 67
  const char* captionEnding;  // of the host's version text
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class WorkedStatusRecord : public ::testing::TestWithParam<StatusCase> {};

// A programmer with nothing stored, no password, no totals and the default
// step bits: the only non-zero bytes are the code 53, the step bits 0x06,
// the key byte 0xFF, the password length 0 raised by the offset, the version
// marker 0x41 and the version characters. The check byte is their XOR.
TEST_P(WorkedStatusRecord, CheckByteAndVersionAsBothSidesReadThem) {
  const StatusCase& c = GetParam();
  Model model;
  model.setFirmwareVersion('3', c.minor);
  LinkBuffer lb;
  lb.buildGenericFrame(CmdQueryStatus, 0, 0);
  const Model::Answer answer = model.handle(commandOf(lb), kReportSize);
  ASSERT_EQ(answer.reports.size(), 1u);
  const sim::InputReport& r = answer.reports[0];

  EXPECT_EQ(at(r, 66), 0x3B);
  EXPECT_EQ(at(r, 68), 53);
  EXPECT_EQ(at(r, 67), c.check) << "device's check byte at position 67";
  EXPECT_EQ(at(r, 126), 0x41);
  EXPECT_EQ(at(r, 128), '3');
  EXPECT_EQ(at(r, 129), uint8_t(c.minor));

  LinkBuffer host;
  host.storeInputReport(r.data(), r.size());
  EXPECT_EQ(statusCheckByte(host), c.check) << "host's check-byte rule";
  EXPECT_EQ(host[status::kCheck], c.check);
  const std::string caption = firmwareVersionText(host[status::kVersionMajor], host[status::kVersionMinor]);
  EXPECT_EQ(caption.substr(caption.size() - std::string(c.captionEnding).size()), c.captionEnding);
}

INSTANTIATE_TEST_SUITE_P(
    Protocol, WorkedStatusRecord,
    // 0x35 ^ 0x06 ^ 0xFF ^ 0x5A ^ 0x41 ^ '3' ^ '7' = 0xD3; with ':' instead of '7': 0xDE.
    ::testing::Values(StatusCase{"Version3_7", '7', 0xD3, "V3.7"}, StatusCase{"Version3_10", ':', 0xDE, "V3.10"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WorkedStatusRecord, BothSidesUseTheSamePasswordOffset) {
  EXPECT_EQ(sim::kStatusPasswordOffset, kStatusPasswordOffset);
}

// ---- Automatic-sequence result -----------------------------------------------------

// Bytes 72..75 = 01 02 03 04 with status 0 stand for the total
// 4 x 2^24 + 3 x 2^16 + 1 x 2^8 + 2.
TEST(WorkedAutoResult, TotalIsSpreadOverBytes72To75InTheStatedOrder) {
  Model model;
  model.setTotals(0x04030101, 0);
  LinkBuffer lb;
  lb.buildGenericFrame(CmdAutoProgram, 0, 0);  // no step: the sequence succeeds at once
  const Model::Answer answer = model.handle(commandOf(lb), kReportSize);
  ASSERT_EQ(codesOf(answer), std::vector<uint8_t>{RspAutoResult});
  const sim::InputReport& r = answer.reports[0];
  EXPECT_EQ(at(r, 71), 0);
  EXPECT_EQ(at(r, 72), 0x01);
  EXPECT_EQ(at(r, 73), 0x02);
  EXPECT_EQ(at(r, 74), 0x03);
  EXPECT_EQ(at(r, 75), 0x04);
  EXPECT_EQ(model.held().success, 4u * (1u << 24) + 3u * (1u << 16) + 1u * (1u << 8) + 2u);
}

}  // namespace
}  // namespace qim
