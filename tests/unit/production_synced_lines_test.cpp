// SPDX-License-Identifier: Apache-2.0
// Self-checking lines: what a crash or power loss leaves is skipped, the
// lines after it are read, and the next append starts on a line of its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "production/SyncedLines.h"

using namespace qim;

namespace {

// The members are set in a fixed order, which the comparisons of dumped text rely on. The number
// alone tells the records apart when they are read back.
JsonValue record(int n) {
  JsonValue o = JsonValue::object();
  o.set("n", n);
  o.set("text", "unit " + std::to_string(n));
  return o;
}

std::string tempFolder() {
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
  // characters.
  char pattern[] = "/tmp/qim-lines-XXXXXX";
  return ::mkdtemp(pattern) ? std::string(pattern) : std::string();
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(ProductionSyncedLines, CheckMatchesTheKnownCrc) {
  EXPECT_EQ(crc32Of("123456789"), 0xCBF43926u);  // the standard check value
  const std::string line = checkedLine(record(1));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. It
  // also shows that the check is added after the record's own members.
  EXPECT_EQ(line.rfind("{\"n\":1,\"text\":\"unit 1\",\"crc32\":\"", 0), 0u) << line;
  const auto back = readCheckedLine(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->dump(), record(1).dump()) << "the check member is not part of the object";
}

TEST(ProductionSyncedLines, DamagedLinesAreRefused) {
  // Each damaged line is made from this valid one, so a refusal comes from the damage and not from
  // the record.
  const std::string good = checkedLine(record(7));
  std::string flipped = good;
  flipped[6] = '8';  // "n":7 -> "n":8
  const std::string cases[] = {
      good.substr(0, good.size() - 1),   // cut short
      good.substr(0, 10),                // cut early
      flipped,                           // changed by hand
      std::string(good.size(), '\0'),    // zeros from a power loss
      "{\"n\":7,\"crc32\":\"zzzzzzzz\"}",  // not hex
      "[" + good.substr(1),              // not an object
  };
  for (const auto& line : cases) EXPECT_FALSE(readCheckedLine(line)) << line;
  EXPECT_TRUE(readCheckedLine(good + "\r")) << "a CR LF line ending is fine";
}

// The braces close each appender before the next step, as a process that ended would. The second
// appender has only the file itself to tell it that the last line is unfinished.
TEST(ProductionSyncedLines, ATornLineIsSkippedAndLaterAppendsStandAlone) {
  const std::string folder = tempFolder();
  const std::string path = folder + "/log.jsonl";
  std::string error;
  {
    SyncedAppender log;
    ASSERT_TRUE(log.open(path, error)) << error;
    ASSERT_TRUE(log.append(record(1), error)) << error;
  }
  // A crash in the middle of the second record.
  {
    std::ofstream out(path, std::ios::app | std::ios::binary);
    // Leaves 17 characters and no line end. Record 3 must not be joined to them, or it would be
    // lost along with the torn piece.
    out << checkedLine(record(2)).substr(0, 17);
  }
  {
    SyncedAppender log;
    ASSERT_TRUE(log.open(path, error)) << error;
    ASSERT_TRUE(log.append(record(3), error)) << error;
    ASSERT_TRUE(log.append(record(4), error)) << error;
  }
  const CheckedLines read = readCheckedLines(path);
  ASSERT_TRUE(read.readable) << read.error;
  ASSERT_EQ(read.objects.size(), 3u) << contents(path);
  EXPECT_EQ(*read.objects[0].find("n")->asInt(), 1);
  EXPECT_EQ(*read.objects[1].find("n")->asInt(), 3);
  EXPECT_EQ(*read.objects[2].find("n")->asInt(), 4);
  EXPECT_EQ(read.damagedLines, std::vector<int>{2});
  EXPECT_EQ(read.objectLines, (std::vector<int>{1, 3, 4}));
  std::filesystem::remove_all(folder);
}

// The append comes after two failed opens, which shows that a failed open leaves the appender with
// nothing to write to.
TEST(ProductionSyncedLines, WhatCannotBeWrittenSaysSo) {
  const std::string folder = tempFolder();
  std::string error;
  SyncedAppender log;
  EXPECT_FALSE(log.open(folder, error)) << "a folder is not a log";
  EXPECT_NE(error.find(folder), std::string::npos) << error;
  EXPECT_FALSE(log.open(folder + "/missing/log.jsonl", error));
  EXPECT_FALSE(log.append(record(1), error)) << "nothing is open";
  // Writes to this device succeed and are thrown away, so accepting it would report records as
  // kept that are gone.
  EXPECT_FALSE(log.open("/dev/null", error)) << "a device is not a log";
  EXPECT_FALSE(readCheckedLines(folder + "/none.jsonl").readable);
  EXPECT_FALSE(readCheckedLines(folder).readable);
  std::filesystem::remove_all(folder);
}

// On POSIX systems an open file follows a rename and outlives its removal. An appender that only
// kept its descriptor would go on writing to a file no longer found under this name, so each
// append here must end up in the file that `path` names.
TEST(ProductionSyncedLines, AFileRemovedOrRotatedAwayIsOpenedAgainByName) {
  const std::string folder = tempFolder();
  const std::string path = folder + "/log.jsonl";
  std::string error;
  SyncedAppender log;
  ASSERT_TRUE(log.open(path, error)) << error;
  ASSERT_TRUE(log.append(record(1), error)) << error;
  std::filesystem::rename(path, path + ".1");
  ASSERT_TRUE(log.append(record(2), error)) << error;
  // Takes record 2 with it, so record 3 is alone in the file made afterwards.
  std::filesystem::remove(path);
  ASSERT_TRUE(log.append(record(3), error)) << error;
  const CheckedLines now = readCheckedLines(path);
  ASSERT_EQ(now.objects.size(), 1u) << "the record after the removal is in the file of that name";
  EXPECT_EQ(*now.objects[0].find("n")->asInt(), 3);
  // The renamed file still holds just record 1, so record 2 did not follow the rename.
  EXPECT_EQ(readCheckedLines(path + ".1").objects.size(), 1u);
  std::filesystem::remove_all(folder);
}

