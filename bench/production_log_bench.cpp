// SPDX-License-Identifier: Apache-2.0
// What one production-log record costs: building its checked line, and
// appending and syncing it (one write() and fdatasync) to a file under the
// build folder and under /tmp, which may lie on different file systems.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "production/ChipRecord.h"
#include "production/SyncedLines.h"

using namespace qim;

namespace {

// A record as a station writes it for a production file and a passing sequence.
ChipRecord typicalRecord() {
  ChipRecord r;
  r.timeMs = utcNowMs();
  r.host = "station-07";
  r.front = "cli";
  r.programmer = "/dev/hidraw3";
  r.firmware = "3.7";
  r.model = "QIM-LA-V2J";
  r.file = {HeldFileInfo::Kind::Production, "/srv/production/line2/firmware-2.4.1-prod.hex",
            "9e107d9d372bb6826bd81d3542a419d6", 42};
  r.action = ChipAction::Sequence;
  r.stepsAsked = {1, 2, 3};
  r.steps = {{1, true}, {2, true}, {3, true}};
  r.passed = true;
  r.successTotal = 1234;
  r.failureTotal = 5;
  r.checksum = 0xBEEF;
  r.userCode = "SN123456";
  r.durationMs = 2310;
  return r;
}

void BM_RecordLine(benchmark::State& state) {
  const ChipRecord record = typicalRecord();
  for (auto _ : state) benchmark::DoNotOptimize(checkedLine(chipRecordJson(record)));
}
BENCHMARK(BM_RecordLine);

void appendAndSync(benchmark::State& state, const std::string& folder) {
  const std::string path = folder + "/qim-log-bench-" + std::to_string(::getpid()) + ".jsonl";
  SyncedAppender log;
  std::string error;
  if (!log.open(path, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const JsonValue record = chipRecordJson(typicalRecord());
  for (auto _ : state) {
    if (!log.append(record, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  state.SetLabel(folder);
  log.close();
  std::remove(path.c_str());
}

void BM_AppendAndSync_BuildFolder(benchmark::State& state) { appendAndSync(state, QIM_BENCH_BUILD_DIR); }
void BM_AppendAndSync_Tmp(benchmark::State& state) { appendAndSync(state, "/tmp"); }
BENCHMARK(BM_AppendAndSync_BuildFolder)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AppendAndSync_Tmp)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
