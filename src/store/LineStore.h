// SPDX-License-Identifier: Apache-2.0
// A front's way into the line's database: the connection and the local
// spool, where what cannot be sent while the server is unreachable is kept
// (each entry appended and synced before the caller goes on) until it
// answers again. Every entry has an id the server keeps, so an entry sent
// twice (the answer to its commit was lost, or a run was killed after
// sending and before forgetting it) is stored once.
//
// The spool is one file of self-checking lines (production/SyncedLines.h);
// several processes may share it: each append and each sending of the whole
// spool hold an exclusive lock on the file (flock), and the spool is emptied
// only after every entry in it was sent. An entry the server refuses (the
// number is not this station's) cannot succeed later: it is moved to
// SPOOL.rejected and reported.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "production/ChipRecord.h"
#include "production/SerialStore.h"
#include "store/LineDatabase.h"

namespace qim {

// $XDG_STATE_HOME/qimwriter/spool.jsonl (~/.local/state/... without it).
std::string defaultSpoolPath();

class LineStore {
 public:
  // Checks the text, connects, checks the schema and sends what the spool
  // holds. A server that cannot be reached is no error (unreachable() then
  // holds and entries go to the spool); everything else is: false with
  // error and problem() set. The spool file must be writable.
  bool open(const std::string& conninfo, const std::string& spoolPath, std::string& error);
  DbProblem problem() const { return problem_; }
  bool unreachable() const { return unreachable_; }
  LineDatabase& database() { return db_; }
  const std::string& spoolPath() const { return spoolPath_; }

  // Stores a record that has no number: sent, or spooled while the server
  // is unreachable. False only when neither worked.
  bool addRecord(const ChipRecord& record, std::string& error);
  // A station's mark with its record: sent, or spooled (deferred).
  bool mark(const LineDatabase::Mark& mark, bool& deferred, std::string& error);

  // Connects again when the connection is gone, then sends the spool.
  // False while the server is unreachable (error says why) or when the
  // spool cannot be read.
  bool reconnect(std::string& error);
  // The connection was found lost: entries go to the spool until reconnect().
  void lost() { unreachable_ = true; }
  // Notes for the operator since the last call (entries sent from the
  // spool, entries refused).
  std::vector<std::string> takeNotes();

 private:
  bool spool(const JsonValue& entry, std::string& error);
  bool sendSpool(std::string& error);
  bool sendEntry(const JsonValue& entry, std::string& error);

  LineDatabase db_;
  std::string spoolPath_;
  DbProblem problem_ = DbProblem::None;
  bool unreachable_ = false;
  bool schemaChecked_ = false;
  std::vector<std::string> notes_;
};

// The database store of a station: numbers of one plan, marks with records.
class DatabaseSerialStore : public SerialStore {
 public:
  // The store is open; the plan is stored or checked, the run started and
  // numbers cut off by gone runs marked spoiled by prepare().
  DatabaseSerialStore(LineStore& store, std::string plan, const std::string& description)
      : store_(store), plan_(std::move(plan)), description_(description) {}
  // False with error (problem() of the store says why).
  bool prepare(const SerialJournalPlan& plan, const std::string& host, std::string& error);

  std::optional<uint64_t> next() const override { return next_; }
  bool reserve(const std::function<std::string(uint64_t)>& problemOf, uint64_t& serial, StoreError& error) override;
  bool mark(uint64_t serial, bool passed, const std::string& reason, const ChipRecord* record, bool& deferred,
            StoreError& error) override;
  bool reconnect(StoreError& error) override;
  const std::vector<uint64_t>& interrupted() const override { return interrupted_; }
  std::string describe() const override { return description_; }
  void close() override;
  // Numbers of other plans that the start marked spoiled.
  const std::vector<std::pair<std::string, uint64_t>>& otherInterrupted() const { return otherInterrupted_; }

 private:
  // Reads the plan's next number; false with error when the database does
  // not answer (next() then stays as it was).
  bool refreshNext(std::string& error);
  LineStore& store_;
  std::string plan_;
  std::string description_;
  std::optional<uint64_t> next_;
  std::vector<uint64_t> interrupted_;
  std::vector<std::pair<std::string, uint64_t>> otherInterrupted_;
};

}  // namespace qim
