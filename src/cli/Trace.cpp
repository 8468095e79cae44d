// SPDX-License-Identifier: Apache-2.0
#include "cli/Trace.h"

#include <algorithm>
#include <array>

#include "text/HexText.h"
#include "wire/Frames.h"

namespace qim::cli {

namespace {

// Each byte takes two characters whether masked or not, so a masked line is as long as an open one
// and columns stay comparable.
std::string hexWithMask(const char* prefix, const uint8_t* bytes, const std::array<bool, kReportSize>& masked) {
  std::string out = prefix;
  for (std::size_t i = 0; i < kReportSize; ++i) {
    if (masked[i]) {
      out += kMaskedByte;
    } else {
      appendHex2(out, bytes[i]);
    }
  }
  return out;
}

// Both ends are included; a range that runs past the report stops at its last byte.
void maskRange(std::array<bool, kReportSize>& masked, std::size_t first, std::size_t last) {
  for (std::size_t i = first; i <= last && i < kReportSize; ++i) masked[i] = true;
}

}  // namespace

std::string traceSentFrame(const uint8_t* frame) {
  std::array<bool, kReportSize> masked{};
  const uint8_t code = sentFrameCode(frame);
  if (code == CmdPassword) {
    // The length and the characters.
    maskRange(masked, command::kPayload, command::kPayload + kMaxPasswordLength);
  } else if (code == CmdConfigRecord) {
    // The password characters after their length.
    const std::size_t n = sentRecordFirstByte(frame);
    // The length itself stays readable. With n = 3, frame bytes 5 to 7 are masked.
    if (n > 0) maskRange(masked, command::kPayload + 1, command::kPayload + n);
  }
  return hexWithMask("> ", frame, masked);
}

std::string traceReceivedReport(const uint8_t* report) {
  std::array<bool, kReportSize> masked{};
  // Turns a LinkBuffer position into an index of the report: 67 becomes 2, 92 becomes 27.
  const auto at = [](std::size_t linkBufferPos) { return linkBufferPos - kResponseFrameStart; };
  if (report[at(kRspCodePos)] == RspStatus) {
    masked[at(status::kCheck)] = true;
    // The range covers the longest possible password, so the mask doesn't show how long the real
    // one is.
    maskRange(masked, at(status::kPasswordLength), at(status::kPasswordChars + kMaxPasswordLength - 1));
  }
  return hexWithMask("< ", report, masked);
}

}  // namespace qim::cli
