// SPDX-License-Identifier: Apache-2.0
// One run at a time on a state file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "files/FileLock.h"

using qim::FileLock;

TEST(FilesFileLock, SecondHolderIsRefusedUntilTheFirstLetsGo) {
  char pattern[] = "/tmp/qim-lock-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string path = std::string(pattern) + "/programmer.state";
  std::string error;
  {
    FileLock first;
    ASSERT_EQ(first.acquire(path, error), FileLock::Result::Acquired) << error;
    FileLock second;
    EXPECT_EQ(second.acquire(path, error), FileLock::Result::HeldElsewhere);
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_FALSE(second.held());
    FileLock moved = std::move(first);  // the lock goes with its holder
    EXPECT_EQ(second.acquire(path, error), FileLock::Result::HeldElsewhere);
  }
  FileLock later;
  EXPECT_EQ(later.acquire(path, error), FileLock::Result::Acquired) << "released with its holder";

  FileLock nowhere;
  EXPECT_EQ(nowhere.acquire(std::string(pattern) + "/missing/programmer.state", error), FileLock::Result::Unavailable);
  std::filesystem::remove_all(pattern);
}

// Nothing makes the lock file anything but a plain file, so whatever else
// stands in its place was put there by someone else: a link is not followed
// (it would make or lock the file it names), a FIFO does not hold the run.
// Either is refused, with what stands there named, and nothing is made.
TEST(FilesFileLock, SomethingElseInTheLockFilesPlaceIsRefused) {
  char pattern[] = "/tmp/qim-lock-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir(pattern);
  const std::string state = (dir / "programmer.state").string();
  const std::string lock = state + ".lock";
  const std::filesystem::path named = dir / "named-by-the-link";
  struct Case {
    const char* name;
    std::function<void()> plant;
    const char* told;
  };
  const std::vector<Case> cases = {
      {"a dangling link", [&] { std::filesystem::create_symlink(named, lock); }, "symbolic link"},
      {"a link to a file",
       [&] {
         std::ofstream(named) << "someone's own\n";
         std::filesystem::create_symlink(named, lock);
       },
       "symbolic link"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }, "FIFO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    FileLock taken;
    std::string error;
    EXPECT_EQ(taken.acquire(state, error), FileLock::Result::Refused);
    EXPECT_NE(error.find(lock), std::string::npos) << error;
    EXPECT_NE(error.find(c.told), std::string::npos) << error;
    EXPECT_FALSE(taken.held());
    EXPECT_FALSE(std::filesystem::exists(state));
    if (std::filesystem::exists(named)) {
      EXPECT_EQ(std::filesystem::file_size(named), 14u) << "the file the link names changed";
    }
    std::filesystem::remove(lock);
    std::filesystem::remove(named);
  }
  std::filesystem::remove_all(pattern);
}
