// SPDX-License-Identifier: Apache-2.0
// What the programmer accepts: the check bytes of both directions, field
// readers for command frames, and the checks a careful firmware makes on
// every frame before it acts on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/ProtocolConstants.h"

namespace qim::sim {

// Big-endian word at index i, i + 1 of a command frame.
inline uint16_t frameWord(const OutputReport& f, std::size_t i) { return uint16_t(f[i] << 8 | f[i + 1]); }

// Little-endian word at index i, i + 1 (calibration values).
inline uint16_t frameWordLe(const OutputReport& f, std::size_t i) { return uint16_t(f[i] | f[i + 1] << 8); }

// The 32-bit parameter of the generic layout, lowest byte first.
inline uint32_t genericParameter(const OutputReport& f) {
  const std::size_t p = out::kGenericParameter;
  return uint32_t(f[p]) | uint32_t(f[p + 1]) << 8 | uint32_t(f[p + 2]) << 16 | uint32_t(f[p + 3]) << 24;
}

// Check byte of the generic layout: sum of indices 2..8, low 8 bits.
uint8_t commandCheckByte(const OutputReport& f);

// Check byte of a status record: exclusive-or of input indices 2..63.
uint8_t statusRecordCheckByte(const InputReport& r);

bool isKnownCommand(uint8_t code);
// Commands that use the generic layout only.
bool isGenericCommand(uint8_t code);
// Commands that work on the target chip (answered by RspNoChip or
// RspModelMismatch when the chip is absent or of another model).
bool isChipCommand(uint8_t code);

// Checks that need nothing but the frame itself: size, report id, marker,
// known code and the layout of that code. Empty when the frame is sound,
// otherwise why it is refused.
std::string checkCommandFrame(const OutputReport& f, std::size_t length);

}  // namespace qim::sim
