// SPDX-License-Identifier: Apache-2.0
#include "files/MessageText.h"

#include "text/HexText.h"

namespace qim {

std::string lineText(std::size_t index) { return "line " + std::to_string(index + 1); }

// The unsigned conversion keeps bytes from 80H up from turning negative, so they reach the hex
// form: 0x80 gives "the byte 80H".
std::string characterText(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x21 && u < 0x7F) return std::string("'") + c + "'";
  if (u == 0) return "a NUL byte";
  if (u == ' ') return "a space";
  return "the byte " + hex2(u) + "H";
}

}  // namespace qim
