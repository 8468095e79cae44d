// SPDX-License-Identifier: Apache-2.0
// Following a production log as a station appends to it: lines that arrive
// in pieces are taken once complete, torn and damaged lines are skipped and
// counted as every reader counts them, and a log that is replaced or cut
// shorter is reported.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "production/LogFollower.h"
#include "production/SyncedLines.h"

using namespace qim;

namespace {

struct Seen {
  std::vector<int> intact;
  std::vector<int> damaged;
};

std::string line(int n) {
  JsonValue o = JsonValue::object();
  o.set("n", n);
  return checkedLine(o) + "\n";
}

void append(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::app);
  out << text;
}

class LogFollowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("qim-follow-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    log_ = dir_ / "log.jsonl";
    append(log_, line(1));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::unique_ptr<LogFollower> follower(Seen& seen) {
    return std::make_unique<LogFollower>(
        std::vector<std::string>{log_.string()},
        [&seen](std::size_t, JsonValue&& o, int number) {
          EXPECT_EQ(o.find("n")->asInt(), number);
          seen.intact.push_back(number);
        },
        [&seen](std::size_t, int number) { seen.damaged.push_back(number); });
  }

  std::filesystem::path dir_, log_;
};

}  // namespace

TEST_F(LogFollowerTest, TakesLinesOnceCompleteAndCountsTornOnesAsReportDoes) {
  Seen seen;
  auto f = follower(seen);
  std::string error, problem;
  ASSERT_TRUE(f->open(error)) << error;
  EXPECT_EQ(f->poll(problem), LogFollower::Change::Appended);
  EXPECT_EQ(seen.intact, std::vector<int>({1}));

  // A line in two pieces: nothing until its line break.
  const std::string second = line(2);
  append(log_, second.substr(0, 10));
  EXPECT_EQ(f->poll(problem), LogFollower::Change::Appended);
  EXPECT_EQ(seen.intact.size(), 1u);
  // Meanwhile a reader reading to the end would count the piece as damaged.
  Seen peeked;
  EXPECT_TRUE(f->peekPending(0, [&](JsonValue&&, int n) { peeked.intact.push_back(n); },
                             [&](int n) { peeked.damaged.push_back(n); }));
  EXPECT_EQ(peeked.damaged, std::vector<int>({2}));
  append(log_, second.substr(10));
  EXPECT_EQ(f->poll(problem), LogFollower::Change::Appended);
  EXPECT_EQ(seen.intact, std::vector<int>({1, 2}));
  EXPECT_EQ(f->poll(problem), LogFollower::Change::None);

  // A torn line, then the writer's next record after the line break it adds.
  append(log_, line(3).substr(0, 12) + "\n" + line(4) + "\n" + line(6));
  EXPECT_EQ(f->poll(problem), LogFollower::Change::Appended);
  EXPECT_EQ(seen.intact, std::vector<int>({1, 2, 4, 6}));
  EXPECT_EQ(seen.damaged, std::vector<int>({3}));  // line 5 is blank: no record, no damage

  // Replaying gives what a reader of the whole file gets.
  Seen replayed;
  ASSERT_TRUE(f->replay(0, [&](JsonValue&&, int n) { replayed.intact.push_back(n); },
                        [&](int n) { replayed.damaged.push_back(n); }, error));
  Seen whole;
  ASSERT_TRUE(forEachCheckedLine(log_.string(), [&](JsonValue&&, int n) { whole.intact.push_back(n); },
                                 [&](int n) { whole.damaged.push_back(n); }, error));
  EXPECT_EQ(replayed.intact, whole.intact);
  EXPECT_EQ(replayed.damaged, whole.damaged);
}

TEST_F(LogFollowerTest, ReportsALogReplacedOrCutShorter) {
  Seen seen;
  auto f = follower(seen);
  std::string error, problem;
  ASSERT_TRUE(f->open(error)) << error;
  (void)f->poll(problem);

  // Cut shorter in place.
  ASSERT_EQ(::truncate(log_.c_str(), 5), 0);
  EXPECT_EQ(f->poll(problem), LogFollower::Change::Replaced);
  EXPECT_NE(problem.find("shorter"), std::string::npos) << problem;

  // Rotated: moved away and made anew under its name. While the name is
  // missing there is no change.
  auto g = follower(seen);
  ASSERT_EQ(::truncate(log_.c_str(), 0), 0);
  append(log_, line(1));
  ASSERT_TRUE(g->open(error)) << error;
  (void)g->poll(problem);
  std::filesystem::rename(log_, dir_ / "log.jsonl.1");
  EXPECT_EQ(g->poll(problem), LogFollower::Change::None);
  append(log_, line(1));
  EXPECT_EQ(g->poll(problem), LogFollower::Change::Replaced);
  EXPECT_NE(problem.find("replaced"), std::string::npos) << problem;
}

TEST_F(LogFollowerTest, RefusesALogThatCannotBeRead) {
  Seen seen;
  LogFollower f({(dir_ / "missing.jsonl").string()}, [](std::size_t, JsonValue&&, int) {}, [](std::size_t, int) {});
  std::string error;
  EXPECT_FALSE(f.open(error));
  EXPECT_NE(error.find("missing.jsonl"), std::string::npos) << error;
}
