// SPDX-License-Identifier: Apache-2.0
// The station's number rules over a shared store, where another station may
// take the number this one expected: the chip gets the user code of the
// number really reserved, and a number that does not fit is never reserved.
#include <gtest/gtest.h>

#include "production/StationNumbers.h"

namespace {

using qim::StoreError;

// A store shared with other stations: each reservation first lets
// `othersTake` numbers go to someone else.
class SharedStore : public qim::SerialStore {
 public:
  uint64_t nextNumber = 1;
  int othersTake = 0;
  std::vector<uint64_t> reserved;
  std::vector<std::string> marks;

  std::optional<uint64_t> next() const override { return nextNumber; }
  bool reserve(const std::function<std::string(uint64_t)>& problemOf, uint64_t& serial, StoreError& error) override {
    nextNumber += uint64_t(othersTake);
    if (std::string why = problemOf(nextNumber); !why.empty()) {
      error = {StoreError::Kind::Usage, why};
      return false;
    }
    serial = nextNumber++;
    reserved.push_back(serial);
    return true;
  }
  bool mark(uint64_t serial, bool passed, const std::string& reason, const qim::ChipRecord*, bool& deferred,
            StoreError&) override {
    deferred = false;
    marks.push_back(std::to_string(serial) + (passed ? " used" : " spoiled " + reason));
    return true;
  }
  bool reconnect(StoreError&) override { return true; }
  const std::vector<uint64_t>& interrupted() const override { return none_; }
  std::string describe() const override { return "shared"; }

 private:
  std::vector<uint64_t> none_;
};

qim::SerialFormat format(const char* text) {
  std::string error;
  const auto f = qim::parseSerialFormat(text, error);
  EXPECT_TRUE(f) << error;
  return f.value_or(qim::SerialFormat{});
}

TEST(StationNumbers, ChipGetsTheCodeOfTheNumberReallyReserved) {
  SharedStore store;
  store.othersTake = 3;
  qim::StationNumbers numbers(store, format("SN%06u"), false);
  std::string problem;
  ASSERT_EQ(numbers.expectedNext(problem)->text, "SN000001");

  qim::StationNumbers::Reservation chip;
  StoreError error;
  ASSERT_TRUE(numbers.reserve(chip, error)) << error.message;
  EXPECT_EQ(chip.serial, 4u);
  EXPECT_EQ(chip.fit.text, "SN000004");

  bool deferred = true;
  ASSERT_TRUE(numbers.finish(chip, false, "verify", nullptr, deferred, error));
  ASSERT_TRUE(numbers.reserve(chip, error));
  ASSERT_TRUE(numbers.finish(chip, true, "", nullptr, deferred, error));
  EXPECT_EQ(store.marks, (std::vector<std::string>{"4 spoiled verify", "8 used"}));
  EXPECT_EQ(numbers.programmed(), 1u);
  EXPECT_EQ(numbers.spoiled(), std::vector<uint64_t>{4});
}

TEST(StationNumbers, NumberThatDoesNotFitIsNeverReserved) {
  struct Case {
    const char* format;
    bool hex;
    uint64_t start;
    int othersTake;
  };
  // Decimal mode carries 32-bit numbers; hex mode an even count of digits.
  const Case cases[] = {
      {"SN%u", false, 0xFFFFFFFEull, 2},
      {"%X", true, 0xFE, 2},
  };
  for (const Case& c : cases) {
    SharedStore store;
    store.nextNumber = c.start;
    store.othersTake = c.othersTake;
    qim::StationNumbers numbers(store, format(c.format), c.hex);
    std::string problem;
    EXPECT_TRUE(numbers.expectedNext(problem)) << c.format << ": the expected number fits";
    qim::StationNumbers::Reservation chip;
    StoreError error;
    EXPECT_FALSE(numbers.reserve(chip, error)) << c.format;
    EXPECT_EQ(error.kind, StoreError::Kind::Usage) << c.format;
    EXPECT_NE(error.message.find("does not fit the user code"), std::string::npos) << error.message;
    EXPECT_TRUE(store.reserved.empty()) << c.format;
  }
}

}  // namespace
