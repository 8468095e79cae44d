// SPDX-License-Identifier: Apache-2.0
// Shared pieces of the fuzz targets: a private temporary folder for the
// readers that take a path, removed when the process ends.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace qim::fuzz {

// A folder of its own under $TMPDIR (or /tmp), made on first use and removed
// with everything in it when the process exits.
inline const std::string& tempDir() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qim_fuzz_XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    static const std::string removeAtExit = pattern;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removeAtExit, ec);
    });
    return pattern;
  }();
  return dir;
}

// Writes bytes to `name` inside tempDir() (replacing it) and returns its path.
inline std::string writeTempFile(const std::string& name, const uint8_t* data, std::size_t size) {
  const std::string path = tempDir() + "/" + name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) std::abort();
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += std::size_t(n);
  }
  ::close(fd);
  return path;
}

inline std::string writeTempFile(const std::string& name, const std::string& text) {
  return writeTempFile(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace qim::fuzz
