// SPDX-License-Identifier: Apache-2.0
#include "text/HexText.h"

#include <array>
#include <cstring>

namespace qim {

namespace {

// Turns bytes and numbers into hex digits and strictly reads digit pairs back. The writers take
// their digits from this one choice of letter case: hexDigits() and appendHex2() directly,
// hexLine() through pair tables built from it. The reader takes both cases and uses the header's
// value table.
const char* digitsOf(HexCase letters) { return letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef"; }

// The two digits of every byte value.
std::array<std::array<char, 2>, 256> digitPairs(HexCase letters) {
  const char* digits = digitsOf(letters);
  std::array<std::array<char, 2>, 256> pairs{};
  for (int v = 0; v < 256; ++v) pairs[v] = {digits[v >> 4], digits[v & 0x0F]};
  return pairs;
}

}  // namespace

std::optional<std::vector<uint8_t>> parseHexBytes(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hexDigitValue(text[i]);
    const int lo = hexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "4A", hi is 4 and lo is 10, which gives 0x4A.
    bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return bytes;
}

std::string hexDigits(uint64_t value, int minDigits, HexCase letters) {
  const char* digits = digitsOf(letters);
  std::string text;
  // The digits come out lowest first and are turned round at the end. 0x1F with four digits asked
  // for goes "F1", "F100", "001F". The test stands at the bottom so that 0 still gives one digit.
  do {
    text += digits[value & 0x0F];
    value >>= 4;
  } while (value != 0);
  if (minDigits > 0 && text.size() < static_cast<std::size_t>(minDigits))
    text.append(static_cast<std::size_t>(minDigits) - text.size(), '0');
  return std::string(text.rbegin(), text.rend());
}

std::string hexNumberText(uint64_t value, int minDigits) { return "0x" + hexDigits(value, minDigits); }

void appendHex2(std::string& out, uint8_t value, HexCase letters) {
  const char* digits = digitsOf(letters);
  out += digits[value >> 4];
  out += digits[value & 0x0F];
}

std::string hexLine(const uint8_t* bytes, std::size_t count, HexCase letters) {
  // Written in place through a pointer: the download trace makes one such
  // line per frame.
  static const std::array<std::array<char, 2>, 256> upper = digitPairs(HexCase::Upper);
  // Both tables are built on the first call and kept for later ones.
  static const std::array<std::array<char, 2>, 256> lower = digitPairs(HexCase::Lower);
  const auto& pairs = letters == HexCase::Upper ? upper : lower;
  std::string text(count * 2, '0');
  char* out = text.data();
  for (std::size_t i = 0; i < count; ++i) std::memcpy(out + 2 * i, pairs[bytes[i]].data(), 2);
  return text;
}

}  // namespace qim
