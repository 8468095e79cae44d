// SPDX-License-Identifier: Apache-2.0
// The production-file cipher. Image bytes and the configuration block are
// enciphered under a per-file key K (1..254, carried in plain in the file);
// the programmer deciphers with the same key, mask and text offset.
#pragma once

#include <cstdint>

namespace qim {

struct FileCipher {
  // Fixed mask XORed into every enciphered byte. Shared with the programmer.
  static constexpr uint8_t kMask = 0xC5;
  // Offset taken off text bytes (password characters) before enciphering.
  // Shared with the programmer.
  static constexpr uint8_t kTextOffset = 0x30;

  static constexpr uint8_t swapNibbles(uint8_t b) {
    return static_cast<uint8_t>(((b & 0x0F) << 4) | (b >> 4));
  }
  // add K, XOR mask, swap halves
  static constexpr uint8_t encipher(uint8_t plain, uint8_t key) {
    return swapNibbles(static_cast<uint8_t>(static_cast<uint8_t>(plain + key) ^ kMask));
  }
  // swap halves, XOR mask, subtract K
  static constexpr uint8_t decipher(uint8_t enciphered, uint8_t key) {
    return static_cast<uint8_t>(static_cast<uint8_t>(swapNibbles(enciphered) ^ kMask) - key);
  }
  static constexpr uint8_t encipherText(uint8_t c, uint8_t key) {
    return encipher(static_cast<uint8_t>(c - kTextOffset), key);
  }
  static constexpr uint8_t decipherText(uint8_t e, uint8_t key) {
    return static_cast<uint8_t>(decipher(e, key) + kTextOffset);
  }
  // Fill byte for gaps of an enciphered image: deciphers to 0xFF.
  static constexpr uint8_t fillByte(uint8_t key) { return encipher(0xFF, key); }
};

}  // namespace qim
