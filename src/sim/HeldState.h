// SPDX-License-Identifier: Apache-2.0
// What the virtual programmer keeps across power cycles, as its flash would:
// the stored image and production settings, the totals, the firmware
// version, the simulated target chip and EEPROM, and the history of what
// it programmed into chips. This is exactly what
// the state file carries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/FirmwareImage.h"
#include "sim/ProtocolConstants.h"

namespace qim::sim {

constexpr std::size_t kMemorySize = 0x10000;  // image buffer and target flash
constexpr std::size_t kConfigBlockSize = 21;
constexpr std::size_t kModelSize = 11;
constexpr std::size_t kEepromMaxSize = 512;  // 24C04
// Step bits reported while no production file is held: erase and verify
// (the main window always adds program). Blank check is left out so that
// repeated runs on the one simulated chip keep passing.
constexpr uint8_t kDefaultStepBits = 0x06;
// The programming history keeps the newest this many entries; a state file
// with more is not one this program wrote.
constexpr std::size_t kMaxProgramHistory = 100000;

// One run of the program step on the target chip (alone or in the
// automatic sequence): the user-code record the programmer held then (the
// record's payload, empty without one) and whether the step passed.
struct ProgramEntry {
  std::vector<uint8_t> userCode;
  bool passed = false;
  bool operator==(const ProgramEntry&) const = default;
};

struct HeldState {
  char fwMajor = kExpectedFirmwareMajor;
  char fwMinor = kExpectedFirmwareMinor;
  uint32_t success = 0, failure = 0;
  uint8_t defaultStepBits = kDefaultStepBits;
  // Model reported while no production file is held, zero padded.
  std::array<uint8_t, kModelSize> model{};
  std::string password;  // up to 6 bytes; empty = no password

  // Storage: the image (gaps 0xFF) and what a production file brought.
  bool hasImage = false;
  std::vector<uint8_t> image = std::vector<uint8_t>(kMemorySize, 0xFF);
  uint16_t end = 0;  // highest written address
  uint8_t keyByte = kPlainKeyByte;
  uint8_t cacheKey = 0;  // byte 71 of the last RspDownloadDone; 0 = none
  std::optional<std::array<uint8_t, kConfigBlockSize>> config;  // deciphered
  std::vector<uint8_t> userCode;

  // Target chip and EEPROM.
  std::vector<uint8_t> target = std::vector<uint8_t>(kMemorySize, 0xFF);
  std::vector<uint8_t> eeprom = std::vector<uint8_t>(kEepromMaxSize, 0xFF);

  // What the programmer wrote into chips, oldest first (at most
  // kMaxProgramHistory entries).
  std::vector<ProgramEntry> history;

  bool operator==(const HeldState&) const = default;
};

}  // namespace qim::sim
