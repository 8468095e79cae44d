// SPDX-License-Identifier: Apache-2.0
// A settings file that someone other than root and the running user can
// change gives no service code and no production log.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files_test_util.h"
#include "settings/InstallationSettings.h"

namespace qim {
namespace {

using filestest::TempDir;

// A stored hash of some code (its value does not matter here).
const char* const kStoredHash =
    "pbkdf2-sha256$1000$000102030405060708090a0b0c0d0e0f$"
    "5b8c6e1b9f3e8a3e46a5c0f7bd1f8a1b0a6ff9d2a4d36f6b8c2c5d7f0e1a2b3c";

// Holds everything a refusal must drop (two codes and the log) and one value it must leave alone,
// the password.
const std::string kText = std::string("default_password=907158\nservice_code_full=") + kStoredHash +
                          "\nservice_code_s3=" + kStoredHash + "\nproduction_log=/var/log/qimwriter/\n";

// The text is the same in every case; only modes and ownership change, so they alone decide the
// outcome.
TEST(SettingsTrust, FileOrFolderOthersCanWriteGivesNoServiceCodeAndNoLog) {
  ASSERT_TRUE(ServiceCodeHash::parse(kStoredHash).has_value());
  const bool root = ::geteuid() == 0;
  // Null where the system has no such account; the cases that need a second user are then left
  // out.
  const passwd* nobody = ::getpwnam("nobody");
  struct Case {
    const char* name;
    mode_t fileMode;
    mode_t folderMode;
    bool fileToOther;    // the file belongs to another user (root only)
    bool groupOfOther;   // the file's group is another user's (root only)
    const char* why;     // empty: accepted
  };
  // The last two rows differ only in the sticky bit. In a 01777 folder only root and the owner of
  // the file or folder may rename or delete the file, so others cannot swap it and it is accepted,
  // while 0777 is refused.
  std::vector<Case> cases = {
      {"mine, 0644 in a 0755 folder", 0644, 0755, false, false, ""},
      {"mine, 0600", 0600, 0700, false, false, ""},
      {"anyone may write the file", 0666, 0755, false, false, "anyone may write "},
      {"anyone may write the folder", 0644, 0777, false, false, "anyone may write its folder "},
      {"a sticky folder anyone may write", 0644, 01777, false, false, ""},
  };
  // Giving a file to another user takes root, so an ordinary run covers the mode cases only.
  if (root && nobody != nullptr) {
    cases.push_back({"the file belongs to another user", 0644, 0755, true, false, " belongs to "});
    cases.push_back({"the group of another user may write it", 0664, 0755, false, true, " may write "});
    // Same foreign group as the case before, but 0644 lacks the group write bit: the group counts
    // only when it may write.
    cases.push_back({"the group of another user may only read it", 0644, 0755, false, true, ""});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string folder = dir.file("etc");
    // Starts as 0700 so the file can be created inside; the case's own mode is set by chmod
    // afterwards, which the umask does not alter.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string path = folder + "/qimwriter.conf";
    filestest::writeFile(path, kText);
    ASSERT_EQ(::chmod(path.c_str(), c.fileMode), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
    if (c.fileToOther) {
      // An id of -1 tells chown to leave that part as it is, so each of these two cases changes
      // just the owner or just the group.
      ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, static_cast<gid_t>(-1)), 0);
    }
    if (c.groupOfOther) {
      ASSERT_EQ(::chown(path.c_str(), static_cast<uid_t>(-1), nobody->pw_gid), 0);
    }

    InstallationSettings s;
    // A refusal is no read failure: readFile still returns true and the password is still taken,
    // and only the refusal text tells the difference.
    ASSERT_TRUE(InstallationSettings::readFile(path, s));
    EXPECT_EQ(s.defaultPassword, "907158");
    if (*c.why == '\0') {
      EXPECT_EQ(s.refusal, "");
      EXPECT_FALSE(s.serviceCodeFull.empty());
      EXPECT_EQ(s.productionLog, "/var/log/qimwriter/");
    } else {
      EXPECT_NE(s.refusal.find(c.why), std::string::npos) << s.refusal;
      // rfind with position 0 can match only at the very start, so this is a prefix test. It holds
      // for a refused folder too: the message still opens with the file's path.
      EXPECT_EQ(s.refusal.rfind(path + ": ", 0), 0u) << "names the file first: " << s.refusal;
      for (ServiceCodeName name : {ServiceCodeName::Full, ServiceCodeName::UserOption, ServiceCodeName::S3,
                                   ServiceCodeName::Calibration, ServiceCodeName::Configuration})
        EXPECT_TRUE(s.serviceCode(name).empty());
      EXPECT_EQ(s.productionLog, "");
    }
    ::chmod(folder.c_str(), 0700);
  }
}

}  // namespace
}  // namespace qim
