// SPDX-License-Identifier: Apache-2.0
#include "devices/UserCodeRecord.h"

#include "text/HexText.h"

#include <algorithm>
#include <string>

namespace qim {
namespace {

// Encodes user-code text as a record payload and decodes such a payload back to text.
// buildUserCodeRecord() picks one of two encoders, and bit 7 of the mode byte they write tells
// userCodeText() how to read the code bytes. The way back is not exact in decimal mode, since
// zeros ahead of the number are dropped: "A007" comes back as "A7".
UserCodeResult hexRecord(std::string_view text, uint8_t userCodeMode, uint8_t reducedOptionsFlag) {
  const std::size_t count = std::min(text.size(), kUserCodeHexMaxChars);
  // Parity is tested after the cut, so 17 characters pass as 16 while 15 fail. Empty text passes
  // too and gives just the two leading bytes.
  if (count % 2 != 0) return {UserCodeOutcome::OddHexLength, {}};

  // Bit 6 is cleared first so that one already in userCodeMode cannot survive: 0x41 becomes 0x81,
  // and 0xC1 only when the flag is nonzero.
  uint8_t mode = static_cast<uint8_t>((userCodeMode | kUserCodeHexModeBit) & ~kUserCodeReducedBit);
  if (reducedOptionsFlag != 0) mode |= kUserCodeReducedBit;

  UserCodeResult result{UserCodeOutcome::Record, {mode, 0x00}};
  const std::string chars(text.substr(0, count));
  for (std::size_t pos = 0; pos < count; pos += 2) result.payload.push_back(hexByteAt(chars, pos));
  return result;
}

UserCodeResult decimalRecord(std::string_view text, uint8_t userCodeMode) {
  if (text.empty()) return {UserCodeOutcome::NoRecord, {}};

  const std::string_view chars = text.substr(0, std::min(text.size(), kUserCodeDecimalMaxChars));
  std::vector<uint8_t> prefix;
  uint32_t number = 0;
  bool started = false;
  for (char c : chars) {
    if (!started) {
      if (c >= '1' && c <= '9') {
        // The starting digit is not skipped: it falls through to the accumulation below.
        started = true;
      } else {
        if (c != '0') prefix.push_back(static_cast<uint8_t>(c));
        continue;
      }
    }
    // A non-digit inside the number counts as 255, a hex letter as 10-15.
    const uint8_t digit = static_cast<uint8_t>(hexDigitValue(c));
    // "1A" gives 1 * 10 + 10 = 20. The sum wraps at 32 bits, so 4294967296 becomes 0 and takes one
    // code byte.
    number = number * 10u + digit;
  }

  std::size_t codeBytes = 4;
  if (number < 0x100u) codeBytes = 1;
  else if (number < 0x10000u) codeBytes = 2;
  else if (number < 0x1000000u) codeBytes = 3;

  UserCodeResult result{UserCodeOutcome::Record, {}};
  result.payload.push_back(static_cast<uint8_t>(userCodeMode & ~(kUserCodeHexModeBit | kUserCodeReducedBit)));
  result.payload.push_back(static_cast<uint8_t>(prefix.size()));
  result.payload.insert(result.payload.end(), prefix.begin(), prefix.end());
  // Counting down puts the high byte first: 300 is 0x012C, so 01 is stored, then 2C.
  for (std::size_t i = codeBytes; i-- > 0;) {
    result.payload.push_back(static_cast<uint8_t>(number >> (8 * i)));
  }
  return result;
}

}  // namespace

UserCodeResult buildUserCodeRecord(std::string_view text, bool hexMode, uint8_t userCodeMode,
                                   uint8_t reducedOptionsFlag) {
  if (hexMode) return hexRecord(text, userCodeMode, reducedOptionsFlag);
  return decimalRecord(text, userCodeMode);
}

std::string userCodeText(const std::vector<uint8_t>& payload) {
  if (payload.size() < 2) return {};
  const std::size_t prefix = payload[1];
  // The size is at least 2 here, so the subtraction cannot wrap.
  if (prefix > payload.size() - 2) return {};
  const std::size_t codeBytes = payload.size() - 2 - prefix;
  // Eight bytes are also the most that the 64-bit number below can hold.
  if (codeBytes > kUserCodeHexMaxChars / 2) return {};
  const auto code = payload.begin() + 2 + static_cast<std::ptrdiff_t>(prefix);
  if (payload[0] & kUserCodeHexModeBit) {
    std::string text;
    for (auto it = code; it != payload.end(); ++it) text += hex2(*it);
    return text;
  }
  std::string text(payload.begin() + 2, code);
  uint64_t number = 0;
  for (auto it = code; it != payload.end(); ++it) number = number << 8 | *it;
  return text + std::to_string(number);
}

}  // namespace qim
