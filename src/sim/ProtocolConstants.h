// SPDX-License-Identifier: Apache-2.0
// The programmer's side of the wire format, as its firmware sees it: command
// codes it accepts, response codes it sends, and byte positions inside the
// two kinds of USB report it handles.
//
// Positions are indices into the reports themselves, not into the host's
// shared byte area:
//   - an output report (host to programmer) is 65 bytes, index 0 being the
//     report id (always 0);
//   - an input report (programmer to host) is 64 bytes as the HID driver
//     hands it over without a report id; index 0 is the ';' marker.
// The host keeps its own copy of these rules; the two are written separately
// on purpose, so that a position mistake on one side shows up as a failed
// exchange instead of being repeated on both.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qim::sim {

// ---- Report sizes and markers ----------------------------------------------

constexpr std::size_t kOutputReportSize = 65;  // report id + 64 bytes
constexpr std::size_t kInputReportSize = 64;   // without the report id

using OutputReport = std::array<uint8_t, kOutputReportSize>;
using InputReport = std::array<uint8_t, kInputReportSize>;

constexpr uint8_t kCommandMarker = 0x3A;   // ':' at output index 1
constexpr uint8_t kResponseMarker = 0x3B;  // ';' at input index 0

// ---- Command codes ---------------------------------------------------------

namespace cmd {
constexpr uint8_t AutoProgram = 0x1F;        // 31
constexpr uint8_t DataBlock = 0x20;          // 32
constexpr uint8_t BlankCheck = 0x22;         // 34
constexpr uint8_t ReadCache = 0x23;          // 35
constexpr uint8_t ProceedDownload = 0x25;    // 37
constexpr uint8_t EndDownload = 0x26;        // 38
constexpr uint8_t ReadEeprom = 0x27;         // 39
constexpr uint8_t Erase = 0x28;              // 40
constexpr uint8_t Verify = 0x29;             // 41
constexpr uint8_t WriteEeprom = 0x2A;        // 42
constexpr uint8_t ReadChip = 0x32;           // 50
constexpr uint8_t Program = 0x33;            // 51
constexpr uint8_t QueryStatus = 0x35;        // 53
constexpr uint8_t EraseStorage = 0x36;       // 54
constexpr uint8_t ReadChecksum = 0x37;       // 55
constexpr uint8_t SetS3 = 0x57;              // 87
constexpr uint8_t CalibrateOsc = 0x58;       // 88
constexpr uint8_t WriteUserOption = 0x5E;    // 94
constexpr uint8_t SetUserOption = 0x70;      // 112
constexpr uint8_t StartDownload = 0x7F;      // 127
constexpr uint8_t Password = 0x81;           // 129
constexpr uint8_t ConfigRecord = 0x8F;       // 143, the production file's QIM record
constexpr uint8_t DigestRecord = 0x90;       // 144
constexpr uint8_t UserCodeRecord = 0x92;     // 146
constexpr uint8_t AbortDownload = 0x9F;      // 159
}  // namespace cmd

// ---- Response codes --------------------------------------------------------

namespace rsp {
constexpr uint8_t ProtectResult = 29;
constexpr uint8_t UserOptionResult = 30;
constexpr uint8_t CacheData = 33;
constexpr uint8_t DownloadDone = 38;
constexpr uint8_t BlankCheck = 39;
constexpr uint8_t Erase = 40;
constexpr uint8_t Verify = 41;
constexpr uint8_t AutoResult = 42;
constexpr uint8_t DownloadError = 43;
constexpr uint8_t ChipData = 50;
constexpr uint8_t Program = 51;
constexpr uint8_t Status = 53;
constexpr uint8_t StorageErased = 54;
constexpr uint8_t Checksum = 55;
constexpr uint8_t ModelMismatch = 123;
constexpr uint8_t DownloadProgress = 124;
constexpr uint8_t NoChip = 125;
constexpr uint8_t Resend = 126;
constexpr uint8_t PasswordRequest = 127;
constexpr uint8_t PasswordAccepted = 128;
constexpr uint8_t PasswordWrong = 130;
}  // namespace rsp

// ---- Output report (command) indices ---------------------------------------

namespace out {
constexpr std::size_t kReportId = 0;
constexpr std::size_t kMarker = 1;
constexpr std::size_t kLength = 2;
constexpr std::size_t kCode = 3;
constexpr std::size_t kPayload = 4;

// Generic layout: length byte 6, two zero bytes, the host's transfer address
// (big-endian), a 32-bit parameter (little-endian), a check byte.
constexpr uint8_t kGenericLength = 6;
constexpr std::size_t kGenericZero = 4;        // 4..5
constexpr std::size_t kGenericAddress = 6;     // 6..7
constexpr std::size_t kGenericParameter = 8;   // 8..11, lowest byte first
constexpr std::size_t kGenericCheck = 12;
// The check byte is the sum of these bytes, low 8 bits: only the lowest
// parameter byte takes part.
constexpr std::size_t kGenericCheckFirst = 2;
constexpr std::size_t kGenericCheckLast = 8;

// Two-word layout: length byte 4, two big-endian words.
constexpr uint8_t kTwoWordLength = 4;
constexpr std::size_t kFirstWord = 4;   // 4..5
constexpr std::size_t kSecondWord = 6;  // 6..7

// Start of a download.
constexpr std::size_t kUpdateMarker = 10;  // 10..11: BB CC for a firmware update
constexpr std::size_t kFileKind = 25;      // 25..26: file-kind marker

// End of a download: key byte of the file (255 for a plain image).
constexpr std::size_t kEndKeyByte = 8;

// Buffer read-back: from (first word), end (second word, exclusive), key.
constexpr std::size_t kCacheKeyByte = 8;

// Data block: length byte = number of data bytes, target address, data.
constexpr std::size_t kDataAddress = 4;  // 4..5, big-endian
constexpr std::size_t kData = 6;         // 6..64
constexpr int kMaxDataBytes = 59;

// Password: character count, then the characters.
constexpr uint8_t kPasswordFrameLength = 4;
constexpr std::size_t kPasswordCount = 4;
constexpr std::size_t kPasswordChars = 5;

// Tag record: length byte = payload bytes, payload from index 4.
constexpr std::size_t kRecordPayload = 4;
// Longest payload that fits the report (indices 4..64).
constexpr int kMaxRecordPayload = 61;

// Custom oscillator calibration: length byte 9, zeros, a selector, then
// four little-endian words F (kHz), A, B, T.
constexpr uint8_t kCalibrationCustomLength = 9;
constexpr std::size_t kCalibrationZero = 4;  // 4..7
constexpr std::size_t kCalibrationSelector = 8;
constexpr uint8_t kCalibrationCustom = 0x23;
constexpr std::size_t kCalibrationFrequency = 9;  // 9..10
constexpr std::size_t kCalibrationA = 11;         // 11..12
constexpr std::size_t kCalibrationB = 13;         // 13..14
constexpr std::size_t kCalibrationT = 15;         // 15..16
}  // namespace out

// ---- Input report (response) indices ---------------------------------------

namespace in {
constexpr std::size_t kMarker = 0;
constexpr std::size_t kLength = 1;  // count byte of the data responses
constexpr std::size_t kCode = 2;
constexpr std::size_t kStatus = 5;  // result byte of step and result responses
constexpr std::size_t kCount = 6;       // 6..7, big-endian progress count of a step

// Download progress: bytes taken so far, big-endian.
constexpr std::size_t kProgressTaken = 4;  // 4..5

// Download done.
constexpr std::size_t kDoneCacheKey = 5;
constexpr std::size_t kDoneChecksum = 6;    // 6..7
constexpr std::size_t kDoneEndAddress = 10;  // 10..11

// Checksum of the target.
constexpr std::size_t kChecksum = 6;  // 6..7

// Automatic sequence result: the 32-bit total is spread over 6..9 as
// bits 8..15, 0..7, 16..23, 24..31.
constexpr std::size_t kTotalBits8 = 6;
constexpr std::size_t kTotalBits0 = 7;
constexpr std::size_t kTotalBits16 = 8;
constexpr std::size_t kTotalBits24 = 9;

// Read-back lines (chip, EEPROM, buffer): count at kLength, address, data.
constexpr std::size_t kLineAddress = 3;  // 3..4, big-endian
// Buffer read-back data start right after the address.
constexpr std::size_t kCacheData = 5;
// Chip read-back carries one byte more: a zero where a hex record has its
// type byte, then the data.
constexpr std::size_t kChipRecordType = 5;
constexpr std::size_t kChipData = 6;
}  // namespace in

// ---- Status record -----------------------------------------------------------

namespace status {
constexpr std::size_t kCheck = 1;
constexpr std::size_t kStartWord = 4;      // 4..5
constexpr std::size_t kEndAddress = 6;     // 6..7
constexpr std::size_t kChecksum = 8;       // 8..9
constexpr std::size_t kStepBits = 11;      // bit 0 blank check, bit 1 erase, bit 2 verify
constexpr std::size_t kSuccessTotal = 17;  // 17..20, big-endian
constexpr std::size_t kFailureTotal = 21;  // 21..24, big-endian
constexpr std::size_t kKeyByte = 25;
constexpr std::size_t kPasswordLength = 26;
constexpr std::size_t kPasswordChars = 27;  // 27..32
constexpr std::size_t kModel = 49;          // 49..59
constexpr std::size_t kModelLength = 11;
constexpr std::size_t kVersionMarker = 60;
constexpr uint8_t kVersionPresent = 0x41;
constexpr std::size_t kSecondStepBits = 61;
constexpr std::size_t kVersionMajor = 62;
constexpr std::size_t kVersionMinor = 63;

// The check byte is the exclusive-or of every byte from the response code to
// the end of the report.
constexpr std::size_t kCheckFirst = in::kCode;
constexpr std::size_t kCheckLast = kInputReportSize - 1;
}  // namespace status

// ---- Values shared with the host program -------------------------------------

// Password length and characters in the status record are each raised by
// this constant (mod 256).
constexpr uint8_t kStatusPasswordOffset = 0x5A;
// Raw password length that tells the host "no password reported".
constexpr uint8_t kNoPasswordReported = 255;
constexpr std::size_t kMaxPasswordLength = 6;
// Key byte of a plain image (no production file held).
constexpr uint8_t kPlainKeyByte = 255;

// Bits of the automatic sequence's step mask.
constexpr uint32_t kMaskBlankCheck = 0x01;
constexpr uint32_t kMaskErase = 0x02;
constexpr uint32_t kMaskVerify = 0x04;
constexpr uint32_t kMaskProgram = 0x10;

// File-kind markers of the start frame.
constexpr uint8_t kPlainProductionMarker[2] = {0xA5, 0x5B};  // no digest record, body in plain
constexpr uint8_t kAmtMarker[2] = {0xA7, 0x59};
// Firmware-update marker of the start frame.
constexpr uint8_t kFirmwareUpdateMarker[2] = {0xBB, 0xCC};

}  // namespace qim::sim
