// SPDX-License-Identifier: Apache-2.0
#include "production/LogFollower.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/InputFile.h"

namespace qim {

// Follows growing log files by keeping each one open together with its identity and the number of
// bytes read. open fills one Log per path, in path order, and has to come first; each poll then
// compares the path with the open file and feeds only the new bytes to that log's line splitter,
// which calls back with the log's index. replay and peekPending hand lines to other callbacks,
// replay by rereading the bytes poll has already taken.
struct LogFollower::Log {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  uint64_t offset = 0;  // bytes read so far
  std::unique_ptr<CheckedLineSplitter> lines;

  ~Log() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

constexpr std::size_t kChunkBytes = 65536;

// Reads [from, to) of fd (to = UINT64_MAX: to its end) into `feed`; false
// with errno's text in error.
bool readRange(int fd, uint64_t from, uint64_t to, const std::function<void(std::string_view)>& feed,
               uint64_t& end, std::string& error) {
  std::string chunk(kChunkBytes, '\0');
  uint64_t at = from;
  while (at < to) {
    // Never asks beyond to, so a replay of 70000 bytes asks for at most 65536 and then, after a
    // full read, 4464. pread leaves the descriptor's own position alone, so replay and poll can
    // share it.
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(chunk.size(), to - at));
    const ssize_t n = ::pread(fd, chunk.data(), want, static_cast<off_t>(at));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      // Set on failure too: the bytes before this point have already been fed, and the caller must
      // not count them as unread.
      end = at;
      return false;
    }
    feed(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
    at += static_cast<uint64_t>(n);
  }
  end = at;
  return true;
}

}  // namespace

LogFollower::LogFollower(std::vector<std::string> paths, Intact intact, Damaged damaged)
    : paths_(std::move(paths)), intact_(std::move(intact)), damaged_(std::move(damaged)) {}

// Defined here because destroying the logs needs the complete Log type.
LogFollower::~LogFollower() = default;

bool LogFollower::open(std::string& error) {
  logs_.clear();
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    auto log = std::make_unique<Log>();
    struct stat st {};
    log->fd = openInputFile(paths_[i], error, &st);
    if (log->fd < 0) return false;
    log->device = st.st_dev;
    log->inode = st.st_ino;
    // The callbacks hold this and the index, so the follower must stay at its address while its
    // logs exist.
    log->lines = std::make_unique<CheckedLineSplitter>(
        [this, i](JsonValue&& object, int number) { intact_(i, std::move(object), number); },
        [this, i](int number) { damaged_(i, number); });
    logs_.push_back(std::move(log));
  }
  return true;
}

LogFollower::Change LogFollower::poll(std::string& problem) {
  Change change = Change::None;
  for (std::size_t i = 0; i < logs_.size(); ++i) {
    Log& log = *logs_[i];
    struct stat named {};
    if (::stat(paths_[i].c_str(), &named) != 0) continue;  // being rotated: look again later
    struct stat opened {};
    // A renamed or recreated log leaves the descriptor on the old file; device and inode together
    // show that the path now names another one.
    if (named.st_dev != log.device || named.st_ino != log.inode) {
      problem = paths_[i] + " was replaced by another file";
      return Change::Replaced;
    }
    if (::fstat(log.fd, &opened) != 0 || static_cast<uint64_t>(opened.st_size) < log.offset) {
      problem = paths_[i] + " became shorter";
      return Change::Replaced;
    }
    if (static_cast<uint64_t>(opened.st_size) == log.offset) continue;
    std::string error;
    uint64_t end = log.offset;
    const bool read = readRange(
        log.fd, log.offset, UINT64_MAX, [&](std::string_view bytes) { log.lines->feed(bytes); }, end, error);
    // Advanced before the result is checked, in step with what the splitter has received. Logs
    // earlier in the loop may likewise have delivered lines before a later one returns Replaced.
    log.offset = end;
    if (!read) {
      problem = "cannot read " + paths_[i] + ": " + error;
      return Change::Replaced;
    }
    change = Change::Appended;
  }
  return change;
}

uint64_t LogFollower::completeBytes(std::size_t log) const {
  return log < logs_.size() ? logs_[log]->lines->completeBytes() : 0;
}

bool LogFollower::replay(std::size_t log, const CheckedLineSplitter::Intact& intact,
                         const CheckedLineSplitter::Damaged& damaged, std::string& error) const {
  // An unknown index counts as success with nothing delivered.
  if (log >= logs_.size()) return true;
  // A separate splitter leaves the live one's partial line untouched. Stopping at the log's offset
  // leaves bytes appended since then to the next poll.
  CheckedLineSplitter lines(intact, damaged);
  uint64_t end = 0;
  if (!readRange(
          logs_[log]->fd, 0, logs_[log]->offset, [&](std::string_view bytes) { lines.feed(bytes); }, end, error)) {
    error = "cannot read " + paths_[log] + ": " + error;
    return false;
  }
  lines.endOfInput();
  return true;
}

bool LogFollower::peekPending(std::size_t log, const CheckedLineSplitter::Intact& intact,
                              const CheckedLineSplitter::Damaged& damaged) const {
  if (log >= logs_.size() || !logs_[log]->lines->pending()) return false;
  logs_[log]->lines->peekEndOfInput(intact, damaged);
  return true;
}

}  // namespace qim
