// SPDX-License-Identifier: Apache-2.0
// Cuts the bytes of a file of self-checking lines (production/SyncedLines.h)
// into its lines as they arrive, in chunks of any size, and checks each
// complete line: every reader of such files (the report reading a log to its
// end, the dashboard following a log as it grows) counts lines the same way.
//
// - Lines end with LF; a CR before it is dropped. Blank lines (only spaces
//   and tabs) count in the numbering but are neither records nor damage.
// - A line longer than kMaxCheckedLineBytes is damaged, and is never held
//   whole (a file of one endless line costs no more than the bound).
// - The text after the last LF is not a line yet: a writer may still be
//   appending it. endOfInput() takes it as the last line (a reader reading a
//   file to its end); a follower leaves it pending until its LF arrives.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "text/Json.h"

namespace qim {

class CheckedLineSplitter {
 public:
  using Intact = std::function<void(JsonValue&&, int)>;  // the line's object, its 1-based number
  using Damaged = std::function<void(int)>;              // the damaged line's number

  CheckedLineSplitter(Intact intact, Damaged damaged);

  // Passes on every line that `bytes` completes.
  void feed(std::string_view bytes);
  // The pending text, if any, as the last line.
  void endOfInput();
  // What endOfInput() would pass on now, passed to these instead; the
  // splitter goes on as it was (a reader that counts a torn last line as
  // `report` would, while a writer may still complete it).
  void peekEndOfInput(const Intact& intact, const Damaged& damaged) const;

  // Bytes fed so far up to the end of the last complete line: where a
  // follower that starts again at that line would have to read from.
  [[nodiscard]] uint64_t completeBytes() const { return complete_; }
  // Number of the last complete line (0: none yet).
  [[nodiscard]] int lines() const { return number_; }
  [[nodiscard]] bool pending() const { return overlong_ || !line_.empty(); }

 private:
  void endLine();

  Intact intact_;
  Damaged damaged_;
  std::string line_;
  bool overlong_ = false;
  int number_ = 0;
  uint64_t fed_ = 0;
  uint64_t complete_ = 0;
};

}  // namespace qim
