// SPDX-License-Identifier: Apache-2.0
// What the dashboard serves, kept up to date from its source: production
// logs followed as they grow (production/LogFollower.h), or the line's
// database followed as stations add rows (store/LineRecordFeed.h). It holds
// the yield report over every record read so far (one builder per log, so
// the report is the one `report --json` prints over the same lines, byte
// for byte) and the line's activity (production/LineActivity.h). It only
// reads: the database connection is made read-only.
//
// One thread follows (follow()); any number of request threads read; a
// mutex keeps them apart, and the texts served are made once per change.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "production/LineActivity.h"
#include "production/LogFollower.h"
#include "production/YieldReport.h"

namespace qim {
class LineDatabase;
class LineRecordFeed;
}  // namespace qim

namespace qim::cli {

class DashboardState {
 public:
  ~DashboardState();
  DashboardState(const DashboardState&) = delete;
  DashboardState& operator=(const DashboardState&) = delete;

  // Reads the logs as they are now (false with error when one cannot be
  // read; the same log given twice, by any name, is read once).
  [[nodiscard]] static std::unique_ptr<DashboardState> forLogs(const std::vector<std::string>& paths,
                                                               std::vector<std::string>& notes, std::string& error);
  // Connects (read-only) and reads the records stored so far. usage: the
  // failure is the connection text's (a usage error), not the server's.
  [[nodiscard]] static std::unique_ptr<DashboardState> forDatabase(const std::string& conninfo, bool& usage,
                                                                   std::string& error);

  // Reads what arrived since the last call: the new records' event texts,
  // in the order they arrived. `note` is set when something should be said
  // (a log replaced and read anew, the database out of reach or back).
  std::vector<std::string> follow(std::string& note);

  // The yield report as `report --json` prints it (records at or after
  // since, when given); false with error when the source cannot be read
  // again for a since that is not kept.
  [[nodiscard]] bool reportJson(std::optional<int64_t> since, std::string& out, std::string& error);
  // The line's activity at nowMs, as the page shows it.
  std::string activityJson(int64_t nowMs);

  // Changes whenever a record or line was taken in.
  [[nodiscard]] uint64_t generation();

  // The logs followed (empty for the database), for the watcher.
  const std::vector<std::string>& logPaths() const { return paths_; }

 private:
  DashboardState();
  void takeRecordLine(std::size_t part, JsonValue&& object, int number, std::vector<std::string>* events);
  [[nodiscard]] bool readLogsAnew(std::string& error);
  [[nodiscard]] bool readDatabaseAnew(std::string& error);

  std::mutex mutex_;
  std::vector<std::string> paths_;  // the logs, or nothing
  std::unique_ptr<LogFollower> follower_;
  std::vector<std::string>* events_ = nullptr;  // where the lines read now put their events
  std::string conninfo_;
  std::unique_ptr<LineDatabase> db_;
  std::unique_ptr<LineRecordFeed> feed_;
  bool dbReachable_ = true;
  int64_t dbLastSeq_ = 0;
  int dbRows_ = 0;

  std::vector<std::unique_ptr<YieldReportBuilder>> builders_;  // one per log; one for the database
  LineActivity activity_;
  uint64_t generation_ = 1;
  uint64_t reportGeneration_ = 0;
  std::string reportText_;
  // Reports for a since, made anew from the source: the latest few.
  std::map<int64_t, std::pair<uint64_t, std::string>> sinceReports_;
};

}  // namespace qim::cli
