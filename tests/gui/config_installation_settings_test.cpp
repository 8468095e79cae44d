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
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  fs::path dir;
};

TEST_F(InstallationSettingsFile, ReadsEveryKey) {
  const std::string path = write("a.conf",
                                 "# comment\r\n"
                                 "default_password = 123456\r\n"
                                 "service_code_full=ABCDEFG\n"
                                 "service_code_user_option=abc#123\n"
                                 "  service_code_s3=S3S3S3S\n"
                                 "service_code_calibration=CAL1234\n"
                                 "service_code_configuration=CFG7654\n");
  qim::InstallationSettings s;
  ASSERT_TRUE(qim::InstallationSettings::readFile(path, s));
  EXPECT_EQ(s.defaultPassword, "123456");
  EXPECT_EQ(s.serviceCodeFull, "ABCDEFG");
  EXPECT_EQ(s.serviceCodeUserOption, "abc#123");  // '#' inside a value is kept
  EXPECT_EQ(s.serviceCodeS3, "S3S3S3S");
  EXPECT_EQ(s.serviceCodeCalibration, "CAL1234");
  EXPECT_EQ(s.serviceCodeConfiguration, "CFG7654");
  EXPECT_EQ(s.sourcePath, path);
}

TEST_F(InstallationSettingsFile, MalformedLinesAreIgnored) {
  std::vector<int> ignored;
  const auto s = qim::InstallationSettings::parse(
      "no equals sign\n"
      "=value without key\n"
      "unknown_key=1\n"
      "service_code_full=SHORT\n"
      "service_code_s3=EIGHTCHR\n"
      "service_code_calibration=AB CDEF\n"
      "service_code_configuration=GOODONE\n"
      "default_password=1\n"
      "default_password=654321\n",
      &ignored);
  EXPECT_EQ(ignored, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(s.serviceCodeFull.empty());
  EXPECT_TRUE(s.serviceCodeS3.empty());
  EXPECT_TRUE(s.serviceCodeCalibration.empty());
  EXPECT_EQ(s.serviceCodeConfiguration, "GOODONE");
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
  EXPECT_TRUE(qim::serviceCodeMatches("ABCDEFG", "ABCDEFG"));
  EXPECT_FALSE(qim::serviceCodeMatches("ABCDEFG", "abcdefg"));
}

TEST_F(InstallationSettingsFile, EnvironmentVariableComesFirst) {
  const std::string path = write("env.conf", "default_password=111111\n");
  setenv(qim::kSettingsPathVariable, path.c_str(), 1);
  const auto paths = qim::InstallationSettings::searchPaths();
  ASSERT_GE(paths.size(), 4u);
  EXPECT_EQ(paths[0], path);
  // The system file of the configured sysconfdir (/etc for the prefix /usr).
  EXPECT_EQ(paths[1], QIM_SYSTEM_SETTINGS_PATH);
  // Next to the running executable, then under ../share/qimwriter.
  const fs::path exeDir = fs::read_symlink("/proc/self/exe").parent_path();
  EXPECT_EQ(fs::path(paths[2]), exeDir / "qimwriter.conf");
  EXPECT_EQ(fs::path(paths[3]),
            (exeDir / ".." / "share" / "qimwriter" / "qimwriter.conf").lexically_normal());

  const auto s = qim::InstallationSettings::load();
  EXPECT_EQ(s.defaultPassword, "111111");
  EXPECT_EQ(s.sourcePath, path);

  // A named file that does not exist is passed over.
  setenv(qim::kSettingsPathVariable, (dir / "absent.conf").string().c_str(), 1);
  EXPECT_NE(qim::InstallationSettings::load().sourcePath, (dir / "absent.conf").string());
}

TEST(InstallationSettingsShipped, ShippedFileHoldsPasswordAndFiveDistinctCodes) {
  qim::InstallationSettings s;
  ASSERT_TRUE(qim::InstallationSettings::readFile(
      (fs::path(QIM_TEST_DATA_DIR) / ".." / ".." / "packaging" / "qimwriter.conf").lexically_normal().string(), s));
  EXPECT_EQ(s.defaultPassword, "907158");
  const std::set<std::string> codes = {s.serviceCodeFull, s.serviceCodeUserOption, s.serviceCodeS3,
                                       s.serviceCodeCalibration, s.serviceCodeConfiguration};
  EXPECT_EQ(codes.size(), 5u);
  for (const std::string& c : codes) EXPECT_EQ(c.size(), 7u);
}

}  // namespace
