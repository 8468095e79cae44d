// SPDX-License-Identifier: Apache-2.0
#include "text/HexText.h"

#include <cstdio>

namespace qim {

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

uint8_t hexByteAt(const std::string& text, std::size_t pos) {
  const int hi = pos < text.size() ? hexDigitValue(text[pos]) : -1;
  const int lo = pos + 1 < text.size() ? hexDigitValue(text[pos + 1]) : -1;
  return static_cast<uint8_t>((16 * hi + lo) & 0xFF);
}

std::string hexLine(const uint8_t* bytes, std::size_t count) {
  static const char* kHex = "0123456789ABCDEF";
  std::string s;
  s.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    s += kHex[bytes[i] >> 4];
    s += kHex[bytes[i] & 0x0F];
  }
  return s;
}

std::string hex4(uint16_t value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", unsigned(value));
  return buf;
}

std::string hex2(uint8_t value) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02X", unsigned(value));
  return buf;
}

}  // namespace qim
