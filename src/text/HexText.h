// SPDX-License-Identifier: Apache-2.0
// Hex text as every part of the program reads and writes it: upper-case
// digits on output unless a stored form asks for lower case, both cases on
// input, and the lenient byte reading of record lines (an invalid digit
// yields a wrong byte, never an error). Nothing else in the program keeps a
// digit table or a printf hex format of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qim {

// ---- Reading ---------------------------------------------------------------

namespace detail {
// The value of every byte as a hex digit, -1 for those that are none. The
// record readers take every byte of an image through it (several times per
// download), so it is a table the compiler can inline.
constexpr std::array<int8_t, 256> kHexDigitValues = [] {
  std::array<int8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    if (c >= '0' && c <= '9') t[c] = int8_t(c - '0');
    else if (c >= 'A' && c <= 'F') t[c] = int8_t(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') t[c] = int8_t(c - 'a' + 10);
    else t[c] = -1;
  }
  return t;
}();
}  // namespace detail

// '0'-'9' give 0-9, 'A'-'F' and 'a'-'f' give 10-15, anything else -1.
inline int hexDigitValue(char c) { return detail::kHexDigitValues[static_cast<unsigned char>(c)]; }

// 16 x first digit + second digit kept to 8 bits, digits at pos, pos+1 of
// text; a position past the end reads as an invalid digit (-1). An invalid
// digit yields a wrong byte, never an error.
inline uint8_t hexByteAt(const std::string& text, std::size_t pos) {
  const int hi = pos < text.size() ? hexDigitValue(text[pos]) : -1;
  const int lo = pos + 1 < text.size() ? hexDigitValue(text[pos + 1]) : -1;
  return static_cast<uint8_t>((16 * hi + lo) & 0xFF);
}

// Strict reading of stored byte strings: an even number of hex digits (either
// case) and nothing else, two digits per byte. Empty text gives no bytes;
// anything else gives nullopt.
[[nodiscard]] std::optional<std::vector<uint8_t>> parseHexBytes(std::string_view text);

// ---- Writing ---------------------------------------------------------------

// Upper case is what the windows, the tool and the image files show; lower
// case only where a stored form was defined with it (digests, check words).
enum class HexCase { Upper, Lower };

// value in hex with at least minDigits digits (zeros in front) and as many
// more as it needs: a value is never cut to fit.
std::string hexDigits(uint64_t value, int minDigits, HexCase letters = HexCase::Upper);

// "0x" followed by hexDigits(value, minDigits): a number as a user types it
// back into an option (text/NumberText.h reads this form).
std::string hexNumberText(uint64_t value, int minDigits);

// Exactly two, four and eight upper-case digits.
inline std::string hex2(uint8_t value) { return hexDigits(value, 2); }
inline std::string hex4(uint16_t value) { return hexDigits(value, 4); }
inline std::string hex8(uint32_t value) { return hexDigits(value, 8); }

// Appends the two digits of one byte.
void appendHex2(std::string& out, uint8_t value, HexCase letters = HexCase::Upper);

// count bytes as 2 x count digits, no separators (a trace line, a stored
// byte string, the data field of a record).
std::string hexLine(const uint8_t* bytes, std::size_t count, HexCase letters = HexCase::Upper);
inline std::string hexLine(const std::vector<uint8_t>& bytes, HexCase letters = HexCase::Upper) {
  return hexLine(bytes.data(), bytes.size(), letters);
}
template <std::size_t N>
std::string hexLine(const std::array<uint8_t, N>& bytes, HexCase letters = HexCase::Upper) {
  return hexLine(bytes.data(), N, letters);
}
// The bytes of a string taken as they are (a password, a stored text).
inline std::string hexLine(std::string_view bytes, HexCase letters = HexCase::Upper) {
  return hexLine(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), letters);
}

}  // namespace qim
