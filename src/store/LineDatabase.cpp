// SPDX-License-Identifier: Apache-2.0
#include "store/LineDatabase.h"

#include "production/SerialPlan.h"

#include <libpq-fe.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace qim {

namespace {

// The key of the lock that lets one migration run at a time (the two-int
// form of the advisory locks, apart from the run locks' one-bigint form).
constexpr int kMigrationLockClass = 0x51494D57;

// Each migration takes the schema from version i to i + 1.
const char* const kMigrations[] = {
    // 1: plans, numbers, station runs, chip records.
    R"sql(
CREATE TABLE serial_plan (
  name text PRIMARY KEY,
  format text NOT NULL,
  start_serial bigint NOT NULL CHECK (start_serial >= 0),
  step bigint NOT NULL CHECK (step >= 1),
  hex boolean NOT NULL,
  next_serial bigint,            -- NULL: the plan's numbers are used up
  created_at timestamptz NOT NULL DEFAULT now()
);
CREATE TABLE station_run (
  id bigserial PRIMARY KEY,
  host text NOT NULL,
  pid integer NOT NULL,
  started_at timestamptz NOT NULL DEFAULT now(),
  ended_at timestamptz
);
CREATE TABLE serial_number (
  plan text NOT NULL REFERENCES serial_plan (name),
  serial bigint NOT NULL,
  state text NOT NULL CHECK (state IN ('reserved', 'used', 'spoiled')),
  reason text,
  run bigint NOT NULL REFERENCES station_run (id),
  mark_id text UNIQUE,
  reserved_at timestamptz NOT NULL DEFAULT now(),
  marked_at timestamptz,
  PRIMARY KEY (plan, serial),
  CHECK ((state = 'spoiled') = (reason IS NOT NULL))
);
CREATE INDEX serial_number_reserved ON serial_number (run) WHERE state = 'reserved';
CREATE TABLE chip_record (
  seq bigserial UNIQUE,
  id text PRIMARY KEY,
  recorded_at timestamptz NOT NULL DEFAULT now(),
  plan text,
  serial bigint,
  passed boolean NOT NULL,
  record jsonb NOT NULL
);
-- A number carries at most one passing chip.
CREATE UNIQUE INDEX chip_record_one_pass ON chip_record (plan, serial) WHERE passed AND serial IS NOT NULL;
)sql",
};
constexpr int kMigrationCount = int(sizeof kMigrations / sizeof kMigrations[0]);
static_assert(kMigrationCount == kLineSchemaVersion, "one migration per schema version");

struct Result {
  PGresult* r = nullptr;
  explicit Result(PGresult* result) : r(result) {}
  ~Result() { PQclear(r); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  int rows() const { return r ? PQntuples(r) : 0; }
  bool null(int row, int col) const { return PQgetisnull(r, row, col) != 0; }
  std::string text(int row, int col) const { return PQgetvalue(r, row, col); }
  int64_t number(int row, int col) const { return std::stoll(PQgetvalue(r, row, col)); }
};

std::string oneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
}

}  // namespace

struct LineDatabase::Impl {
  PGconn* conn = nullptr;
  std::string conninfo;
  void close() {
    if (conn) PQfinish(conn);
    conn = nullptr;
  }
};

std::string connectionTextProblem(const std::string& conninfo) {
  if (conninfo.empty()) return "--database needs a connection URI or keyword string";
  char* err = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &err);
  if (!options) {
    std::string why = err ? oneLine(err) : "out of memory";
    PQfreemem(err);
    return "the database connection text cannot be read: " + why;
  }
  bool password = false;
  for (PQconninfoOption* o = options; o->keyword; ++o)
    if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val) password = true;
  PQconninfoFree(options);
  if (password)
    return "the database connection text carries a password, which other users can read in the process list: "
           "put it in a password file (PGPASSFILE or ~/.pgpass) instead";
  return {};
}

std::string newRecordId() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // Never reached on a working system; a repeat id would only make a
    // record count as already sent, so fall back on time and process.
    const auto t = static_cast<unsigned long long>(::time(nullptr));
    std::snprintf(reinterpret_cast<char*>(bytes), sizeof bytes, "%llx%x", t, unsigned(::getpid()));
  }
  static const char* hex = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += hex[b >> 4];
    id += hex[b & 15];
  }
  return id;
}

LineDatabase::LineDatabase() : d_(std::make_unique<Impl>()) {}
LineDatabase::~LineDatabase() { d_->close(); }

namespace {

// Runs one statement with text parameters (nullptr: SQL NULL). On failure
// sets problem (Unreachable when the connection is gone) and error.
PGresult* run(PGconn* conn, const char* sql, const std::vector<const char*>& params, DbProblem& problem,
              std::string& error) {
  if (!conn || PQstatus(conn) != CONNECTION_OK) {
    problem = DbProblem::Unreachable;
    error = "the database cannot be reached";
    return nullptr;
  }
  PGresult* r = PQexecParams(conn, sql, int(params.size()), nullptr, params.data(), nullptr, nullptr, 0);
  const ExecStatusType status = PQresultStatus(r);
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return r;
  // A connection the server ended (shut down, restarted, crashed) may still
  // look open until the next statement: its errors carry no SQL state of
  // their own (the client's "server closed the connection"), a connection
  // exception (08) or an operator intervention (57P).
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  const bool gone = PQstatus(conn) != CONNECTION_OK || !state || std::strncmp(state, "08", 2) == 0 ||
                    std::strncmp(state, "57P", 3) == 0;
  problem = gone ? DbProblem::Unreachable : DbProblem::Failed;
  error = (gone ? "the database connection was lost: " : "the database refused a statement: ") +
          oneLine(PQerrorMessage(conn));
  PQclear(r);
  return nullptr;
}

}  // namespace

#define QIM_EXEC(result, sql, ...)                                          \
  Result result(run(d_->conn, sql, {__VA_ARGS__}, problem_, error)); \
  if (!result.r) return false

bool LineDatabase::connect(const std::string& conninfo, std::string& error) {
  problem_ = DbProblem::None;
  if (std::string why = connectionTextProblem(conninfo); !why.empty()) {
    problem_ = DbProblem::Refused;
    error = why;
    return false;
  }
  d_->conninfo = conninfo;
  return reconnect(error);
}

bool LineDatabase::reconnect(std::string& error) {
  d_->close();
  problem_ = DbProblem::None;
  // The caller's text comes last: its own values win over these defaults.
  const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
  const char* values[] = {"10", "qimwriter", d_->conninfo.c_str(), nullptr};
  d_->conn = PQconnectdbParams(keys, values, 1);
  if (!d_->conn || PQstatus(d_->conn) != CONNECTION_OK) {
    problem_ = DbProblem::Unreachable;
    error = "cannot connect to the database: " + (d_->conn ? oneLine(PQerrorMessage(d_->conn)) : "out of memory");
    d_->close();
    return false;
  }
  // Notices (a table that exists already) are not the operator's matter.
  PQsetNoticeProcessor(d_->conn, [](void*, const char*) {}, nullptr);
  if (runId_) {
    const std::string id = std::to_string(*runId_);
    QIM_EXEC(lock, "SELECT pg_advisory_lock($1::bigint)", id.c_str());
    QIM_EXEC(reopen, "UPDATE station_run SET ended_at = NULL WHERE id = $1", id.c_str());
  }
  return true;
}

bool LineDatabase::usesTls() const { return d_->conn && PQsslInUse(d_->conn) == 1; }

bool LineDatabase::migrate(int& from, std::string& error) {
  QIM_EXEC(begin, "BEGIN");
  auto fail = [&] {
    Result rollback(PQexec(d_->conn, "ROLLBACK"));
    return false;
  };
  {
    const std::string lockClass = std::to_string(kMigrationLockClass);
    Result lock(run(d_->conn, "SELECT pg_advisory_xact_lock($1::integer, 0)", {lockClass.c_str()}, problem_, error));
    if (!lock.r) return fail();
    Result make(run(d_->conn,
                    "CREATE TABLE IF NOT EXISTS qim_schema (one boolean PRIMARY KEY DEFAULT true CHECK (one), "
                    "version integer NOT NULL)",
                    {}, problem_, error));
    if (!make.r) return fail();
    Result version(run(d_->conn, "SELECT version FROM qim_schema", {}, problem_, error));
    if (!version.r) return fail();
    from = version.rows() ? int(version.number(0, 0)) : 0;
  }
  if (from > kLineSchemaVersion) {
    problem_ = DbProblem::Schema;
    error = "the database's schema is version " + std::to_string(from) + ", newer than this program's (" +
            std::to_string(kLineSchemaVersion) + "): use a newer qimwriter-cli";
    return fail();
  }
  for (int v = from; v < kLineSchemaVersion; ++v) {
    Result step(PQexec(d_->conn, kMigrations[v]));
    if (PQresultStatus(step.r) != PGRES_COMMAND_OK) {
      problem_ = PQstatus(d_->conn) != CONNECTION_OK ? DbProblem::Unreachable : DbProblem::Failed;
      error = "the schema could not be upgraded to version " + std::to_string(v + 1) + ": " +
              oneLine(PQerrorMessage(d_->conn));
      return fail();
    }
  }
  const std::string to = std::to_string(kLineSchemaVersion);
  Result set(run(d_->conn,
                 "INSERT INTO qim_schema (one, version) VALUES (true, $1) ON CONFLICT (one) DO UPDATE SET version = $1",
                 {to.c_str()}, problem_, error));
  if (!set.r) return fail();
  QIM_EXEC(commit, "COMMIT");
  return true;
}

bool LineDatabase::checkSchema(std::string& error) {
  QIM_EXEC(table, "SELECT to_regclass('qim_schema') IS NOT NULL");
  int version = 0;
  if (table.text(0, 0) == "t") {
    QIM_EXEC(row, "SELECT version FROM qim_schema");
    if (row.rows()) version = int(row.number(0, 0));
  }
  if (version == kLineSchemaVersion) return true;
  problem_ = DbProblem::Schema;
  if (version > kLineSchemaVersion)
    error = "the database's schema is version " + std::to_string(version) + ", newer than this program's (" +
            std::to_string(kLineSchemaVersion) + "): use a newer qimwriter-cli";
  else if (version == 0)
    error = "the database has no production schema: run 'qimwriter-cli db init URI' first";
  else
    error = "the database's schema is version " + std::to_string(version) + ": run 'qimwriter-cli db init URI' to upgrade it";
  return false;
}

bool LineDatabase::usePlan(const std::string& name, const SerialJournalPlan& plan, std::string& error) {
  const std::string start = std::to_string(plan.start), step = std::to_string(plan.step);
  QIM_EXEC(insert,
           "INSERT INTO serial_plan (name, format, start_serial, step, hex, next_serial) "
           "VALUES ($1, $2, $3, $4, $5, $3) ON CONFLICT (name) DO NOTHING",
           name.c_str(), plan.format.c_str(), start.c_str(), step.c_str(), plan.hex ? "true" : "false");
  QIM_EXEC(stored, "SELECT format, start_serial, step, hex FROM serial_plan WHERE name = $1", name.c_str());
  if (stored.rows() != 1) {
    problem_ = DbProblem::Failed;
    error = "the serial plan " + name + " could not be stored";
    return false;
  }
  const SerialJournalPlan found{stored.text(0, 0), uint64_t(stored.number(0, 1)), uint64_t(stored.number(0, 2)),
                                stored.text(0, 3) == "t"};
  if (found == plan) return true;
  problem_ = DbProblem::Plan;
  error = "the serial plan " + name + " is stored for format " + found.format + ", start " +
          std::to_string(found.start) + ", step " + std::to_string(found.step) +
          (found.hex ? ", hexadecimal user code" : ", decimal user code") + ", not for these values";
  return false;
}

bool LineDatabase::startRun(const std::string& host, std::string& error) {
  const std::string pid = std::to_string(::getpid());
  QIM_EXEC(row, "INSERT INTO station_run (host, pid) VALUES ($1, $2) RETURNING id", host.c_str(), pid.c_str());
  const std::string id = row.text(0, 0);
  QIM_EXEC(lock, "SELECT pg_advisory_lock($1::bigint)", id.c_str());
  runId_ = row.number(0, 0);
  return true;
}

bool LineDatabase::recover(std::vector<std::pair<std::string, uint64_t>>& spoiled, std::string& error) {
  const std::string me = runId_ ? std::to_string(*runId_) : std::string();
  // Runs whose lock can be taken have lost their connection: their process
  // is gone (or cut off, see the header). The try-lock is transaction-level:
  // it ends with this statement. A run already marked ended is looked at
  // again while it holds reserved numbers: a live run that lost its lock to
  // a server restart can be ended by another station's recovery before it
  // takes its lock again, and still reserve after that; if it is then
  // killed, its numbers must not stay reserved for ever.
  QIM_EXEC(rows,
           "WITH dead AS ("
           "  SELECT id FROM station_run r"
           "  WHERE (ended_at IS NULL OR EXISTS (SELECT 1 FROM serial_number s"
           "                                   WHERE s.run = r.id AND s.state = 'reserved'))"
           "    AND id IS DISTINCT FROM $1::bigint AND pg_try_advisory_xact_lock(id)),"
           " spoiled AS ("
           "  UPDATE serial_number s SET state = 'spoiled', reason = 'interrupted', marked_at = now()"
           "  FROM dead WHERE s.run = dead.id AND s.state = 'reserved' RETURNING s.plan, s.serial),"
           " ended AS (UPDATE station_run r SET ended_at = coalesce(r.ended_at, now()) FROM dead"
           "  WHERE r.id = dead.id RETURNING r.id)"
           " SELECT plan, serial FROM spoiled ORDER BY plan, serial",
           me.empty() ? nullptr : me.c_str());
  for (int i = 0; i < rows.rows(); ++i) spoiled.emplace_back(rows.text(i, 0), uint64_t(rows.number(i, 1)));
  return true;
}

void LineDatabase::endRun() {
  if (!runId_ || !d_->conn || PQstatus(d_->conn) != CONNECTION_OK) return;
  const std::string id = std::to_string(*runId_);
  std::string error;
  DbProblem ignored = DbProblem::None;
  // A run that still holds reserved numbers stays open: the next start
  // marks them.
  Result end(run(d_->conn,
                 "UPDATE station_run SET ended_at = now() WHERE id = $1 AND NOT EXISTS "
                 "(SELECT 1 FROM serial_number WHERE run = $1 AND state = 'reserved')",
                 {id.c_str()}, ignored, error));
  Result unlock(run(d_->conn, "SELECT pg_advisory_unlock($1::bigint)", {id.c_str()}, ignored, error));
  runId_.reset();
}

bool LineDatabase::reserve(const std::string& plan, const std::function<std::string(uint64_t)>& problemOf,
                           uint64_t& serial, std::string& error) {
  if (!runId_) {
    problem_ = DbProblem::Failed;
    error = "no station run is registered";
    return false;
  }
  const std::string runText = std::to_string(*runId_);
  // The number expected next is checked here, then taken in one statement
  // (one transaction, committed when it returns) only if it is still the
  // plan's next: another station that took it first makes this one read
  // the plan again and check the new number. Nothing is reserved for a
  // number that does not fit.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    QIM_EXEC(row, "SELECT next_serial, step FROM serial_plan WHERE name = $1", plan.c_str());
    if (row.rows() != 1) {
      problem_ = DbProblem::Failed;
      error = "the serial plan " + plan + " is not in the database";
      return false;
    }
    if (row.null(0, 0)) {
      problem_ = DbProblem::Plan;
      error = "the serial numbers of plan " + plan + " are used up";
      return false;
    }
    const uint64_t number = uint64_t(row.number(0, 0));
    const uint64_t step = uint64_t(row.number(0, 1));
    if (std::string why = problemOf(number); !why.empty()) {
      problem_ = DbProblem::Plan;
      error = why;
      return false;
    }
    const std::string numberText = std::to_string(number);
    const std::optional<uint64_t> next =
        number <= kMaxSerialNumber - step ? std::optional<uint64_t>(number + step) : std::nullopt;
    const std::string nextText = next ? std::to_string(*next) : std::string();
    // A lost answer leaves the number unknown here: it stays reserved under
    // this run and is marked interrupted once the run has ended.
    QIM_EXEC(taken,
             "WITH moved AS (UPDATE serial_plan SET next_serial = $3 WHERE name = $1 AND next_serial = $2"
             " RETURNING name)"
             " INSERT INTO serial_number (plan, serial, state, run) SELECT name, $2, 'reserved', $4 FROM moved"
             " RETURNING serial",
             plan.c_str(), numberText.c_str(), next ? nextText.c_str() : nullptr, runText.c_str());
    if (taken.rows() == 1) {
      serial = number;
      return true;
    }
  }
  problem_ = DbProblem::Failed;
  error = "no serial number of plan " + plan + " could be reserved: other stations took every one first";
  return false;
}

bool LineDatabase::totals(const std::string& plan, LineTotals& out, std::string& error) {
  QIM_EXEC(row,
           "SELECT p.next_serial,"
           " (SELECT count(*) FROM serial_number WHERE plan = $1 AND state = 'reserved'),"
           " (SELECT count(*) FROM serial_number WHERE plan = $1 AND state = 'used'),"
           " (SELECT count(*) FROM serial_number WHERE plan = $1 AND state = 'spoiled')"
           " FROM serial_plan p WHERE p.name = $1",
           plan.c_str());
  if (row.rows() != 1) {
    problem_ = DbProblem::Failed;
    error = "the serial plan " + plan + " is not in the database";
    return false;
  }
  out.next = row.null(0, 0) ? std::nullopt : std::optional<uint64_t>(uint64_t(row.number(0, 0)));
  out.reserved = row.number(0, 1);
  out.used = row.number(0, 2);
  out.spoiled = row.number(0, 3);
  return true;
}

bool LineDatabase::mark(const Mark& m, std::string& error) {
  const std::optional<int64_t> runId = m.run ? m.run : runId_;
  if (!runId) {
    problem_ = DbProblem::Failed;
    error = "no station run is registered";
    return false;
  }
  const std::string serial = std::to_string(m.serial), runText = std::to_string(*runId);
  // One statement, one transaction: the mark and the record go in together
  // or not at all. The last column reads the table as it was before the
  // statement: a mark sent before (its answer lost) has this id already.
  QIM_EXEC(row,
           "WITH marked AS ("
           "  UPDATE serial_number SET state = $4, reason = $5, mark_id = $6, marked_at = now()"
           "  WHERE plan = $1 AND serial = $2 AND run = $3 AND mark_id IS NULL"
           "  AND (state = 'reserved' OR (state = 'spoiled' AND reason = 'interrupted'))"
           "  RETURNING plan, serial),"
           " recorded AS ("
           "  INSERT INTO chip_record (id, plan, serial, passed, record)"
           "  SELECT $6, plan, serial, $7, $8::jsonb FROM marked WHERE $8::jsonb IS NOT NULL"
           "  ON CONFLICT (id) DO NOTHING RETURNING id)"
           " SELECT (SELECT count(*) FROM marked),"
           " (SELECT mark_id FROM serial_number WHERE plan = $1 AND serial = $2)",
           m.plan.c_str(), serial.c_str(), runText.c_str(), m.passed ? "used" : "spoiled",
           m.passed ? nullptr : m.reason.c_str(), m.markId.c_str(), m.passed ? "true" : "false",
           m.recordJson.empty() ? nullptr : m.recordJson.c_str());
  if (row.rows() == 1 && row.text(0, 0) == "1") return true;
  // Sent before, its answer lost: the mark and its record are in.
  if (row.rows() == 1 && !row.null(0, 1) && row.text(0, 1) == m.markId) return true;
  problem_ = DbProblem::Conflict;
  error = "serial number " + serial + " of plan " + m.plan + " is not reserved by this station";
  return false;
}

bool LineDatabase::addRecord(const std::string& id, const std::string& recordJson, std::string& error) {
  QIM_EXEC(insert,
           "INSERT INTO chip_record (id, passed, record) VALUES ($1, ($2::jsonb)->>'result' = 'pass', $2::jsonb)"
           " ON CONFLICT (id) DO NOTHING",
           id.c_str(), recordJson.c_str());
  return true;
}

bool LineDatabase::forEachRecord(const std::function<void(const std::string&)>& each, std::string& error) {
  // Read in pages, so that a year of records is never held whole.
  int64_t after = 0;
  for (;;) {
    const std::string from = std::to_string(after);
    QIM_EXEC(page, "SELECT seq, record::text FROM chip_record WHERE seq > $1 ORDER BY seq LIMIT 5000", from.c_str());
    if (page.rows() == 0) return true;
    for (int i = 0; i < page.rows(); ++i) each(page.text(i, 1));
    after = page.number(page.rows() - 1, 0);
  }
}

bool LineDatabase::forEachRecordAfter(int64_t after, const std::function<void(int64_t, const std::string&)>& each,
                                      std::string& error) {
  for (;;) {
    const std::string from = std::to_string(after);
    QIM_EXEC(page, "SELECT seq, record::text FROM chip_record WHERE seq > $1 ORDER BY seq LIMIT 5000", from.c_str());
    if (page.rows() == 0) return true;
    for (int i = 0; i < page.rows(); ++i) each(page.number(i, 0), page.text(i, 1));
    after = page.number(page.rows() - 1, 0);
  }
}

bool LineDatabase::makeReadOnly(std::string& error) {
  QIM_EXEC(set, "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");
  return true;
}

}  // namespace qim
