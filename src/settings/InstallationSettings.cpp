// SPDX-License-Identifier: Apache-2.0
#include "settings/InstallationSettings.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "files/InputFile.h"

#ifndef QIM_SYSTEM_SETTINGS_PATH
#error "QIM_SYSTEM_SETTINGS_PATH (<sysconfdir>/qimwriter/qimwriter.conf) comes from CMakeLists.txt"
#endif

namespace qim {

// Finds the settings file, reads it, decides how much of it may be used, and rewrites single
// settings in such text. load tries the paths of searchPaths in order and stops at the first that
// readFile accepts. readFile parses the text, then asks whoElseCanWrite about the file; only when
// that has no objection does it lay the codes of the service codes file over the parsed ones.
// Parsing comes first because it replaces the whole struct, and sourcePath must be set before the
// codes file's path can be derived from it. installationSettings keeps one loaded result for the
// whole process.
const char* const kSystemSettingsPath = QIM_SYSTEM_SETTINGS_PATH;

namespace {

// '\r' counts as a blank, which is how CR LF files parse like LF ones. An all-blank string returns
// early, since substr from npos would throw.
std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

// The key of a line that sets one ("key = value"); empty for a comment, a
// blank line or a line without '='.
std::string keyOf(const std::string& rawLine) {
  const std::string line = trim(rawLine);
  if (line.empty() || line[0] == '#') return {};
  // The first '=' splits the line, so "a=b=c" sets a to "b=c".
  const auto eq = line.find('=');
  return eq == std::string::npos ? std::string() : trim(line.substr(0, eq));
}

// The key of a commented-out setting ("#key=value", blanks allowed after '#').
std::string commentedKeyOf(const std::string& rawLine) {
  const std::string line = trim(rawLine);
  // "##key=value" stays an ordinary comment. "# key = v" passes on " key = v", which keyOf trims
  // to "key".
  if (line.size() < 2 || line[0] != '#' || line[1] == '#') return {};
  return keyOf(line.substr(1));
}

std::string executableDirectory() {
  std::error_code ec;
  // On Linux this link names the running executable. The error_code form keeps a failure from
  // throwing; searchPaths then leaves out the two paths relative to the program.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  return exe.parent_path().string();
}

// Root and the running user: the users trusted with the settings.
bool trusted(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

std::string userName(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return pw != nullptr ? pw->pw_name : "uid " + std::to_string(uid);
}

// A user other than root and the running user is in the group: listed as a
// member, or with it as primary group.
bool groupHasOthers(gid_t gid) {
  // Two passes are needed: a group's member list usually omits users who have it as their primary
  // group, so the user database is walked as well.
  if (const group* gr = ::getgrgid(gid)) {
    for (char** member = gr->gr_mem; member != nullptr && *member != nullptr; ++member) {
      const passwd* pw = ::getpwnam(*member);
      // A listed member without a user entry counts as someone else, as its uid cannot be checked.
      if (pw == nullptr || !trusted(pw->pw_uid)) return true;
    }
  }
  bool others = false;
  ::setpwent();
  while (const passwd* pw = ::getpwent())
    if (pw->pw_gid == gid && !trusted(pw->pw_uid)) {
      others = true;
      // Leaves by break, not return, so that endpwent still closes the database.
      break;
    }
  ::endpwent();
  return others;
}

// Why someone else can change this file or folder; empty when nobody can.
std::string othersCanWrite(const std::string& path, bool folder) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  const std::string what = (folder ? "its folder " : "") + path;
  // Ownership is tested before the mode bits because an owner can change those bits at will. It
  // also precedes the sticky test, since a sticky folder's owner may still replace files in it:
  // /tmp as root's with mode 1777 gives no reason, the same folder owned by another user does.
  if (!trusted(st.st_uid)) return what + " belongs to " + userName(st.st_uid);
  // Others may not replace a file in a sticky folder that they do not own.
  if (folder && (st.st_mode & S_ISVTX)) return {};
  if (st.st_mode & S_IWOTH) return "anyone may write " + what;
  if ((st.st_mode & S_IWGRP) && groupHasOthers(st.st_gid)) {
    const group* gr = ::getgrgid(st.st_gid);
    return "the group " + (gr != nullptr ? std::string(gr->gr_name) : std::to_string(st.st_gid)) +
           " may write " + what;
  }
  return {};
}

}  // namespace

std::string whoElseCanWrite(const std::string& path) {
  std::error_code ec;
  // Made absolute so that a bare file name has a parent folder to examine.
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return {};
  const std::string file = absolute.string();
  if (std::string why = othersCanWrite(file, false); !why.empty()) return why;
  // The folder matters as much as the file: whoever can write it can put another file under the
  // same name, whatever the file's own mode.
  return othersCanWrite(absolute.parent_path().string(), true);
}

std::string whoElseCanRead(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  if (st.st_mode & S_IROTH) return "anyone may read " + path;
  if ((st.st_mode & S_IRGRP) && groupHasOthers(st.st_gid)) {
    const group* gr = ::getgrgid(st.st_gid);
    return "the group " + (gr != nullptr ? std::string(gr->gr_name) : std::to_string(st.st_gid)) + " may read " +
           path;
  }
  return {};
}

InstallationSettings InstallationSettings::parse(const std::string& text,
                                                 std::vector<int>* ignoredLines) {
  InstallationSettings s;
  std::istringstream in(text);
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    // Counted before blank lines and comments are skipped, so the numbers match what an editor
    // shows.
    ++number;
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#') continue;

    const auto eq = line.find('=');
    bool used = false;
    if (eq != std::string::npos) {
      const std::string key = trim(line.substr(0, eq));
      const std::string value = trim(line.substr(eq + 1));
      // Stays null for unknown keys and for unknown names after the service code prefix, so both
      // end up as ignored lines.
      ServiceCodeHash* serviceCode = nullptr;
      if (key == "default_password") {
        s.defaultPassword = value;
        used = true;
      } else if (key == "production_log") {
        s.productionLog = value;
        used = true;
      } else if (key.rfind(kServiceCodeKeyPrefix, 0) == 0) {
        if (const auto name = serviceCodeNameFrom(std::string_view(key).substr(std::string_view(kServiceCodeKeyPrefix).size())))
          serviceCode = &s.serviceCode(*name);
      }
      if (serviceCode != nullptr) {
        if (const auto hash = ServiceCodeHash::parse(value)) {
          *serviceCode = *hash;
          used = true;
        } else {
          // The line is also left unused, so it reaches ignoredLines too. A well-formed hash from
          // an earlier line stays in force.
          s.ignoredServiceCodeLines.push_back(number);
        }
      }
    }
    if (!used && ignoredLines != nullptr) ignoredLines->push_back(number);
  }
  return s;
}

bool InstallationSettings::readFile(const std::string& path, InstallationSettings& out) {
  std::string error;
  return readFile(path, out, error);
}

namespace {

// Clearing and overlaying codes both go through this list. A new ServiceCodeName must be added
// here and in serviceCode's switch, or its code would survive a refusal.
constexpr ServiceCodeName kAllServiceCodes[] = {ServiceCodeName::Full, ServiceCodeName::UserOption,
                                                ServiceCodeName::S3, ServiceCodeName::Calibration,
                                                ServiceCodeName::Configuration};

void addRefusal(InstallationSettings& s, const std::string& why) {
  s.refusal += (s.refusal.empty() ? "" : "; ") + why;
}

// Takes the codes of the service codes file beside the settings file, when
// there is one (see InstallationSettings::readFile).
void readServiceCodesFile(InstallationSettings& out) {
  const std::string path = InstallationSettings::serviceCodesPathBeside(out.sourcePath);
  struct stat st {};
  // lstat looks at the name itself, so a dangling link does not pass for an absent file. Errors
  // other than ENOENT also go on to the read below.
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return;
  out.serviceCodesPath = path;
  std::string text, error;
  std::string why;
  if (!readBoundedFile(path, kMaxSettingsFileBytes, "a service codes file", text, error)) {
    why = error + ", so no service code is used";
  } else if (const std::string others = whoElseCanWrite(path); !others.empty()) {
    why = path + ": " + others + ", so no service code is used (make it writable by root or by you alone)";
  }
  if (!why.empty()) {
    // Removes the codes already parsed from the settings file.
    for (ServiceCodeName name : kAllServiceCodes) out.serviceCode(name) = ServiceCodeHash{};
    addRefusal(out, why);
    return;
  }
  const InstallationSettings codes = InstallationSettings::parse(text);
  // Codes are replaced one by one: with Full and S3 in the settings file and S3 alone here, Full
  // stays and S3 changes. The ignored line numbers of this second parse are dropped, so those in
  // out refer to the settings file only.
  for (ServiceCodeName name : kAllServiceCodes)
    if (!codes.serviceCode(name).empty()) out.serviceCode(name) = codes.serviceCode(name);
}

}  // namespace

std::string systemServiceCodesPath() { return InstallationSettings::serviceCodesPathBeside(kSystemSettingsPath); }

std::string InstallationSettings::serviceCodesPathBeside(const std::string& settingsPath) {
  return (std::filesystem::path(settingsPath).parent_path() / kServiceCodesFileName).string();
}

bool InstallationSettings::readFile(const std::string& path, InstallationSettings& out, std::string& error) {
  std::string text;
  // On failure out is left untouched.
  if (!readBoundedFile(path, kMaxSettingsFileBytes, "a settings file", text, error)) return false;
  out = parse(text);
  out.sourcePath = path;
  // The service codes lock the window's service functions and the log path
  // says where production records go: neither is taken from a file that
  // someone else may have changed.
  if (const std::string why = whoElseCanWrite(path); !why.empty()) {
    addRefusal(out, path + ": " + why + ", so its service codes and production log are not used (make it "
                    "writable by root or by you alone)");
    for (ServiceCodeName name : kAllServiceCodes) out.serviceCode(name) = ServiceCodeHash{};
    out.productionLog.clear();
    // Still a success: load stops at this file, keeping the default password, and does not try the
    // next path. The service codes file is not consulted.
    return true;
  }
  readServiceCodesFile(out);
  return true;
}

std::vector<std::string> InstallationSettings::searchPaths() {
  std::vector<std::string> paths;
  if (const char* env = std::getenv(kSettingsPathVariable); env != nullptr && *env != '\0') {
    paths.emplace_back(env);
  }
  paths.emplace_back(kSystemSettingsPath);
  const std::string dir = executableDirectory();
  if (!dir.empty()) {
    const std::filesystem::path base(dir);
    paths.push_back((base / kSettingsFileName).string());
    // Resolved as text: /usr/bin gives /usr/share/qimwriter/qimwriter.conf.
    paths.push_back((base / ".." / "share" / "qimwriter" / kSettingsFileName).lexically_normal().string());
  }
  return paths;
}

InstallationSettings InstallationSettings::load() {
  std::vector<std::string> problems;
  for (const std::string& path : searchPaths()) {
    // A name that leads nowhere is no settings file; anything else is read
    // as one or said to be unusable.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) continue;
    InstallationSettings s;
    std::string error;
    if (readFile(path, s, error)) {
      // Set after readFile, whose parse result would overwrite it.
      s.unusedFiles = std::move(problems);
      return s;
    }
    problems.push_back(error);
  }
  InstallationSettings none;
  none.unusedFiles = std::move(problems);
  return none;
}

const InstallationSettings& installationSettings() {
  // Initialised once, even with several threads calling; later edits of the file show only after a
  // restart.
  static const InstallationSettings settings = InstallationSettings::load();
  return settings;
}

const ServiceCodeHash& InstallationSettings::serviceCode(ServiceCodeName name) const {
  switch (name) {
    case ServiceCodeName::Full: return serviceCodeFull;
    case ServiceCodeName::UserOption: return serviceCodeUserOption;
    case ServiceCodeName::S3: return serviceCodeS3;
    case ServiceCodeName::Calibration: return serviceCodeCalibration;
    case ServiceCodeName::Configuration: return serviceCodeConfiguration;
  }
  // Reached only by a value outside the enumerators.
  return serviceCodeFull;
}

ServiceCodeHash& InstallationSettings::serviceCode(ServiceCodeName name) {
  // The cast is valid because the object itself is not const here.
  return const_cast<ServiceCodeHash&>(static_cast<const InstallationSettings&>(*this).serviceCode(name));
}

std::string withSettingLine(const std::string& text, const std::string& key, const std::string& value) {
  // The lines with their own line ends, byte for byte.
  std::vector<std::string> lines;
  // "a\r\nb" becomes "a\r\n" and "b"; a final line end adds no empty line.
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  auto content = [](const std::string& line) {
    std::size_t n = line.size();
    if (n > 0 && line[n - 1] == '\n') --n;
    if (n > 0 && line[n - 1] == '\r') --n;
    return line.substr(0, n);
  };
  auto ending = [](const std::string& line) {
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) return std::string("\r\n");
    if (!line.empty() && line.back() == '\n') return std::string("\n");
    return std::string();
  };
  const std::string fileEnding = lines.empty() || ending(lines[0]).empty() ? "\n" : ending(lines[0]);
  const std::string setting = key + "=" + value;

  // lines.size() means not found, and both searches stop at the first match. Commented-out lines
  // are tried only when no line sets the key.
  std::size_t target = lines.size();
  for (std::size_t i = 0; i < lines.size() && target == lines.size(); ++i)
    if (keyOf(content(lines[i])) == key) target = i;
  if (target == lines.size()) {
    for (std::size_t i = 0; i < lines.size() && target == lines.size(); ++i)
      if (commentedKeyOf(content(lines[i])) == key) target = i;
  }

  std::string out;
  out.reserve(text.size() + setting.size() + 2);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == target) {
      // A last line without its line end stays without one.
      out += setting + ending(lines[i]);
    } else if (i > target && keyOf(content(lines[i])) == key) {
      // Setting k to 3 in "k=1\n#k=0\nk=2\n" gives "k=3\n#k=0\n": the later setter goes, the
      // comment stays.
      continue;
    } else {
      out += lines[i];
    }
  }
  if (target == lines.size()) {
    // Without this, the setting would join an unfinished last line: "a=1" plus b=2 must give
    // "a=1\nb=2\n".
    if (!out.empty() && out.back() != '\n') out += fileEnding;
    out += setting + fileEnding;
  }
  return out;
}

}  // namespace qim
