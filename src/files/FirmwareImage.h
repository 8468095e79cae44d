// SPDX-License-Identifier: Apache-2.0
// The programmer firmware that the program carries, and the layout both the
// program and the programmer use to recognise it.
//
// Layout of the 57824-byte image:
//   0..15      magic "QIMPROG-FW", zero padded
//   16, 17     version major and minor as characters ('3', '7')
//   18..57819  firmware body
//   57820..57823  32-bit sum of bytes 0..57819, least significant byte first
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qim {

constexpr std::size_t kFirmwareImageSize = 57824;  // 0xE1E0
constexpr char kFirmwareMagic[16] = "QIMPROG-FW";
constexpr std::size_t kFirmwareVersionPos = 16;
constexpr std::size_t kFirmwareChecksumPos = kFirmwareImageSize - 4;

// Version the program expects the programmer to run (and carries).
constexpr char kExpectedFirmwareMajor = '3';
constexpr char kExpectedFirmwareMinor = '7';

// True when a programmer reporting these version characters runs firmware
// older than the carried image: an older (major, minor) pair. A programmer
// with a newer major version is not offered an older firmware.
constexpr bool firmwareOlderThanCarried(uint8_t majorChar, uint8_t minorChar) {
  return majorChar < uint8_t(kExpectedFirmwareMajor) ||
         (majorChar == uint8_t(kExpectedFirmwareMajor) && minorChar < uint8_t(kExpectedFirmwareMinor));
}

// The embedded image (built from a binary resource of the build).
const std::vector<uint8_t>& embeddedFirmwareImage();

inline uint32_t firmwareImageSum(const uint8_t* data, std::size_t length) {
  uint32_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) sum += data[i];
  return sum;
}

// Checks length, magic and checksum of a received image; on success gives
// the version characters it carries.
[[nodiscard]] inline bool checkFirmwareImage(const uint8_t* data, std::size_t length, char& major, char& minor,
                               std::string& why) {
  if (length != kFirmwareImageSize) {
    why = "firmware image has " + std::to_string(length) + " bytes, expected " +
          std::to_string(kFirmwareImageSize);
    return false;
  }
  if (std::memcmp(data, kFirmwareMagic, sizeof kFirmwareMagic) != 0) {
    why = "firmware image has no valid header";
    return false;
  }
  const uint32_t stored = uint32_t(data[kFirmwareChecksumPos]) | uint32_t(data[kFirmwareChecksumPos + 1]) << 8 |
                          uint32_t(data[kFirmwareChecksumPos + 2]) << 16 |
                          uint32_t(data[kFirmwareChecksumPos + 3]) << 24;
  if (stored != firmwareImageSum(data, kFirmwareChecksumPos)) {
    why = "firmware image checksum does not match";
    return false;
  }
  major = char(data[kFirmwareVersionPos]);
  minor = char(data[kFirmwareVersionPos + 1]);
  return true;
}

}  // namespace qim
