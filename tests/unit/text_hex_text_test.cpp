// SPDX-License-Identifier: Apache-2.0
// Hex text as the program writes it and reads stored byte strings back.
#include <gtest/gtest.h>

#include "text/HexText.h"

namespace qim {
namespace {

TEST(TextHex, DigitsKeepLeadingZerosAndNeverCutAValue) {
  // Each row pads with zeros up to minDigits, which is a lower bound and not a width. A negative
  // minimum acts like none, so 0x5 with -3 still gives one digit.
  const struct {
    uint64_t value;
    int minDigits;
    HexCase letters;
    const char* text;
  } cases[] = {
      {0, 0, HexCase::Upper, "0"},            // zero still has one digit
      {0, 4, HexCase::Upper, "0000"},
      {0xAB, 2, HexCase::Upper, "AB"},
      {0xAB, 2, HexCase::Lower, "ab"},
      {0xF, 2, HexCase::Upper, "0F"},
      {0x10000, 4, HexCase::Upper, "10000"},  // wider than asked: every digit stays
      {0x1FF, 2, HexCase::Upper, "1FF"},
      {0xDEADBEEF, 8, HexCase::Lower, "deadbeef"},
      {0xFFFFFFFFFFFFFFFFull, 1, HexCase::Upper, "FFFFFFFFFFFFFFFF"},
      {0x5, -3, HexCase::Upper, "5"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hexDigits(c.value, c.minDigits, c.letters), c.text) << c.value << " in " << c.minDigits;
}

TEST(TextHex, FixedWidthsAndTheTypedNumberForm) {
  EXPECT_EQ(hex2(0x0A), "0A");
  EXPECT_EQ(hex4(0x00FF), "00FF");
  EXPECT_EQ(hex8(0x0001ABCD), "0001ABCD");
  // The prefix keeps its small x while the digits are upper case. The second argument is again a
  // minimum: 0x123 asked for in 2 digits keeps all three.
  EXPECT_EQ(hexNumberText(0x4F, 2), "0x4F");
  EXPECT_EQ(hexNumberText(0x123, 2), "0x123");
}

TEST(TextHex, BytesAsOneRunOfDigits) {
  const std::vector<uint8_t> bytes = {0x00, 0x9F, 0xA0, 0xFF};
  EXPECT_EQ(hexLine(bytes), "009FA0FF");
  EXPECT_EQ(hexLine(bytes, HexCase::Lower), "009fa0ff");
  EXPECT_EQ(hexLine(std::array<uint8_t, 2>{0x12, 0xEF}), "12EF");
  // Where char is signed, 0xFE is held as -2, and widening it without going through uint8_t first
  // would print FFFFFFFE instead of FE.
  EXPECT_EQ(hexLine(std::string_view("\x01\xFE", 2)), "01FE");  // bytes above 0x7F read unsigned
  EXPECT_EQ(hexLine(std::vector<uint8_t>{}), "");

  // Starting from a non-empty string shows that appendHex2 adds to the end and leaves earlier text
  // alone.
  std::string out = "x";
  appendHex2(out, 0xC3);
  appendHex2(out, 0xC3, HexCase::Lower);
  EXPECT_EQ(out, "xC3c3");
}

TEST(TextHex, StrictReadingTakesEvenRunsOfDigitsOnly) {
  const struct {
    const char* text;
    // The optional keeps two outcomes apart: empty text is valid and gives an empty vector, while
    // refused text gives nullopt. The two do not compare equal.
    std::optional<std::vector<uint8_t>> bytes;
  } cases[] = {
      {"", std::vector<uint8_t>{}},
      {"00ff", std::vector<uint8_t>{0x00, 0xFF}},
      {"A0b1", std::vector<uint8_t>{0xA0, 0xB1}},
      {"abc", std::nullopt},   // odd count
      {"0G", std::nullopt},    // no digit
      {"0 ", std::nullopt},    // a blank is no digit either
      {" 00", std::nullopt},
      {"0x12", std::nullopt},  // no prefix
  };
  for (const auto& c : cases) EXPECT_EQ(parseHexBytes(c.text), c.bytes) << '"' << c.text << '"';
}

TEST(TextHex, WrittenBytesReadBackUnchanged) {
  std::vector<uint8_t> all(256);
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int i = 0; i < 256; ++i) all[std::size_t(i)] = uint8_t(i);
  // Comparing the optional directly with the vector also fails when parsing is refused, so no
  // separate check is needed.
  EXPECT_EQ(parseHexBytes(hexLine(all)), all);
  EXPECT_EQ(parseHexBytes(hexLine(all, HexCase::Lower)), all);
}

}  // namespace
}  // namespace qim
