// SPDX-License-Identifier: Apache-2.0
// Frame layout of the shared link buffer.
#include <gtest/gtest.h>

#include "wire/LinkBuffer.h"

using namespace qim;

TEST(GenericFrame, AutoProgramWithStepMaskAndAddressGivesCheckByteBA) {
  LinkBuffer b;
  for (std::size_t i = 13; i < kReportSize; ++i) b[i] = 0x77;  // remains of an earlier command
  b.buildGenericFrame(CmdAutoProgram, 0x17, 0x7FFF);
  // The check byte at 12 is the low byte of the sum of positions 2 to 8: 06 + 1F + 7F + FF + 17 =
  // 1BA, which leaves BA. The address goes high byte first, unlike the parameter.
  const uint8_t expected[] = {0x00, 0x3A, 0x06, 0x1F, 0x00, 0x00, 0x7F, 0xFF, 0x17, 0x00, 0x00, 0x00, 0xBA};
  for (std::size_t i = 0; i < sizeof expected; ++i) EXPECT_EQ(b[i], expected[i]) << "byte " << i;
  for (std::size_t i = 13; i < kReportSize; ++i) EXPECT_EQ(b[i], 0x77) << "byte " << i << " must stay";
}

TEST(GenericFrame, ParameterIsLittleEndianAndOnlyItsLowByteIsChecked) {
  LinkBuffer b;
  b.buildGenericFrame(CmdQueryStatus, 0x0A0B0C0D, 0);
  EXPECT_EQ(b[8], 0x0D);
  EXPECT_EQ(b[9], 0x0C);
  EXPECT_EQ(b[10], 0x0B);
  EXPECT_EQ(b[11], 0x0A);
  // Adding the upper parameter bytes too would raise the sum by 0C + 0B + 0A = 21 hex, so this
  // value tells the two rules apart.
  EXPECT_EQ(b[12], uint8_t(6 + CmdQueryStatus + 0x0D));
}

TEST(GenericFrame, NegativeParameterKeepsAllFourBytes) {
  LinkBuffer b;
  // As 32 bits, -2 is FFFFFFFE, so the sign fills positions 9 to 11.
  b.buildGenericFrame(CmdSetUserOption, -2, 0);
  EXPECT_EQ(b[8], 0xFE);
  EXPECT_EQ(b[11], 0xFF);
}

TEST(StatusRecord, CheckByteIsXorOfPositions68To129) {
  LinkBuffer b;
  for (std::size_t i = 68; i <= 129; ++i) b[i] = uint8_t(i * 7);
  uint8_t x = 0;
  for (std::size_t i = 68; i <= 129; ++i) x ^= uint8_t(i * 7);
  EXPECT_EQ(statusCheckByte(b), x);
  b[67] = 0xAB;  // the check byte itself takes no part
  EXPECT_EQ(statusCheckByte(b), x);
}

TEST(StatusRecord, VersionText) {
  struct Case { uint8_t major, minor; const char* text; };
  // The minor number is the character's distance from '0', also past '9': 0x3A - 0x30 = 10 and
  // 0x44 - 0x30 = 20.
  const Case cases[] = {
      {'3', '7', " QIM VEV Udever V3.7"},
      {'3', 0x3A, " QIM VEV Udever V3.10"},
      {'3', 0x44, " QIM VEV Udever V3.20"},
      {'2', '0', " QIM VEV Udever V2.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(firmwareVersionText(c.major, c.minor), c.text);
}

TEST(LinkBufferTest, InputReportGoesBehindAZeroReportId) {
  LinkBuffer b;
  // A non-zero start value shows that storing a report writes the zero itself.
  b[65] = 0x55;
  uint8_t report[64];
  for (int i = 0; i < 64; ++i) report[i] = uint8_t(i + 1);
  b.storeInputReport(report, 64);
  EXPECT_EQ(b[65], 0);
  EXPECT_EQ(b[66], 1);
  EXPECT_EQ(b[129], 64);
  EXPECT_EQ(b[130], 0) << "link state bytes must not be touched";
}

TEST(LinkBufferTest, ClearingFramesLeavesLinkState) {
  LinkBuffer b;
  // A non-zero fill shows both what is cleared and where clearing stops.
  for (std::size_t i = 0; i < kLinkBufferSize; ++i) b[i] = 0xEE;
  b.clearBothFrames();
  for (std::size_t i = 0; i <= 129; ++i) ASSERT_EQ(b[i], 0) << i;
  for (std::size_t i = 130; i < kLinkBufferSize; ++i) ASSERT_EQ(b[i], 0xEE) << i;
}
