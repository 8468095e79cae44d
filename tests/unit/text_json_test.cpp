// SPDX-License-Identifier: Apache-2.0
// The strict JSON reader against what the writer makes and what it must refuse.
#include <gtest/gtest.h>

#include "text/Json.h"

using qim::JsonValue;
using qim::parseJson;

TEST(TextJson, WhatTheWriterWritesReadsBackTheSame) {
  JsonValue o = JsonValue::object();
  o.set("text", std::string("a\"b\\c\n\t\x01 \xE4\xBD\xA0"));
  // The minimum is written as a subtraction because 9223372036854775808 does not fit a long long
  // literal.
  o.set("negative", -9223372036854775807LL - 1);
  o.set("big", 9223372036854775807LL);
  o.set("flags", JsonValue::array());
  o.find("flags");
  JsonValue list = JsonValue::array();
  list.push(true);
  list.push(nullptr);
  list.push(JsonValue::object());
  o.set("list", list);
  const auto back = parseJson(o.dump());
  ASSERT_TRUE(back);
  // Equal dumps alone could hide an error that writing and reading share, so the decoded values
  // are checked separately below.
  EXPECT_EQ(back->dump(), o.dump());
  EXPECT_EQ(*back->find("text")->asString(), "a\"b\\c\n\t\x01 \xE4\xBD\xA0");
  EXPECT_EQ(*back->find("negative")->asInt(), INT64_MIN);
  EXPECT_FALSE(back->find("text")->asInt());
  EXPECT_TRUE(back->find("list")->items()->at(1).isNull());
}

TEST(TextJson, EscapesAndBlanksAreRead) {
  const auto v = parseJson(" {\"a\" : [ 1 , -0 ] ,\"s\":\"\\u00e9\\ud83d\\ude00\\/\"} \n");
  ASSERT_TRUE(v);
  // The surrogate pair d83d de00 joins to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four bytes in
  // UTF-8.
  EXPECT_EQ(*v->find("s")->asString(), "\xC3\xA9\xF0\x9F\x98\x80/");
  EXPECT_EQ(*v->find("a")->items()->at(1).asInt(), 0);
}

TEST(TextJson, RefusesWhatIsNotExactlyOneValidValue) {
  // Fractions and exponents are valid JSON but refused here, as are integers one past either end
  // of the 64-bit range. The bytes C0 AF are an overlong UTF-8 form of the slash.
  const char* bad[] = {
      "",          "{",           "{\"a\":1,}",  "[1,]",          "{\"a\" 1}",     "01",
      "1.5",       "1e3",         "-",           "9223372036854775808",           "-9223372036854775809",
      "\"abc",     "\"a\nb\"",    "\"\\x\"",     "\"\\ud800\"",   "\"\\udc00x\"",  "\"\xFF\"",
      "\"\xC0\xAF\"",  "tru",     "nul",         "{} {}",         "{\"a\":1}x",    "[1]]",
  };
  for (const char* text : bad) EXPECT_FALSE(parseJson(text)) << text;
  std::string deep(200, '[');
  // The closing brackets balance the text, so depth is the only reason left to refuse it.
  deep += std::string(200, ']');
  EXPECT_FALSE(parseJson(deep)) << "nesting is bounded";
}
