// SPDX-License-Identifier: Apache-2.0
// The station's serial journal: which serial numbers were issued and what
// became of each, so that no number is ever programmed twice and none is
// lost, whatever stops the station.
//
// A file of self-checking lines (SyncedLines.h), each with its UTC time:
//
//   {"time":"...","event":"plan","format":"SN%06u","start":1,"step":1,"hex":false,"crc32":"..."}
//   {"time":"...","event":"reserve","serial":12,"crc32":"..."}
//   {"time":"...","event":"used","serial":12,"crc32":"..."}
//   {"time":"...","event":"spoiled","serial":13,"reason":"verify","crc32":"..."}
//
// A number is reserved (line synced) before anything is programmed under it,
// and marked used or spoiled afterwards. A number reserved but never marked
// was cut off by a crash, a kill or a power loss: the next opening marks it
// spoiled ("interrupted"). A line torn by a crash is skipped; a torn
// reservation was never synced, so nothing was programmed under it. The
// journal file itself is locked (flock on the open file) for as long as it
// is open, so two stations cannot hand out numbers from one journal,
// whichever path, symbolic link or hard link each was given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "production/SyncedLines.h"

namespace qim {

struct SerialJournalPlan {
  std::string format;
  uint64_t start = 0;
  uint64_t step = 1;
  bool hex = false;
  bool operator==(const SerialJournalPlan&) const = default;
};

// Why opening failed.
enum class JournalProblem {
  None,
  Busy,        // another station has it open
  Unreadable,  // cannot be read, made or written
  Foreign,     // not a journal, or one for another plan
};

class SerialJournal {
 public:
  // Opens and locks the journal, reads it (making it with its plan line when it does
  // not exist or holds no intact line) and marks every number reserved but
  // not marked as spoiled, reason "interrupted". Nothing but the lock and
  // those marks is written. False with error set and problem() saying why.
  [[nodiscard]] bool open(const std::string& path, const SerialJournalPlan& plan, std::string& error);

  JournalProblem problem() const { return problem_; }

  // The number the next reservation gives: the highest issued + step, the
  // plan's start when none was issued. Nothing when it would pass
  // kMaxSerialNumber.
  std::optional<uint64_t> next() const { return next_; }

  // The numbers this opening found cut off and marked spoiled.
  const std::vector<uint64_t>& interrupted() const { return interrupted_; }
  // Every number spoiled so far (with those of this run), in journal order.
  const std::vector<uint64_t>& spoiled() const { return spoiled_; }
  uint64_t usedCount() const { return used_; }
  // Lines skipped as damaged when the journal was read.
  const std::vector<int>& damagedLines() const { return damaged_; }

  // Appends and syncs "reserve next()" and moves next() on. False with error
  // set when the line could not be written: the number then counts as not
  // issued (nothing may be programmed under it) and next() stays.
  [[nodiscard]] bool reserve(uint64_t& serial, std::string& error);
  // Marks a reserved number. False with error set when the line could not be
  // written; the number then stays reserved, and the next opening marks it
  // spoiled.
  [[nodiscard]] bool markUsed(uint64_t serial, std::string& error);
  [[nodiscard]] bool markSpoiled(uint64_t serial, const std::string& reason, std::string& error);

 private:
  [[nodiscard]] bool append(JsonValue line, std::string& error);
  void advance(uint64_t issued);

  SyncedAppender out_;
  SerialJournalPlan plan_;
  JournalProblem problem_ = JournalProblem::None;
  std::optional<uint64_t> next_;
  std::optional<uint64_t> highest_;
  std::vector<uint64_t> interrupted_;
  std::vector<uint64_t> spoiled_;
  std::vector<int> damaged_;
  uint64_t used_ = 0;
};

}  // namespace qim
