// SPDX-License-Identifier: Apache-2.0
// Whole numbers typed by a user: decimal, or hexadecimal after "0x" / "0X",
// within a range the caller gives. Every front end reads numbers this way and
// words its own message from the typed outcome.
#pragma once

#include <string_view>

namespace qim {

enum class NumberTextError {
  None,
  NotANumber,  // empty, a sign, a blank or any other character that is no digit of the base
  OutOfRange   // a number, but below min or above max
};

struct [[nodiscard]] NumberText {
  NumberTextError error = NumberTextError::NotANumber;
  long long value = 0;  // valid only when ok()
  bool ok() const { return error == NumberTextError::None; }
};

// Reads `text` whole. Digits are read from the left; once the value passes
// `max` the reading stops and the result is OutOfRange, whatever follows (so
// a long run of digits never overflows). "0x" alone is not a number.
// Requires 0 <= min <= max <= 0xFFFFFFFF.
NumberText parseNumberText(std::string_view text, long long min, long long max);

}  // namespace qim
