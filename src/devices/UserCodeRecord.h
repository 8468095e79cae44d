// SPDX-License-Identifier: Apache-2.0
// The payload of a production file's user information code record: the first
// code that the programmer writes into each chip, and whether it is fixed or
// rolls from chip to chip.
//
// Payload: mode byte, prefix length P, P prefix bytes, code bytes (most
// significant first); its length is 2 + P + number of code bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qim {

// Hexadecimal mode reads at most this many characters (8 code bytes).
constexpr std::size_t kUserCodeHexMaxChars = 16;
// Decimal mode looks at no more than this many characters.
constexpr std::size_t kUserCodeDecimalMaxChars = 12;

// Mode byte bits added in hexadecimal mode.
constexpr uint8_t kUserCodeHexModeBit = 0x80;
constexpr uint8_t kUserCodeReducedBit = 0x40;  // set while ReducedOptionsFlag is 1

// What the export shows when a hexadecimal user code has an odd number of
// characters (UTF-8).
inline constexpr const char* kUserCodeErrorText = "用户信息代码出错!";

enum class UserCodeOutcome {
  Record,       // payload holds the record's payload
  NoRecord,     // empty text in decimal mode: the file gets no user-code record
  OddHexLength  // hexadecimal mode read an odd number of characters: the export stops
};

struct [[nodiscard]] UserCodeResult {
  UserCodeOutcome outcome = UserCodeOutcome::NoRecord;
  std::vector<uint8_t> payload;
};

// Builds the payload from the user-code text, one character per byte of the
// system's 8-bit code page.
//
// Hexadecimal mode: pairs of characters give bytes by the hex digit rule (an
// invalid digit counts as -1 and the byte is kept to 8 bits); reading stops
// after 16 characters. Mode byte: userCodeMode with bit 7 set and bit 6 equal
// to reducedOptionsFlag. No prefix.
//
// Decimal mode: of the first 12 characters, those before the first digit
// 1-9 that are not digits form the prefix, zeros there are skipped; from the
// first significant digit on every character is a further digit (its hex
// digit value, 255 for a non-digit), accumulated in 32 bits. The code is the
// number in the fewest whole bytes (at least one). Mode byte: userCodeMode
// without bits 6 and 7.
UserCodeResult buildUserCodeRecord(std::string_view text, bool hexMode, uint8_t userCodeMode,
                                   uint8_t reducedOptionsFlag);

// The first code a record's payload programs, as text: in hexadecimal mode
// (mode bit 7) the code bytes as upper-case hex digits; in decimal mode the
// prefix bytes followed by the code bytes read as one number in decimal.
// Empty when the payload does not have the layout above (shorter than 2
// bytes, a prefix running past its end, or more than 8 code bytes).
std::string userCodeText(const std::vector<uint8_t>& payload);

}  // namespace qim
