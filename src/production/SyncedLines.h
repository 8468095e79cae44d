// SPDX-License-Identifier: Apache-2.0
// Files of self-checking lines that survive a crash or a power loss: the
// production log and the serial journal. Each line is one JSON object whose
// last member is "crc32", eight lower-case hex digits of the CRC-32 (IEEE
// 802.3) of the line's text up to that member, e.g.
//
//   {"time":"...","result":"pass","crc32":"1c291ca3"}
//
// covers the bytes of {"time":"...","result":"pass" . A line cut short by a
// crash, filled with zeros by a power loss or changed by hand fails its check
// and is skipped by every reader; the lines after it are still read. A line is
// appended with one write() and synced to the disk before append() returns,
// so what a caller reports after append() is on the disk.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/Json.h"

namespace qim {

// CRC-32 (IEEE 802.3, reflected, as zlib and PNG compute it).
uint32_t crc32Of(std::string_view bytes);

// The checked line of a JSON object with at least one member (no line
// break at its end). The object must not have a member "crc32" of its own.
std::string checkedLine(const JsonValue& object);

// The object of a checked line (without its line break), or nothing when the
// line is not one: not a JSON object, no "crc32" member last, or a check that
// does not match.
[[nodiscard]] std::optional<JsonValue> readCheckedLine(std::string_view line);

class SyncedAppender {
 public:
  SyncedAppender() = default;
  ~SyncedAppender();
  SyncedAppender(const SyncedAppender&) = delete;
  SyncedAppender& operator=(const SyncedAppender&) = delete;

  // Opens the file for appending, making it (mode 0644, its folder synced)
  // when it does not exist. False with error set when it cannot be opened
  // for writing or is not a regular file; nothing is written then.
  [[nodiscard]] bool open(const std::string& path, std::string& error);
  bool isOpen() const { return fd_ >= 0; }

  // Takes an exclusive lock on the open file itself (flock on its
  // descriptor) without waiting, and keeps it on the file append() may open
  // again. Being on the file, not on a name, the lock holds whatever path,
  // symbolic link or hard link another run reaches the file by. Busy:
  // another run holds it; Failed: locks cannot be taken there. The lock
  // ends with close() or the process.
  enum class LockResult { Locked, Busy, Failed };
  [[nodiscard]] LockResult lock(std::string& error);
  const std::string& path() const { return path_; }
  void close();

  // Appends the object's checked line and a line break in one write() and
  // syncs the file (fdatasync). When the name no longer leads to the file
  // that was opened (removed or rotated away), the name is opened again
  // first, so the record lands where readers look. When the file ends inside a line (a torn
  // line), a line break goes first, so the torn text stays on a line of its
  // own. False with error set when the write or the sync fails (disk full,
  // file system gone, not open): the record must then count as not written.
  [[nodiscard]] bool append(const JsonValue& object, std::string& error);

 private:
  [[nodiscard]] LockResult lockDescriptor(int fd, std::string& error) const;

  int fd_ = -1;
  bool locked_ = false;
  std::string path_;
};

struct CheckedLines {
  bool readable = true;   // false: the file could not be read (error says why)
  std::string error;
  std::vector<JsonValue> objects;  // the intact lines, in file order
  std::vector<int> objectLines;    // 1-based number of each object's line
  std::vector<int> damagedLines;   // 1-based numbers of the lines skipped
};

// The longest line a reader takes. A record is a few hundred bytes; a longer
// line is not one and counts as damaged, without being held whole.
constexpr std::size_t kMaxCheckedLineBytes = 64u << 10;

// Reads every line of a regular file (a FIFO, a device or a folder is
// refused at once, files/InputFile.h); empty lines are ignored, damaged ones skipped
// and counted. A file that does not exist is unreadable.
CheckedLines readCheckedLines(const std::string& path);
// The same one line at a time, for logs too long to hold as objects: intact
// gets each intact line's object and 1-based line number, damaged each
// damaged line's number, in file order. False with error set when the file
// cannot be read (what was passed on before stays passed on).
[[nodiscard]] bool forEachCheckedLine(const std::string& path, const std::function<void(JsonValue&&, int)>& intact,
                        const std::function<void(int)>& damaged, std::string& error);
CheckedLines readCheckedLinesText(std::string_view text);

}  // namespace qim
