// SPDX-License-Identifier: Apache-2.0
// The wire format between the program and the programmer: the shared byte
// area in which every command is built and every response is received, the
// command and response codes, and the few routines that build or check frames.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "text/HexText.h"

namespace qim {

// ---- Sizes and positions -------------------------------------------------

constexpr std::size_t kLinkBufferSize = 264;
constexpr std::size_t kReportSize = 65;        // report id + 64 payload bytes
constexpr std::size_t kCommandFrameStart = 0;  // positions 0..64
constexpr std::size_t kResponseFrameStart = 65;  // positions 65..129
constexpr std::size_t kResponseFrameEnd = 129;

constexpr uint8_t kCommandMarker = 0x3A;   // ':' at position 1
constexpr uint8_t kResponseMarker = 0x3B;  // ';' at position 66

// Response positions (LinkBuffer positions, response frame starts at 65).
constexpr std::size_t kRspMarkerPos = 66;
constexpr std::size_t kRspLengthPos = 67;  // count byte, or RspStatus check byte
constexpr std::size_t kRspCodePos = 68;
constexpr std::size_t kRspStatusPos = 71;

// Passwords carry at most this many characters.
constexpr std::size_t kMaxPasswordLength = 6;

constexpr uint8_t kFileKeyPlain = 255;     // FileKeyState of a plain image
constexpr uint8_t kTagStateArmed = 0xAA;   // next QIM / ASD record may be sent
constexpr uint8_t kUpdateModeActive = 187; // 0xBB: progress drives the firmware update
constexpr uint8_t kNoPasswordReported = 255;

// Most bytes a CmdDataBlock may carry (positions 6..64).
constexpr int kMaxDataBlockBytes = 59;

// ---- Command codes (program to programmer) -------------------------------

constexpr uint8_t CmdAutoProgram = 31;
constexpr uint8_t CmdDataBlock = 32;
constexpr uint8_t CmdBlankCheck = 34;
constexpr uint8_t CmdReadCache = 35;
constexpr uint8_t CmdProceedDownload = 37;
constexpr uint8_t CmdEndDownload = 38;
constexpr uint8_t CmdReadEeprom = 39;
constexpr uint8_t CmdErase = 40;
constexpr uint8_t CmdVerify = 41;
constexpr uint8_t CmdWriteEeprom = 42;
constexpr uint8_t CmdReadChip = 50;
constexpr uint8_t CmdProgram = 51;
constexpr uint8_t CmdQueryStatus = 53;
constexpr uint8_t CmdEraseStorage = 54;
constexpr uint8_t CmdReadChecksum = 55;
constexpr uint8_t CmdSetS3 = 87;
constexpr uint8_t CmdCalibrateOsc = 88;
constexpr uint8_t CmdWriteUserOption = 94;
constexpr uint8_t CmdSetUserOption = 112;
constexpr uint8_t CmdStartDownload = 127;
constexpr uint8_t CmdPassword = 129;
constexpr uint8_t CmdConfigRecord = 143;
constexpr uint8_t CmdDigestRecord = 144;
constexpr uint8_t CmdUserCodeRecord = 146;
constexpr uint8_t CmdAbortDownload = 159;

// ---- Response codes (programmer to program) ------------------------------

constexpr uint8_t RspProtectResult = 29;
constexpr uint8_t RspUserOptionResult = 30;
constexpr uint8_t RspCacheData = 33;
constexpr uint8_t RspDownloadDone = 38;
constexpr uint8_t RspBlankCheck = 39;
constexpr uint8_t RspErase = 40;
constexpr uint8_t RspVerify = 41;
constexpr uint8_t RspAutoResult = 42;
constexpr uint8_t RspDownloadError = 43;
constexpr uint8_t RspChipData = 50;
constexpr uint8_t RspProgram = 51;
constexpr uint8_t RspStatus = 53;
constexpr uint8_t RspStorageErased = 54;
constexpr uint8_t RspChecksum = 55;
constexpr uint8_t RspModelMismatch = 123;
constexpr uint8_t RspDownloadProgress = 124;
constexpr uint8_t RspNoChip = 125;
constexpr uint8_t RspResend = 126;
constexpr uint8_t RspPasswordRequest = 127;
constexpr uint8_t RspPasswordAccepted = 128;
constexpr uint8_t RspPasswordWrong = 130;

// True for every command code the programmer knows.
bool isKnownCommand(uint8_t code);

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

// The programmer sends its password length and characters each raised by this
// constant (mod 256) so the password does not travel as plain bytes. The
// programmer's firmware uses the same value.
constexpr uint8_t kStatusPasswordOffset = 0x5A;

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

  void ClearCommandFrame();   // positions 0..64 set to 0
  void ClearResponseFrame();  // positions 65..129 set to 0
  void clearBothFrames() {
    ClearCommandFrame();
    ClearResponseFrame();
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
