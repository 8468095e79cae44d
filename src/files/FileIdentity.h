// SPDX-License-Identifier: Apache-2.0
// Which file a path leads to, so that two paths can be told to be one file
// whatever names reach it: the same file through a symbolic link, a hard
// link, "./" or "../" is one file. A file that exists is known by its device
// and inode; one that does not exist yet (an output about to be made) by its
// resolved path, symbolic links followed as far as they lead, dangling ones
// included.
#pragma once

#include <sys/types.h>

#include <string>

namespace qim {

struct FileIdentity {
  bool exists = false;  // the path leads to an existing file (stat succeeds)
  dev_t device = 0;
  ino_t inode = 0;
  std::string resolved;  // absolute, symbolic links followed
};

// The absolute path path leads to: every symbolic link followed, also a
// dangling one at the end (its target is where a write through it lands);
// ".", ".." and repeated slashes folded. For a path whose folder does not
// exist, the path made absolute as it is.
std::string resolvedPath(const std::string& path);

FileIdentity fileIdentity(const std::string& path);

// One file: device and inode when both exist, else the resolved paths.
bool sameFile(const FileIdentity& a, const FileIdentity& b);

}  // namespace qim
