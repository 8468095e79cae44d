// SPDX-License-Identifier: Apache-2.0
#include "production/SerialPlan.h"

#include "devices/ConfigState.h"
#include "devices/UserCodeRecord.h"
#include "text/HexText.h"

namespace qim {

// Turns serial numbers into user-code text and checks that the text still carries the same number.
// parseSerialFormat() splits the operator's format into prefix, conversion and suffix, and
// formatSerial() sets the digits between the two literals. checkSerialFit() formats one number,
// has the record built from the text and compares the value in its payload with the number. They
// share no state, and a fit holds for that one number: a larger one may need more characters.
std::optional<SerialFormat> parseSerialFormat(std::string_view text, std::string& error) {
  SerialFormat format;
  bool seen = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Literal text goes to the prefix until a conversion was read, then to the suffix: "A%u%%"
    // gives prefix "A" and suffix "%".
    std::string& literal = seen ? format.suffix : format.prefix;
    if (c != '%') {
      literal += c;
      continue;
    }
    const std::size_t start = i;
    if (++i < text.size() && text[i] == '%') {
      literal += '%';
      continue;
    }
    // Only the first 0 is the flag; "%06u" sets zeroPad and width 6.
    if (i < text.size() && text[i] == '0') {
      format.zeroPad = true;
      ++i;
    }
    int width = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      width = width * 10 + (text[i] - '0');
      // Tested after each digit, so width cannot overflow however long the digits run: "%999u"
      // stops at 99.
      if (width > kMaxSerialWidth) {
        error = "the serial format's width is more than " + std::to_string(kMaxSerialWidth);
        return std::nullopt;
      }
      ++i;
    }
    // A format that ends inside a conversion gives '\0' here, which the next test refuses; substr
    // cuts the quoted piece at the end of the text.
    const char conversion = i < text.size() ? text[i] : '\0';
    if (conversion != 'u' && conversion != 'd' && conversion != 'x' && conversion != 'X') {
      error = "the serial format takes %u, %d, %x or %X (with an optional 0 flag and width) and %% for a percent "
              "sign; '" + std::string(text.substr(start, i + 1 - start)) + "' is none of them";
      return std::nullopt;
    }
    if (seen) {
      error = "the serial format must hold exactly one number conversion, not more";
      return std::nullopt;
    }
    seen = true;
    format.width = width;
    format.hexDigits = conversion == 'x' || conversion == 'X';
    format.upperCase = conversion == 'X';
  }
  if (!seen) {
    error = "the serial format holds no number conversion (%u, %d, %x or %X)";
    return std::nullopt;
  }
  return format;
}

std::string formatSerial(const SerialFormat& format, uint64_t number) {
  std::string digits;
  const unsigned base = format.hexDigits ? 16 : 10;
  const char* symbols = format.upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  // Runs at least once, so 0 gives "0" and not an empty text. The lowest digit comes first and
  // each later one goes in front.
  do {
    digits.insert(digits.begin(), symbols[number % base]);
    number /= base;
  } while (number != 0);
  // The width is a minimum: with zeroPad and width 6, 42 becomes "000042", while 1234567 keeps its
  // seven digits.
  if (digits.size() < static_cast<std::size_t>(format.width))
    digits.insert(0, static_cast<std::size_t>(format.width) - digits.size(), format.zeroPad ? '0' : ' ');
  return format.prefix + digits + format.suffix;
}

namespace {

// Bytes 01 00 give 256, and no bytes give 0. Past eight bytes the first ones are shifted out, so
// the hex check below also limits the byte count.
uint64_t bigEndianValue(const std::vector<uint8_t>& bytes, std::size_t from) {
  uint64_t value = 0;
  for (std::size_t i = from; i < bytes.size(); ++i) value = value << 8 | bytes[i];
  return value;
}

}  // namespace

SerialFit checkSerialFit(const SerialFormat& format, uint64_t number, bool hexMode) {
  SerialFit fit;
  fit.text = formatSerial(format, number);
  const std::string quotedText = "'" + fit.text + "'";
  const std::string numberText = std::to_string(number);

  if (hexMode) {
    if (fit.text.size() > kUserCodeHexMaxChars) {
      fit.problem = "the user code " + quotedText + " has more than the " + std::to_string(kUserCodeHexMaxChars) +
                    " characters a hexadecimal user code can hold";
      return fit;
    }
    // Tested before the record is built, so the operator is told about the character itself.
    for (char c : fit.text)
      if (hexDigitValue(c) < 0) {
        fit.problem = "the hexadecimal user code " + quotedText + " holds a character that is not a hex digit";
        return fit;
      }
  } else if (fit.text.size() > kUserCodeDecimalMaxChars) {
    fit.problem = "the user code " + quotedText + " has more than the " + std::to_string(kUserCodeDecimalMaxChars) +
                  " characters a decimal user code can hold";
    return fit;
  }

  const UserCodeResult record = buildUserCodeRecord(fit.text, hexMode, kUserCodeFixed, 0);
  if (record.outcome == UserCodeOutcome::OddHexLength) {
    fit.problem = "the hexadecimal user code " + quotedText + " has an odd number of digits";
    return fit;
  }
  // The prefix length is read from payload[1] below, so the record must have two bytes at least.
  if (record.outcome != UserCodeOutcome::Record || record.payload.size() < 2) {
    fit.problem = "the user code " + quotedText + " makes no user-code record";
    return fit;
  }
  fit.payload = record.payload;
  const std::size_t prefixLength = record.payload[1];
  // Keeps the prefix range and the subtraction for codeBytes inside the payload.
  if (2 + prefixLength > record.payload.size()) {
    fit.problem = "the user code " + quotedText + " makes a malformed record";
    return fit;
  }
  const std::string prefix(record.payload.begin() + 2, record.payload.begin() + 2 + static_cast<long>(prefixLength));
  const std::size_t codeBytes = record.payload.size() - 2 - prefixLength;
  const uint64_t value = bigEndianValue(record.payload, 2 + prefixLength);
  if (hexMode) {
    // Literal hex digits change the value: "AB%02X" with number 1 makes "AB01", which is 43777 and
    // not 1.
    if (codeBytes > 8 || value != number) {
      fit.problem = "the hexadecimal user code " + quotedText + " does not carry the number " + numberText +
                    " (the format must give the number's hex digits alone)";
      return fit;
    }
  } else {
    // Compared before the value, so that a prefix split elsewhere is named as the cause.
    if (prefix != format.prefix) {
      fit.problem = "the user code " + quotedText + " is read with the prefix '" + prefix + "', not '" +
                    format.prefix + "' (a decimal prefix holds no digits)";
      return fit;
    }
    if (value != number) {
      fit.problem = "the user code " + quotedText + " is read as the number " + std::to_string(value) + ", not " +
                    numberText + " (a decimal user code holds a 32-bit number and nothing after it)";
      return fit;
    }
  }
  fit.fits = true;
  return fit;
}

}  // namespace qim
