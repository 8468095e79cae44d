// SPDX-License-Identifier: Apache-2.0
// Settings of the installation: the default programmer password that the
// configuration window offers, the five service codes of the main window and
// where the main window keeps its production log.
// They come from a key=value file; no value is built into the program. The
// service codes are stored only as salted hashes (settings/ServiceCode.h);
// none of them is ever logged or shown.
#pragma once

#include <string>
#include <vector>

#include "settings/ServiceCode.h"

namespace qim {

// Environment variable that names the settings file to use first.
inline constexpr const char* kSettingsPathVariable = "QIMWRITER_SETTINGS";
// System-wide settings file of this installation: under the configured
// system configuration folder (/etc for the prefix /usr, /usr/local/etc for
// /usr/local), set when the program is configured.
extern const char* const kSystemSettingsPath;
// File name looked for next to the executable and under ../share/qimwriter.
inline constexpr const char* kSettingsFileName = "qimwriter.conf";
// The service codes' own file, beside the settings file that is read
// (/etc/qimwriter/service-codes for the system's settings). The settings file
// is the package's configuration file: codes kept out of it leave it as
// shipped, so an upgrade that changes it never has to ask which one to keep.
inline constexpr const char* kServiceCodesFileName = "service-codes";
// Where `settings set-service-code` stores a code by default: the service
// codes file beside kSystemSettingsPath.
std::string systemServiceCodesPath();

struct InstallationSettings {
  std::string defaultPassword;           // key default_password
  ServiceCodeHash serviceCodeFull;           // key service_code_full
  ServiceCodeHash serviceCodeUserOption;     // key service_code_user_option
  ServiceCodeHash serviceCodeS3;             // key service_code_s3
  ServiceCodeHash serviceCodeCalibration;    // key service_code_calibration
  ServiceCodeHash serviceCodeConfiguration;  // key service_code_configuration
  // key production_log: the production log's file, or a folder that gets
  // qimwriter-<host>.jsonl; empty: no log.
  std::string productionLog;
  std::string sourcePath;                // the file read; empty when none was found
  // The service codes file read with it (serviceCodesPathBeside(sourcePath));
  // empty when there is none.
  std::string serviceCodesPath;
  // 1-based numbers of the service code lines whose value is not a stored
  // hash (a code in the clear, as older files held, or a damaged value); they
  // unlock nothing.
  std::vector<int> ignoredServiceCodeLines;
  // Set when the file read may be changed by a user other than root and the
  // user running the program (the file or its folder belongs to someone
  // else, or its group or anyone may write it): the message, naming the
  // file. Its service codes and production log are then not used (every
  // code unlocks nothing, no log is kept); the default password still is.
  std::string refusal;
  // Why each file found before the one read could not be used (not a
  // regular file, too large, unreadable), one message each naming the file.
  std::vector<std::string> unusedFiles;

  // The stored code of that name.
  const ServiceCodeHash& serviceCode(ServiceCodeName name) const;
  ServiceCodeHash& serviceCode(ServiceCodeName name);

  // Parses settings text. One key=value a line; blanks around key and value
  // are dropped; a line whose first non-blank character is '#' is a comment
  // (a '#' later on a line belongs to the value). Lines without '=', unknown
  // keys and service codes that are not a well-formed stored hash are
  // ignored; a key given twice keeps its last value. CR LF and LF both
  // end a line. `ignoredLines` (optional) receives the 1-based numbers of the
  // ignored lines.
  static InstallationSettings parse(const std::string& text,
                                    std::vector<int>* ignoredLines = nullptr);

  // Reads and parses one regular file of at most kMaxSettingsFileBytes
  // (files/InputFile.h; see refusal); false, with error saying why, when it
  // cannot be read. The service codes file beside it, when there is one, is
  // read too: each code it sets replaces the settings file's (which older
  // installations hold); the other keys it may hold are ignored. When the
  // codes file cannot be read, or someone else may change it, no service code
  // is used at all (refusal says why): an older code from the settings file
  // must not come back in place of one set since.
  [[nodiscard]] static bool readFile(const std::string& path, InstallationSettings& out);
  [[nodiscard]] static bool readFile(const std::string& path, InstallationSettings& out, std::string& error);

  // The files looked for, in order: the path in QIMWRITER_SETTINGS (when
  // set and not empty), kSystemSettingsPath, qimwriter.conf next
  // to the running executable, ../share/qimwriter/qimwriter.conf from the
  // executable's directory.
  static std::vector<std::string> searchPaths();

  // The service codes file that belongs to the settings file `settingsPath`:
  // kServiceCodesFileName in the same folder.
  static std::string serviceCodesPathBeside(const std::string& settingsPath);

  // The first readable file of searchPaths(), the ones before it that exist
  // but cannot be read named in unusedFiles; empty settings when there is
  // none (the program still runs; an empty service code unlocks nothing).
  static InstallationSettings load();
};

// Why a user other than root and the running user (effective uid) can
// change `path`: it or its folder belongs to another user, or its group (one
// that someone else belongs to) or anyone may write it, a folder without the
// sticky bit. Empty when nobody else can.
std::string whoElseCanWrite(const std::string& path);

// Why a user other than root and the running user can read `path` (a
// secret such as the dashboard's token): anyone may read it, or its group,
// one that someone else belongs to, may. Empty when nobody else can.
std::string whoElseCanRead(const std::string& path);

// The settings of this run, loaded on first use.
const InstallationSettings& installationSettings();

// `text` (a settings file's content) with `key` set to `value`: the first
// line that sets the key is replaced in place and later lines setting it are
// dropped (they would hold an old value); without one, the first commented-out
// line of the key ("#key=...", blanks allowed) is replaced in place; otherwise
// the line is appended. Every other byte stays as it was; the new line ends as
// the replaced one did, or as the file's first line does.
std::string withSettingLine(const std::string& text, const std::string& key, const std::string& value);

}  // namespace qim
