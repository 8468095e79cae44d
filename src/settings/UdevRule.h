// SPDX-License-Identifier: Apache-2.0
// Where the udev rule that lets the user at the seat open the programmer is,
// and whether udev reads it there. The fronts say from this what to do when
// a programmer is attached but cannot be opened.
#pragma once

#include <string>
#include <vector>

namespace qim {

inline constexpr const char* kUdevRuleFileName = "70-qimwriter-programmer.rules";
// The folder this installation puts the rule in: <prefix>/lib/udev/rules.d,
// set when the program is configured.
extern const char* const kInstalledUdevRulesDir;

enum class UdevRuleState {
  Active,          // in a folder udev reads rules from
  OutsideUdev,     // installed, but in a folder udev does not read (a /usr/local or /opt prefix)
  Missing,         // not installed (a run from the build tree)
};

struct UdevRuleLocation {
  UdevRuleState state = UdevRuleState::Missing;
  std::string path;  // the rule found; for Missing, where the package puts it
};

// The folders udev reads rules from.
std::vector<std::string> udevRuleFolders();

// Looks for the rule in `installedDir` first, then in each of `udevFolders`:
// the installed rule when its folder is one of `udevFolders`, else a copy in
// one of them, else the installed rule that udev does not read.
UdevRuleLocation locateUdevRule(const std::string& installedDir,
                                const std::vector<std::string>& udevFolders);

// The same for this installation and this machine.
UdevRuleLocation locateUdevRule();

}  // namespace qim
