// SPDX-License-Identifier: Apache-2.0
#include "store/LineRecordFeed.h"

#include "store/LineDatabase.h"

namespace qim {

// Passes on rows that can appear out of number order, each once, by keeping a low mark and the set
// of rows seen above it. poll() reads above the mark and then moves it here; replay() uses both to
// leave out rows not passed on yet.
void LineRecordFeed::advance(int64_t nowMs) {
  for (;;) {
    // With low_ at 4 and rows 5, 6 and 8 seen, low_ becomes 6 and 8 stays in the set, waiting for
    // 7.
    while (!seenAbove_.empty() && *seenAbove_.begin() == low_ + 1) {
      ++low_;
      seenAbove_.erase(seenAbove_.begin());
      gapSinceMs_.reset();
    }
    if (seenAbove_.empty()) {
      gapSinceMs_.reset();
      return;
    }
    if (!gapSinceMs_) gapSinceMs_ = nowMs;
    if (nowMs - *gapSinceMs_ < kRecordGapGiveUpMs) return;
    // The missing numbers below the next row seen will not come.
    low_ = *seenAbove_.begin() - 1;
    gapSinceMs_.reset();
  }
}

bool LineRecordFeed::poll(LineDatabase& db, int64_t nowMs, const Each& each, std::string& error) {
  const bool read = db.forEachRecordAfter(
      low_,
      [&](int64_t seq, const std::string& text) {
        if (seq <= low_ || !seenAbove_.insert(seq).second) return;
        each(seq, text);
      },
      error);
  advance(nowMs);
  return read;
}

bool LineRecordFeed::replay(LineDatabase& db, const Each& each, std::string& error) const {
  return db.forEachRecordAfter(
      0,
      [&](int64_t seq, const std::string& text) {
        if (seq <= low_ || seenAbove_.count(seq) != 0) each(seq, text);
      },
      error);
}

}  // namespace qim
