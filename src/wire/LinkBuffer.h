// SPDX-License-Identifier: Apache-2.0
// The shared byte area in which every command is built and every response is
// received, and where each value sits in it. Only wire/ reads or writes it by
// position: everyone else goes through wire/Frames.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "text/HexText.h"
#include "wire/Protocol.h"

namespace qim {

// ---- Sizes and positions -------------------------------------------------

constexpr std::size_t kLinkBufferSize = 264;
constexpr std::size_t kReportSize = 65;        // report id + 64 payload bytes
constexpr std::size_t kCommandFrameStart = 0;  // positions 0..64
constexpr std::size_t kResponseFrameStart = 65;  // positions 65..129
constexpr std::size_t kResponseFrameEnd = 129;


// Command positions (the command frame starts at 0 with the report id).
namespace command {
constexpr std::size_t kMarker = 1;
constexpr std::size_t kLength = 2;  // payload bytes (data count of a data block)
constexpr std::size_t kCode = 3;
constexpr std::size_t kPayload = 4;      // first payload byte of a record or password frame
constexpr std::size_t kFirstWord = 4;    // 4..5: block or start address
constexpr std::size_t kSecondWord = 6;   // 6..7: end address
constexpr std::size_t kKeyByte = 8;      // the key byte of a cache read or download end
constexpr std::size_t kData = 6;         // first data byte of a data block
}  // namespace command

// Payload bytes a record frame can carry (positions 4..64).
constexpr std::size_t kMaxRecordFramePayload = 61;

// Response positions (LinkBuffer positions, response frame starts at 65).
constexpr std::size_t kRspMarkerPos = 66;
constexpr std::size_t kRspLengthPos = 67;  // count byte, or RspStatus check byte
constexpr std::size_t kRspCodePos = 68;
constexpr std::size_t kRspStatusPos = 71;

// ---- Status record (RspStatus) positions ---------------------------------

namespace status {
constexpr std::size_t kCheck = 67;
constexpr std::size_t kStartWord = 70;   // 70..71
constexpr std::size_t kEndAddress = 72;  // 72..73
constexpr std::size_t kChecksum = 74;    // 74..75
constexpr std::size_t kStepBits = 77;
constexpr std::size_t kSuccessTotal = 83;  // 83..86
constexpr std::size_t kFailureTotal = 87;  // 87..90
constexpr std::size_t kKeyByte = 91;
constexpr std::size_t kPasswordLength = 92;
constexpr std::size_t kPasswordChars = 93;  // 93..98
constexpr std::size_t kModel = 115;         // 115..125
constexpr std::size_t kModelLength = 11;
constexpr std::size_t kVersionMarker = 126;
constexpr uint8_t kVersionPresent = 0x41;
constexpr std::size_t kSecondStepBits = 127;
constexpr std::size_t kVersionMajor = 128;
constexpr std::size_t kVersionMinor = 129;
}  // namespace status

// ---- The shared byte area -------------------------------------------------

class LinkBuffer {
 public:
  LinkBuffer() { bytes_.fill(0); }

  uint8_t& operator[](std::size_t pos) { return bytes_.at(pos); }
  uint8_t operator[](std::size_t pos) const { return bytes_.at(pos); }

  uint8_t* commandFrame() { return bytes_.data(); }
  const uint8_t* commandFrame() const { return bytes_.data(); }
  uint8_t* responseFrame() { return bytes_.data() + kResponseFrameStart; }
  const uint8_t* responseFrame() const { return bytes_.data() + kResponseFrameStart; }

  // Big-endian 16-bit word at pos, pos+1.
  uint16_t word(std::size_t pos) const {
    return static_cast<uint16_t>((bytes_.at(pos) << 8) | bytes_.at(pos + 1));
  }
  void setWord(std::size_t pos, uint16_t value) {
    bytes_.at(pos) = static_cast<uint8_t>(value >> 8);
    bytes_.at(pos + 1) = static_cast<uint8_t>(value & 0xFF);
  }
  // Big-endian 32-bit value at pos..pos+3.
  uint32_t dword(std::size_t pos) const {
    return (uint32_t(bytes_.at(pos)) << 24) | (uint32_t(bytes_.at(pos + 1)) << 16) |
           (uint32_t(bytes_.at(pos + 2)) << 8) | uint32_t(bytes_.at(pos + 3));
  }

  void clearCommandFrame();   // positions 0..64 set to 0
  void clearResponseFrame();  // positions 65..129 set to 0
  void clearBothFrames() {
    clearCommandFrame();
    clearResponseFrame();
  }

  // Stores an input report as hidapi delivers it (64 bytes without the report
  // id): position 65 gets 0 and the bytes go to 66..129.
  void storeInputReport(const uint8_t* data, std::size_t length);

  // GenericFrame at positions 0..12: marker, length 6, code, 0, 0,
  // transferAddress big-endian, parameter little-endian, check byte.
  // Positions 13..64 keep what they held.
  void buildGenericFrame(uint8_t code, int32_t parameter, uint16_t transferAddress);

  // Two-word layout: byte 2 = 4, words at 4..5 and 6..7.
  void buildTwoWordFrame(uint8_t code, uint16_t first, uint16_t second);


 private:
  std::array<uint8_t, kLinkBufferSize> bytes_;
};

// Sum of command-frame bytes 2..8, low 8 bits.
uint8_t genericCheckByte(const uint8_t* frame);

// XOR of the 62 bytes at LinkBuffer positions 68..129.
uint8_t statusCheckByte(const LinkBuffer& buffer);

// Firmware version digits of a status record: major = pos128 - '0',
// minor = pos129 - '0' (0..9 for digits, 10..20 for 0x3A..0x44).
int versionMajor(uint8_t majorChar);
int versionMinor(uint8_t minorChar);

// " QIM VEV Udever V" + major + "." + minor, as the caption shows it.
std::string firmwareVersionText(uint8_t majorChar, uint8_t minorChar);

}  // namespace qim
