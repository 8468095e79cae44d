// SPDX-License-Identifier: Apache-2.0
// Hex text as every part of the program reads and writes it: upper-case
// digits on output, both cases on input, and the lenient byte reading of
// record lines (an invalid digit yields a wrong byte, never an error).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qim {

// '0'-'9' give 0-9, 'A'-'F' and 'a'-'f' give 10-15, anything else -1.
int hexDigitValue(char c);

// 16 x first digit + second digit kept to 8 bits, digits at pos, pos+1 of
// text; a position past the end reads as an invalid digit (-1). An invalid
// digit yields a wrong byte, never an error.
uint8_t hexByteAt(const std::string& text, std::size_t pos);

// count bytes as 2 x count upper-case hex digits (the download trace line).
std::string hexLine(const uint8_t* bytes, std::size_t count);

// Four and two upper-case hex digits.
std::string hex4(uint16_t value);
std::string hex2(uint8_t value);

}  // namespace qim
