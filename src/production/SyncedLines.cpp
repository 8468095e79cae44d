// SPDX-License-Identifier: Apache-2.0
#include "production/SyncedLines.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/AtomicSave.h"
#include "files/InputFile.h"
#include "production/CheckedLineSplitter.h"
#include "text/HexText.h"

namespace qim {

namespace {

constexpr std::string_view kCheckMember = ",\"crc32\":\"";

const std::array<uint32_t, 256>& crcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

// The check word is stored in lower case.
std::string checkWordText(uint32_t v) { return hexDigits(v, 8, HexCase::Lower); }

std::string errnoText(const std::string& what, int err) { return what + ": " + std::strerror(err); }

std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

uint32_t crc32Of(std::string_view bytes) {
  const auto& table = crcTable();
  uint32_t c = 0xFFFFFFFFu;
  for (const char ch : bytes) c = table[(c ^ static_cast<uint8_t>(ch)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string checkedLine(const JsonValue& object) {
  std::string text = object.dump();
  // "{...}" without its closing brace is what the check covers.
  text.pop_back();
  const uint32_t crc = crc32Of(text);
  text += kCheckMember;
  text += checkWordText(crc);
  text += "\"}";
  return text;
}

std::optional<JsonValue> readCheckedLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // The tail is exactly ,"crc32":"xxxxxxxx"}
  const std::size_t tail = kCheckMember.size() + 8 + 2;
  if (line.size() < tail + 2 || line.front() != '{') return std::nullopt;
  const std::string_view body = line.substr(0, line.size() - tail);
  const std::string_view check = line.substr(line.size() - tail);
  if (check.substr(0, kCheckMember.size()) != kCheckMember || check.substr(check.size() - 2) != "\"}") return std::nullopt;
  const std::string_view digits = check.substr(kCheckMember.size(), 8);
  for (const char c : digits)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  if (checkWordText(crc32Of(body)) != digits) return std::nullopt;
  auto value = parseJson(line);
  if (!value || !value->isObject()) return std::nullopt;
  // The check member must be the last and only one of its name.
  const auto* members = value->members();
  if (members->empty() || members->back().first != "crc32") return std::nullopt;
  int checks = 0;
  for (const auto& [key, item] : *members) checks += key == "crc32";
  if (checks != 1) return std::nullopt;
  JsonValue::Object kept(members->begin(), members->end() - 1);
  return JsonValue(std::move(kept));
}

SyncedAppender::~SyncedAppender() { close(); }

void SyncedAppender::close() {
  if (fd_ >= 0) ::close(fd_);  // closing releases a lock taken on it
  fd_ = -1;
  locked_ = false;
}

bool SyncedAppender::open(const std::string& path, std::string& error) {
  const bool relock = locked_;
  close();
  path_ = path;
  // A symbolic link is followed as a save follows it: one planted in /tmp by
  // another user is refused before anything is opened or made.
  const std::string file = savedFileOf(path, error);
  if (file.empty()) return false;
  struct stat before {};
  const bool existed = ::stat(file.c_str(), &before) == 0;
  if (existed && !S_ISREG(before.st_mode)) {
    error = path + " is not a regular file (" + fileKindText(before.st_mode) + ")";
    return false;
  }
  // O_NONBLOCK: should the name turn into a FIFO after the check above, the
  // open fails (ENXIO) instead of waiting for a reader. O_NOFOLLOW: a link
  // put in the file's place after the check is not followed either.
  const int fd =
      ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = errno == ENXIO || errno == ELOOP ? path + " is not a regular file"
                                             : errnoText("cannot open " + path + " for appending", errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = path + " is not a regular file (" + fileKindText(st.st_mode) + ")";
    return false;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (!existed) {
    // The new file's name must survive a power loss as well as its lines.
    const int dir = ::open(folderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
  if (relock) {
    std::string why;
    if (lockDescriptor(fd, why) != LockResult::Locked) {
      ::close(fd);
      error = why;
      return false;
    }
  }
  fd_ = fd;
  locked_ = relock;
  return true;
}

SyncedAppender::LockResult SyncedAppender::lockDescriptor(int fd, std::string& error) const {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      error = "another run holds a lock on " + path_ + " (through this or another name of the same file)";
      return LockResult::Busy;
    }
    error = errnoText("cannot lock " + path_, errno);
    return LockResult::Failed;
  }
  return LockResult::Locked;
}

SyncedAppender::LockResult SyncedAppender::lock(std::string& error) {
  if (fd_ < 0) {
    error = "no file is open for appending";
    return LockResult::Failed;
  }
  const LockResult result = lockDescriptor(fd_, error);
  locked_ = result == LockResult::Locked;
  return result;
}

bool SyncedAppender::append(const JsonValue& object, std::string& error) {
  if (fd_ < 0) {
    error = "no file is open for appending";
    return false;
  }
  // The file was removed or renamed (log rotation, a cleanup) since it was
  // opened: a record written to the old file would not be where readers look
  // for it, or nowhere at all. Open the name again.
  struct stat named {};
  struct stat held {};
  if (::fstat(fd_, &held) != 0 || ::stat(path_.c_str(), &named) != 0 || named.st_dev != held.st_dev ||
      named.st_ino != held.st_ino) {
    const std::string path = path_;
    if (!open(path, error)) return false;  // locked again when it was
  }
  std::string text;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    error = errnoText("cannot read the size of " + path_, errno);
    return false;
  }
  if (st.st_size > 0) {
    // The file is open write-only: look at its last byte through a second
    // descriptor.
    const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    char last = '\n';
    if (reader >= 0) {
      if (::pread(reader, &last, 1, st.st_size - 1) != 1) last = '\n';
      ::close(reader);
    }
    if (last != '\n') text += '\n';
  }
  text += checkedLine(object);
  text += '\n';
  const ssize_t written = ::write(fd_, text.data(), text.size());
  if (written < 0) {
    error = errnoText("cannot write to " + path_, errno);
    return false;
  }
  if (static_cast<std::size_t>(written) != text.size()) {
    error = "cannot write to " + path_ + ": only " + std::to_string(written) + " of " + std::to_string(text.size()) +
            " bytes were written (disk full?)";
    return false;
  }
  if (::fdatasync(fd_) != 0) {
    error = errnoText("cannot sync " + path_ + " to the disk", errno);
    return false;
  }
  return true;
}

CheckedLines readCheckedLinesText(std::string_view text) {
  CheckedLines out;
  int number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    ++number;
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    if (auto object = readCheckedLine(line)) {
      out.objects.push_back(std::move(*object));
      out.objectLines.push_back(number);
    } else {
      out.damagedLines.push_back(number);
    }
  }
  return out;
}

bool forEachCheckedLine(const std::string& path, const std::function<void(JsonValue&&, int)>& intact,
                        const std::function<void(int)>& damaged, std::string& error) {
  const int fd = openInputFile(path, error);
  if (fd < 0) return false;
  // Read in chunks; a line is held only up to kMaxCheckedLineBytes, so a file
  // of one endless line costs no more than that.
  CheckedLineSplitter lines(intact, damaged);
  std::string chunk(65536, '\0');
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errnoText("cannot read " + path + " to its end", errno);
      ::close(fd);
      return false;
    }
    lines.feed(std::string_view(chunk.data(), std::size_t(n)));
  }
  ::close(fd);
  lines.endOfInput();
  return true;
}

CheckedLines readCheckedLines(const std::string& path) {
  CheckedLines out;
  out.readable = forEachCheckedLine(
      path,
      [&](JsonValue&& object, int number) {
        out.objects.push_back(std::move(object));
        out.objectLines.push_back(number);
      },
      [&](int number) { out.damagedLines.push_back(number); }, out.error);
  return out;
}

}  // namespace qim
