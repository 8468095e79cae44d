// SPDX-License-Identifier: Apache-2.0
// A line under load and faults: 8 station processes with 4 virtual
// programmers each take numbers from one plan until some 2,000 chips are
// numbered; stations are killed with SIGKILL at random moments (and started
// again) and the server is crashed and restarted once mid-run. Afterwards no
// number was issued twice, every number used has exactly one passing record
// and was programmed, every spoiled number has its reason, and the report's
// totals equal the records.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "cli_harness.h"
#include "db_harness.h"
#include "sim/StateStore.h"

using namespace clitest;
using namespace dbtest;

namespace {

constexpr int kStations = 8;
constexpr int kProgrammersPerStation = 4;
constexpr int kChips = 2000;
constexpr int kCountPerRun = 10;  // chips per programmer and run

uint64_t serialOfRecord(const std::vector<uint8_t>& record) {
  if (record.size() < 5) return 0;
  uint64_t value = 0;
  for (std::size_t i = 4; i < record.size(); ++i) value = value << 8 | record[i];
  return value;
}

// A station process with its output in a file.
pid_t spawn(const std::vector<std::string>& args, const std::string& workDir, const std::string& outFile) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(out, 1);
    ::dup2(out, 2);
    const int input = ::open("/dev/null", O_RDONLY);
    ::dup2(input, 0);
    execTool(args, workDir);
  }
  return pid;
}

class LineLoad : public CliTest {};

TEST_F(LineLoad, KilledStationsAndARestartedServerLoseNothingAndIssueNothingTwice) {
  const std::string script = QIM_PG_SCRIPT;
  const std::string serverState = path("server");
  ASSERT_EQ(std::system((script + " start " + serverState).c_str()), 0);
  struct Stop {
    std::string command;
    ~Stop() { EXPECT_EQ(std::system(command.c_str()), 0) << "the test's server did not stop"; }
  } stop{script + " stop " + serverState};
  const std::string uri = uriFor(serverFolder(serverState), "qim");
  ASSERT_EQ(run({"db", "init", uri}).code, 0);
  write("app.hex", imageText(0x400, 9));

  const char* seedText = std::getenv("QIM_LOAD_SEED");
  const unsigned seed = seedText ? unsigned(std::strtoul(seedText, nullptr, 10)) : unsigned(std::random_device{}());
  std::printf("seed %u (QIM_LOAD_SEED repeats a run)\n", seed);
  std::mt19937 random(seed);

  auto stationArgs = [&](int station) {
    std::vector<std::string> args;
    for (int k = 0; k < kProgrammersPerStation; ++k)
      args.push_back("--simulate=s" + std::to_string(station) + "-" + std::to_string(k) + ".state");
    const std::vector<std::string> rest = {
        "--all", "--sim-latency", "1", "--database", uri, "--spool", "spool-" + std::to_string(station) + ".jsonl",
        "station", "app.hex", "--model", "QIM-LA-V2J", "--steps", "erase,user-option,verify", "--key", "42",
        "--serial-format", "SN%06u", "--serial-start", "1", "--serial-plan", "load",
        "--count", std::to_string(kCountPerRun)};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
  };

  struct Slot {
    pid_t pid = -1;
    std::optional<std::chrono::steady_clock::time_point> killAt;
  };
  std::vector<Slot> slots(kStations);
  Sql watch(uri);
  int issued = 0, runs = 0, kills = 0, refusedStarts = 0;
  bool restarted = false;
  const auto began = std::chrono::steady_clock::now();
  const auto deadline = began + std::chrono::minutes(4);
  std::map<int, std::string> failures;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    ASSERT_LT(now, deadline) << issued << " numbers issued when the time ran out";
    bool running = false;
    for (int i = 0; i < kStations; ++i) {
      Slot& slot = slots[i];
      if (slot.pid > 0) {
        int status = 0;
        if (::waitpid(slot.pid, &status, WNOHANG) == slot.pid) {
          slot.pid = -1;
          const std::string out = read("station-" + std::to_string(i) + ".out");
          if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), SIGKILL);
          } else if (WEXITSTATUS(status) == 2 && out.find("cannot use the database") != std::string::npos &&
                     (out.find("connection was lost") != std::string::npos ||
                      out.find("cannot connect") != std::string::npos)) {
            ++refusedStarts;  // was starting when the server went down: a station stops then
          } else {
            EXPECT_EQ(WEXITSTATUS(status), 0) << "station " << i << ":\n" << out;
          }
        } else if (slot.killAt && now >= *slot.killAt) {
          ::kill(slot.pid, SIGKILL);
          ++kills;
          slot.killAt.reset();
        }
      }
      if (slot.pid < 0 && issued < kChips) {
        slot.pid = spawn(stationArgs(i), dir.string(), path("station-" + std::to_string(i) + ".out"));
        ++runs;
        // About one run in four is killed, at a random moment of it.
        if (random() % 4 == 0)
          slot.killAt = now + std::chrono::milliseconds(50 + random() % 1500);
        else
          slot.killAt.reset();
      }
      running = running || slot.pid > 0;
    }
    if (!running) break;
    if (!restarted && issued >= kChips / 2) {
      ASSERT_EQ(std::system((script + " restart " + serverState).c_str()), 0);
      restarted = true;
      watch = Sql(uri);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the stations' pace is polled, not waited for
    const std::string count = watch.value("SELECT count(*) FROM serial_number");
    if (!count.empty()) issued = std::stoi(count);
  }
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  ASSERT_TRUE(restarted);

  // The numbers the killed runs left reserved. A run counts as alive while
  // the server still holds its lock, that is until the server has noticed
  // that its client is gone: recover once every run's lock is released.
  const auto lockDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (watch.value("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'") != "0") {
    ASSERT_LT(std::chrono::steady_clock::now(), lockDeadline) << "the server still holds locks of ended runs";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polled with a deadline
  }
  const RunResult recovered = run({"db", "recover", uri});
  ASSERT_EQ(recovered.code, 0) << recovered.err;
  Sql sql(uri);
  EXPECT_EQ(sql.value("SELECT count(*) FROM serial_number WHERE state = 'reserved'"), "0");
  EXPECT_EQ(sql.value("SELECT count(*) FROM serial_number WHERE state = 'spoiled' AND coalesce(reason, '') = ''"), "0");
  // Numbers are issued in turn, each once (the key allows no second row).
  const Rows span = sql.rows("SELECT count(*), min(serial), max(serial) FROM serial_number");
  ASSERT_EQ(span.size(), 1u);
  EXPECT_EQ(span[0][1], "1");
  EXPECT_EQ(span[0][0], span[0][2]) << "a number was skipped";
  EXPECT_GE(std::stoi(span[0][0]), kChips);
  // Exactly one passing record per number used, none for another.
  EXPECT_EQ(sql.value("SELECT count(*) FROM serial_number n WHERE n.state = 'used' AND 1 <>"
                      " (SELECT count(*) FROM chip_record r WHERE r.plan = n.plan AND r.serial = n.serial AND r.passed)"),
            "0");
  EXPECT_EQ(sql.value("SELECT count(*) FROM chip_record r JOIN serial_number n ON n.plan = r.plan AND"
                      " n.serial = r.serial WHERE r.passed AND n.state <> 'used'"),
            "0");
  EXPECT_EQ(sql.value("SELECT count(*) FROM chip_record WHERE serial IS NULL"), "0");

  // What the programmers wrote: no number twice, every number used among them.
  std::set<uint64_t> programmed;
  std::set<uint64_t> passed;
  for (int i = 0; i < kStations; ++i)
    for (int k = 0; k < kProgrammersPerStation; ++k) {
      const std::string file = path("s" + std::to_string(i) + "-" + std::to_string(k) + ".state");
      qim::sim::HeldState held;
      std::string error;
      if (!std::filesystem::exists(file)) continue;
      ASSERT_TRUE(qim::sim::loadStateFile(file, held, error)) << error;
      for (const auto& entry : held.history) {
        const uint64_t n = serialOfRecord(entry.userCode);
        EXPECT_TRUE(programmed.insert(n).second) << n << " was programmed twice";
        if (entry.passed) passed.insert(n);
      }
    }
  const Rows used = sql.rows("SELECT serial FROM serial_number WHERE state = 'used'");
  for (const auto& row : used) EXPECT_TRUE(passed.count(std::stoull(row[0]))) << row[0] << " used, not programmed";
  for (uint64_t n : programmed)
    EXPECT_EQ(sql.value("SELECT count(*) FROM serial_number WHERE serial = " + std::to_string(n)), "1")
        << n << " programmed without being issued";

  // The report counts what the records hold.
  const Json report = parseOne(run({"--json", "--database", uri, "report"}));
  EXPECT_EQ(report["units"].number, std::stoll(sql.value("SELECT count(*) FROM chip_record")));
  EXPECT_EQ(report["passes"].number, std::stoll(sql.value("SELECT count(*) FROM chip_record WHERE passed")));
  EXPECT_EQ(report["passes"].number, int64_t(used.size()));

  std::printf("%s numbers issued (%zu used, %s spoiled) by %d station runs, %d killed, %d stopped at their start by the "
              "server going down, in %.1f s\n",
              span[0][0].c_str(), used.size(),
              sql.value("SELECT count(*) FROM serial_number WHERE state = 'spoiled'").c_str(), runs, kills,
              refusedStarts, seconds);
}

}  // namespace
