// SPDX-License-Identifier: Apache-2.0
// settings set-service-code NAME [FILE]: stores a service code of the main
// window as a salted hash, by default in the service codes file beside the
// system's settings file.
#include <openssl/crypto.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "cli/Commands.h"
#include "cli/Failure.h"
#include "cli/PasswordInput.h"
#include "files/AtomicSave.h"
#include "files/HexRecord.h"
#include "settings/InstallationSettings.h"
#include "text/Json.h"

namespace qim::cli {

namespace {

// Permissions of a settings file this command makes: the owner writes, the
// group (the operators who run the window) reads, nobody else.
constexpr unsigned kNewSettingsFileMode = 0640;

// Wipes a string that held a code before its memory is given back.
struct Wiped {
  std::string text;
  ~Wiped() {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  }
};

// One entry of the code: at the terminal without echo when stdin is one,
// otherwise the next line of stdin (its line end dropped). Nothing at the end
// of the input.
bool readCode(const std::string& prompt, Wiped& code) {
  if (::isatty(STDIN_FILENO) == 1) {
    std::optional<std::string> typed = askPassword(prompt);
    if (!typed) return false;
    code.text.swap(*typed);
    OPENSSL_cleanse(typed->data(), typed->size());
    return true;
  }
  if (!std::getline(std::cin, code.text)) return false;
  if (!code.text.empty() && code.text.back() == '\r') code.text.pop_back();
  return true;
}

std::string codeNames() {
  std::string names;
  for (const char* name : kServiceCodeNames) names += std::string(names.empty() ? "" : ", ") + name;
  return names;
}

}  // namespace

namespace {

// settings check-service-code NAME [SETTINGS_FILE]: whether a code unlocks
// the service function NAME with the settings the window would read (or the
// settings file given, with the service codes file beside it). An installer
// checks a code set by set-service-code this way, and a package upgrade is
// checked to keep it. The code is read as set-service-code reads it, once.
int checkServiceCode(Context& ctx, ServiceCodeName name) {
  const std::vector<std::string>& operands = ctx.args.operands;
  InstallationSettings settings;
  if (operands.size() > 2) {
    std::string error;
    if (!InstallationSettings::readFile(operands[2], settings, error)) fail(kExitFileError, error);
  } else {
    settings = InstallationSettings::load();
    if (settings.sourcePath.empty()) fail(kExitFileError, "no settings file was found, so no code unlocks anything");
  }
  const ServiceCodeHash& stored = settings.serviceCode(name);
  if (stored.empty() && !settings.refusal.empty())
    fail(kExitTargetFailure, "no code unlocks " + operands[1] + ": " + settings.refusal);
  if (!settings.refusal.empty()) ctx.console.note(settings.refusal);
  if (stored.empty())
    fail(kExitTargetFailure, serviceCodeKey(name) + " is not set in " + settings.sourcePath +
                                 (settings.serviceCodesPath.empty() ? "" : " or " + settings.serviceCodesPath) +
                                 ", so no code unlocks it");
  Wiped code;
  if (!readCode("Service code " + operands[1] + ": ", code)) fail(kExitUsage, "no service code was given");
  const bool unlocks = serviceCodeMatches(stored, code.text);
  ctx.out.set("action", "check-service-code");
  ctx.out.set("name", operands[1]);
  ctx.out.set("settings", settings.sourcePath);
  ctx.out.set("service_codes", settings.serviceCodesPath);
  ctx.out.set("unlocks", unlocks);
  if (!unlocks) fail(kExitTargetFailure, "the code does not unlock " + operands[1]);
  ctx.console.result("the code unlocks " + operands[1]);
  return kExitPass;
}

}  // namespace

int cmdSettings(Context& ctx) {
  const std::vector<std::string>& operands = ctx.args.operands;
  if (operands[0] != "set-service-code" && operands[0] != "check-service-code")
    fail(kExitUsage, "unknown settings action '" + operands[0] + "' (known: set-service-code, check-service-code)");
  if (operands.size() < 2) fail(kExitUsage, "'settings " + operands[0] + "' needs the code's NAME: " + codeNames());
  const std::optional<ServiceCodeName> name = serviceCodeNameFrom(operands[1]);
  if (!name) fail(kExitUsage, "unknown service code '" + operands[1] + "': one of " + codeNames());
  if (operands[0] == "check-service-code") return checkServiceCode(ctx, *name);
  const std::string key = serviceCodeKey(*name);
  const std::string path = operands.size() > 2 ? operands[2] : systemServiceCodesPath();
  if (path.empty()) fail(kExitUsage, "the settings file name is empty");

  // The file is read before the code is asked for, so a file that cannot be
  // read costs nobody a typed code.
  std::string text;
  bool created = false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    created = true;
  } else {
    std::string error;
    if (!readBoundedFile(path, kMaxSettingsFileBytes, "a settings file", text, error)) fail(kExitFileError, error);
    // The file is written back with one line changed: a file that is not
    // settings text would come back mangled or be the wrong file altogether.
    if (const std::size_t nul = text.find('\0'); nul != std::string::npos)
      fail(kExitFileError, path + " is not a settings file: it holds a NUL byte (at byte " + std::to_string(nul) +
                               "); it is left as it is");
    if (const std::size_t bad = invalidUtf8Offset(text); bad != std::string::npos)
      fail(kExitFileError, path + " is not a settings file: it is not UTF-8 text (at byte " + std::to_string(bad) +
                               "); it is left as it is");
    // The new file takes the name's place (an atomic save): the other names
    // of a hard-linked file would keep the old codes without a word.
    if (::stat(path.c_str(), &st) == 0 && st.st_nlink > 1)
      fail(kExitFileError, path + " has " + std::to_string(st.st_nlink) +
                               " hard links; the new code would reach this name only, so the file is left as it is "
                               "(use a file of its own)");
  }

  Wiped first, second;
  if (!readCode("New service code " + operands[1] + ": ", first))
    fail(kExitUsage, "no service code was given; " + path + " is unchanged");
  if (!isServiceCode(first.text))
    fail(kExitUsage, "a service code is exactly " + std::to_string(kServiceCodeLength) +
                         " printable ASCII characters (no blanks; case matters); " + path + " is unchanged");
  if (!readCode("The same code again: ", second))
    fail(kExitUsage, "the code was not given a second time; " + path + " is unchanged");
  if (first.text != second.text)
    fail(kExitUsage, "the two entries differ; " + path + " is unchanged");

  const std::optional<ServiceCodeHash> hash = hashServiceCode(first.text);
  if (!hash) fail(kExitFileError, "cannot make the code's salted hash (no random salt); " + path + " is unchanged");

  std::string error;
  if (!saveTextAtomically(path, withSettingLine(text, key, hash->text()), kNewSettingsFileMode, error))
    fail(kExitFileError, "cannot write " + path + ": " + error);

  ctx.out.set("action", "set-service-code");
  ctx.out.set("name", operands[1]);
  ctx.out.set("key", key);
  ctx.out.set("file", path);
  ctx.out.set("created", created);
  ctx.out.set("scheme", kServiceCodeHashScheme);
  ctx.out.set("iterations", static_cast<long long>(hash->iterations));
  ctx.console.result(key + " set in " + path + (created ? " (new file)" : "") + ": stored as a salted " +
                     kServiceCodeHashScheme + " hash, " + std::to_string(hash->iterations) + " iterations");
  return kExitPass;
}

}  // namespace qim::cli
