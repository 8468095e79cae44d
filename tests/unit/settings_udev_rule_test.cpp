// SPDX-License-Identifier: Apache-2.0
// Where the programmer's udev rule is found, and the hint each finding gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files_test_util.h"
#include "settings/UdevRule.h"
#include "ui/WindowTexts.h"

namespace {

namespace fs = std::filesystem;
using qim::UdevRuleState;

// A scratch tree: "prefix/lib/udev/rules.d" is where an install under a
// prefix puts the rule, "etc" and "usr-lib" stand for folders udev reads.
struct RuleCase {
  const char* name;
  std::vector<std::string> rulesIn;  // folders holding the rule
  bool installedDirIsRead;           // the installed folder is one udev reads (prefix /usr)
  UdevRuleState state;
  const char* foundIn;               // folder of the path reported
};

class UdevRuleLocation : public ::testing::TestWithParam<RuleCase> {};

TEST_P(UdevRuleLocation, FindsTheRuleUdevReads) {
  const RuleCase& c = GetParam();
  qim::filestest::TempDir dir;
  const fs::path root = dir.path();
  const fs::path installed = root / "prefix/lib/udev/rules.d";
  for (const char* f : {"prefix/lib/udev/rules.d", "etc", "usr-lib"}) fs::create_directories(root / f);
  for (const std::string& f : c.rulesIn) std::ofstream(root / f / qim::kUdevRuleFileName) << "# rule\n";

  std::vector<std::string> udevFolders = {(root / "etc").string(), (root / "usr-lib").string()};
  // Named with a trailing slash, as a folder list may have it.
  if (c.installedDirIsRead) udevFolders.push_back(installed.string() + "/");

  const qim::UdevRuleLocation found = qim::locateUdevRule(installed.string(), udevFolders);
  EXPECT_EQ(found.state, c.state);
  EXPECT_EQ(fs::path(found.path), root / c.foundIn / qim::kUdevRuleFileName);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UdevRuleLocation,
    ::testing::Values(
        RuleCase{"PackageInstalledIt", {"prefix/lib/udev/rules.d"}, true, UdevRuleState::Active,
                 "prefix/lib/udev/rules.d"},
        RuleCase{"PackageAndAdminCopyThePackageOneNamed", {"prefix/lib/udev/rules.d", "etc"}, true,
                 UdevRuleState::Active, "prefix/lib/udev/rules.d"},
        RuleCase{"LocalPrefixUdevDoesNotRead", {"prefix/lib/udev/rules.d"}, false, UdevRuleState::OutsideUdev,
                 "prefix/lib/udev/rules.d"},
        RuleCase{"LocalPrefixButCopiedToEtc", {"prefix/lib/udev/rules.d", "etc"}, false, UdevRuleState::Active,
                 "etc"},
        RuleCase{"BuildTreeRunWithACopyInAUdevFolder", {"usr-lib"}, false, UdevRuleState::Active, "usr-lib"},
        RuleCase{"NowhereNamesThePackagesPlace", {}, true, UdevRuleState::Missing, "prefix/lib/udev/rules.d"},
        RuleCase{"NowhereUnderALocalPrefix", {}, false, UdevRuleState::Missing, "prefix/lib/udev/rules.d"}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

TEST(UdevRuleLocation, InstalledFolderComesFromTheConfiguredPrefix) {
  // The package (prefix /usr) puts the rule where udev reads distribution rules.
  EXPECT_EQ(fs::path(qim::kInstalledUdevRulesDir).filename(), "rules.d");
  EXPECT_EQ(fs::path(qim::kInstalledUdevRulesDir).parent_path().filename(), "udev");
  const auto folders = qim::udevRuleFolders();
  EXPECT_NE(std::find(folders.begin(), folders.end(), "/usr/lib/udev/rules.d"), folders.end());
  EXPECT_NE(std::find(folders.begin(), folders.end(), "/etc/udev/rules.d"), folders.end());
}

// Every hint says what to run and ends by asking for the programmer to be
// plugged in again; only a rule udev already reads is not to be copied.
TEST(PermissionHint, NamesTheRuleAndHowToMakeUdevReadIt) {
  const std::string reload = "sudo udevadm control --reload-rules && sudo udevadm trigger\n";
  const std::string replug = "then plug the programmer in again.";
  struct Case {
    qim::UdevRuleLocation rule;
    std::vector<std::string> says;
    bool copies;
  };
  const std::vector<Case> cases = {
      {{UdevRuleState::Active, "/usr/lib/udev/rules.d/70-qimwriter-programmer.rules"},
       {"The udev rule /usr/lib/udev/rules.d/70-qimwriter-programmer.rules "},
       false},
      {{UdevRuleState::OutsideUdev, "/opt/qim/lib/udev/rules.d/70-qimwriter-programmer.rules"},
       {"sudo cp /opt/qim/lib/udev/rules.d/70-qimwriter-programmer.rules /etc/udev/rules.d/\n"},
       true},
      {{UdevRuleState::Missing, "/usr/local/lib/udev/rules.d/70-qimwriter-programmer.rules"},
       {"not installed", "sudo cp packaging/70-qimwriter-programmer.rules /etc/udev/rules.d/\n"},
       true},
  };
  for (const Case& c : cases) {
    const std::string hint = qim::texts::permissionHint(c.rule);
    SCOPED_TRACE(hint);
    EXPECT_EQ(hint.rfind("A programmer is attached but this user may not open it.", 0), 0u);
    for (const std::string& s : c.says) EXPECT_NE(hint.find(s), std::string::npos) << s;
    EXPECT_NE(hint.find(reload), std::string::npos);
    EXPECT_EQ(hint.substr(hint.size() - replug.size()), replug);
    EXPECT_EQ(hint.find("sudo cp") != std::string::npos, c.copies);
    // Copying comes before reloading.
    if (c.copies) {
      EXPECT_LT(hint.find("sudo cp"), hint.find(reload));
    }
  }
}

}  // namespace
