// SPDX-License-Identifier: Apache-2.0
// The export settings as the tool takes them: "name=value" pairs from a
// settings file and from command-line options (which win), turned into
// the export's choices. The names are the export command's long option names.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "devices/TargetChoices.h"

namespace qim::cli {

// Every name a settings file may use, in the order the help lists them.
const std::vector<std::string>& exportSettingNames();

// Names whose value is yes/no (given on the command line as a bare flag).
bool isExportFlag(const std::string& name);

struct SettingValue {
  std::string value;
  std::string source;  // "settings file F line N" or "command line"
  bool fromFile = false;
};
using SettingValues = std::map<std::string, SettingValue>;

// Reads a settings file: one name=value a line; blank lines and lines whose
// first non-blank character is '#' are skipped; blanks around name and value
// are dropped. An unreadable file, a line without '=' or an unknown name
// fails with exit code 2.
SettingValues readExportSettingsFile(const std::string& path);

struct ExportRequest {
  TargetChoices target;        // model, options, steps, user-code mode
  std::string password;        // programmer password; the first 6 characters go into the file
  std::string userCode;        // user information code text
  bool userCodeHex = false;    // "16进制"
  bool notEnciphered = false;  // "文件不加密"
  std::optional<uint8_t> key;               // --key; nothing: drawn as the window draws it
  std::optional<uint16_t> markerNumber;     // --marker-number; nothing: drawn
};

// Why the request cannot be exported: a choice the model does not offer, or
// a text that is not printable ASCII; field None when it can.
struct [[nodiscard]] ExportProblem {
  enum Field { None, Target, Password, UserCode } field = None;
  std::string message;
};
ExportProblem exportRequestProblem(const ExportRequest& request);

// Interprets the values. A bad value fails with exit code 2 when it came
// from the settings file and 64 when it came from the command line.
ExportRequest resolveExportRequest(const SettingValues& values);

// Catalogue row of a model name (the configuration window's list text,
// letter case ignored); -1 when there is none.
int findModelRow(const std::string& name);

// The pin a model's PinIoBox releases ("PA0.0", "PA0.5", ...).
std::string pinIoPinName(int modelRow);

}  // namespace qim::cli
