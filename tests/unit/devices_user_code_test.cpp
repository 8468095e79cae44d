// SPDX-License-Identifier: Apache-2.0
// User information code payloads.
#include "devices/UserCodeRecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qim::UserCodeOutcome;
using Bytes = std::vector<uint8_t>;

struct Case {
  const char* text;
  bool hex;
  uint8_t mode;
  uint8_t reduced;
  UserCodeOutcome outcome;
  Bytes payload;
};

TEST(DevicesUserCode, Payloads) {
  const Case cases[] = {
      // Decimal mode, fixed code.
      {"123", false, 0x33, 0, UserCodeOutcome::Record, {0x33, 0x00, 0x7B}},
      {"SN-0042", false, 0x33, 0, UserCodeOutcome::Record, {0x33, 0x03, 0x53, 0x4E, 0x2D, 0x2A}},
      {"0", false, 0x33, 0, UserCodeOutcome::Record, {0x33, 0x00, 0x00}},
      {"ID007", false, 0x33, 0, UserCodeOutcome::Record, {0x33, 0x02, 0x49, 0x44, 0x07}},
      {"16777216", false, 0x33, 0, UserCodeOutcome::Record, {0x33, 0x00, 0x01, 0x00, 0x00, 0x00}},
      {"65535", false, 0x33, 0, UserCodeOutcome::Record, {0x33, 0x00, 0xFF, 0xFF}},
      {"", false, 0x33, 0, UserCodeOutcome::NoRecord, {}},
      // Rolling mode in decimal keeps the plain mode value, also on a reduced row.
      {"256", false, 0x22, 1, UserCodeOutcome::Record, {0x22, 0x00, 0x01, 0x00}},
      // No significant digit: prefix only, number 0.
      {"AB00", false, 0x33, 0, UserCodeOutcome::Record, {0x33, 0x02, 0x41, 0x42, 0x00}},
      // Only the first 12 characters count; a letter after the first digit is a digit value.
      {"1234567890123", false, 0x33, 0, UserCodeOutcome::Record,
       {0x33, 0x00, 0xBE, 0x99, 0x1A, 0x14}},  // 123456789012 kept to 32 bits
      {"1A", false, 0x33, 0, UserCodeOutcome::Record, {0x33, 0x00, 0x14}},
      {"1-", false, 0x33, 0, UserCodeOutcome::Record, {0x33, 0x00, 0x01, 0x09}},  // 10 + 255 = 265
      // Hexadecimal mode.
      {"A1B2", true, 0x22, 0, UserCodeOutcome::Record, {0xA2, 0x00, 0xA1, 0xB2}},
      {"a1b2", true, 0x33, 1, UserCodeOutcome::Record, {0xF3, 0x00, 0xA1, 0xB2}},
      {"FFEEDDCCBBAA99887766", true, 0x33, 0, UserCodeOutcome::Record,
       {0xB3, 0x00, 0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0x88}},
      {"ABC", true, 0x33, 0, UserCodeOutcome::OddHexLength, {}},
      {"", true, 0x33, 0, UserCodeOutcome::Record, {0xB3, 0x00}},
      {"G0", true, 0x33, 0, UserCodeOutcome::Record, {0xB3, 0x00, 0xF0}},  // invalid digit = -1
      // 17 characters: only 16 are read, so the count is even.
      {"00112233445566778", true, 0x33, 0, UserCodeOutcome::Record,
       {0xB3, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.hex ? " (hex)" : " (decimal)"));
    const auto result = qim::buildUserCodeRecord(c.text, c.hex, c.mode, c.reduced);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.payload, c.payload);
  }
}

TEST(DevicesUserCode, EightBitPrefixBytesPassUnchanged) {
  const std::string text = "\xB1\xE0" "5";  // two bytes of a Chinese character, then 5
  const auto result = qim::buildUserCodeRecord(text, false, 0x33, 0);
  EXPECT_EQ(result.payload, (Bytes{0x33, 0x02, 0xB1, 0xE0, 0x05}));
}

}  // namespace
