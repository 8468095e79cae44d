// SPDX-License-Identifier: Apache-2.0
// Numbers typed on the tool's command line and in its settings files.
#include "text/NumberText.h"

#include <gtest/gtest.h>

namespace {

using qim::NumberTextError;

TEST(TextNumber, DecimalAndHexWithinTheRange) {
  const struct Case {
    const char* text;
    long long min, max;
    NumberTextError error;
    long long value;
  } cases[] = {
      {"0", 0, 10, NumberTextError::None, 0},
      {"254", 1, 254, NumberTextError::None, 254},
      {"007", 0, 10, NumberTextError::None, 7},
      {"0xA7", 0xA0, 0xA7, NumberTextError::None, 0xA7},
      {"0Xff", 0, 255, NumberTextError::None, 255},
      {"0xFFFFFFFF", 0, 0xFFFFFFFFLL, NumberTextError::None, 0xFFFFFFFFLL},
      // Ranges: both ends are checked.
      {"255", 1, 254, NumberTextError::OutOfRange, 0},
      {"0", 1, 254, NumberTextError::OutOfRange, 0},
      {"0x1FFFFFFFF", 0, 0xFFFFFFFFLL, NumberTextError::OutOfRange, 0},
      // Past the maximum the reading stops: what follows is not looked at and
      // a long run of digits does not overflow.
      {"99999999999999999999999999", 0, 0xFFFF, NumberTextError::OutOfRange, 0},
      {"70000abc", 0, 0xFFFF, NumberTextError::OutOfRange, 0},
      // Not numbers.
      {"", 0, 10, NumberTextError::NotANumber, 0},
      {"0x", 0, 10, NumberTextError::NotANumber, 0},
      {"-1", 0, 10, NumberTextError::NotANumber, 0},
      {"+1", 0, 10, NumberTextError::NotANumber, 0},
      {" 1", 0, 10, NumberTextError::NotANumber, 0},
      {"1 ", 0, 10, NumberTextError::NotANumber, 0},
      {"1a", 0, 100, NumberTextError::NotANumber, 0},  // hex digits need the 0x
      {"0xG1", 0, 100, NumberTextError::NotANumber, 0},
      {"soon", 0, 100, NumberTextError::NotANumber, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const qim::NumberText n = qim::parseNumberText(c.text, c.min, c.max);
    EXPECT_EQ(n.error, c.error);
    EXPECT_EQ(n.ok(), c.error == NumberTextError::None);
    if (n.ok()) {
      EXPECT_EQ(n.value, c.value);
    }
  }
}

}  // namespace
