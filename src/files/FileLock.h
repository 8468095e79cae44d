// An exclusive lock that one process holds on a file for as long as it works
// with it, so that two runs on one file cannot lose each other's changes. The
// lock lives on a companion file "<path>.lock", because the file itself is
// replaced by an atomic save (a new inode) while the lock is held. The
// operating system releases the lock when the process ends, however it ends.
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
  };
  // Takes the lock for path without waiting.
  Result acquire(const std::string& path, std::string& error);
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace qim
