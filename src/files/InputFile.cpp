// SPDX-License-Identifier: Apache-2.0
#include "files/InputFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/HexRecord.h"

namespace qim {

namespace {

std::string sizeText(std::size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

std::string fileKindText(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a file";
}

int openInputFile(const std::string& path, std::string& error, struct stat* info) {
  // O_NONBLOCK: a FIFO without a writer opens at once instead of waiting;
  // it is refused below like every other file that is not regular.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A socket cannot be opened at all; say what it is rather than ENXIO.
    struct stat named {};
    if (errno == ENXIO && ::stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode))
      error = path + " is not a regular file (" + fileKindText(named.st_mode) + ")";
    else
      error = "cannot open " + path + ": " + std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    error = path + " is not a regular file (" + fileKindText(st.st_mode) + ")";
    ::close(fd);
    return -1;
  }
  // Reads of a regular file never wait, but a file on a network file system
  // may honour the flag; reads below expect plain blocking semantics.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (info) *info = st;
  return fd;
}

bool checkInputFile(const std::string& path, std::string& error) {
  const int fd = openInputFile(path, error);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool readBoundedFile(const std::string& path, std::size_t maxBytes, const char* what, std::string& bytes,
                     std::string& error) {
  struct stat st {};
  const int fd = openInputFile(path, error, &st);
  if (fd < 0) return false;
  const auto tooLarge = [&] {
    error = "cannot read " + path + ": it is larger than " + sizeText(maxBytes) + ", far more than " + what +
            " can be";
    ::close(fd);
    return false;
  };
  if (std::size_t(st.st_size) > maxBytes) return tooLarge();
  std::string data;
  data.reserve(std::size_t(st.st_size));
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = "cannot read " + path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    // A file that grows while it is read is held to the same limit.
    if (data.size() + std::size_t(n) > maxBytes) return tooLarge();
    data.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  bytes = std::move(data);
  return true;
}

bool readFileBytes(const std::string& path, std::string& bytes, std::string& error) {
  return readBoundedFile(path, kMaxInputFileBytes, "an image of the 64 KiB address space", bytes, error);
}

}  // namespace qim
