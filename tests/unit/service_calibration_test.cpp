// SPDX-License-Identifier: Apache-2.0
// Custom oscillator calibration: the frequency text, the values computed from
// it and the frame that carries them.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "link/Calibration.h"
#include "wire/LinkBuffer.h"

using namespace qim;

namespace {

struct Row {
  const char* text;
  std::optional<std::array<uint8_t, 8>> bytes9to16;  // nothing: rejected
};

TEST(ServiceCalibration, FrequencyTextGivesTheFrameValuesOrIsRejected) {
  const Row rows[] = {
      {"14000", std::array<uint8_t, 8>{0xB0, 0x36, 0xE4, 0xC8, 0x2E, 0xC9, 0x0B, 0x00}},
      {"16000", std::array<uint8_t, 8>{0x80, 0x3E, 0xC8, 0xAF, 0x00, 0xB0, 0xB2, 0x00}},
      {"20000", std::array<uint8_t, 8>{0x20, 0x4E, 0x7C, 0x8C, 0xC4, 0x8C, 0xFF, 0x01}},
      // Only the first five characters count.
      {"200001", std::array<uint8_t, 8>{0x20, 0x4E, 0x7C, 0x8C, 0xC4, 0x8C, 0xFF, 0x01}},
      // Characters are taken by the hex digit rule: "A" counts 10.
      {"1A000", std::array<uint8_t, 8>{0x20, 0x4E, 0x7C, 0x8C, 0xC4, 0x8C, 0xFF, 0x01}},
      {"13999", std::nullopt},
      {"20001", std::nullopt},
      {"", std::nullopt},
      {"2000", std::nullopt},
      {"2000x", std::nullopt},  // 2000 x 10 + 255
      {" 1500", std::nullopt},  // a blank counts 255
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const auto values = calibrationFromText(row.text);
    ASSERT_EQ(values.has_value(), row.bytes9to16.has_value());
    if (!values) continue;
    std::array<uint8_t, kReportSize> frame;
    frame.fill(0xEE);  // whatever the command frame held before
    buildCalibrationFrame(frame.data(), *values);
    std::array<uint8_t, kReportSize> expected{};
    expected[1] = 0x3A;
    expected[2] = 9;
    expected[3] = 88;
    expected[8] = 0x23;
    for (int i = 0; i < 8; ++i) expected[9 + i] = (*row.bytes9to16)[i];
    EXPECT_EQ(frame, expected);
  }
}

}  // namespace
