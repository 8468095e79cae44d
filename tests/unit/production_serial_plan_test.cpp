// SPDX-License-Identifier: Apache-2.0
// Serial formats and the fit check: the number the user-code record carries
// must be the number the station issues, in both user-code modes.
#include <gtest/gtest.h>

#include <ostream>

#include "production/SerialPlan.h"

using namespace qim;

namespace {

// One row of the writing check: `number` is 64 bits wide so that values past 32 bits can be tried,
// and `text` is the exact result expected.
struct Written {
  const char* format;
  uint64_t number;
  const char* text;
};
// gtest finds this by argument-dependent lookup and uses it to name the row in its output, so it
// has to stay in the namespace of the struct.
void PrintTo(const Written& w, std::ostream* os) { *os << w.format << " " << w.number; }

class SerialFormatWriting : public ::testing::TestWithParam<Written> {};

TEST_P(SerialFormatWriting, TextIsWhatPrintfWouldGive) {
  std::string error;
  const auto format = parseSerialFormat(GetParam().format, error);
  ASSERT_TRUE(format) << error;
  EXPECT_EQ(formatSerial(*format, GetParam().number), GetParam().text);
}

// The `%d` row shows that the letter does not cut the number to an int: 4294967296 comes out
// whole. A width is a minimum, so `A%02uB` with 123 keeps its three digits, and `%%` on either
// side of the number becomes one percent sign.
INSTANTIATE_TEST_SUITE_P(Formats, SerialFormatWriting,
                         ::testing::Values(Written{"SN%06u", 12, "SN000012"}, Written{"%u", 0, "0"},
                                           Written{"%d", 4294967296ull, "4294967296"},
                                           Written{"%08X", 0xBEEF, "0000BEEF"}, Written{"%x", 0xBEEF, "beef"},
                                           Written{"%4u", 7, "   7"}, Written{"%%%u%%", 5, "%5%"},
                                           Written{"A%02uB", 123, "A123B"}));

TEST(SerialFormat, AnythingButOneNumberConversionIsRefused) {
  // Texts with no number (`SN`, `%%`), with two (`%u%u`, `%u%x`), with a conversion left
  // unfinished (`SN%`, `%6`), or with flags, a precision, a length letter or a width taken from an
  // argument.
  const char* refused[] = {"SN",       "%u%u",   "%s",     "%n",   "SN%",   "%-6u",  "%+u",
                           "%lu",      "%.3u",   "%6",     "%*u",  "%021u", "%%",    "%u%x"};
  for (const char* text : refused) {
    std::string error;
    EXPECT_FALSE(parseSerialFormat(text, error)) << text;
    // A refusal must also give a reason, since the caller has nothing else to show.
    EXPECT_FALSE(error.empty()) << text;
  }
}

// One row of the fit check. `name` becomes part of the test's name, so it must be unique among the
// rows and made of letters and digits.
struct Fit {
  const char* name;
  const char* format;
  uint64_t number;
  bool hex;
  bool fits;
};
void PrintTo(const Fit& f, std::ostream* os) { *os << f.name; }

class SerialFitCheck : public ::testing::TestWithParam<Fit> {};

TEST_P(SerialFitCheck, RecordCarriesExactlyTheNumber) {
  const Fit& c = GetParam();
  std::string error;
  const auto format = parseSerialFormat(c.format, error);
  ASSERT_TRUE(format) << error;
  const SerialFit fit = checkSerialFit(*format, c.number, c.hex);
  EXPECT_EQ(fit.fits, c.fits) << fit.text << ": " << fit.problem;
  // `problem` is empty exactly when the number fits, so either member can be used to decide.
  EXPECT_EQ(fit.problem.empty(), c.fits) << fit.problem;
}

// The rows sit on both sides of each limit. `SN%010u` gives SN4000000000, which is 12 characters
// and fits, while `SN%011u` gives 13. In `SN%04uA` the text is SN0012A, whose last letter stands
// where a digit is read. For hex, 0xABC without a width gives three digits, an odd count, and is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, SerialFitCheck,
    ::testing::Values(
        // Decimal mode: prefix and a 32-bit value within 12 characters.
        Fit{"DecimalWithPrefix", "SN%06u", 12, false, true},
        Fit{"DecimalZero", "SN%06u", 0, false, true},
        Fit{"DecimalLargest32Bit", "%u", 4294967295ull, false, true},
        Fit{"DecimalPast32Bits", "%u", 4294967296ull, false, false},
        Fit{"DecimalTwelveCharacters", "SN%010u", 4000000000ull, false, true},
        Fit{"DecimalPastTwelveCharacters", "SN%011u", 1, false, false},
        Fit{"DecimalSuffixIsReadAsDigits", "SN%04uA", 12, false, false},
        Fit{"DecimalPrefixWithDigit", "A1%04u", 12, false, false},
        Fit{"DecimalPrefixEndingInZero", "SN0%04u", 12, false, false},
        Fit{"DecimalHexLetters", "%x", 0xAB, false, false},
        Fit{"DecimalBlankPadding", "SN%6u", 12, false, false},
        // Hex mode: an even count of hex digits, at most 16, nothing else.
        Fit{"HexEvenWidth", "%08X", 0xBEEF, true, true},
        Fit{"HexSixteenDigits", "%016X", 0x7FFFFFFFFFFFFFFFull, true, true},
        Fit{"HexOddWidth", "%05X", 1, true, false},
        Fit{"HexOddWithoutWidth", "%X", 0xABC, true, false},
        Fit{"HexPastSixteen", "%018X", 1, true, false},
        Fit{"HexPrefix", "AB%04X", 1, true, false},
        Fit{"HexPrefixNotHex", "SN%04X", 1, true, false},
        Fit{"HexFromDecimalDigits", "%04u", 12, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// 300 needs two bytes, which shows the byte order: 0x012C is stored as 0x01, then 0x2C, high byte
// first. The padding zeros of SN000300 appear in the text but not in the payload.
TEST(SerialFit, DecimalRecordIsTheExportsRecord) {
  std::string error;
  const auto format = parseSerialFormat("SN%06u", error);
  ASSERT_TRUE(format);
  const SerialFit fit = checkSerialFit(*format, 300, false);
  ASSERT_TRUE(fit.fits) << fit.problem;
  EXPECT_EQ(fit.text, "SN000300");
  // Mode, prefix length, "SN", 300 in two bytes.
  EXPECT_EQ(fit.payload, (std::vector<uint8_t>{0x33, 2, 'S', 'N', 0x01, 0x2C}));
}

}  // namespace
