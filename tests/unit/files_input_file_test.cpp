// SPDX-License-Identifier: Apache-2.0
// Files opened as what they are: a FIFO without a writer, a folder or a
// device is refused at once with its kind named; reads stop at their bound;
// paths that reach one file through links are known as one file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "files/FileIdentity.h"
#include "files/HexRecord.h"
#include "files/InputFile.h"
#include "files/FileLock.h"
#include "files_test_util.h"
#include "production/SyncedLines.h"
#include "settings/InstallationSettings.h"

using namespace qim;
using qim::filestest::TempDir;
using qim::filestest::writeFile;

namespace {

TEST(InputFile, WhatIsNoRegularFileIsRefusedAtOnceWithItsKind) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.file("folder"));
  std::filesystem::create_symlink(dir.file("fifo"), dir.file("link-to-fifo"));
  struct Case {
    std::string path;
    const char* kind;
  };
  const std::vector<Case> cases = {{dir.file("fifo"), "(a FIFO)"},
                                   {dir.file("link-to-fifo"), "(a FIFO)"},
                                   {dir.file("folder"), "(a directory)"},
                                   {"/dev/null", "(a character device)"},
                                   {"/dev/zero", "(a character device)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string bytes = "kept", error;
    EXPECT_FALSE(readFileBytes(c.path, bytes, error));
    EXPECT_NE(error.find(c.path + " is not a regular file " + c.kind), std::string::npos) << error;
    EXPECT_EQ(bytes, "kept");
    error.clear();
    EXPECT_FALSE(readBoundedFile(c.path, 100, "a settings file", bytes, error));
    EXPECT_NE(error.find(c.kind), std::string::npos) << error;
    // Every reader of checked lines (journal, log, report) goes the same way.
    int seen = 0;
    error.clear();
    EXPECT_FALSE(forEachCheckedLine(c.path, [&](JsonValue&&, int) { ++seen; }, [&](int) { ++seen; }, error));
    EXPECT_NE(error.find(c.kind), std::string::npos) << error;
    EXPECT_EQ(seen, 0);
  }
  std::string bytes, error;
  EXPECT_FALSE(readFileBytes(dir.file("missing"), bytes, error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

TEST(InputFile, ReadsStopAtTheirBound) {
  TempDir dir;
  writeFile(dir.file("small"), std::string(100, 'a'));
  writeFile(dir.file("large"), std::string(101, 'a'));
  std::string bytes, error;
  ASSERT_TRUE(readBoundedFile(dir.file("small"), 100, "a settings file", bytes, error)) << error;
  EXPECT_EQ(bytes.size(), 100u);
  EXPECT_FALSE(readBoundedFile(dir.file("large"), 100, "a settings file", bytes, error));
  EXPECT_NE(error.find("larger than 100 bytes, far more than a settings file can be"), std::string::npos) << error;
  EXPECT_EQ(bytes.size(), 100u);
}

// One endless line in a log costs no more than the line bound: it counts as
// one damaged line and the records around it are still read.
TEST(InputFile, OverlongLogLineIsSkippedAsDamagedAndTheRestIsRead) {
  TempDir dir;
  JsonValue a = JsonValue::object();
  a.set("n", 1);
  JsonValue b = JsonValue::object();
  b.set("n", 2);
  const std::string longLine = "{\"x\":\"" + std::string(kMaxCheckedLineBytes + 10, 'y') + "\"}";
  writeFile(dir.file("log"), checkedLine(a) + "\n" + longLine + "\n" + checkedLine(b) + "\n" + longLine);
  const CheckedLines lines = readCheckedLines(dir.file("log"));
  ASSERT_TRUE(lines.readable) << lines.error;
  ASSERT_EQ(lines.objects.size(), 2u);
  EXPECT_EQ(*lines.objects[1].find("n")->asInt(), 2);
  EXPECT_EQ(lines.objectLines, (std::vector<int>{1, 3}));
  EXPECT_EQ(lines.damagedLines, (std::vector<int>{2, 4}));
}

TEST(FileIdentityTest, PathsThatReachOneFileAreOneFile) {
  TempDir dir;
  writeFile(dir.file("a"), "a");
  writeFile(dir.file("b"), "a");
  std::filesystem::create_symlink("a", dir.file("sym"));
  std::filesystem::create_hard_link(dir.file("a"), dir.file("hard"));
  std::filesystem::create_symlink("missing-target", dir.file("dangling"));
  std::filesystem::create_directory(dir.file("sub"));
  const FileIdentity a = fileIdentity(dir.file("a"));
  EXPECT_TRUE(sameFile(a, fileIdentity(dir.file("sym"))));
  EXPECT_TRUE(sameFile(a, fileIdentity(dir.file("hard"))));
  EXPECT_TRUE(sameFile(a, fileIdentity(dir.file("sub/../a"))));
  EXPECT_FALSE(sameFile(a, fileIdentity(dir.file("b"))));
  // Files not made yet: where a write would land.
  EXPECT_TRUE(sameFile(fileIdentity(dir.file("dangling")), fileIdentity(dir.file("missing-target"))));
  EXPECT_TRUE(sameFile(fileIdentity(dir.file("new")), fileIdentity(dir.file("sub/../new"))));
  EXPECT_FALSE(sameFile(fileIdentity(dir.file("new")), fileIdentity(dir.file("other"))));
}

// The state file's lock is found under every path and symbolic link of the
// file, also after a save put a new file in its place; a hard-linked file is
// refused.
TEST(FileIdentityTest, StateFileLockHoldsUnderEveryNameAndRefusesHardLinks) {
  TempDir dir;
  writeFile(dir.file("state"), "x");
  std::filesystem::create_symlink("state", dir.file("link"));
  FileLock first;
  std::string error;
  ASSERT_EQ(first.acquire(dir.file("state"), error), FileLock::Result::Acquired) << error;
  writeFile(dir.file("state.new"), "y");
  std::filesystem::rename(dir.file("state.new"), dir.file("state"));  // as an atomic save does
  for (const std::string& name : {dir.file("link"), dir.file("state"), dir.path() + "/./state"}) {
    FileLock second;
    EXPECT_EQ(second.acquire(name, error), FileLock::Result::HeldElsewhere) << name;
  }
  std::filesystem::create_hard_link(dir.file("state"), dir.file("hard"));
  FileLock third;
  EXPECT_EQ(third.acquire(dir.file("hard"), error), FileLock::Result::HardLinked);
  EXPECT_NE(error.find("2 hard links"), std::string::npos) << error;
}

TEST(InstallationSettingsFile, SettingsThatAreNoRegularFileAreNamedAndSkipped) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.file("folder"));
  writeFile(dir.file("huge.conf"), std::string(kMaxSettingsFileBytes + 1, '#'));
  for (const std::string& name : {dir.file("fifo"), dir.file("folder"), std::string("/dev/zero"), dir.file("huge.conf")}) {
    ::setenv(kSettingsPathVariable, name.c_str(), 1);
    const InstallationSettings s = InstallationSettings::load();
    ::unsetenv(kSettingsPathVariable);
    ASSERT_FALSE(s.unusedFiles.empty()) << name;
    EXPECT_NE(s.unusedFiles.front().find(name), std::string::npos) << s.unusedFiles.front();
    EXPECT_NE(s.sourcePath, name);
  }
}

}  // namespace
