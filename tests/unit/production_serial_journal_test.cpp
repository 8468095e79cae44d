// SPDX-License-Identifier: Apache-2.0
// The serial journal across crashes: what a cut-off run left is marked
// spoiled at the next opening, numbers go on after the highest issued, a
// torn reservation is skipped, and a journal for another plan or in another
// station's hands is refused without being changed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "production/SerialJournal.h"
#include "production/SerialPlan.h"

using namespace qim;

namespace {

// Gives each test an empty folder of its own, so the first opening always makes a new journal. The
// tests close and reopen the journal under the same path to play a station that stopped and
// started again.
class SerialJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the folder's real name over the XXXXXX, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/qim-journal-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/line.journal";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The raw bytes, for tests where a refused opening must leave the file exactly as it was.
  std::string contents() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // (event, serial, reason) of every intact line after the plan.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    const CheckedLines lines = readCheckedLines(path_);
    // Index 0 is the plan. Damaged lines are not among the objects, so a torn line does not show
    // up here. Each later line must have an event and a serial, as both are read without a check.
    for (std::size_t i = 1; i < lines.objects.size(); ++i) {
      const JsonValue& o = lines.objects[i];
      std::string e = *o.find("event")->asString() + " " + std::to_string(*o.find("serial")->asInt());
      if (const JsonValue* reason = o.find("reason")) e += " " + *reason->asString();
      out.push_back(e);
    }
    return out;
  }

  // Starts at 10 and goes up by 5, so the numbers expected in the tests are 10, 15 and 20.
  const SerialJournalPlan plan_{"SN%06u", 10, 5, false};
  std::string dir_, path_;
};

TEST_F(SerialJournalTest, NumbersGoOnAfterTheHighestIssuedAcrossOpenings) {
  {
    // The block ends this journal's life before the next opening; while it is open, a second
    // opening of the same file is refused as busy.
    SerialJournal journal;
    std::string error;
    ASSERT_TRUE(journal.open(path_, plan_, error)) << error;
    EXPECT_EQ(journal.next(), 10u);
    uint64_t a = 0, b = 0;
    ASSERT_TRUE(journal.reserve(a, error)) << error;
    ASSERT_TRUE(journal.markUsed(a, error)) << error;
    ASSERT_TRUE(journal.reserve(b, error)) << error;
    ASSERT_TRUE(journal.markSpoiled(b, "verify", error)) << error;
    EXPECT_EQ(a, 10u);
    EXPECT_EQ(b, 15u);
  }
  SerialJournal again;
  std::string error;
  ASSERT_TRUE(again.open(path_, plan_, error)) << error;
  // One step after the highest number issued, 15 + 5. That 15 was spoiled does not make it
  // available again.
  EXPECT_EQ(again.next(), 20u);
  EXPECT_TRUE(again.interrupted().empty());
  EXPECT_EQ(again.spoiled(), std::vector<uint64_t>{15});
  EXPECT_EQ(again.usedCount(), 1u);
  EXPECT_EQ(events(), (std::vector<std::string>{"reserve 10", "used 10", "reserve 15", "spoiled 15 verify"}));
}

TEST_F(SerialJournalTest, ReservationWithoutMarkIsSpoiledAsInterruptedAtTheNextOpening) {
  {
    SerialJournal journal;
    std::string error;
    ASSERT_TRUE(journal.open(path_, plan_, error)) << error;
    uint64_t n = 0;
    ASSERT_TRUE(journal.reserve(n, error));
    ASSERT_TRUE(journal.markUsed(n, error));
    // This gives 15, and the block ends without marking it used or spoiled, as when a station is
    // cut off with a chip in hand.
    ASSERT_TRUE(journal.reserve(n, error));  // cut off here
  }
  std::string error;
  {
    SerialJournal again;
    ASSERT_TRUE(again.open(path_, plan_, error)) << error;
    EXPECT_EQ(again.interrupted(), std::vector<uint64_t>{15});
    EXPECT_EQ(again.spoiled(), std::vector<uint64_t>{15});
    EXPECT_EQ(again.next(), 20u);
    // Read while the journal is still open: the mark is written by the opening itself, not when
    // the journal is closed.
    EXPECT_EQ(events().back(), "spoiled 15 interrupted");
  }
  // Told once: the mark is in the journal now.
  SerialJournal third;
  ASSERT_TRUE(third.open(path_, plan_, error)) << error;
  EXPECT_TRUE(third.interrupted().empty());
}

TEST_F(SerialJournalTest, TornLastReservationWasNeverIssued) {
  {
    SerialJournal journal;
    std::string error;
    ASSERT_TRUE(journal.open(path_, plan_, error)) << error;
    uint64_t n = 0;
    ASSERT_TRUE(journal.reserve(n, error));
    ASSERT_TRUE(journal.markUsed(n, error));
  }
  // What a power loss during the next reservation's write leaves.
  std::ofstream(path_, std::ios::app | std::ios::binary) << "{\"time\":\"2026-12-15T09:00:00.000Z\",\"event\":\"res";
  SerialJournal again;
  std::string error;
  ASSERT_TRUE(again.open(path_, plan_, error)) << error;
  EXPECT_EQ(again.damagedLines().size(), 1u);
  EXPECT_TRUE(again.interrupted().empty());
  // The torn line carries no number that counts, and reserve never returned one for it. So 15 is
  // still free, and nothing is reported as interrupted.
  EXPECT_EQ(again.next(), 15u);
  uint64_t n = 0;
  ASSERT_TRUE(again.reserve(n, error)) << error;
  EXPECT_EQ(n, 15u);
  // The new reservation reads back intact, so it was not joined to the torn text left at the end
  // of the file.
  EXPECT_EQ(events(), (std::vector<std::string>{"reserve 10", "used 10", "reserve 15"}));
}

TEST_F(SerialJournalTest, JournalOfAnotherPlanIsRefusedAndLeftAsItIs) {
  {
    SerialJournal journal;
    std::string error;
    ASSERT_TRUE(journal.open(path_, plan_, error)) << error;
    uint64_t n = 0;
    ASSERT_TRUE(journal.reserve(n, error));  // cut off: a wrong opening must not mark it
  }
  const std::string before = contents();
  // Each plan differs from the journal's own in a single value: the format, the first number, the
  // step or the flag. One difference is enough for a refusal.
  const SerialJournalPlan others[] = {{"SN%05u", 10, 5, false}, {"SN%06u", 11, 5, false},
                                      {"SN%06u", 10, 1, false}, {"SN%06u", 10, 5, true}};
  for (const SerialJournalPlan& other : others) {
    SerialJournal journal;
    std::string error;
    EXPECT_FALSE(journal.open(path_, other, error)) << other.format;
    EXPECT_EQ(journal.problem(), JournalProblem::Foreign);
    EXPECT_NE(error.find("was made for"), std::string::npos) << error;
  }
  // Number 10 is still without a mark, so an opening that treated it as interrupted before
  // comparing the plans would have added a line.
  EXPECT_EQ(contents(), before);
}

TEST_F(SerialJournalTest, WhatIsNotAJournalIsRefusedAndLeftAsItIs) {
  const char* texts[] = {
      "hello\nworld\n",  // two damaged lines: not started over
      "{\"event\":\"reserve\",\"serial\":3,\"crc32\":\"00000000\"}\n{\"a\":1}\n",
  };
  for (const char* text : texts) {
    // The temporary stream is destroyed at the end of the statement, so the text is in the file
    // before the journal opens it.
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
    SerialJournal journal;
    std::string error;
    EXPECT_FALSE(journal.open(path_, plan_, error)) << text;
    EXPECT_EQ(journal.problem(), JournalProblem::Foreign) << error;
    EXPECT_EQ(contents(), text);
  }
  // An intact line of something else first.
  std::ofstream(path_, std::ios::binary | std::ios::trunc)
      << checkedLine(JsonValue(JsonValue::Object{{"event", "reserve"}, {"serial", 3}})) << "\n";
  SerialJournal journal;
  std::string error;
  // This line's checksum is right, so damage is not the reason for the refusal: the first line has
  // to be a plan, and this one is a reservation.
  EXPECT_FALSE(journal.open(path_, plan_, error));
  EXPECT_NE(error.find("not a serial journal"), std::string::npos) << error;
}

TEST_F(SerialJournalTest, SecondOpeningIsRefusedWhileTheFirstHoldsIt) {
  SerialJournal first;
  std::string error;
  ASSERT_TRUE(first.open(path_, plan_, error)) << error;
  // The lock is on the file: no other name of it gets around it.
  std::filesystem::create_symlink(path_, dir_ + "/symbolic.journal");
  std::filesystem::create_hard_link(path_, dir_ + "/hard.journal");
  // Four ways to reach one file. Going through them in turn also shows that a refused opening does
  // not release the lock, since the next one is still refused.
  for (const std::string name : {path_, dir_ + "/symbolic.journal", dir_ + "/hard.journal", dir_ + "/./line.journal"}) {
    SCOPED_TRACE(name);
    SerialJournal second;
    EXPECT_FALSE(second.open(name, plan_, error));
    EXPECT_EQ(second.problem(), JournalProblem::Busy);
    EXPECT_NE(error.find("another station"), std::string::npos) << error;
  }
  const std::string before = contents();
  uint64_t serial = 0;
  // The holder goes on as if nothing had happened: it gets the first number, and its line is added
  // after the bytes already there.
  ASSERT_TRUE(first.reserve(serial, error)) << error;
  EXPECT_EQ(serial, 10u);
  EXPECT_EQ(events(), std::vector<std::string>{"reserve 10"});
  EXPECT_EQ(contents().substr(0, before.size()), before);
}

TEST_F(SerialJournalTest, MissingFolderIsReportedNotCreated) {
  SerialJournal journal;
  std::string error;
  EXPECT_FALSE(journal.open(dir_ + "/missing/line.journal", plan_, error));
  // Told apart from Busy and Foreign: here there is no file to lock or to compare with the plan.
  EXPECT_EQ(journal.problem(), JournalProblem::Unreadable);
  EXPECT_FALSE(error.empty());
}

// Starts one below the limit with a step of 1, so there are exactly two numbers. The limit itself
// is still issued; after it next() is empty, and reserve fails with a message instead of wrapping
// round or repeating a number.
TEST_F(SerialJournalTest, LastNumberBeforeTheLimitEndsTheNumbers) {
  const SerialJournalPlan plan{"%016X", kMaxSerialNumber - 1, 1, true};
  SerialJournal journal;
  std::string error;
  ASSERT_TRUE(journal.open(path_, plan, error)) << error;
  uint64_t n = 0;
  ASSERT_TRUE(journal.reserve(n, error));
  ASSERT_TRUE(journal.reserve(n, error));
  EXPECT_EQ(n, kMaxSerialNumber);
  EXPECT_FALSE(journal.next());
  EXPECT_FALSE(journal.reserve(n, error));
  EXPECT_NE(error.find("used up"), std::string::npos) << error;
}

}  // namespace
