// SPDX-License-Identifier: Apache-2.0
// The virtual programmer's handling of any sequence of output reports: the
// input is cut into 65-byte reports, a short rest is handed over with its
// own length, which the programmer refuses. A frame that mayChangeHeld says
// leaves what the programmer keeps alone must leave it alone: the virtual
// programmer saves its state file only after the others.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sim/DeviceModel.h"
#include "sim/HeldState.h"

using namespace qim::sim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  ProgrammerDeviceModel model;
  // What the programmer kept after the last frame that may change it.
  HeldState kept = model.held();
  // A run of frames longer than this only repeats what a shorter one reaches.
  constexpr std::size_t kMaxFrames = 256;
  for (std::size_t at = 0, n = 0; at < size && n < kMaxFrames; at += kOutputReportSize, ++n) {
    OutputReport frame{};
    const std::size_t length = std::min(kOutputReportSize, size - at);
    std::copy(data + at, data + at + length, frame.begin());
    (void)model.handle(frame, length);
    if (ProgrammerDeviceModel::mayChangeHeld(frame))
      kept = model.held();
    else if (!(model.held() == kept))
      std::abort();
    if (n % 64 == 63) model.powerLoss();
  }
  return 0;
}
