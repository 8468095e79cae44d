// SPDX-License-Identifier: Apache-2.0
// A production line's shared record in PostgreSQL: the serial plans, every
// number issued and what became of it, and every chip's record. The only
// place that speaks to the server (libpq stays inside LineDatabase.cpp).
//
// Guarantees, across any number of stations:
// - a number is reserved in a committed transaction before it is handed out
//   (the plan's row is locked while the next number is taken, so two
//   stations never get the same one);
// - marking a number used or spoiled and storing the chip's record happen in
//   one transaction, identified by a mark id the station chose: sending the
//   same mark again (after a lost answer, from the spool) changes nothing;
// - each station run registers itself and holds a session lock on its run
//   for as long as its connection lives; any start (or `db recover`) marks
//   the numbers left reserved by runs whose lock is gone spoiled
//   ("interrupted"). A run that was only cut off from the server (a server
//   restart) takes its lock again on reconnecting and may still mark such a
//   number used: the chip carries it, and it is never issued again either way.
//
// Credentials: a connection text carrying a password is refused (others can
// read a process's arguments); the password comes from PGPASSFILE,
// ~/.pgpass or PGPASSWORD as libpq reads them. libpq's sslmode default
// (prefer: TLS whenever the server offers it) is kept.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "production/SerialJournal.h"

namespace qim {

// The schema version this program writes and reads.
constexpr int kLineSchemaVersion = 1;

enum class DbProblem {
  None,
  Unreachable,  // no connection, or it was lost: try again later
  Refused,      // the connection text is not acceptable (a password in it, malformed)
  Schema,       // no schema, an older one (run db init) or a newer one than this program knows
  Plan,         // the plan is stored with other values
  Conflict,     // the number is not this run's to mark
  Failed,       // the server refused a statement
};

// Empty when the text is a connection URI or keyword string libpq parses and
// carries no password; otherwise why not.
std::string connectionTextProblem(const std::string& conninfo);

// A fresh random id (32 lower-case hex digits) for a mark or a record.
std::string newRecordId();

struct LineTotals {
  int64_t reserved = 0;
  int64_t used = 0;
  int64_t spoiled = 0;
  std::optional<uint64_t> next;  // nothing: the plan's numbers are used up
};

class LineDatabase {
 public:
  LineDatabase();
  ~LineDatabase();
  LineDatabase(const LineDatabase&) = delete;
  LineDatabase& operator=(const LineDatabase&) = delete;

  // Connects (false with error and problem() set). The text is checked
  // first: with a password it is refused without connecting.
  bool connect(const std::string& conninfo, std::string& error);
  // Connects again after a lost connection and, for a station run, takes
  // its run's lock again.
  bool reconnect(std::string& error);
  DbProblem problem() const { return problem_; }
  // Whether the connection uses TLS.
  bool usesTls() const;

  // Creates or upgrades the schema to kLineSchemaVersion; from is the
  // version found (0: none). Refuses a newer schema.
  bool migrate(int& from, std::string& error);
  // The schema must be exactly kLineSchemaVersion.
  bool checkSchema(std::string& error);

  // Stores the plan under name on first use; a stored plan with other values
  // is refused (problem Plan).
  bool usePlan(const std::string& name, const SerialJournalPlan& plan, std::string& error);

  // Registers this station run (host, pid) and holds its lock.
  bool startRun(const std::string& host, std::string& error);
  // Marks spoiled ("interrupted") the numbers left reserved by runs that are
  // gone, and ends those runs. Returns the numbers, by plan name.
  bool recover(std::vector<std::pair<std::string, uint64_t>>& spoiled, std::string& error);
  // Ends this run (its numbers must all be marked).
  void endRun();

  // Reserves the plan's next number for this run in one committed
  // transaction, when acceptable(number) holds; false with error set
  // otherwise (nothing reserved). usedUp: the plan has no number left.
  bool reserve(const std::string& plan, const std::function<std::string(uint64_t)>& problemOf, uint64_t& serial,
               std::string& error);
  // The plan's next number and counts (a guess for the operator: other
  // stations may take it first).
  bool totals(const std::string& plan, LineTotals& out, std::string& error);

  // Marks a number this run reserved used (passed) or spoiled (reason), with
  // the chip's record when there is one, in one transaction. markId makes a
  // repeat harmless.
  struct Mark {
    std::string markId;
    std::string plan;
    uint64_t serial = 0;
    bool passed = false;
    std::string reason;
    std::optional<int64_t> run;  // the run that reserved it; this run when empty
    std::string recordJson;      // chipRecordJson text; empty: no record
  };
  bool mark(const Mark& m, std::string& error);
  // Stores a chip record that has no number (run, single steps). id makes a
  // repeat harmless.
  bool addRecord(const std::string& id, const std::string& recordJson, std::string& error);

  // Every chip record, oldest first, as JSON text.
  bool forEachRecord(const std::function<void(const std::string&)>& each, std::string& error);
  // The chip records whose sequence number is above `after`, in its order,
  // with that number (a reader following the records as stations add them).
  bool forEachRecordAfter(int64_t after, const std::function<void(int64_t, const std::string&)>& each,
                          std::string& error);
  // Makes every later transaction of this connection read-only, so that a
  // reader (the dashboard) cannot change the line's record whatever it sends.
  bool makeReadOnly(std::string& error);

  std::optional<int64_t> runId() const { return runId_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
  DbProblem problem_ = DbProblem::None;
  std::optional<int64_t> runId_;
};

}  // namespace qim
