// SPDX-License-Identifier: Apache-2.0
#include "store/LineStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "production/SyncedLines.h"

namespace qim {

namespace {

// Holds an exclusive lock on the spool file while it lives (waiting for
// another process's append or sending to end).
class SpoolLock {
 public:
  // The file must exist already, as no O_CREAT is given; read access is enough for flock(). On
  // failure fd_ is -1 and error_ holds the reason, so callers must ask held() before relying on
  // the lock.
  explicit SpoolLock(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = std::strerror(errno);
      return;
    }
    // Blocks until the other holder lets go. A signal ends the wait with EINTR, which is no
    // failure, so the wait starts again.
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      error_ = std::strerror(errno);
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  ~SpoolLock() {
    // Closing the descriptor releases the lock; there is no separate unlock.
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time and end the lock while the other object
  // still counts on it.
  SpoolLock(const SpoolLock&) = delete;
  SpoolLock& operator=(const SpoolLock&) = delete;
  bool held() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

// Opens the file anew for one entry. It takes no lock itself: spool() and sendSpool() hold the
// SpoolLock around it.
bool appendSynced(const std::string& path, const JsonValue& entry, std::string& error) {
  SyncedAppender out;
  return out.open(path, error) && out.append(entry, error);
}

void makeFolders(const std::string& path) {
  // Makes the parent folders only: "/a/b/c" gives "/a" and "/a/b". The search starts at 1 to pass
  // over the root slash. Results are ignored because an existing folder also fails; a folder
  // really missing shows when the file is opened.
  for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
    ::mkdir(path.substr(0, at).c_str(), 0700);
}

// Problems without a case of their own, Failed among them, are reported as File.
StoreError storeError(DbProblem problem, std::string message) {
  switch (problem) {
    case DbProblem::Unreachable: return {StoreError::Kind::Unreachable, std::move(message)};
    case DbProblem::Plan: return {StoreError::Kind::Usage, std::move(message)};
    case DbProblem::Conflict: return {StoreError::Kind::Conflict, std::move(message)};
    default: return {StoreError::Kind::File, std::move(message)};
  }
}

}  // namespace

// A relative XDG_STATE_HOME is passed over like an unset one. An unset or empty HOME leads to
// /tmp.
std::string defaultSpoolPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && *state == '/') return std::string(state) + "/qimwriter/spool.jsonl";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/state/qimwriter/spool.jsonl";
}

// The order matters: spool first, then connection, schema and the sending of old entries. An
// unreachable server still gives true, with unreachable_ set so that later entries are spooled.
bool LineStore::open(const std::string& conninfo, const std::string& spoolPath, std::string& error) {
  spoolPath_ = spoolPath;
  makeFolders(spoolPath_);
  {
    // The spool must be writable before anything is sent that may need it.
    SyncedAppender probe;
    // The probe lives only in this block, so it is gone before sendSpool() locks and opens the
    // file.
    if (!probe.open(spoolPath_, error)) {
      problem_ = DbProblem::Failed;
      error = "cannot use the database spool: " + error;
      return false;
    }
  }
  if (!db_.connect(conninfo, error)) {
    problem_ = db_.problem();
    if (problem_ != DbProblem::Unreachable) return false;
    // schemaChecked_ stays false on this path, which makes reconnect() do the check before it
    // sends anything.
    unreachable_ = true;
    notes_.push_back(error + "; records are kept in " + spoolPath_ + " until it answers");
    return true;
  }
  if (!db_.checkSchema(error)) {
    problem_ = db_.problem();
    return false;
  }
  schemaChecked_ = true;
  if (!sendSpool(error)) {
    problem_ = db_.problem();
    if (problem_ != DbProblem::Unreachable) return false;
    // The server went away during the sending. The spool was not emptied, so the store opens all
    // the same and goes on spooling.
    unreachable_ = true;
  }
  return true;
}

std::vector<std::string> LineStore::takeNotes() {
  std::vector<std::string> out;
  // The swap leaves notes_ empty, so a note is handed out once.
  out.swap(notes_);
  return out;
}

bool LineStore::spool(const JsonValue& entry, std::string& error) {
  // Keeps this append out of the time between sendSpool()'s reading and its emptying of the file.
  // An entry added in between would be cut away without having been sent.
  SpoolLock lock(spoolPath_);
  if (!lock.held()) {
    error = "cannot lock the database spool " + spoolPath_ + ": " + lock.error();
    return false;
  }
  if (!appendSynced(spoolPath_, entry, error)) {
    error = "cannot write the database spool: " + error;
    return false;
  }
  return true;
}

// Turns a spool entry back into the database call it stands for. The id goes along unchanged,
// since it is what lets the server recognise an entry sent twice.
bool LineStore::sendEntry(const JsonValue& entry, std::string& error) {
  const std::string* kind = entry.find("kind") ? entry.find("kind")->asString() : nullptr;
  const std::string* id = entry.find("id") ? entry.find("id")->asString() : nullptr;
  const JsonValue* record = entry.find("record");
  if (!kind || !id) {
    error = "not a spool entry";
    return false;
  }
  // An absent or null record becomes empty text. mark() writes null for an empty recordJson, so a
  // mark without a record comes back as it was.
  const std::string recordText = record && record->isObject() ? record->dump() : std::string();
  if (*kind == "record") return db_.addRecord(*id, recordText, error);
  LineDatabase::Mark m;
  m.markId = *id;
  const std::string* plan = entry.find("plan") ? entry.find("plan")->asString() : nullptr;
  // A missing member and one of the wrong type both end as nullopt, so the single check below
  // covers both.
  const auto serial = entry.find("serial") ? entry.find("serial")->asInt() : std::nullopt;
  const auto run = entry.find("run") ? entry.find("run")->asInt() : std::nullopt;
  const auto passed = entry.find("passed") ? entry.find("passed")->asBool() : std::nullopt;
  const std::string* reason = entry.find("reason") ? entry.find("reason")->asString() : nullptr;
  if (*kind != "mark" || !plan || !serial || !run || !passed) {
    error = "not a spool entry";
    return false;
  }
  m.plan = *plan;
  m.serial = uint64_t(*serial);
  m.run = *run;
  m.passed = *passed;
  // mark() writes a null reason for a passed chip, which reads back here as empty text.
  m.reason = reason ? *reason : "";
  m.recordJson = recordText;
  return db_.mark(m, error);
}

bool LineStore::sendSpool(std::string& error) {
  // Held until the return, so reading, sending and emptying are one step for other processes that
  // take the lock.
  SpoolLock lock(spoolPath_);
  if (!lock.held()) {
    problem_ = DbProblem::Failed;
    error = "cannot lock the database spool " + spoolPath_ + ": " + lock.error();
    return false;
  }
  const CheckedLines lines = readCheckedLines(spoolPath_);
  if (!lines.readable) {
    problem_ = DbProblem::Failed;
    error = "cannot read the database spool: " + lines.error;
    return false;
  }
  // A spool with damaged lines alone goes on: nothing is sent, but the file is emptied and the
  // lines are noted.
  if (lines.objects.empty() && lines.damagedLines.empty()) return true;
  int sent = 0, refused = 0;
  for (const JsonValue& entry : lines.objects) {
    std::string why;
    if (sendEntry(entry, why)) {
      ++sent;
      continue;
    }
    if (db_.problem() == DbProblem::Unreachable) {
      // Kept whole; what was sent already is stored once when sent again.
      error = why;
      return false;
    }
    std::string keepError;
    // A failure other than Unreachable counts as a refusal. The entry is written to the rejected
    // file before the spool is emptied; if that write fails, the whole spool stays.
    if (!appendSynced(spoolPath_ + ".rejected", entry, keepError)) {
      problem_ = DbProblem::Failed;
      error = "cannot keep a refused spool entry in " + spoolPath_ + ".rejected: " + keepError;
      return false;
    }
    ++refused;
    notes_.push_back("the database refused an entry of the spool (" + why + "): kept in " + spoolPath_ + ".rejected");
  }
  // The file is emptied in place, not deleted or replaced: a process waiting in flock() has this
  // same file open and would otherwise get the lock on one that no longer has the name.
  const int fd = ::open(spoolPath_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::fsync(fd) != 0) {
    if (fd >= 0) ::close(fd);
    // Everything is in the database; sending it again stores nothing twice.
    notes_.push_back("the database spool " + spoolPath_ + " was sent but could not be emptied: " +
                     std::strerror(errno));
    return true;
  }
  ::close(fd);
  if (sent > 0)
    notes_.push_back(std::to_string(sent) + " record(s) kept while the database was unreachable were sent");
  if (!lines.damagedLines.empty())
    notes_.push_back("the database spool had " + std::to_string(lines.damagedLines.size()) +
                     " damaged line(s), skipped (a line torn by a crash was never synced)");
  (void)refused;
  return true;
}

// unreachable_ is cleared last, after the spool was sent. Until then new entries keep going to the
// spool, and a failed step leaves the store in that state for the next try.
bool LineStore::reconnect(std::string& error) {
  if (!unreachable_) return true;
  if (!db_.reconnect(error)) return false;
  // Needed when open() found no server and so never came to the schema check.
  if (!schemaChecked_) {
    if (!db_.checkSchema(error)) {
      problem_ = db_.problem();
      return false;
    }
    schemaChecked_ = true;
  }
  if (!sendSpool(error)) return false;
  unreachable_ = false;
  return true;
}

// Gives true for a spooled record as well as for a sent one; unlike mark(), it does not tell the
// caller which it was.
bool LineStore::addRecord(const ChipRecord& record, std::string& error) {
  JsonValue entry = JsonValue::object();
  entry.set("kind", "record");
  // The id is drawn before the first attempt, so the direct sending and the spooled copy share it.
  // If the commit went in but its answer was lost, the copy is not stored again.
  entry.set("id", newRecordId());
  entry.set("record", chipRecordJson(record));
  std::string why;
  if (!unreachable_ && sendEntry(entry, why)) return true;
  // With unreachable_ still false, sendEntry() has just failed. A refusal goes back to the caller,
  // because spooling it would only delay the same answer.
  if (!unreachable_ && db_.problem() != DbProblem::Unreachable) {
    error = why;
    return false;
  }
  unreachable_ = true;
  return spool(entry, error);
}

bool LineStore::mark(const LineDatabase::Mark& m, bool& deferred, std::string& error) {
  deferred = false;
  std::string why;
  if (!unreachable_) {
    // A refusal ends here with problem_ set. Only a lost server leads on to the spool, where the
    // entry carries the same markId.
    if (db_.mark(m, why)) return true;
    if (db_.problem() != DbProblem::Unreachable) {
      problem_ = db_.problem();
      error = why;
      return false;
    }
    unreachable_ = true;
  }
  JsonValue entry = JsonValue::object();
  entry.set("kind", "mark");
  entry.set("id", m.markId);
  entry.set("plan", m.plan);
  entry.set("serial", m.serial);
  // The entry may be sent later by another process with a run of its own, so the run it belongs to
  // is written down now. Without one in m, the connection's run is used, then 0.
  entry.set("run", m.run ? *m.run : db_.runId().value_or(0));
  entry.set("passed", m.passed);
  entry.set("reason", m.passed ? JsonValue() : JsonValue(m.reason));
  if (!m.recordJson.empty()) {
    // The text is parsed so that the record is nested as an object; sendEntry() would drop a
    // record held as a quoted string.
    std::optional<JsonValue> record = parseJson(m.recordJson);
    entry.set("record", record ? *record : JsonValue());
  } else {
    entry.set("record", JsonValue());
  }
  if (!spool(entry, error)) {
    problem_ = DbProblem::Failed;
    return false;
  }
  // Set only once the entry is in the spool, so true with deferred means kept here and not yet in
  // the database.
  deferred = true;
  return true;
}

// ---------------------------------------------------------------- station

bool DatabaseSerialStore::prepare(const SerialJournalPlan& plan, const std::string& host, std::string& error) {
  LineDatabase& db = store_.database();
  // Starting needs the server itself, since the plan, the run and the numbers come from it; the
  // spool can stand in for marks only.
  if (store_.unreachable()) {
    error = "cannot start the station: the database cannot be reached";
    return false;
  }
  if (!db.usePlan(plan_, plan, error) || !db.startRun(host, error)) return false;
  std::vector<std::pair<std::string, uint64_t>> spoiled;
  if (!db.recover(spoiled, error)) return false;
  // Splits the recovered numbers between this station's plan and the others. The casts to void
  // give both branches the same type, as the conditional operator needs.
  for (const auto& [name, serial] : spoiled)
    (name == plan_ ? (void)interrupted_.push_back(serial) : (void)otherInterrupted_.emplace_back(name, serial));
  // Without the plan's next number the station cannot tell "used up" from
  // "not known": a server that goes away here is said to be so, not taken
  // for a plan without numbers.
  return refreshNext(error);
}

bool DatabaseSerialStore::refreshNext(std::string& error) {
  LineTotals totals;
  if (!store_.database().totals(plan_, totals, error)) return false;
  // Overwritten only after a successful read, so a failed one leaves the earlier number standing.
  next_ = totals.next;
  return true;
}

bool DatabaseSerialStore::reserve(const std::function<std::string(uint64_t)>& problemOf, uint64_t& serial,
                                  StoreError& error) {
  std::string message;
  // A reservation is not spooled like a mark: the number must come from the database that all
  // stations share.
  if (store_.unreachable()) {
    error = {StoreError::Kind::Unreachable, "the database cannot be reached"};
    return false;
  }
  if (store_.database().reserve(plan_, problemOf, serial, message)) {
    // The number is reserved either way; a next number that cannot be read
    // now stays the one expected before (reserve() checks what it gives).
    std::string ignored;
    (void)refreshNext(ignored);
    return true;
  }
  const DbProblem problem = store_.database().problem();
  if (problem == DbProblem::Unreachable) {
    // A reservation whose commit answer was lost may be in: it stays
    // reserved under this run and is marked interrupted once the run has
    // ended, never issued twice.
    store_.lost();
  }
  error = storeError(problem, message);
  return false;
}

bool DatabaseSerialStore::mark(uint64_t serial, bool passed, const std::string& reason, const ChipRecord* record,
                               bool& deferred, StoreError& error) {
  LineDatabase::Mark m;
  // Drawn once per call, so the direct attempt and a spooled copy in LineStore::mark() carry the
  // same id.
  m.markId = newRecordId();
  m.plan = plan_;
  m.serial = serial;
  m.passed = passed;
  m.reason = reason;
  m.run = store_.database().runId();
  if (record) m.recordJson = chipRecordJson(*record).dump();
  std::string message;
  if (store_.mark(m, deferred, message)) return true;
  // LineStore::mark() sets problem() on each path that returns false, so it belongs to this
  // failure.
  error = storeError(store_.problem(), message);
  return false;
}

bool DatabaseSerialStore::reconnect(StoreError& error) {
  std::string message;
  if (store_.reconnect(message)) {
    std::string ignored;  // as after a reservation: the number expected before stays
    (void)refreshNext(ignored);
    return true;
  }
  // LineStore::reconnect() does not set its own problem() when connecting fails, so the database
  // is asked first. Otherwise an older problem would be reported.
  error = storeError(store_.database().problem() == DbProblem::Unreachable ? DbProblem::Unreachable : store_.problem(),
                     message);
  return false;
}

void DatabaseSerialStore::close() {
  // The run is ended only over a working connection; when the server is away it is left as it
  // stands.
  if (!store_.unreachable()) store_.database().endRun();
}

}  // namespace qim
