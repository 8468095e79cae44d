#include "settings/InstallationSettings.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#ifndef QIM_SYSTEM_SETTINGS_PATH
#error "QIM_SYSTEM_SETTINGS_PATH (<sysconfdir>/qimwriter/qimwriter.conf) comes from CMakeLists.txt"
#endif

namespace qim {

const char* const kSystemSettingsPath = QIM_SYSTEM_SETTINGS_PATH;

namespace {

std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

bool isServiceCode(const std::string& value) {
  if (value.size() != kServiceCodeLength) return false;
  for (char c : value) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

std::string executableDirectory() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  return exe.parent_path().string();
}

}  // namespace

InstallationSettings InstallationSettings::parse(const std::string& text,
                                                 std::vector<int>* ignoredLines) {
  InstallationSettings s;
  std::istringstream in(text);
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    ++number;
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#') continue;

    const auto eq = line.find('=');
    bool used = false;
    if (eq != std::string::npos) {
      const std::string key = trim(line.substr(0, eq));
      const std::string value = trim(line.substr(eq + 1));
      std::string* serviceCode = nullptr;
      if (key == "default_password") {
        s.defaultPassword = value;
        used = true;
      } else if (key == "production_log") {
        s.productionLog = value;
        used = true;
      } else if (key == "service_code_full") {
        serviceCode = &s.serviceCodeFull;
      } else if (key == "service_code_user_option") {
        serviceCode = &s.serviceCodeUserOption;
      } else if (key == "service_code_s3") {
        serviceCode = &s.serviceCodeS3;
      } else if (key == "service_code_calibration") {
        serviceCode = &s.serviceCodeCalibration;
      } else if (key == "service_code_configuration") {
        serviceCode = &s.serviceCodeConfiguration;
      }
      if (serviceCode != nullptr && isServiceCode(value)) {
        *serviceCode = value;
        used = true;
      }
    }
    if (!used && ignoredLines != nullptr) ignoredLines->push_back(number);
  }
  return s;
}

bool InstallationSettings::readFile(const std::string& path, InstallationSettings& out) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) return false;
  out = parse(text.str());
  out.sourcePath = path;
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
    paths.push_back((base / ".." / "share" / "qimwriter" / kSettingsFileName).lexically_normal().string());
  }
  return paths;
}

InstallationSettings InstallationSettings::load() {
  for (const std::string& path : searchPaths()) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    InstallationSettings s;
    if (readFile(path, s)) return s;
  }
  return {};
}

const InstallationSettings& installationSettings() {
  static const InstallationSettings settings = InstallationSettings::load();
  return settings;
}

bool serviceCodeMatches(const std::string& configured, const std::string& typed) {
  return !configured.empty() && configured == typed;
}

}  // namespace qim
