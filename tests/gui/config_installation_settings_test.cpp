// SPDX-License-Identifier: Apache-2.0
// Reading the installation settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "settings/InstallationSettings.h"

namespace {

namespace fs = std::filesystem;

// Checks how the installation settings are read, searched for and edited. Tests write a small file
// into a temporary directory or hand text straight to the code, then look at the fields, the
// numbers of the ignored lines and whether a typed code matches its stored hash. The directory
// carries the test's name, so tests of one run do not share files. TearDown removes it and unsets
// the path variable, which is process-wide and would otherwise steer later tests. The last test
// reads the settings file of the packaging directory instead of a made one.
class InstallationSettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("qim_settings_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
           "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override {
    unsetenv(qim::kSettingsPathVariable);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string write(const std::string& name, const std::string& text) {
    const fs::path p = dir / name;
    // Binary mode keeps the CR LF and LF ends exactly as given; the temporary stream closes at the
    // end of the statement, so the file is complete when its path is returned.
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  fs::path dir;
};

// Stored codes of FULL001, USER001, S3CODE1, CALIB01 and CONFIG1 at 1000
// iterations, salts 01..01 to 05..05 (computed with Python's hashlib.pbkdf2_hmac).
const char* const kFullHash =
    "pbkdf2-sha256$1000$01010101010101010101010101010101$e8a341439c9556400d7a882503389e4b24e652391bfec2033e0c6e5c6d9cd80b";
const char* const kUserHash =
    "pbkdf2-sha256$1000$02020202020202020202020202020202$09f2ad2488eee705e6afc26b4864fafcedb22712a9145ed0585195f11b6e3072";
const char* const kS3Hash =
    "pbkdf2-sha256$1000$03030303030303030303030303030303$3e265c3a4cd8f4554c5856825d73497b5b1bc1b8c10738d03142893347803dae";
const char* const kCalibrationHash =
    "pbkdf2-sha256$1000$04040404040404040404040404040404$d4209c12a58ff67fb6d59ba4c3424709a48fbbb722741a0170238d4162b49d2d";
const char* const kConfigurationHash =
    "pbkdf2-sha256$1000$05050505050505050505050505050505$b32b371f8738d63dea840e427c2ca917847f75d9010262284f6be06ddc663dc3";

TEST_F(InstallationSettingsFile, ReadsEveryKey) {
  // Mixes CR LF with LF and puts blanks around keys, equals signs and values; the exact
  // comparisons below hold only if these are trimmed off.
  const std::string path = write("a.conf", std::string("# comment\r\n") +
                                               "default_password = 123456\r\n"
                                               "service_code_full=" + kFullHash + "\n"
                                               "service_code_user_option=" + kUserHash + "\r\n"
                                               "  service_code_s3 = " + kS3Hash + " \n"
                                               "service_code_calibration=" + kCalibrationHash + "\n"
                                               "service_code_configuration=" + kConfigurationHash + "\n");
  qim::InstallationSettings s;
  ASSERT_TRUE(qim::InstallationSettings::readFile(path, s));
  EXPECT_EQ(s.defaultPassword, "123456");
  EXPECT_EQ(s.serviceCodeFull.text(), kFullHash);
  EXPECT_EQ(s.serviceCodeUserOption.text(), kUserHash);
  EXPECT_EQ(s.serviceCodeS3.text(), kS3Hash);
  EXPECT_EQ(s.serviceCodeCalibration.text(), kCalibrationHash);
  EXPECT_EQ(s.serviceCodeConfiguration.text(), kConfigurationHash);
  EXPECT_TRUE(s.ignoredServiceCodeLines.empty());
  EXPECT_EQ(s.sourcePath, path);
  // Each stored code is matched by its own code only.
  const struct {
    const qim::ServiceCodeHash& stored;
    const char* code;
  } codes[] = {{s.serviceCodeFull, "FULL001"},
               {s.serviceCodeUserOption, "USER001"},
               {s.serviceCodeS3, "S3CODE1"},
               {s.serviceCodeCalibration, "CALIB01"},
               {s.serviceCodeConfiguration, "CONFIG1"}};
  for (const auto& c : codes) {
    SCOPED_TRACE(c.code);
    // Tries all 25 pairs. Comparing addresses makes the expected result true only for the five in
    // which an entry meets itself.
    for (const auto& other : codes)
      EXPECT_EQ(qim::serviceCodeMatches(c.stored, other.code), &other == &c) << other.code;
  }
}

TEST_F(InstallationSettingsFile, MalformedLinesAreIgnored) {
  std::vector<int> ignored;
  const auto s = qim::InstallationSettings::parse(
      std::string("no equals sign\n"
                  "=value without key\n"
                  "unknown_key=1\n"
                  "service_code_full=QS7F2K9\n"                    // a code in the clear, as older files held
                  "service_code_s3=pbkdf2-sha256$1000$0101$00\n"   // damaged
                  "service_code_calibration=") + kCalibrationHash + "x\n" +
          "service_code_configuration=" + kConfigurationHash + "\n"
          "service_code_user=" + kUserHash + "\n"                  // no such code
          "default_password=1\n"
          "default_password=654321\n",
      &ignored);
  EXPECT_EQ(ignored, (std::vector<int>{1, 2, 3, 4, 5, 6, 8}));
  EXPECT_EQ(s.ignoredServiceCodeLines, (std::vector<int>{4, 5, 6}));
  EXPECT_TRUE(s.serviceCodeFull.empty());
  // The typed code equals the text in the file, yet it does not match, since clear text is not
  // taken as a stored code.
  EXPECT_FALSE(qim::serviceCodeMatches(s.serviceCodeFull, "QS7F2K9"));
  EXPECT_TRUE(s.serviceCodeS3.empty());
  EXPECT_TRUE(s.serviceCodeCalibration.empty());
  EXPECT_TRUE(s.serviceCodeUserOption.empty());
  EXPECT_EQ(s.serviceCodeConfiguration.text(), kConfigurationHash);
  EXPECT_EQ(s.defaultPassword, "654321");  // the last value of a key counts
}

TEST_F(InstallationSettingsFile, MissingFileGivesEmptySettings) {
  qim::InstallationSettings s;
  EXPECT_FALSE(qim::InstallationSettings::readFile((dir / "absent.conf").string(), s));

  const auto empty = qim::InstallationSettings::parse("");
  EXPECT_TRUE(empty.defaultPassword.empty());
  EXPECT_TRUE(empty.serviceCodeFull.empty());
  // A missing code unlocks nothing, not even an empty box.
  EXPECT_FALSE(qim::serviceCodeMatches(empty.serviceCodeFull, ""));
}

// withSettingLine gives back the whole text with one setting changed. A line that sets the key, or
// holds it commented out once, is replaced where it stands and keeps its own line end; without
// such a line the setting is appended.
TEST(InstallationSettingsEdit, SettingALineKeepsEverythingElse) {
  const std::string key = "service_code_s3";
  const std::string v = "NEW";
  struct Case {
    const char* name;
    std::string before, after;
  };
  // Further active lines of the key are removed, while a further commented one stays. An appended
  // line takes over the CR LF of the text before it: after a=1 CR LF b=2, the unfinished b=2 first
  // gets its CR LF, then the new line follows with its own. An empty text gets a plain LF.
  const Case cases[] = {
      {"replaced in place, CR LF kept",
       "# head\r\ndefault_password=1\r\n  service_code_s3 = old \r\nproduction_log=/x\r\n",
       "# head\r\ndefault_password=1\r\nservice_code_s3=NEW\r\nproduction_log=/x\r\n"},
      {"later lines of the key dropped",
       "service_code_s3=a\nx=1\nservice_code_s3=b\n#service_code_s3=\n",
       "service_code_s3=NEW\nx=1\n#service_code_s3=\n"},
      {"commented-out line replaced in place",
       "# Service codes: see the README.\n#service_code_full=\n# service_code_s3=\n#service_code_s3=\nlast=1",
       "# Service codes: see the README.\n#service_code_full=\nservice_code_s3=NEW\n#service_code_s3=\nlast=1"},
      {"a doubly commented line or another key is no match",
       "##service_code_s3=\nservice_code_s3x=1\n#service_code_s=\n",
       "##service_code_s3=\nservice_code_s3x=1\n#service_code_s=\nservice_code_s3=NEW\n"},
      {"appended after a last line without its end", "a=1\r\nb=2", "a=1\r\nb=2\r\nservice_code_s3=NEW\r\n"},
      {"last line without its end replaced", "a=1\nservice_code_s3=old", "a=1\nservice_code_s3=NEW"},
      {"empty file", "", "service_code_s3=NEW\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qim::withSettingLine(c.before, key, v), c.after);
  }
}

TEST_F(InstallationSettingsFile, EnvironmentVariableComesFirst) {
  const std::string path = write("env.conf", "default_password=111111\n");
  // The variable is looked up when searchPaths or load is called, so it must be set first; the 1
  // overwrites a value inherited from the environment.
  setenv(qim::kSettingsPathVariable, path.c_str(), 1);
  const auto paths = qim::InstallationSettings::searchPaths();
  ASSERT_GE(paths.size(), 4u);
  EXPECT_EQ(paths[0], path);
  // The system file of the configured sysconfdir (/etc for the prefix /usr).
  EXPECT_EQ(paths[1], QIM_SYSTEM_SETTINGS_PATH);
  // Next to the running executable, then under ../share/qimwriter.
  const fs::path exeDir = fs::read_symlink("/proc/self/exe").parent_path();
  // /proc/self/exe links to the running program, so the expected path follows the test binary
  // wherever it was built.
  EXPECT_EQ(fs::path(paths[2]), exeDir / "qimwriter.conf");
  // Paths are compared element by element, so the search path itself must come back with its ..
  // already folded away.
  EXPECT_EQ(fs::path(paths[3]),
            (exeDir / ".." / "share" / "qimwriter" / "qimwriter.conf").lexically_normal());

  const auto s = qim::InstallationSettings::load();
  EXPECT_EQ(s.defaultPassword, "111111");
  EXPECT_EQ(s.sourcePath, path);

  // A named file that does not exist is passed over.
  setenv(qim::kSettingsPathVariable, (dir / "absent.conf").string().c_str(), 1);
  // What is loaded instead depends on the files installed on the machine, so only the named path
  // is ruled out.
  EXPECT_NE(qim::InstallationSettings::load().sourcePath, (dir / "absent.conf").string());
}

TEST(InstallationSettingsShipped, ShippedFileHoldsThePasswordAndNoWorkingCode) {
  const std::string path =
      (fs::path(QIM_TEST_DATA_DIR) / ".." / ".." / "packaging" / "qimwriter.conf").lexically_normal().string();
  qim::InstallationSettings s;
  ASSERT_TRUE(qim::InstallationSettings::readFile(path, s));
  EXPECT_EQ(s.defaultPassword, "907158");
  EXPECT_TRUE(s.ignoredServiceCodeLines.empty());
  for (const char* name : qim::kServiceCodeNames) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(s.serviceCode(*qim::serviceCodeNameFrom(name)).empty());
  }
  // Each code has a commented-out line that the tool fills in place.
  std::ifstream in(path);
  std::set<std::string> commented;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("#service_code_", 0) == 0) commented.insert(line);
  std::set<std::string> expected;
  // The whole line is compared, so nothing may follow the equals sign, not even a CR, which
  // getline would leave in place.
  for (const char* name : qim::kServiceCodeNames) expected.insert(std::string("#service_code_") + name + "=");
  EXPECT_EQ(commented, expected);
}

}  // namespace
