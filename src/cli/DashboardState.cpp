// SPDX-License-Identifier: Apache-2.0
#include "cli/DashboardState.h"

#include <algorithm>
#include <filesystem>

#include "cli/ReportJson.h"
#include "production/ChipRecord.h"
#include "store/LineDatabase.h"
#include "store/LineRecordFeed.h"

namespace qim::cli {

namespace {

// Reports for a since kept at once; another since is made anew.
constexpr std::size_t kSinceReportsKept = 4;

// Shared by the hour, the day and each programmer's figures, so all three carry the same four
// keys. The yield is in basis points, hundredths of a percent: 9750 means 97.5 %. When
// yieldBasisPoints() gives no value the key stays and holds null, so a reader can tell "no yield"
// from a yield of 0.
JsonValue countsJson(const YieldCounts& c) {
  JsonValue o = JsonValue::object();
  o.set("units", c.units);
  o.set("passes", c.passes);
  o.set("failures", c.failures);
  const auto bp = c.yieldBasisPoints();
  o.set("first_pass_yield_bp", bp ? JsonValue(*bp) : JsonValue());
  return o;
}

JsonValue timeJson(std::optional<int64_t> ms) { return ms ? JsonValue(utcTimeText(*ms)) : JsonValue(); }

// ChipFailure::None becomes null rather than an id, so a programmer without a failure shows none.
JsonValue failureJson(ChipFailure f) { return f == ChipFailure::None ? JsonValue() : JsonValue(chipFailureId(f)); }

}  // namespace

DashboardState::DashboardState() = default;
DashboardState::~DashboardState() = default;

// Each object goes to its log's builder, but only one that chipRecordFromJson accepts as a chip
// record also reaches the activity and the events. The event text is written from the parsed
// record, not copied from the log's line. A null events means the record is counted without being
// announced.
void DashboardState::takeRecordLine(std::size_t part, JsonValue&& object, int number,
                                    std::vector<std::string>* events) {
  builders_[part]->addLine(object, number);
  if (const auto record = chipRecordFromJson(object)) {
    activity_.add(*record);
    if (events) events->push_back(chipRecordJson(*record).dump());
  }
}

// Drops the counts and reads every log from its start. It expects mutex_ to be held already, or
// the object not to be shared yet: follow() calls it under the lock, and locking a std::mutex
// twice in one thread is undefined, so it must not lock itself.
bool DashboardState::readLogsAnew(std::string& error) {
  builders_.clear();
  activity_ = LineActivity();
  // The builders stand in the order of paths_, because the follower's callbacks and reportJson()
  // use one index for both.
  for (const std::string& path : paths_) {
    builders_.push_back(std::make_unique<YieldReportBuilder>(std::nullopt));
    builders_.back()->startLog(path);
  }
  // With no event list set, the records read from the start are counted silently; otherwise
  // clients would get old units as new ones.
  events_ = nullptr;
  // The callbacks look up events_ when they run, so one follower serves both this silent read and
  // the later polls that collect events.
  follower_ = std::make_unique<LogFollower>(
      paths_, [this](std::size_t log, JsonValue&& object, int number) { takeRecordLine(log, std::move(object), number, events_); },
      [this](std::size_t log, int number) { builders_[log]->addDamagedLine(number); });
  // Raised before anything can fail, so a report kept from the old counts no longer matches even
  // when the read below stops early.
  ++generation_;
  if (!follower_->open(error)) return false;
  std::string problem;
  // A log replaced during this first read leaves counts that belong to no single state of the
  // files, so it counts as a failure.
  if (follower_->poll(problem) == LogFollower::Change::Replaced) {
    error = problem;
    return false;
  }
  return true;
}

std::unique_ptr<DashboardState> DashboardState::forLogs(const std::vector<std::string>& paths,
                                                        std::vector<std::string>& notes, std::string& error) {
  std::unique_ptr<DashboardState> s(new DashboardState());
  for (const std::string& path : paths) {
    // The same log given twice (or through a link) would count its units twice.
    const auto same = std::find_if(s->paths_.begin(), s->paths_.end(), [&](const std::string& other) {
      std::error_code ec;
      // The error_code form does not throw. A path that cannot be compared counts as a different
      // file and stays in the list, which leaves it to the follower's open to deal with.
      return std::filesystem::equivalent(path, other, ec) && !ec;
    });
    if (same != s->paths_.end()) {
      notes.push_back(path + " is the same file as " + *same + "; it is read once");
      continue;
    }
    s->paths_.push_back(path);
  }
  if (!s->readLogsAnew(error)) return nullptr;
  return s;
}

// Rebuilds only the report's builder. The activity and the events are left alone, since follow()
// has already given them the rows it polled; adding them here would count units twice. Like
// readLogsAnew(), it runs under the caller's lock.
bool DashboardState::readDatabaseAnew(std::string& error) {
  builders_.clear();
  builders_.push_back(std::make_unique<YieldReportBuilder>(std::nullopt));
  builders_.back()->startLog("database " + conninfo_);
  dbRows_ = 0;
  ++generation_;
  return feed_->replay(
      *db_,
      [&](int64_t seq, const std::string& text) {
        dbLastSeq_ = std::max(dbLastSeq_, seq);
        // Row numbers restart at 1 and count damaged rows too, so they play the part of line
        // numbers in a log.
        ++dbRows_;
        if (std::optional<JsonValue> object = parseJson(text); object && object->isObject())
          builders_.front()->addLine(*object, dbRows_);
        else
          builders_.front()->addDamagedLine(dbRows_);
      },
      error);
}

std::unique_ptr<DashboardState> DashboardState::forDatabase(const std::string& conninfo, bool& usage,
                                                            std::string& error) {
  std::unique_ptr<DashboardState> s(new DashboardState());
  s->conninfo_ = conninfo;
  s->db_ = std::make_unique<LineDatabase>();
  s->feed_ = std::make_unique<LineRecordFeed>();
  usage = false;
  // The steps stop at the first failure, and error then holds that step's text. The connection is
  // made read-only before any record is read.
  if (!s->db_->connect(conninfo, error) || !s->db_->checkSchema(error) || !s->db_->makeReadOnly(error)) {
    usage = s->db_->problem() == DbProblem::Refused;
    error = "cannot use the database: " + error;
    return nullptr;
  }
  // The builder must exist before follow() runs, since the rows polled go to builders_.front().
  s->builders_.push_back(std::make_unique<YieldReportBuilder>(std::nullopt));
  s->builders_.back()->startLog("database " + conninfo);
  std::string note;
  // What is stored already is no news: its events are dropped.
  (void)s->follow(note);
  // follow() returns no status; a failed first read shows in dbReachable_, which starts true and
  // is cleared when the poll fails.
  if (!s->dbReachable_) {
    error = "cannot read the database: " + note;
    return nullptr;
  }
  return s;
}

// Holds mutex_ for the whole read, so requests see the state before or after a poll, never halfway
// through it. The private steps it calls rely on that lock.
std::vector<std::string> DashboardState::follow(std::string& note) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> events;
  if (follower_) {
    // events is a local list, so the pointer to it is cleared right after the poll; left set, it
    // would dangle once this call returns.
    events_ = &events;
    std::string problem;
    const LogFollower::Change change = follower_->poll(problem);
    events_ = nullptr;
    if (change == LogFollower::Change::Appended) ++generation_;
    if (change == LogFollower::Change::Replaced) {
      // What was counted is no longer what the logs hold: count them anew.
      events.clear();
      std::string error;
      note = problem + "; the logs are read anew";
      if (!readLogsAnew(error)) note += " (" + error + ")";
    }
    return events;
  }
  if (!db_) return events;
  std::string error;
  if (!dbReachable_) {
    // While the database stays away this returns without a note, so the loss is reported once and
    // not at every call. Read-only mode is set again after reconnecting, and both steps must
    // succeed before rows are read.
    if (!db_->reconnect(error) || !db_->makeReadOnly(error)) return events;
    dbReachable_ = true;
    note = "the database answers again";
  }
  bool outOfOrder = false;
  const bool read = feed_->poll(*db_, utcNowMs(), [&](int64_t seq, const std::string& text) {
    // A row committed after one with a later number: the report's numbering
    // and order of names follow the numbers, so it is made anew below.
    if (seq < dbLastSeq_) outOfOrder = true;
    // The highest number seen is kept, not the latest. If rows arrive as 5, 7, 6, the 6 is below 7
    // and sets outOfOrder, and the mark stays at 7.
    dbLastSeq_ = std::max(dbLastSeq_, seq);
    ++dbRows_;
    std::optional<JsonValue> object = parseJson(text);
    if (!object || !object->isObject()) {
      builders_.front()->addDamagedLine(dbRows_);
    } else {
      builders_.front()->addLine(*object, dbRows_);
      if (const auto record = chipRecordFromJson(*object)) {
        activity_.add(*record);
        events.push_back(chipRecordJson(*record).dump());
      }
    }
  }, error);
  // Rows taken before the failure stay counted and their events are still returned below. This
  // note replaces one saying that the database is back.
  if (!read) {
    dbReachable_ = false;
    note = "the database cannot be read (" + error + "); trying again";
  }
  if (!events.empty() || outOfOrder) ++generation_;
  if (outOfOrder && !readDatabaseAnew(error)) note = "cannot read the database anew: " + error;
  return events;
}

uint64_t DashboardState::generation() {
  std::lock_guard<std::mutex> lock(mutex_);
  return generation_;
}

bool DashboardState::reportJson(std::optional<int64_t> since, std::string& out, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto combinedReport = [](const std::vector<std::unique_ptr<YieldReportBuilder>>& builders) {
    std::vector<const YieldReportBuilder*> parts;
    for (const auto& b : builders) parts.push_back(b.get());
    return YieldReportBuilder::combined(parts);
  };
  if (!since) {
    // generation_ starts at 1 and reportGeneration_ at 0, so the first request always builds the
    // text; later ones reuse it until the generation moves.
    if (reportGeneration_ != generation_) {
      // A log that ends inside a line counts that text as its last line, as
      // `report` reading it now would: on copies, since a writer may still
      // complete it.
      std::vector<std::unique_ptr<YieldReportBuilder>> copies;
      std::vector<const YieldReportBuilder*> parts;
      for (std::size_t i = 0; i < builders_.size(); ++i) {
        parts.push_back(builders_[i].get());
        if (!follower_) continue;
        // The copy is made only when the log has pending text to count, so logs ending in a whole
        // line cost no clone. The live builder stays untouched and can still take the finished
        // line from follow().
        std::unique_ptr<YieldReportBuilder> copy;
        const auto builder = [&]() -> YieldReportBuilder& {
          if (!copy) copy = builders_[i]->clone();
          return *copy;
        };
        if (follower_->peekPending(
                i, [&](JsonValue&& object, int number) { builder().addLine(object, number); },
                [&](int number) { builder().addDamagedLine(number); })) {
          parts.back() = copy.get();
          // Moving the unique_ptr does not move the builder, so the pointer just put in parts
          // stays valid; copies keeps it alive until the reports are combined.
          copies.push_back(std::move(copy));
        }
      }
      reportText_ = reportJsonText(YieldReportBuilder::combined(parts));
      reportGeneration_ = generation_;
    }
    out = reportText_;
    return true;
  }
  // A kept text serves only the generation it was made in: one made at generation 4 is made anew
  // at 5.
  if (const auto kept = sinceReports_.find(*since); kept != sinceReports_.end() && kept->second.first == generation_) {
    out = kept->second.second;
    return true;
  }
  // The same lines read anew with the since.
  std::vector<std::unique_ptr<YieldReportBuilder>> builders;
  // The live builders were made without a since, so they cannot answer this; new ones read the
  // source again, under the lock. If one log fails, the whole request fails and out is left
  // unchanged.
  if (follower_) {
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      builders.push_back(std::make_unique<YieldReportBuilder>(since));
      YieldReportBuilder& b = *builders.back();
      b.startLog(paths_[i]);
      if (!follower_->replay(
              i, [&](JsonValue&& object, int number) { b.addLine(object, number); },
              [&](int number) { b.addDamagedLine(number); }, error))
        return false;
    }
  } else {
    builders.push_back(std::make_unique<YieldReportBuilder>(since));
    YieldReportBuilder& b = *builders.back();
    b.startLog("database " + conninfo_);
    int rows = 0;
    if (!feed_->replay(
            *db_,
            [&](int64_t, const std::string& text) {
              ++rows;
              if (std::optional<JsonValue> object = parseJson(text); object && object->isObject())
                b.addLine(*object, rows);
              else
                b.addDamagedLine(rows);
            },
            error)) {
      error = "cannot read the database: " + error;
      return false;
    }
  }
  out = reportJsonText(combinedReport(builders));
  if (sinceReports_.size() >= kSinceReportsKept) sinceReports_.erase(sinceReports_.begin());
  sinceReports_[*since] = {generation_, out};
  return true;
}

// Computed for each call and not kept, because the figures depend on nowMs and can change without
// a new record.
std::string DashboardState::activityJson(int64_t nowMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  const LineActivityFigures f = activity_.figuresAt(nowMs);
  JsonValue o = JsonValue::object();
  o.set("now", utcTimeText(f.nowMs));
  o.set("now_ms", f.nowMs);
  o.set("hour_start", utcTimeText(f.hourStartMs));
  o.set("day_start", utcTimeText(f.dayStartMs));
  o.set("hour", countsJson(f.hour));
  JsonValue day = countsJson(f.day);
  day.set("active_hours", f.dayActiveHours);
  const auto rate = f.dayUnitsPerHourX100();
  day.set("units_per_hour_x100", rate ? JsonValue(*rate) : JsonValue());
  o.set("day", day);
  JsonValue kinds = JsonValue::object();
  for (const auto& [kind, n] : f.dayFailuresByKind) kinds.set(chipFailureId(kind), n);
  o.set("day_failures_by_kind", kinds);
  JsonValue programmers = JsonValue::array();
  for (const ProgrammerActivity& p : f.programmers) {
    JsonValue item = JsonValue::object();
    item.set("host", p.host);
    item.set("programmer", p.programmer);
    item.set("today", countsJson(p.today));
    item.set("last_unit", utcTimeText(p.lastUnitMs));
    item.set("last_unit_ms", p.lastUnitMs);
    item.set("last_result", p.lastPassed ? "pass" : "fail");
    item.set("last_model", p.lastModel);
    item.set("last_failure", failureJson(p.lastFailure));
    item.set("last_failure_time", timeJson(p.lastFailureMs));
    programmers.push(item);
  }
  o.set("programmers", programmers);
  JsonValue failures = JsonValue::array();
  for (const FailedUnit& u : f.latestFailures) {
    JsonValue item = JsonValue::object();
    item.set("time", utcTimeText(u.timeMs));
    item.set("host", u.host);
    item.set("programmer", u.programmer);
    item.set("model", u.model);
    item.set("failure", failureJson(u.failure));
    item.set("serial", u.serial ? JsonValue(static_cast<unsigned long long>(*u.serial)) : JsonValue());
    item.set("user_code", u.userCode);
    item.set("file", u.file);
    failures.push(item);
  }
  o.set("latest_failures", failures);
  o.set("units", f.units);
  // Read under the same lock as the figures, so the number belongs to exactly this state.
  o.set("generation", static_cast<unsigned long long>(generation_));
  return o.dump();
}

}  // namespace qim::cli
