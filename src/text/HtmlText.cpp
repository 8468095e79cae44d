// SPDX-License-Identifier: Apache-2.0
#include "text/HtmlText.h"

namespace qim {

// Works byte by byte and copies what needs no escape, so the bytes of UTF-8 sequences, 0x80 and
// above, pass unchanged.
std::string htmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '\t':
      case '\n': out += c; break;
      default:
        // Without the cast, such bytes would be negative where char is signed and count as below
        // 0x20.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) out += "&#xFFFD;";
        else out += c;
    }
  }
  return out;
}

}  // namespace qim
