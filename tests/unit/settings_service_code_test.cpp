// SPDX-License-Identifier: Apache-2.0
// Service codes stored as salted PBKDF2-HMAC-SHA256 hashes.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "settings/ServiceCode.h"

namespace {

using qim::ServiceCodeHash;

// Computed independently of this program (Python 3:
// hashlib.pbkdf2_hmac("sha256", b"QS7f2K9", bytes(range(16)), N, 32).hex()).
const char* const kKnownCode = "QS7f2K9";
const std::array<std::uint8_t, 16> kKnownSalt = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const char* const kKnownHash1000 =
    "pbkdf2-sha256$1000$000102030405060708090a0b0c0d0e0f$"
    "ca01b3c92c77a3debc600d22474820d7d09137eebf84e82ead804aed0c180947";
const char* const kKnownHash100000 =
    "pbkdf2-sha256$100000$000102030405060708090a0b0c0d0e0f$"
    "67f6092c74e0b05f1f71b9092277b9d70050c687ca9d400a0fd9bedadd39ebff";

TEST(ServiceCodeHash, KnownAnswers) {
  for (auto [iterations, expected] : {std::pair{1000u, kKnownHash1000}, std::pair{100000u, kKnownHash100000}}) {
    SCOPED_TRACE(iterations);
    const auto h = qim::hashServiceCode(kKnownCode, kKnownSalt, iterations);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->text(), expected);
    // The stored value reads back to the same hash and matches the code.
    const auto parsed = ServiceCodeHash::parse(expected);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->text(), expected);
    EXPECT_TRUE(qim::serviceCodeMatches(*parsed, kKnownCode));
  }
}

TEST(ServiceCodeHash, OnlyTheExactCodeMatches) {
  const auto stored = ServiceCodeHash::parse(kKnownHash1000);
  ASSERT_TRUE(stored.has_value());
  for (const char* typed : {"qs7f2K9", "QS7F2K9", "QS7f2K8", "QS7f2K", "QS7f2K9 ", "QS7f2K99", "", "QS7f 2K"}) {
    SCOPED_TRACE(typed);
    EXPECT_FALSE(qim::serviceCodeMatches(*stored, typed));
  }
  // No stored code: nothing matches, not even an empty text.
  EXPECT_FALSE(qim::serviceCodeMatches(ServiceCodeHash{}, ""));
  EXPECT_FALSE(qim::serviceCodeMatches(ServiceCodeHash{}, kKnownCode));
}

TEST(ServiceCodeHash, MalformedValuesAreNoHash) {
  const std::string salt = "000102030405060708090a0b0c0d0e0f";
  const std::string hash = "ca01b3c92c77a3debc600d22474820d7d09137eebf84e82ead804aed0c180947";
  const std::string cases[] = {
      "",
      "QS7f2K9",                                          // a code in the clear, as older files held
      "pbkdf2-sha256",
      "pbkdf2-sha256$1000$" + salt,                       // no hash
      "pbkdf2-sha256$1000$" + salt + "$",                 // empty hash
      "pbkdf2-sha256$1000$" + salt + "$" + hash + "$",    // a field too many
      "pbkdf2-sha1$1000$" + salt + "$" + hash,            // another scheme
      "PBKDF2-SHA256$1000$" + salt + "$" + hash,
      "pbkdf2-sha256$999$" + salt + "$" + hash,           // below the minimum count
      "pbkdf2-sha256$1000001$" + salt + "$" + hash,       // above the maximum count
      "pbkdf2-sha256$4294968296$" + salt + "$" + hash,    // wraps around 32 bits
      "pbkdf2-sha256$01000$" + salt + "$" + hash,         // leading zero
      "pbkdf2-sha256$+1000$" + salt + "$" + hash,
      "pbkdf2-sha256$$" + salt + "$" + hash,
      "pbkdf2-sha256$1e3$" + salt + "$" + hash,
      "pbkdf2-sha256$1000$" + salt.substr(2) + "$" + hash,       // salt of 15 bytes
      "pbkdf2-sha256$1000$" + salt + "00$" + hash,               // salt of 17 bytes
      "pbkdf2-sha256$1000$" + salt + "$" + hash.substr(1),       // odd hex digits
      "pbkdf2-sha256$1000$" + salt + "$" + hash + "00",          // hash of 33 bytes
      "pbkdf2-sha256$1000$" + salt + "$" + hash.substr(0, 63) + "g",  // not hex
      "pbkdf2-sha256$1000$" + salt + "$" + hash.substr(0, 63) + " ",
      " pbkdf2-sha256$1000$" + salt + "$" + hash,
  };
  for (const std::string& value : cases) {
    SCOPED_TRACE(value);
    EXPECT_FALSE(ServiceCodeHash::parse(value).has_value());
  }
  // Hex digits are read in either case; the text is written in lower case.
  std::string upper = std::string("pbkdf2-sha256$1000$") + "000102030405060708090A0B0C0D0E0F$" + hash;
  const auto h = ServiceCodeHash::parse(upper);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->text(), kKnownHash1000);
  // The bounds themselves are allowed.
  EXPECT_TRUE(ServiceCodeHash::parse("pbkdf2-sha256$1000000$" + salt + "$" + hash).has_value());
}

TEST(ServiceCodeHash, NewHashesHaveAFreshSaltAndTheStandardCount) {
  const auto a = qim::hashServiceCode("ABCDEFG", qim::kMinServiceCodeIterations);
  const auto b = qim::hashServiceCode("ABCDEFG", qim::kMinServiceCodeIterations);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->salt, b->salt);
  EXPECT_NE(a->hash, b->hash);
  EXPECT_TRUE(qim::serviceCodeMatches(*a, "ABCDEFG"));
  EXPECT_TRUE(qim::serviceCodeMatches(*b, "ABCDEFG"));
  EXPECT_EQ(qim::hashServiceCode("ABCDEFG")->iterations, qim::kServiceCodeIterations);
  // What is not a code, or a count out of bounds, gives no hash.
  for (const char* code : {"ABCDEF", "ABCDEFGH", "ABC DEF", "ABC\tDEF", "ABCDEF\x7f"})
    EXPECT_FALSE(qim::hashServiceCode(code, qim::kMinServiceCodeIterations).has_value()) << code;
  EXPECT_FALSE(qim::hashServiceCode("ABCDEFG", qim::kMaxServiceCodeIterations + 1).has_value());
}

TEST(ServiceCodeHash, FirstMatchingCodeFollowsTheOrderGiven) {
  auto make = [](const char* code) { return *qim::hashServiceCode(code, qim::kMinServiceCodeIterations); };
  const ServiceCodeHash full = make("FULL001"), user = make("USER001"), twin = make("USER001"), none;
  const std::array<const ServiceCodeHash*, qim::kServiceCodeCount> codes = {&full, &user, &none, &twin, nullptr};
  EXPECT_EQ(qim::firstMatchingServiceCode(codes, "FULL001"), 0u);
  EXPECT_EQ(qim::firstMatchingServiceCode(codes, "USER001"), 1u);  // the earlier of two equal codes
  EXPECT_EQ(qim::firstMatchingServiceCode(codes, "user001"), std::nullopt);
  EXPECT_EQ(qim::firstMatchingServiceCode(codes, ""), std::nullopt);
}

TEST(ServiceCodeNames, KeysAndNames) {
  std::set<std::string> keys;
  for (const char* name : qim::kServiceCodeNames) {
    const auto n = qim::serviceCodeNameFrom(name);
    ASSERT_TRUE(n.has_value()) << name;
    keys.insert(qim::serviceCodeKey(*n));
  }
  EXPECT_EQ(keys, (std::set<std::string>{"service_code_full", "service_code_user_option", "service_code_s3",
                                         "service_code_calibration", "service_code_configuration"}));
  for (const char* word : {"", "Full", "service_code_full", "user-option"})
    EXPECT_FALSE(qim::serviceCodeNameFrom(word).has_value()) << word;
}

}  // namespace
