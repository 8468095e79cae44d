// SPDX-License-Identifier: Apache-2.0
// Values of the custom oscillator calibration: the programmer needs the
// frequency F (kHz), the counts A and B for F raised and lowered by one
// thousandth, and the trim start T.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qim {

constexpr uint32_t kCalibrationMinKHz = 14000;
constexpr uint32_t kCalibrationMaxKHz = 20000;
constexpr std::size_t kCalibrationDigitsRead = 5;
constexpr uint8_t kCalibrationCustomMarker = 0x23;
// Parameters of the preset items: 8 MHz, 20 MHz, cancel.
constexpr int32_t kCalibratePreset8M = 8;
constexpr int32_t kCalibratePreset20M = 32;
constexpr int32_t kCalibrateCancel = 170;

struct CalibrationValues {
  uint16_t F = 0, A = 0, B = 0, T = 0;
};

// Reads at most the first five characters as decimal digits (any other
// character counts as 255, as the hex digit rule gives it) and computes the
// values; nothing when F lies outside 14000..20000.
[[nodiscard]] std::optional<CalibrationValues> calibrationFromText(const std::string& text);

// Writes the custom calibration frame into the 65 command bytes.
void buildCalibrationFrame(uint8_t* frame, const CalibrationValues& v);

}  // namespace qim
