// SPDX-License-Identifier: Apache-2.0
#include "files/FileIdentity.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace qim {

namespace {

// Symbolic links followed at most, as the kernel does (ELOOP beyond).
constexpr int kMaxLinks = 40;

std::string absoluteOf(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(path, ec);
  return (ec ? std::filesystem::path(path) : p).lexically_normal().string();
}

// Passing null makes realpath allocate the result itself, hence the free. It fails when any
// component is missing, so an empty return means the path does not lead to something that exists
// yet.
std::string realOf(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return {};
  std::string out = real;
  std::free(real);
  return out;
}

}  // namespace

std::string resolvedPath(const std::string& path) {
  if (path.empty()) return {};
  if (std::string real = realOf(path); !real.empty()) return real;
  // The path leads nowhere yet: follow the symbolic links it ends in, then
  // resolve the folder the last one points into.
  std::string current = absoluteOf(path);
  // The walk ends at the first name that is missing or is not a link. The bound matters for links
  // that point at each other, which would otherwise keep it going forever.
  for (int i = 0; i < kMaxLinks; ++i) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    // For a link, st_size is the length of its target. Some file systems, such as procfs, report 0
    // there, and then PATH_MAX bytes are set aside.
    std::string target(std::size_t(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n <= 0) break;
    // readlink writes no terminator and returns the count, so the string is cut to what was read.
    target.resize(std::size_t(n));
    const std::filesystem::path base = std::filesystem::path(current).parent_path();
    // A relative target counts from the link's own folder: /a/link holding ../b/x leads to /b/x.
    current = (target.front() == '/' ? std::filesystem::path(target) : base / target).lexically_normal().string();
  }
  const std::filesystem::path p(current);
  // Only the folder has to exist here. The last name is put back unresolved, since it may be the
  // file about to be made.
  std::string folder = realOf(p.parent_path().string());
  if (folder.empty()) return current;
  return (std::filesystem::path(folder) / p.filename()).string();
}

FileIdentity fileIdentity(const std::string& path) {
  FileIdentity id;
  struct stat st {};
  if (!path.empty() && ::stat(path.c_str(), &st) == 0) {
    id.exists = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
  }
  id.resolved = resolvedPath(path);
  return id;
}

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
  if (a.exists && b.exists) return a.device == b.device && a.inode == b.inode;
  // Two unresolved paths are not one file, even though both strings are empty.
  return !a.resolved.empty() && a.resolved == b.resolved;
}

}  // namespace qim
