// SPDX-License-Identifier: Apache-2.0
#include "sim/FrameRules.h"

#include <algorithm>
#include <iterator>

#include "files/FirmwareImage.h"
#include "text/HexText.h"

namespace qim::sim {

namespace {

// S3 parameters the programmer knows.
constexpr uint32_t kS3Parameters[] = {0xA5, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0x8FFF, 0xFFFF, 0xA6, 0xA7};
// Preset oscillator calibrations and the range of the custom form.
constexpr uint32_t kCalibrationPresets[] = {8, 32, 170};
constexpr uint16_t kCalibrationMinKHz = 14000, kCalibrationMaxKHz = 20000;

// EEPROM device addresses (24C02 / 24C04) and size factors.
constexpr uint8_t kEepromFirstAddress = 0xA0, kEepromLastAddress = 0xA7;

// Tag-record limits of the production file. The QIM record is
// n, password[n], m, reserved[m], configuration block[21]: n + m + 23 bytes.
constexpr int kQimFixedBytes = 23;
// The 6 is room for the longest password and the 8 for the longest reserved part, so the range is
// 23 to 37. Both ends also stand as plain text in the message of checkConfigRecord, so a change
// here has to be made there too.
constexpr int kQimMinLength = kQimFixedBytes, kQimMaxLength = kQimFixedBytes + 6 + 8;
constexpr int kMaxReservedLength = 8;
constexpr int kDigestLength = 16;
// With the mode byte and the prefix-length byte, the longest record that passes is 2 + 12 + 8 = 22
// bytes.
constexpr int kUserCodeMaxPrefix = 12, kUserCodeMaxCode = 8;
constexpr uint8_t kUserCodeFixed = 0x33, kUserCodeRolling = 0x22;


// Reads two bytes, so at + 1 must still lie inside the frame. Taking the marker as a reference to
// an array of exactly two bytes makes the compiler reject a marker of any other size.
bool markerIs(const OutputReport& f, std::size_t at, const uint8_t (&marker)[2]) {
  return f[at] == marker[0] && f[at + 1] == marker[1];
}

// Returns an empty string when the frame passes, otherwise the reason for the first fault found;
// the other checks here follow the same convention. The parameter's value is left to the caller,
// because its meaning depends on the command.
std::string checkGeneric(const OutputReport& f) {
  if (f[out::kLength] != out::kGenericLength)
    return "GenericFrame length byte " + std::to_string(f[out::kLength]) + ", expected 6";
  if (f[out::kGenericZero] != 0 || f[out::kGenericZero + 1] != 0) return "GenericFrame bytes 4..5 not zero";
  const uint8_t expected = commandCheckByte(f);
  if (f[out::kGenericCheck] != expected)
    return "GenericFrame check byte " + hex2(f[out::kGenericCheck]) + ", expected " + hex2(expected);
  return {};
}

// Runs after checkGeneric has accepted the frame. A command without a case here passes with any
// parameter value.
std::string checkGenericParameter(const OutputReport& f) {
  const uint32_t p = genericParameter(f);
  switch (f[out::kCode]) {
    case cmd::AutoProgram:
      // Only bits outside the four steps are refused, so any combination of steps passes, and so
      // does a mask of 0.
      if (p & ~(kMaskBlankCheck | kMaskErase | kMaskVerify | kMaskProgram))
        return "step mask " + std::to_string(p) + " has undefined bits";
      break;
    case cmd::ReadEeprom:
    case cmd::WriteEeprom: {
      // Parameter: size factor x 256 + device address.
      const uint8_t device = f[out::kGenericParameter];
      const uint8_t factor = f[out::kGenericParameter + 1];
      if (device < kEepromFirstAddress || device > kEepromLastAddress)
        return "EEPROM device address " + hex2(device) + " outside A0..A7";
      // The two upper parameter bytes must be zero as well. Bytes A0 02 00 00 are the parameter 2
      // x 256 + 160 = 672 and pass. The message prints everything above the device byte, so a
      // stray upper byte shows up as a large factor: A0 01 01 00 is reported as 257.
      if ((factor != 1 && factor != 2) || f[out::kGenericParameter + 2] != 0 || f[out::kGenericParameter + 3] != 0)
        return "EEPROM size factor " + std::to_string(p >> 8) + ", expected 1 or 2";
      break;
    }
    case cmd::SetS3:
      if (std::find(std::begin(kS3Parameters), std::end(kS3Parameters), p) == std::end(kS3Parameters))
        return "unknown S3 parameter " + std::to_string(p);
      break;
    default:
      break;
  }
  return {};
}

// The length byte selects between a preset in the generic layout and the custom form. Because of
// that second form the command is not in isGenericCommand, so this function has to call
// checkGeneric itself for the preset.
std::string checkCalibration(const OutputReport& f) {
  const uint8_t length = f[out::kLength];
  if (length == out::kGenericLength) {
    if (auto why = checkGeneric(f); !why.empty()) return why;
    const uint32_t p = genericParameter(f);
    if (std::find(std::begin(kCalibrationPresets), std::end(kCalibrationPresets), p) ==
        std::end(kCalibrationPresets))
      return "unknown calibration parameter " + std::to_string(p);
    return {};
  }
  if (length == out::kCalibrationCustomLength) {
    for (std::size_t i = out::kCalibrationZero; i < out::kCalibrationSelector; ++i)
      if (f[i] != 0) return "custom calibration bytes 4..7 not zero";
    if (f[out::kCalibrationSelector] != out::kCalibrationCustom)
      return "custom calibration selector " + hex2(f[out::kCalibrationSelector]) + ", expected 23";
    const uint16_t khz = frameWordLe(f, out::kCalibrationFrequency);
    // Both limits are inclusive: 14000 and 20000 pass, 13999 and 20001 do not.
    if (khz < kCalibrationMinKHz || khz > kCalibrationMaxKHz)
      return "calibration frequency " + std::to_string(khz) + " kHz outside 14000..20000";
    return {};
  }
  return "calibration length byte " + std::to_string(length) + ", expected 6 or 9";
}

std::string checkStartDownload(const OutputReport& f) {
  if (f[out::kLength] != out::kTwoWordLength)
    return "two-word frame length byte " + std::to_string(f[out::kLength]) + ", expected 4";
  const bool none = f[out::kFileKind] == 0 && f[out::kFileKind + 1] == 0;
  // Two zero bytes mean that no kind is marked and are accepted; otherwise the pair must match one
  // of the two known markers in full.
  if (!none && !markerIs(f, out::kFileKind, kPlainProductionMarker) && !markerIs(f, out::kFileKind, kAmtMarker))
    return "unknown file-kind marker " + hex2(f[out::kFileKind]) + " " + hex2(f[out::kFileKind + 1]);
  // The two words are tied to fixed values only when the update marker is present; for any other
  // download they pass here unchecked. The message spells the expected size out as E1E0, so it has
  // to follow kFirmwareImageSize.
  if (markerIs(f, out::kUpdateMarker, kFirmwareUpdateMarker) &&
      (frameWord(f, out::kFirstWord) != 0 || frameWord(f, out::kSecondWord) != kFirmwareImageSize))
    return "firmware-update start with words " + hex4(frameWord(f, out::kFirstWord)) + " " +
           hex4(frameWord(f, out::kSecondWord)) + ", expected 0000 E1E0";
  return {};
}

std::string checkConfigRecord(const OutputReport& f) {
  const int len = f[out::kLength];
  if (len < kQimMinLength || len > kQimMaxLength)
    return "QIM record of " + std::to_string(len) + " bytes, expected 23..37";
  const uint8_t* p = &f[out::kRecordPayload];
  const int n = p[0];
  // This has to come before m is read, because n decides where m lies: an unchecked n of up to 255
  // would index far past the end of the frame.
  if (n > int(kMaxPasswordLength)) return "QIM record password length " + std::to_string(n);
  const int m = p[n + 1];
  if (m > kMaxReservedLength) return "QIM record reserved length " + std::to_string(m);
  // The two counts must account for the whole record. With n = 4 and m = 2, m is found at p[5] and
  // the length byte must be 29.
  if (n + m + kQimFixedBytes != len)
    return "QIM record length " + std::to_string(len) + " does not match n + m + 23 = " +
           std::to_string(n + m + kQimFixedBytes);
  return {};
}

std::string checkUserCodeRecord(const OutputReport& f) {
  // Mode byte, prefix length, prefix, code.
  const int len = f[out::kLength];
  // At least two bytes are needed so that the mode and the prefix length belong to the record, and
  // len - 2 below cannot go negative.
  if (len < 2 || len > out::kMaxRecordPayload) return "user-code record of " + std::to_string(len) + " bytes";
  const uint8_t modeByte = f[out::kRecordPayload];
  // The top two bits are masked off and may hold anything: B3 is taken as mode 33. The message
  // still shows the byte as it arrived.
  const uint8_t mode = modeByte & 0x3F;
  if (mode != kUserCodeFixed && mode != kUserCodeRolling) return "user-code mode byte " + hex2(modeByte);
  const int prefix = f[out::kRecordPayload + 1];
  if (prefix > kUserCodeMaxPrefix || prefix > len - 2) return "user-code prefix length " + std::to_string(prefix);
  // What is left after the prefix is the code. A 20-byte record with a prefix of 10 leaves 8 and
  // passes, with a prefix of 9 it leaves 9 and is refused. An empty code is accepted.
  if (len - 2 - prefix > kUserCodeMaxCode) return "user code of " + std::to_string(len - 2 - prefix) + " bytes";
  return {};
}

}  // namespace

uint8_t commandCheckByte(const OutputReport& f) {
  unsigned sum = 0;
  for (std::size_t i = out::kGenericCheckFirst; i <= out::kGenericCheckLast; ++i) sum += f[i];
  return uint8_t(sum & 0xFF);
}

// XOR over the range, both ends included. Changing any single byte in it changes the result, but
// the same bit flipped in two bytes cancels out.
uint8_t statusRecordCheckByte(const InputReport& r) {
  uint8_t x = 0;
  for (std::size_t i = status::kCheckFirst; i <= status::kCheckLast; ++i) x ^= r[i];
  return x;
}

// Lists just the commands with a layout of their own and leaves the rest to isGenericCommand. A
// code added here also needs a case in checkCommandFrame, or its frames are refused there.
bool isKnownCommand(uint8_t code) {
  switch (code) {
    case cmd::DataBlock:
    case cmd::ReadCache:
    case cmd::ProceedDownload:
    case cmd::EndDownload:
    case cmd::CalibrateOsc:
    case cmd::StartDownload:
    case cmd::Password:
    case cmd::ConfigRecord:
    case cmd::DigestRecord:
    case cmd::UserCodeRecord:
      return true;
    default:
      return isGenericCommand(code);
  }
}

// Membership makes checkCommandFrame demand the generic length, zero bytes and check byte, so a
// command with any other layout must stay out.
bool isGenericCommand(uint8_t code) {
  switch (code) {
    case cmd::AutoProgram:
    case cmd::BlankCheck:
    case cmd::ReadEeprom:
    case cmd::Erase:
    case cmd::Verify:
    case cmd::WriteEeprom:
    case cmd::ReadChip:
    case cmd::Program:
    case cmd::QueryStatus:
    case cmd::EraseStorage:
    case cmd::ReadChecksum:
    case cmd::SetS3:
    case cmd::WriteUserOption:
    case cmd::SetUserOption:
    case cmd::AbortDownload:
      return true;
    default:
      return false;
  }
}

// Each code here is also a generic command. WriteUserOption counts as a chip command,
// SetUserOption does not.
bool isChipCommand(uint8_t code) {
  switch (code) {
    case cmd::AutoProgram:
    case cmd::BlankCheck:
    case cmd::Erase:
    case cmd::Program:
    case cmd::Verify:
    case cmd::ReadChecksum:
    case cmd::ReadChip:
    case cmd::WriteUserOption:
      return true;
    default:
      return false;
  }
}

// Returns an empty string for an acceptable frame, otherwise the first reason to refuse it. The
// checks run from the outside in: report size, report id, start marker, command code, then the
// layout belonging to that code.
std::string checkCommandFrame(const OutputReport& f, std::size_t length) {
  if (length != kOutputReportSize) return "report of " + std::to_string(length) + " bytes, expected 65";
  if (f[out::kReportId] != 0) return "report id " + std::to_string(f[out::kReportId]) + ", expected 0";
  if (f[out::kMarker] != kCommandMarker) return "start marker " + hex2(f[out::kMarker]) + ", expected 3A";
  const uint8_t code = f[out::kCode];
  if (!isKnownCommand(code)) return "unknown command code " + std::to_string(code);

  if (isGenericCommand(code)) {
    if (auto why = checkGeneric(f); !why.empty()) return why;
    return checkGenericParameter(f);
  }

  switch (code) {
    case cmd::CalibrateOsc:
      return checkCalibration(f);
    case cmd::ReadCache:
    case cmd::ProceedDownload:
      if (f[out::kLength] != out::kTwoWordLength)
        return "two-word frame length byte " + std::to_string(f[out::kLength]) + ", expected 4";
      return {};
    case cmd::StartDownload:
      return checkStartDownload(f);
    case cmd::EndDownload:
      return {};  // its length byte carries no meaning
    case cmd::DataBlock:
      if (f[out::kLength] < 1 || f[out::kLength] > out::kMaxDataBytes)
        return "data block of " + std::to_string(f[out::kLength]) + " bytes, expected 1..59";
      return {};
    case cmd::Password:
      if (f[out::kLength] != out::kPasswordFrameLength)
        return "password frame length byte " + std::to_string(f[out::kLength]) + ", expected 4";
      if (f[out::kPasswordCount] > kMaxPasswordLength)
        return "password of " + std::to_string(f[out::kPasswordCount]) + " characters, at most 6";
      return {};
    case cmd::DigestRecord:
      if (f[out::kLength] != kDigestLength)
        return "digest record of " + std::to_string(f[out::kLength]) + " bytes, expected 16";
      return {};
    case cmd::ConfigRecord:
      return checkConfigRecord(f);
    case cmd::UserCodeRecord:
      return checkUserCodeRecord(f);
    default:
      // Reached only if isKnownCommand accepts a code that is neither generic nor has a case
      // above, so a half-added command is refused instead of slipping through.
      return "no layout for command code " + std::to_string(code);
  }
}

}  // namespace qim::sim
