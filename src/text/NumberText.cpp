// SPDX-License-Identifier: Apache-2.0
#include "text/NumberText.h"

#include "text/HexText.h"

namespace qim {

// Turns typed text into a range-checked number in one left-to-right pass; the early returns hand
// back the initial NotANumber result.
NumberText parseNumberText(std::string_view text, long long min, long long max) {
  NumberText result;
  std::size_t i = 0;
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  if (i >= text.size()) return result;  // NotANumber
  long long value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    const int digit = base == 16 ? hexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (digit < 0) return result;  // NotANumber
    value = value * base + digit;
    // Each step starts from a value no greater than max, so the multiplication cannot overflow;
    // with max 255, "2569" stops at 256.
    if (value > max) break;
  }
  result.value = value;
  result.error = value < min || value > max ? NumberTextError::OutOfRange : NumberTextError::None;
  return result;
}

}  // namespace qim
