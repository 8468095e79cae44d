// SPDX-License-Identifier: Apache-2.0
// Follows the chip records of the line's database as stations add them,
// each record once, for a reader that keeps running (the dashboard).
//
// The records' sequence numbers are taken when a station's transaction
// inserts its row, but transactions commit in their own order: a row with a
// lower number can become visible after one with a higher number. So the
// feed does not just read "above the highest number seen": it reads above
// the highest number below which every row has been seen (`low`), and
// remembers the rows seen above it. A number that stays missing is a row
// that never came (a rolled-back transaction, numbers a server restart
// skipped): once the gap has stood for kRecordGapGiveUpMs the feed stops
// waiting for it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace qim {

class LineDatabase;

// How long a missing sequence number is waited for. A chip's mark is one
// short transaction; a gap this old is a row that will not come.
constexpr int64_t kRecordGapGiveUpMs = 60000;

class LineRecordFeed {
 public:
  // A row: its sequence number and its record text.
  using Each = std::function<void(int64_t, const std::string&)>;

  // Passes on the rows not seen yet, in the order read; nowMs is the clock
  // the gaps are timed by. False with error set when the database cannot be
  // read (what was passed on stays passed on; the next poll goes on).
  bool poll(LineDatabase& db, int64_t nowMs, const Each& each, std::string& error);
  // Every row seen so far again, in sequence order (a report over the same
  // records, built anew).
  bool replay(LineDatabase& db, const Each& each, std::string& error) const;

  [[nodiscard]] int64_t low() const { return low_; }

 private:
  void advance(int64_t nowMs);

  int64_t low_ = 0;
  std::set<int64_t> seenAbove_;        // rows seen above low_
  std::optional<int64_t> gapSinceMs_;  // since when low_ + 1 is missing with a later row seen
};

}  // namespace qim
