// SPDX-License-Identifier: Apache-2.0
// The service codes file beside the settings file: its codes replace the
// settings file's, and a codes file that cannot be trusted or read leaves no
// code at all (never an older one from the settings file).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files_test_util.h"
#include "settings/InstallationSettings.h"

namespace qim {
namespace {

using filestest::TempDir;

// Two stored hashes (their codes do not matter here): the settings file's
// older one and the codes file's newer one.
const std::string kOldHash =
    "pbkdf2-sha256$1000$000102030405060708090a0b0c0d0e0f$"
    "5b8c6e1b9f3e8a3e46a5c0f7bd1f8a1b0a6ff9d2a4d36f6b8c2c5d7f0e1a2b3c";
// Count, salt and hash all differ from kOldHash, so comparing text() shows which file a code came
// from. No code is ever matched against it, so it only has to parse: 32 hex digits of salt and 64
// of hash.
const std::string kNewHash =
    "pbkdf2-sha256$300000$f0e0d0c0b0a090807060504030201000$"
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Sets two codes, so a case can replace one and watch the other. The password and the log path
// must survive in every case, even when the codes are dropped.
const std::string kSettings = "default_password=907158\nservice_code_full=" + kOldHash +
                              "\nservice_code_s3=" + kOldHash + "\nproduction_log=/var/log/qimwriter/\n";

// Each case gets its own folder and hands readFile only the settings path; the codes file has to
// be found from that path alone.
TEST(ServiceCodesFile, ReplacesTheSettingsFilesCodesOrLeavesNone) {
  // Checked first, so that a missing code further down cannot be blamed on a malformed constant.
  ASSERT_TRUE(ServiceCodeHash::parse(kOldHash) && ServiceCodeHash::parse(kNewHash));
  // NewFullOldS3 shows that codes are replaced key by key: the codes file sets only
  // service_code_full, so service_code_s3 keeps the settings file's hash.
  enum class Codes { FromSettings, NewFullOldS3, None };
  struct Case {
    const char* name;
    const char* codesText;  // nullptr: no codes file
    mode_t codesMode;
    bool codesIsFolder;
    Codes expected;
    const char* why;  // part of the refusal; empty: none
  };
  // The cases keep bare c_str() pointers into this string and the next, so both must outlive the
  // table and stay unchanged.
  const std::string newFull = "# set by the tool\nservice_code_full=" + kNewHash + "\n";
  // Both extra values differ from those in kSettings (111111 against 907158), so taking either
  // from the codes file would fail the checks after readFile.
  const std::string withOtherKeys = newFull + "default_password=111111\nproduction_log=/tmp/elsewhere\n";
  std::vector<Case> cases = {
      {"no codes file: an older installation's codes", nullptr, 0, false, Codes::FromSettings, ""},
      {"a code set in the codes file wins", newFull.c_str(), 0640, false, Codes::NewFullOldS3, ""},
      {"only codes are taken from it", withOtherKeys.c_str(), 0600, false, Codes::NewFullOldS3, ""},
      {"anyone may write it", newFull.c_str(), 0666, false, Codes::None, "anyone may write "},
      {"a folder in its place", nullptr, 0, true, Codes::None, "service-codes"},
  };
  if (::geteuid() != 0)  // root reads it anyway
    cases.push_back({"unreadable", newFull.c_str(), 0000, false, Codes::None, "service-codes"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string settingsPath = dir.file("qimwriter.conf");
    const std::string codesPath = dir.file("service-codes");
    filestest::writeFile(settingsPath, kSettings);
    // Set explicitly because the umask shapes a new file's mode; with 0644 here, a refusal can
    // only come from the codes file.
    ASSERT_EQ(::chmod(settingsPath.c_str(), 0644), 0);
    if (c.codesText != nullptr) {
      filestest::writeFile(codesPath, c.codesText);
      // Comes after the writing, since a file of mode 0000 could not be opened for it, and chmod,
      // unlike file creation, is not cut down by the umask, so 0666 really is 0666.
      ASSERT_EQ(::chmod(codesPath.c_str(), c.codesMode), 0);
    }
    if (c.codesIsFolder) {
      ASSERT_EQ(::mkdir(codesPath.c_str(), 0755), 0);
    }
    EXPECT_EQ(InstallationSettings::serviceCodesPathBeside(settingsPath), codesPath);

    InstallationSettings s;
    ASSERT_TRUE(InstallationSettings::readFile(settingsPath, s));
    EXPECT_EQ(s.defaultPassword, "907158");
    EXPECT_EQ(s.productionLog, "/var/log/qimwriter/");
    // The path is reported even for a codes file that is refused; it is empty only when nothing
    // lies there.
    EXPECT_EQ(s.serviceCodesPath, c.codesText != nullptr || c.codesIsFolder ? codesPath : "");
    switch (c.expected) {
      case Codes::FromSettings:
        EXPECT_EQ(s.serviceCodeFull.text(), kOldHash);
        EXPECT_EQ(s.serviceCodeS3.text(), kOldHash);
        break;
      case Codes::NewFullOldS3:
        EXPECT_EQ(s.serviceCodeFull.text(), kNewHash);
        EXPECT_EQ(s.serviceCodeS3.text(), kOldHash);
        break;
      case Codes::None:
        for (ServiceCodeName name : {ServiceCodeName::Full, ServiceCodeName::UserOption, ServiceCodeName::S3,
                                     ServiceCodeName::Calibration, ServiceCodeName::Configuration})
          EXPECT_TRUE(s.serviceCode(name).empty());
        break;
    }
    if (*c.why == '\0') {
      EXPECT_EQ(s.refusal, "");
    } else {
      // Only a part is compared, as the whole message may vary with the scratch folder's name.
      EXPECT_NE(s.refusal.find(c.why), std::string::npos) << s.refusal;
      EXPECT_NE(s.refusal.find("no service code is used"), std::string::npos) << s.refusal;
    }
    ::chmod(codesPath.c_str(), 0600);
  }
}

TEST(ServiceCodesFile, SystemFileLiesBesideTheSystemSettings) {
  const std::string settings = kSystemSettingsPath;
  // The +1 keeps the slash: "/a/b.conf" gives "/a/" and so "/a/service-codes".
  EXPECT_EQ(systemServiceCodesPath(), settings.substr(0, settings.rfind('/') + 1) + "service-codes");
  // A bare file name has no folder part, so the result must stay relative and not become
  // "/service-codes".
  EXPECT_EQ(InstallationSettings::serviceCodesPathBeside("qimwriter.conf"), "service-codes");
}

}  // namespace
}  // namespace qim
