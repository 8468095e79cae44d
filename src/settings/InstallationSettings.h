// Settings of the installation: the default programmer password that the
// configuration window offers, the five service codes of the main window and
// where the main window keeps its production log.
// They come from a key=value file; no value is built into the program, and
// none of them is ever logged or shown in the clear.
#pragma once

#include <string>
#include <vector>

namespace qim {

// Environment variable that names the settings file to use first.
inline constexpr const char* kSettingsPathVariable = "QIMWRITER_SETTINGS";
// System-wide settings file of this installation: under the configured
// system configuration folder (/etc for the prefix /usr, /usr/local/etc for
// /usr/local), set when the program is configured.
extern const char* const kSystemSettingsPath;
// File name looked for next to the executable and under ../share/qimwriter.
inline constexpr const char* kSettingsFileName = "qimwriter.conf";

// Length of every service code.
constexpr std::size_t kServiceCodeLength = 7;

struct InstallationSettings {
  std::string defaultPassword;           // key default_password
  std::string serviceCodeFull;           // key service_code_full
  std::string serviceCodeUserOption;     // key service_code_user_option
  std::string serviceCodeS3;             // key service_code_s3
  std::string serviceCodeCalibration;    // key service_code_calibration
  std::string serviceCodeConfiguration;  // key service_code_configuration
  // key production_log: the production log's file, or a folder that gets
  // qimwriter-<host>.jsonl; empty: no log.
  std::string productionLog;
  std::string sourcePath;                // the file read; empty when none was found

  // Parses settings text. One key=value a line; blanks around key and value
  // are dropped; a line whose first non-blank character is '#' is a comment
  // (a '#' later on a line belongs to the value). Lines without '=', unknown
  // keys and service codes that are not exactly 7 printable ASCII characters
  // are ignored; a key given twice keeps its last value. CR LF and LF both
  // end a line. `ignoredLines` (optional) receives the 1-based numbers of the
  // ignored lines.
  static InstallationSettings parse(const std::string& text,
                                    std::vector<int>* ignoredLines = nullptr);

  // Reads and parses one file; false when it cannot be read.
  static bool readFile(const std::string& path, InstallationSettings& out);

  // The files looked for, in order: the path in QIMWRITER_SETTINGS (when
  // set and not empty), kSystemSettingsPath, qimwriter.conf next
  // to the running executable, ../share/qimwriter/qimwriter.conf from the
  // executable's directory.
  static std::vector<std::string> searchPaths();

  // The first readable file of searchPaths(); empty settings when there is
  // none (the program still runs; an empty service code unlocks nothing).
  static InstallationSettings load();
};

// The settings of this run, loaded on first use.
const InstallationSettings& installationSettings();

// True when `typed` equals the configured service code, character by
// character; an empty (missing) code matches nothing.
bool serviceCodeMatches(const std::string& configured, const std::string& typed);

}  // namespace qim
