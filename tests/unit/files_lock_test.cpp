// SPDX-License-Identifier: Apache-2.0
// One run at a time on a state file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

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
