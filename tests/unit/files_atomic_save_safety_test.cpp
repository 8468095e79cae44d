// SPDX-License-Identifier: Apache-2.0
// The atomic save beside other users of the machine: which symbolic links it
// follows, and the permissions the saved file gets under different umasks.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "files/AtomicSave.h"
#include "files_test_util.h"

namespace qim {
namespace {

using filestest::TempDir;

uid_t otherUser() {
  const passwd* pw = ::getpwnam("nobody");
  return pw != nullptr ? pw->pw_uid : 65534;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Restores the process's umask when the test ends.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }

 private:
  mode_t old_;
};

// A link in a folder: who owns the folder and the link and the folder's
// mode decide whether saving through the link may follow it.
TEST(FilesAtomicSaveLinks, FollowsALinkOnlyWhereTheKernelRuleWould) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link and a folder to another user";
  const uid_t me = ::geteuid();
  const uid_t other = otherUser();
  struct Case {
    const char* name;
    mode_t folderMode;
    uid_t folderOwner;
    uid_t linkOwner;
    bool followed;
  };
  const std::vector<Case> cases = {
      {"another user's link in a sticky folder anyone may write", 01777, me, other, false},
      {"my own link in a sticky folder anyone may write", 01777, me, me, true},
      {"the folder owner's link in a sticky folder anyone may write", 01777, other, other, true},
      {"another user's link in a folder anyone may write, not sticky", 0777, me, other, true},
      {"another user's link in a sticky folder only its owner may write", 01755, me, other, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string folder = dir.file("shared");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
    ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, static_cast<gid_t>(-1)), 0);
    const std::string victim = dir.file("victim.rc");
    filestest::writeFile(victim, "victim's own\n");
    const std::string link = folder + "/report.html";
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, static_cast<gid_t>(-1)), 0);

    std::string error;
    const bool saved = saveTextAtomically(link, "report\n", error);
    EXPECT_EQ(saved, c.followed) << error;
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    if (c.followed) {
      EXPECT_EQ(filestest::readFile(victim), "report\n");
    } else {
      EXPECT_EQ(filestest::readFile(victim), "victim's own\n");
      EXPECT_NE(error.find("refusing to write through the symbolic link " + link), std::string::npos) << error;
    }
    // Nothing else in either folder: no temporary file left behind.
    EXPECT_EQ(dir.entries("shared"), std::vector<std::string>{"report.html"});
    auto top = dir.entries();
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"shared", "victim.rc"}));
  }
}

TEST(FilesAtomicSaveLinks, EveryLinkOfAChainIsChecked) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  TempDir dir;
  const std::string sticky = dir.file("tmp");
  ASSERT_EQ(::mkdir(sticky.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  const std::string victim = dir.file("victim.rc");
  filestest::writeFile(victim, "keep\n");
  // My own link (followed) names a link planted by someone else.
  ASSERT_EQ(::symlink(victim.c_str(), (sticky + "/planted").c_str()), 0);
  ASSERT_EQ(::lchown((sticky + "/planted").c_str(), otherUser(), static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(::symlink("tmp/planted", dir.file("mine").c_str()), 0);

  std::string error;
  EXPECT_FALSE(saveTextAtomically(dir.file("mine"), "x", error));
  EXPECT_NE(error.find(sticky + "/planted"), std::string::npos) << error;
  EXPECT_EQ(filestest::readFile(victim), "keep\n");

  // A loop of links ends with an error, not a hang.
  ASSERT_EQ(::symlink("loop-b", dir.file("loop-a").c_str()), 0);
  ASSERT_EQ(::symlink("loop-a", dir.file("loop-b").c_str()), 0);
  EXPECT_FALSE(saveTextAtomically(dir.file("loop-a"), "x", error));
  EXPECT_NE(error.find("too many levels of symbolic links"), std::string::npos) << error;
}

TEST(FilesAtomicSaveLinks, ALinkToAFileNotYetThereCreatesItAtTheTarget) {
  TempDir dir;
  ASSERT_EQ(::symlink("made-later.hex", dir.file("link.hex").c_str()), 0);
  std::string error;
  ASSERT_TRUE(savePrivateTextAtomically(dir.file("link.hex"), "x", error)) << error;
  EXPECT_EQ(filestest::readFile(dir.file("made-later.hex")), "x");
  EXPECT_EQ(modeOf(dir.file("made-later.hex")), 0600u);
}

// The saved file's permissions: a new plain file follows the umask, a new
// file with a given mode gets exactly it, a private file is owner-only
// whatever it replaces, and a replaced plain file keeps its mode.
TEST(FilesAtomicSaveModes, SavedFileModesUnderEachUmask) {
  struct Case {
    const char* name;
    int existingMode;  // -1: no file yet
    enum { Plain, Given0640, Private } how;
    mode_t expected[3];  // under umask 022, 002, 077
  };
  const std::vector<Case> cases = {
      {"new plain file", -1, Case::Plain, {0644, 0664, 0600}},
      {"new file with a given mode", -1, Case::Given0640, {0640, 0640, 0640}},
      {"new private file", -1, Case::Private, {0600, 0600, 0600}},
      {"private file over a readable one", 0644, Case::Private, {0600, 0600, 0600}},
      {"plain file over a private one", 0600, Case::Plain, {0600, 0600, 0600}},
      {"plain file over a group-writable one", 0664, Case::Plain, {0664, 0664, 0664}},
  };
  const mode_t masks[3] = {022, 002, 077};
  for (const Case& c : cases) {
    for (int m = 0; m < 3; ++m) {
      SCOPED_TRACE(std::string(c.name) + ", umask 0" + std::to_string(masks[m] >> 3) + std::to_string(masks[m] & 7));
      TempDir dir;
      const std::string path = dir.file("out");
      if (c.existingMode >= 0) {
        filestest::writeFile(path, "old");
        ASSERT_EQ(::chmod(path.c_str(), mode_t(c.existingMode)), 0);
      }
      std::string error;
      bool saved = false;
      {
        const UmaskScope mask(masks[m]);
        saved = c.how == Case::Plain       ? saveTextAtomically(path, "new", error)
                : c.how == Case::Given0640 ? saveTextAtomically(path, "new", 0640, error)
                                           : savePrivateTextAtomically(path, "new", error);
      }
      ASSERT_TRUE(saved) << error;
      EXPECT_EQ(modeOf(path), c.expected[m]);
      EXPECT_EQ(filestest::readFile(path), "new");
    }
  }
}

}  // namespace
}  // namespace qim
