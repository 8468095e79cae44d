// SPDX-License-Identifier: Apache-2.0
// What the program and the programmer say to each other, apart from where it
// sits in a frame: the frame markers, the command and response codes and the
// values with a fixed meaning. Where each value sits is wire/LinkBuffer.h's
// business; building and reading frames is wire/Frames.h's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qim {

constexpr uint8_t kCommandMarker = 0x3A;   // ':' opens every command frame
constexpr uint8_t kResponseMarker = 0x3B;  // ';' opens every response frame

// Passwords carry at most this many characters.
constexpr std::size_t kMaxPasswordLength = 6;

constexpr uint8_t kFileKeyPlain = 255;     // fileKey of a plain image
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

// The programmer sends its password length and characters each raised by this
// constant (mod 256) so the password does not travel as plain bytes. The
// programmer's firmware uses the same value.
constexpr uint8_t kStatusPasswordOffset = 0x5A;

}  // namespace qim
