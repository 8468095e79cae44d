// SPDX-License-Identifier: Apache-2.0
// Follows production logs as stations append to them: each poll reads what
// was appended since the last and passes on every line it completes, checked
// as every reader checks them (production/CheckedLineSplitter.h: damaged
// lines are skipped and counted, text after the last line break waits for
// its line break). A log that is replaced (rotated, removed and made again)
// or cut shorter is reported, so the reader can start over: the lines it
// counted are no longer what the log holds.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "production/CheckedLineSplitter.h"

namespace qim {

class LogFollower {
 public:
  using Intact = std::function<void(std::size_t log, JsonValue&&, int number)>;
  using Damaged = std::function<void(std::size_t log, int number)>;

  LogFollower(std::vector<std::string> paths, Intact intact, Damaged damaged);
  ~LogFollower();
  LogFollower(const LogFollower&) = delete;
  LogFollower& operator=(const LogFollower&) = delete;

  // Opens every log (files/InputFile.h: regular files only); false with
  // error naming the log when one cannot be read, as `report` refuses it.
  [[nodiscard]] bool open(std::string& error);

  enum class Change {
    None,      // nothing appended
    Appended,  // bytes were read (the lines they complete passed on)
    Replaced,  // a log is no longer the file that was read, or is shorter
  };
  // Reads what each log gained. `problem` names the log that changed under
  // the follower (Replaced). A log that is missing for a moment (being
  // rotated) is no change until a file is back under its name.
  Change poll(std::string& problem);

  const std::vector<std::string>& paths() const { return paths_; }
  // The bytes of the log up to the end of its last complete line.
  [[nodiscard]] uint64_t completeBytes(std::size_t log) const;

  // Text after the log's last line break (a line still being written, or
  // torn): passes it on as the last line, as a reader reading the log to its
  // end now would count it, without taking it in. False when there is none.
  bool peekPending(std::size_t log, const CheckedLineSplitter::Intact& intact,
                   const CheckedLineSplitter::Damaged& damaged) const;

  // The log's lines again, as a reader reading it to its end now would
  // count them: everything read so far, the pending text as its last line
  // (for a report with other bounds).
  [[nodiscard]] bool replay(std::size_t log, const CheckedLineSplitter::Intact& intact,
                            const CheckedLineSplitter::Damaged& damaged, std::string& error) const;

 private:
  struct Log;
  std::vector<std::string> paths_;
  Intact intact_;
  Damaged damaged_;
  std::vector<std::unique_ptr<Log>> logs_;
};

}  // namespace qim
