// SPDX-License-Identifier: Apache-2.0
// Helpers for the file tests: a scratch directory, Intel HEX lines with valid
// checksums, and running a system tool.
#pragma once

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/HexRecord.h"

namespace qim::filestest {

inline std::string dataPath(const std::string& name) { return std::string(QIM_TEST_DATA_DIR) + "/files/" + name; }

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qim-files-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  // Names of the entries in the directory (or in a sub-folder of it).
  std::vector<std::string> entries(const std::string& sub = "") const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(sub.empty() ? path_ : file(sub)))
      names.push_back(e.path().filename().string());
    return names;
  }

 private:
  std::string path_;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Records of `perLine` bytes covering [from, to) with byte value f(address).
template <typename F>
std::vector<std::string> hexImage(uint32_t from, uint32_t to, F f, std::size_t perLine = 16) {
  std::vector<std::string> lines;
  for (uint32_t a = from; a < to; a += perLine) {
    std::vector<uint8_t> data;
    for (uint32_t k = a; k < to && k < a + perLine; ++k) data.push_back(f(k));
    lines.push_back(dataRecordLine(uint16_t(a), data));
  }
  return lines;
}

inline std::string joinLines(const std::vector<std::string>& lines, const char* eol = "\r\n") {
  std::string text;
  for (const auto& l : lines) text += l + eol;
  return text;
}

inline bool toolInstalled(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command (arguments are test-made paths without quotes in
// them) and returns its standard output; exitCode receives its status.
inline std::string runCommand(const std::string& command, int& exitCode) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    exitCode = -1;
    return output;
  }
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
  const int status = ::pclose(pipe);
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

}  // namespace qim::filestest
