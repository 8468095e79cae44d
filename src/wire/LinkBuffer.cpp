// SPDX-License-Identifier: Apache-2.0
#include "wire/LinkBuffer.h"

#include <algorithm>
#include <cstdio>

namespace qim {

// Builds the command frames, stores the responses and computes the check bytes and version text of
// the link to the programmer. Commands occupy positions 0..64 of one byte array and responses
// 65..129, so writing one leaves the other intact. The two builders write only the head of a
// frame; whatever stood behind it stays unless clearCommandFrame runs first. The check-byte
// functions only compute a value, and comparing it with a received one is up to the caller.
bool isKnownCommand(uint8_t code) {
  switch (code) {
    case CmdAutoProgram:
    case CmdDataBlock:
    case CmdBlankCheck:
    case CmdReadCache:
    case CmdProceedDownload:
    case CmdEndDownload:
    case CmdReadEeprom:
    case CmdErase:
    case CmdVerify:
    case CmdWriteEeprom:
    case CmdReadChip:
    case CmdProgram:
    case CmdQueryStatus:
    case CmdEraseStorage:
    case CmdReadChecksum:
    case CmdSetS3:
    case CmdCalibrateOsc:
    case CmdWriteUserOption:
    case CmdSetUserOption:
    case CmdStartDownload:
    case CmdPassword:
    case CmdConfigRecord:
    case CmdDigestRecord:
    case CmdUserCodeRecord:
    case CmdAbortDownload:
      return true;
    default:
      return false;
  }
}

void LinkBuffer::clearCommandFrame() {
  std::fill(bytes_.begin(), bytes_.begin() + kReportSize, 0);
}

void LinkBuffer::clearResponseFrame() {
  std::fill(bytes_.begin() + kResponseFrameStart, bytes_.begin() + kResponseFrameEnd + 1, 0);
}

// Position 65 stands in for the report id, which the input lacks, so the fixed response positions
// fit. Input beyond 64 bytes is cut. A 10-byte report fills 66..75 and zeroes 76..129.
void LinkBuffer::storeInputReport(const uint8_t* data, std::size_t length) {
  bytes_[kResponseFrameStart] = 0;
  const std::size_t n = std::min<std::size_t>(length, kReportSize - 1);
  std::copy(data, data + n, bytes_.begin() + kResponseFrameStart + 1);
  // A short report leaves the rest of the frame as zeros rather than stale.
  std::fill(bytes_.begin() + kResponseFrameStart + 1 + n, bytes_.begin() + kResponseFrameEnd + 1, 0);
}

void LinkBuffer::buildGenericFrame(uint8_t code, int32_t parameter, uint16_t transferAddress) {
  // Unsigned, so that shifting a negative parameter is well defined: -1 goes out as four 0xFF
  // bytes.
  const auto p = static_cast<uint32_t>(parameter);
  bytes_[0] = 0;
  bytes_[1] = kCommandMarker;
  bytes_[2] = 6;
  bytes_[3] = code;
  bytes_[4] = 0;
  bytes_[5] = 0;
  setWord(6, transferAddress);
  bytes_[8] = static_cast<uint8_t>(p & 0xFF);
  bytes_[9] = static_cast<uint8_t>((p >> 8) & 0xFF);
  bytes_[10] = static_cast<uint8_t>((p >> 16) & 0xFF);
  bytes_[11] = static_cast<uint8_t>((p >> 24) & 0xFF);
  // Must come last, because it sums positions 2..8 as just written. Code 53 with address and
  // parameter 0 gives 6 + 53 = 59.
  bytes_[12] = genericCheckByte(bytes_.data());
}

void LinkBuffer::buildTwoWordFrame(uint8_t code, uint16_t first, uint16_t second) {
  bytes_[0] = 0;
  bytes_[1] = kCommandMarker;
  bytes_[2] = 4;
  bytes_[3] = code;
  setWord(4, first);
  setWord(6, second);
}

uint8_t genericCheckByte(const uint8_t* frame) {
  unsigned sum = 0;
  for (int i = 2; i <= 8; ++i) sum += frame[i];
  return static_cast<uint8_t>(sum & 0xFF);
}

uint8_t statusCheckByte(const LinkBuffer& buffer) {
  uint8_t x = 0;
  // Starts behind position 67, where the received check byte itself sits.
  for (std::size_t i = 68; i <= kResponseFrameEnd; ++i) x ^= buffer[i];
  return x;
}

int versionMajor(uint8_t majorChar) { return int(majorChar) - 48; }
int versionMinor(uint8_t minorChar) { return int(minorChar) - 48; }

std::string firmwareVersionText(uint8_t majorChar, uint8_t minorChar) {
  const int major = versionMajor(majorChar);
  const int minor = versionMinor(minorChar);
  std::string text = " QIM VEV Udever V";
  static const char* kHex = "0123456789ABCDEF";
  // A major outside one hex digit or a minor outside 0..20 has no defined
  // text; show the number itself so the operator still sees what came.
  if (major >= 0 && major <= 15)
    text += kHex[major];
  else
    text += std::to_string(major);
  // The minor is written in decimal while the major is one hex digit: 0x3A and 0x3C give "A.12".
  text += ".";
  text += std::to_string(minor);
  return text;
}

}  // namespace qim
