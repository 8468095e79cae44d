// SPDX-License-Identifier: Apache-2.0
#include "production/ProductionLog.h"

#include <sys/stat.h>

namespace qim {

std::string productionLogPath(const std::string& setting, const std::string& host) {
  struct stat st {};
  const bool folder = (!setting.empty() && setting.back() == '/') ||
                      (::stat(setting.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  if (!folder) return setting;
  std::string name = host.empty() ? "unknown" : host;
  for (char& c : name) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '-' || c == '_';
    if (!kept) c = '_';
  }
  std::string path = setting;
  // The setting is not empty here, since stat fails on an empty path, so back() is defined.
  if (path.back() != '/') path += '/';
  return path + "qimwriter-" + name + ".jsonl";
}

}  // namespace qim
