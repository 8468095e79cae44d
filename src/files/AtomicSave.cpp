// SPDX-License-Identifier: Apache-2.0
#include "files/AtomicSave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace qim {

namespace {

// How often a fresh temporary name is tried when the chosen one exists.
constexpr int kTemporaryNameAttempts = 100;

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string systemError(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// Creates a new temporary file in the target's directory with `mode`
// (narrowed by the umask, as for any newly created file). O_EXCL never
// follows a link planted under the chosen name.
int createTemporary(const std::string& path, mode_t mode, std::string& tempPath, std::string& error) {
  static std::atomic<unsigned> counter{0};
  const auto stamp = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    tempPath = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(stamp % 1000000007ULL) + "-" +
               std::to_string(counter.fetch_add(1));
    const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) {
      error = systemError("cannot create a file in " + directoryOf(path), errno);
      return -1;
    }
  }
  error = "cannot find a free temporary name beside " + path;
  return -1;
}

bool writeAll(int fd, const char* data, std::size_t size, int& err) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Longest chain of symbolic links followed, as the kernel's own limit.
constexpr int kMaxLinkHops = 40;

// What permissions the saved file gets.
struct ModeRule {
  bool ownerOnly = false;                 // exactly 0600, new or replaced
  const unsigned* newFileMode = nullptr;  // a new file's mode; null: the umask's default
};

bool saveText(const std::string& requestedPath, const std::string& bytes, ModeRule rule, std::string& error) {
  if (requestedPath.empty()) {
    error = "no file name given";
    return false;
  }
  const std::string path = savedFileOf(requestedPath, error);
  if (path.empty()) return false;

  // The final mode is known before the temporary file exists. It is made
  // owner-only and only then given that mode, before any byte is written:
  // at no moment can anyone open it who could not open the saved file.
  // Only a new file with the umask's default is created with its mode
  // directly (it never holds more than anyone may read of the final file).
  struct stat existing {};
  const bool replaces = ::lstat(path.c_str(), &existing) == 0;
  bool setMode = true;
  mode_t finalMode = 0600;
  if (rule.ownerOnly) {
    finalMode = 0600;
  } else if (replaces) {
    finalMode = existing.st_mode & 07777;
  } else if (rule.newFileMode != nullptr) {
    finalMode = static_cast<mode_t>(*rule.newFileMode & 07777);
  } else {
    setMode = false;
  }
  std::string tempPath;
  const int fd = createTemporary(path, setMode ? 0600 : 0666, tempPath, error);
  if (fd < 0) return false;

  int err = 0;
  bool ok = true;
  // A replaced file keeps its owner where allowed (only root may give a
  // file away; otherwise the owner is the saving user). The mode is set
  // after, since a change of owner clears the set-id bits.
  if (replaces && ::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
    // Not an error: the saving user then owns the file.
  }
  if (setMode && ::fchmod(fd, finalMode) != 0) {
    ok = false;
    error = systemError("cannot set the permissions of " + path, errno);
  }
  ok = ok && writeAll(fd, bytes.data(), bytes.size(), err);
  if (!ok) {
    if (error.empty()) error = systemError("cannot write " + path, err);
  } else if (::fsync(fd) != 0) {
    ok = false;
    error = systemError("cannot write " + path, errno);
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = systemError("cannot write " + path, errno);
  }
  if (ok && ::rename(tempPath.c_str(), path.c_str()) != 0) {
    ok = false;
    error = systemError("cannot save " + path, errno);
  }
  if (!ok) {
    ::unlink(tempPath.c_str());
    return false;
  }
  // Make the rename itself durable; a failure here loses nothing already
  // written, so it is not reported.
  const int dirFd = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

}  // namespace

std::string savedFileOf(const std::string& path, std::string& error) {
  std::string current = path;
  for (int hops = 0;; ++hops) {
    struct stat link {};
    // Not a link (or nothing there yet): this is the file that is written.
    if (::lstat(current.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return current;
    if (hops >= kMaxLinkHops) {
      error = "too many levels of symbolic links at " + path;
      return {};
    }
    const std::string dir = directoryOf(current);
    struct stat folder {};
    if (::stat(dir.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH) &&
        link.st_uid != ::geteuid() && link.st_uid != folder.st_uid) {
      error = "refusing to write through the symbolic link " + current + ": it is in " + dir +
              ", a folder anyone may write, and belongs to another user (uid " + std::to_string(link.st_uid) +
              "); remove the link or choose another name";
      return {};
    }
    std::string target(static_cast<std::size_t>(link.st_size > 0 ? link.st_size : 0) + 256, '\0');
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) {
      error = systemError("cannot read the symbolic link " + current, errno);
      return {};
    }
    target.resize(static_cast<std::size_t>(n));
    current = !target.empty() && target.front() == '/' ? target : dir + "/" + target;
  }
}

bool saveTextAtomically(const std::string& path, const std::string& bytes, std::string& error) {
  return saveText(path, bytes, ModeRule{}, error);
}

bool saveTextAtomically(const std::string& path, const std::string& bytes, unsigned newFileMode, std::string& error) {
  return saveText(path, bytes, ModeRule{false, &newFileMode}, error);
}

bool savePrivateTextAtomically(const std::string& path, const std::string& bytes, std::string& error) {
  return saveText(path, bytes, ModeRule{true, nullptr}, error);
}

namespace {

std::string joinedLines(const std::vector<std::string>& lines, bool endsWithLineBreak) {
  std::string text;
  std::size_t size = 0;
  for (const std::string& line : lines) size += line.size() + 2;
  text.reserve(size);  // one allocation: a growing string would briefly hold two copies
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text += lines[i];
    if (i + 1 < lines.size() || endsWithLineBreak) text += "\r\n";
  }
  return text;
}

}  // namespace

bool saveLinesAtomically(const std::string& path, const std::vector<std::string>& lines, bool endsWithLineBreak,
                         std::string& error) {
  return saveTextAtomically(path, joinedLines(lines, endsWithLineBreak), error);
}

bool savePrivateLinesAtomically(const std::string& path, const std::vector<std::string>& lines,
                                bool endsWithLineBreak, std::string& error) {
  return savePrivateTextAtomically(path, joinedLines(lines, endsWithLineBreak), error);
}

bool saveLinesAtomically(const std::string& path, const std::vector<std::string>& lines, std::string& error) {
  return saveLinesAtomically(path, lines, true, error);
}

bool saveBytesAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
  return saveTextAtomically(path, std::string(bytes.begin(), bytes.end()), error);
}

}  // namespace qim
