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

// Creates a new temporary file in the target's directory. The mode 0666 is
// narrowed by the umask, as for any newly created file.
int createTemporary(const std::string& path, std::string& tempPath, std::string& error) {
  static std::atomic<unsigned> counter{0};
  const auto stamp = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    tempPath = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(stamp % 1000000007ULL) + "-" +
               std::to_string(counter.fetch_add(1));
    const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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

// The file that saving to `path` replaces: a symbolic link is followed, so
// the file it names gets the new content and the link stays a link.
std::string replacedFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;  // a dangling link is replaced itself
  std::string target = resolved;
  std::free(resolved);
  return target;
}

}  // namespace

namespace {

bool saveText(const std::string& requestedPath, const std::string& bytes, const unsigned* newFileMode,
              std::string& error) {
  if (requestedPath.empty()) {
    error = "no file name given";
    return false;
  }
  const std::string path = replacedFile(requestedPath);
  std::string tempPath;
  const int fd = createTemporary(path, tempPath, error);
  if (fd < 0) return false;

  int err = 0;
  bool ok = true;
  // A file that is replaced keeps its permissions (a production file carries
  // the programmer password; one kept private must stay private) and, where
  // allowed, its owner.
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) {
    if (::fchmod(fd, existing.st_mode & 07777) != 0) {
      ok = false;
      error = systemError("cannot keep the permissions of " + path, errno);
    }
    if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
      // Only root may give a file away; the owner then is the saving user.
    }
  } else if (newFileMode != nullptr && ::fchmod(fd, static_cast<mode_t>(*newFileMode & 07777)) != 0) {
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

bool saveTextAtomically(const std::string& path, const std::string& bytes, std::string& error) {
  return saveText(path, bytes, nullptr, error);
}

bool saveTextAtomically(const std::string& path, const std::string& bytes, unsigned newFileMode, std::string& error) {
  return saveText(path, bytes, &newFileMode, error);
}

bool saveLinesAtomically(const std::string& path, const std::vector<std::string>& lines, bool endsWithLineBreak,
                         std::string& error) {
  std::string text;
  std::size_t size = 0;
  for (const std::string& line : lines) size += line.size() + 2;
  text.reserve(size);  // one allocation: a growing string would briefly hold two copies
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text += lines[i];
    if (i + 1 < lines.size() || endsWithLineBreak) text += "\r\n";
  }
  return saveTextAtomically(path, text, error);
}

bool saveLinesAtomically(const std::string& path, const std::vector<std::string>& lines, std::string& error) {
  return saveLinesAtomically(path, lines, true, error);
}

bool saveBytesAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
  return saveTextAtomically(path, std::string(bytes.begin(), bytes.end()), error);
}

}  // namespace qim
