// SPDX-License-Identifier: Apache-2.0
#include "link/Calibration.h"

#include <algorithm>

#include "text/HexText.h"
#include "wire/Frames.h"

namespace qim {

std::optional<CalibrationValues> calibrationFromText(const std::string& text) {
  uint32_t f = 0;
  const std::size_t n = std::min(text.size(), kCalibrationDigitsRead);
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t v = static_cast<uint8_t>(hexDigitValue(text[i]));  // -1 becomes 255
    f = f * 10 + v;
  }
  // Empty text gives 0 and ends here. The upper limit also keeps 20000 - f below from wrapping.
  if (f > kCalibrationMaxKHz || f < kCalibrationMinKHz) return std::nullopt;
  // For f = 16000, d is 16: A = 36000000 / 800 = 45000, B = 36000000 / 799 = 45056, T = 511 - 333
  // = 178.
  const uint32_t d = f / 1000;
  CalibrationValues v;
  v.F = static_cast<uint16_t>(f);
  v.A = static_cast<uint16_t>(36000000u / ((f + d) / 20));
  v.B = static_cast<uint16_t>(36000000u / ((f - d) / 20));
  v.T = static_cast<uint16_t>(511 - (20000 - f) / 12);
  return v;
}

void buildCalibrationFrame(uint8_t* frame, const CalibrationValues& v) {
  encodeCustomCalibration(frame, kCalibrationCustomMarker, {v.F, v.A, v.B, v.T});
}

}  // namespace qim
