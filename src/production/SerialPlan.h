// SPDX-License-Identifier: Apache-2.0
// The station's serial numbers as user information codes: the operator's
// format (one number conversion in printf's spelling, written out by this
// code, never handed to printf) and the check that the user-code record the
// export builds from the text carries exactly that number.
//
// Formats: literal text, "%%" for a percent sign, and exactly one of %u, %d
// (decimal), %x, %X (hex digits), each with an optional 0 flag and width,
// e.g. "SN%06u", "%08X".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qim {

// Serial numbers the station issues lie in 0..kMaxSerialNumber (they are
// written into the journal as JSON integers).
constexpr uint64_t kMaxSerialNumber = 0x7FFFFFFFFFFFFFFFull;

// Widest field a format may ask for.
constexpr int kMaxSerialWidth = 20;

struct SerialFormat {
  std::string prefix;   // literal text before the number ("%%" already made "%")
  std::string suffix;   // literal text after it
  bool hexDigits = false;  // %x / %X
  bool upperCase = false;  // %X
  bool zeroPad = false;    // the 0 flag (blanks otherwise)
  int width = 0;           // 0: as many digits as the number needs
};

// Nothing, with error saying why, when the text is not such a format.
[[nodiscard]] std::optional<SerialFormat> parseSerialFormat(std::string_view text, std::string& error);

// The text for one number.
std::string formatSerial(const SerialFormat& format, uint64_t number);

struct SerialFit {
  bool fits = false;
  std::string text;              // the user code for the number
  std::vector<uint8_t> payload;  // the record the export builds from it (when it builds one)
  std::string problem;           // why it does not fit, for the operator
};

// Builds the user-code record from the number's text with the export's own
// rules (hexMode as the export's --user-code-hex) and checks that it carries
// exactly the number: in decimal mode the format's prefix and the number's
// value, with the text inside the characters decimal mode reads; in hex mode
// an even count of hex digits, at most as many as hex mode reads, whose value
// is the number.
SerialFit checkSerialFit(const SerialFormat& format, uint64_t number, bool hexMode);

}  // namespace qim
