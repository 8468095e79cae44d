// SPDX-License-Identifier: Apache-2.0
// An exclusive lock that one process holds on a file for as long as it works
// with it, so that two runs on one file cannot lose each other's changes; for
// a file that is replaced by atomic saves (the virtual programmer's state
// file).
//
// A lock on the file's own inode would not do: every save puts a new inode
// in place, and a run that opened the new one would find it unlocked. So the
// lock lives on a companion file named after the file's resolved path,
// "<real path>.lock" (symbolic links followed as a save follows them,
// dangling ones too, since a save writes at their target): every path and
// symbolic link that leads to the file leads to the one lock. Nothing makes
// the lock file a link, so a link found in its place is not followed. A hard link cannot be reached that way, and
// a save through one name would part it from the others anyway (the other
// names keep the old content), so a file with more than one hard link is
// refused. The operating system releases the lock when the process ends,
// however it ends.
#pragma once

#include <string>

namespace qim {

class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  enum class Result {
    Acquired,
    HeldElsewhere,  // another process works with the file: error says so
    Unavailable,    // the lock file cannot be made (its folder is missing or
                    // not writable): nobody can hold it, and saving the file
                    // will fail with its own message
    HardLinked,     // the file has more than one hard link: error says so;
                    // nothing is locked
    Refused,        // the file is behind a link a save refuses (one planted
                    // in /tmp by another user), or something other than a
                    // plain file (a link, a FIFO) stands where the lock file
                    // goes: error says so; nothing is made or locked
  };
  // Takes the lock for path without waiting.
  [[nodiscard]] Result acquire(const std::string& path, std::string& error);
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace qim
