// SPDX-License-Identifier: Apache-2.0
#include "files/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "files/AtomicSave.h"
#include "files/FileIdentity.h"
#include "files/InputFile.h"

namespace qim {

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::Result FileLock::acquire(const std::string& path, std::string& error) {
  // The lock goes beside the file a save writes, found by the save's own
  // rule: a link planted in /tmp by another user, which a save refuses,
  // makes no lock file where it points either.
  const std::string file = savedFileOf(path, error);
  if (file.empty()) return Result::Refused;
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) {
    error = path + " has " + std::to_string(st.st_nlink) +
            " hard links; saving through one name would part it from the others, so it is not used";
    return Result::HardLinked;
  }
  const std::string lockPath = resolvedPath(file) + ".lock";
  // O_NOFOLLOW: followed, a link in the lock file's place would make or
  // lock the file it names. O_NONBLOCK: a FIFO there does not hold the open.
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int why = errno;
    // A link there is refused however the open failed: in a sticky folder
    // another user's link fails with EACCES, not ELOOP, and a run that went
    // on without its lock would no longer keep a second one out.
    if (struct stat there {}; why == ELOOP || (::lstat(lockPath.c_str(), &there) == 0 && S_ISLNK(there.st_mode))) {
      error = lockPath + " is a symbolic link, not a lock file; it is not followed";
      return Result::Refused;
    }
    error = "cannot create the lock file " + lockPath + ": " + std::strerror(why);
    return Result::Unavailable;
  }
  if (struct stat lockStat {}; ::fstat(fd, &lockStat) != 0 || !S_ISREG(lockStat.st_mode)) {
    ::close(fd);
    error = lockPath + " is not a regular file (" + fileKindText(lockStat.st_mode) + "), so it cannot be the lock file";
    return Result::Refused;
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int why = errno;
    ::close(fd);
    if (why != EWOULDBLOCK) {
      error = "cannot lock " + lockPath + ": " + std::strerror(why);
      return Result::Unavailable;
    }
    error = "another run is using " + path + " (it holds " + lockPath + ")";
    return Result::HeldElsewhere;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return Result::Acquired;
}

}  // namespace qim
