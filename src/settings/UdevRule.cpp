// SPDX-License-Identifier: Apache-2.0
#include "settings/UdevRule.h"

#include <filesystem>
#include <system_error>

#ifndef QIM_UDEV_RULES_DIR
#error "QIM_UDEV_RULES_DIR (the installed udev rules folder) comes from CMakeLists.txt"
#endif

namespace qim {

// Finds the udev rule file and tells whether udev reads it where it lies. The search takes the
// installed file first if its folder is one udev reads, then a copy in such a folder, and only
// then the installed file elsewhere.
const char* const kInstalledUdevRulesDir = QIM_UDEV_RULES_DIR;

namespace {

namespace fs = std::filesystem;

bool isFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Two folder names that lead to the same folder (/lib and /usr/lib on a
// merged /usr, a trailing slash).
bool sameFolder(const fs::path& a, const fs::path& b) {
  // The error_code form keeps a folder that does not exist from throwing; the comparison by name
  // below then decides. Appending "" gives both paths a trailing slash, so "/a/b" and "/a/b/"
  // become equal.
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  return (a / "").lexically_normal() == (b / "").lexically_normal();
}

}  // namespace

std::vector<std::string> udevRuleFolders() {
  return {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
}

UdevRuleLocation locateUdevRule(const std::string& installedDir,
                                const std::vector<std::string>& udevFolders) {
  const fs::path installed = fs::path(installedDir) / kUdevRuleFileName;
  const bool installedThere = isFile(installed);
  if (installedThere) {
    for (const std::string& folder : udevFolders) {
      if (sameFolder(installedDir, folder)) return {UdevRuleState::Active, installed.string()};
    }
  }
  // A copy that udev reads counts for more than an installed rule it does not read, so this search
  // comes before OutsideUdev is reported.
  for (const std::string& folder : udevFolders) {
    const fs::path copy = fs::path(folder) / kUdevRuleFileName;
    if (isFile(copy)) return {UdevRuleState::Active, copy.string()};
  }
  if (installedThere) return {UdevRuleState::OutsideUdev, installed.string()};
  return {UdevRuleState::Missing, installed.string()};
}

UdevRuleLocation locateUdevRule() {
  return locateUdevRule(kInstalledUdevRulesDir, udevRuleFolders());
}

}  // namespace qim
