// SPDX-License-Identifier: Apache-2.0
// What the line's database costs per chip: reserving its number (one
// committed transaction) and marking it with the chip's record (another),
// as a station does, with the server's synchronous commit on (each commit
// waits for its WAL on the disk). Prints the median and the 99th percentile
// of each and of both together.
//
//   qim_line_database_bench [URI] [CHIPS]
//
// Without URI a throw-away server is started in a temporary folder
// (tests/db/pg_server.sh) and stopped at the end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "production/ChipRecord.h"
#include "store/LineDatabase.h"

namespace {

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const std::size_t at = std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5));
  return values[at];
}

}  // namespace

int main(int argc, char** argv) {
  std::string uri = argc > 1 ? argv[1] : "";
  const int chips = argc > 2 ? std::atoi(argv[2]) : 2000;
  const std::string script = QIM_PG_SCRIPT;
  const std::string stateFile = std::string(QIM_BENCH_BUILD_DIR) + "/line-bench-server.state";
  const bool own = uri.empty();
  if (own) {
    if (std::system((script + " start " + stateFile).c_str()) != 0) {
      std::fprintf(stderr, "cannot start a server\n");
      return 1;
    }
    std::ifstream in(stateFile);
    std::string folder;
    std::getline(in, folder);
    uri = "postgresql:///qim?host=" + folder + "&user=qimtest";
  }
  int code = 0;
  {
    qim::LineDatabase db;
    std::string error;
    int from = 0;
    if (!db.connect(uri, error) || !db.migrate(from, error) ||
        !db.usePlan("bench", {"SN%06u", 1, 1, false}, error) || !db.startRun("bench", error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      code = 1;
    }
    // A station's record as it goes into the log.
    qim::ChipRecord record;
    record.host = "station-07";
    record.front = "station";
    record.programmer = "sim:0";
    record.firmware = "3.7";
    record.model = "QIM-LA-V2J";
    record.file = {qim::HeldFileInfo::Kind::Production, "/tmp/qimwriter-station-abcdef", std::string(32, 'a'), 42};
    record.source = qim::SourceImage{"app.hex", std::string(32, 'b'), {{"key", "42"}, {"model", "QIM-LA-V2J"}}};
    record.stepsAsked = {1, 2, 3};
    record.steps = {{1, true}, {2, true}, {3, true}};
    record.passed = true;
    record.successTotal = 1;
    record.failureTotal = 0;
    record.checksum = 0xBEEF;
    record.durationMs = 17;

    std::vector<double> reserveMs, markMs, chipMs;
    for (int i = 0; code == 0 && i < chips; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      uint64_t serial = 0;
      if (!db.reserve("bench", [](uint64_t) { return std::string(); }, serial, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        code = 1;
        break;
      }
      const auto t1 = std::chrono::steady_clock::now();
      record.timeMs = qim::utcNowMs();
      record.serial = serial;
      record.userCode = "SN" + std::to_string(serial);
      const qim::LineDatabase::Mark mark{qim::newRecordId(), "bench", serial, true, "", std::nullopt,
                                         qim::chipRecordJson(record).dump()};
      if (!db.mark(mark, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        code = 1;
        break;
      }
      const auto t2 = std::chrono::steady_clock::now();
      reserveMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      markMs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
      chipMs.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
    }
    db.endRun();
    if (code == 0) {
      std::printf("%d chips (%s)\n", chips, own ? "throw-away server, synchronous_commit on" : "the server's own settings");
      std::printf("reserve:           median %.2f ms, p99 %.2f ms\n", percentile(reserveMs, 0.5),
                  percentile(reserveMs, 0.99));
      std::printf("mark with record:  median %.2f ms, p99 %.2f ms\n", percentile(markMs, 0.5), percentile(markMs, 0.99));
      std::printf("per chip (both):   median %.2f ms, p99 %.2f ms\n", percentile(chipMs, 0.5), percentile(chipMs, 0.99));
    }
  }
  if (own && std::system((script + " stop " + stateFile).c_str()) != 0)
    std::fprintf(stderr, "the benchmark's server did not stop (%s)\n", stateFile.c_str());
  return code;
}
