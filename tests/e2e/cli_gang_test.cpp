// SPDX-License-Identifier: Apache-2.0
// Several programmers driven at once by one tool process: one virtual
// programmer per --simulate=STATE_FILE, each with its own memory, path and
// faults. A programmer that fails or is unplugged ends only its own work;
// the exit code is the most serious one among them, and the output says
// which programmer failed how.
#include <algorithm>
#include <map>
#include <set>

#include "cli_harness.h"
#include "production/SyncedLines.h"
#include "sim/StateStore.h"

using namespace clitest;

namespace {

// Fixture for runs with several virtual programmers. Each tool run is a new process, so what one
// run leaves behind reaches the next only through the state files in the test's directory. A test
// can therefore download in one call, run in a second and then look at the files through held().
class Gang : public CliTest {
 protected:
  void SetUp() override {
    // The base class creates the temporary directory that write() puts app.hex into, so it has to
    // go first.
    CliTest::SetUp();
    // 0x800 bytes from address 0, so the last address is 0x7FF, the end the download test expects
    // in each state file.
    write("app.hex", imageText(0x800, 9));
  }

  // The options that make `count` virtual programmers, sim:0 .. sim:N-1.
  std::vector<std::string> simulated(int count) const {
    std::vector<std::string> args;
    // The position of the option decides the programmer's name: the i-th state file belongs to
    // sim:i. held(i) relies on this pairing.
    for (int i = 0; i < count; ++i) args.push_back("--simulate=" + statePath(i));
    return args;
  }
  std::string statePath(int i) const { return path("programmer" + std::to_string(i) + ".state"); }

  // The --simulate options go in front, so callers pass any other options first and then the
  // command with its own arguments.
  RunResult gang(int count, std::vector<std::string> args) {
    std::vector<std::string> all = simulated(count);
    all.insert(all.end(), args.begin(), args.end());
    return run(all);
  }
  // A wrong exit code is recorded but does not stop the test. The output must be one JSON object
  // on one line even when a failure code is expected.
  Json gangJson(int count, std::vector<std::string> args, int expectedCode) {
    args.insert(args.begin(), "--json");
    const RunResult r = gang(count, args);
    EXPECT_EQ(r.code, expectedCode) << r.err;
    return parseOne(r);
  }

  // Reads the state file directly instead of asking the tool. run() returns only after the process
  // has ended, so the file is no longer being written by it.
  qim::sim::HeldState held(int i) const {
    qim::sim::HeldState state;
    std::string error;
    EXPECT_TRUE(qim::sim::loadStateFile(statePath(i), state, error)) << error;
    return state;
  }

  // Each programmer's exit code in the JSON object, by path.
  static std::vector<int> codesOf(const Json& out) {
    std::vector<int> codes;
    for (const Json& p : out["programmers"].items) codes.push_back(int(p["exit_code"].number));
    return codes;
  }
};

TEST_F(Gang, DownloadAndRunOnEveryProgrammer) {
  const Json download = gangJson(3, {"--all", "download", "app.hex"}, 0);
  EXPECT_EQ(download["result"].string, "pass");
  // Fatal on a mismatch, because the loop below indexes the list up to 2.
  ASSERT_EQ(download["programmers"].items.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const Json& p = download["programmers"].items[std::size_t(i)];
    EXPECT_EQ(p["programmer"].string, "sim:" + std::to_string(i));
    EXPECT_EQ(p["result"].string, "pass");
    EXPECT_EQ(p["kind"].string, "plain");
    const qim::sim::HeldState state = held(i);
    EXPECT_TRUE(state.hasImage) << "sim:" << i;
    EXPECT_EQ(state.end, 0x7FF) << "sim:" << i;
  }
  EXPECT_EQ(download["passed"].number, 3);
  EXPECT_EQ(download["failed"].number, 0);

  // The same three programmers named one by one.
  const Json run = gangJson(3, {"--device", "sim:2", "--device", "sim:0", "--device", "sim:1", "run"}, 0);
  ASSERT_EQ(run["programmers"].items.size(), 3u);
  EXPECT_EQ(run["programmers"].items[0]["programmer"].string, "sim:2");
  for (const Json& p : run["programmers"].items) {
    EXPECT_EQ(p["result"].string, "pass");
    // One success after a download and a run, so the download itself does not count.
    EXPECT_EQ(p["success_total"].number, 1);
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(held(i).success, 1u) << "sim:" << i;
}

// One row of the fault table. Each fault is written KIND@sim:N, and exitCode is what the whole
// process returns, the highest of the per-programmer codes in each row below.
struct FaultCase {
  const char* name;
  std::vector<std::string> faults;
  std::vector<std::string> command;
  int exitCode;
  std::vector<int> codes;  // sim:0, sim:1, sim:2
  // googletest finds this by argument-dependent lookup and prints the case name; without it a
  // failure would show the struct's raw bytes.
  friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
};

class GangFaults : public Gang, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(GangFaults, OnlyTheFailingProgrammerFails) {
  const FaultCase& c = GetParam();
  // Every programmer holds the image first, so that run has something to program.
  ASSERT_EQ(gang(3, {"--all", "download", "app.hex"}).code, 0);
  std::vector<std::string> args = {"--all"};
  // One --sim-fault per entry, so the worstCodeWins case passes the option twice. They apply to
  // this invocation only; the download above ran without faults.
  for (const std::string& f : c.faults) args.insert(args.end(), {"--sim-fault", f});
  args.insert(args.end(), c.command.begin(), c.command.end());
  // gangJson takes its arguments by value, so args is still free of --json for the text run
  // further down.
  const Json out = gangJson(3, args, c.exitCode);
  EXPECT_EQ(codesOf(out), c.codes);
  for (const Json& p : out["programmers"].items) {
    if (p["exit_code"].number == 0) {
      EXPECT_EQ(p["result"].string, "pass");
      // get() returns nullptr only when the key is absent. operator[] would give an empty value
      // and could not show that a passing programmer has no error member.
      EXPECT_EQ(p.get("error"), nullptr);
    } else {
      EXPECT_FALSE(p["error"].string.empty());
      // The top-level error has to name every programmer that failed, so with two faults both
      // names must appear in it.
      EXPECT_NE(out["error"].string.find(p["programmer"].string), std::string::npos) << out["error"].string;
    }
  }

  // The same in text: each programmer's line says how it ended.
  std::vector<std::string> textArgs = args;
  const RunResult r = gang(3, textArgs);
  EXPECT_EQ(r.code, c.exitCode);
  for (int i = 0; i < 3; ++i) {
    const std::string label = "sim:" + std::to_string(i) + ": ";
    // For the verify case this gives "sim:0: passed", "sim:1: FAILED (exit code 1)" and "sim:2:
    // passed".
    const std::string expected =
        c.codes[std::size_t(i)] == 0 ? label + "passed" : label + "FAILED (exit code " + std::to_string(c.codes[std::size_t(i)]) + ")";
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
  }
}

// The last argument turns each case name into the test's name suffix, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, GangFaults,
    ::testing::Values(FaultCase{"verify", {"verify@sim:1"}, {"run"}, 1, {0, 1, 0}},
                      FaultCase{"unplugMidDownload", {"unplug-download@sim:2"}, {"download", "app.hex"}, 3, {0, 0, 3}},
                      FaultCase{"worstCodeWins", {"verify@sim:0", "unplug@sim:1"}, {"run"}, 3, {1, 3, 0}},
                      FaultCase{"noChip", {"no-chip@sim:2"}, {"checksum"}, 1, {0, 0, 1}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(Gang, UnpluggedProgrammerLeavesTheOthersComplete) {
  const RunResult r = gang(3, {"--all", "--sim-fault", "unplug-download@sim:1", "download", "app.hex"});
  EXPECT_EQ(r.code, 3) << r.err;
  // A download cut off partway must not leave the programmer marked as holding an image.
  EXPECT_FALSE(held(1).hasImage);
  EXPECT_TRUE(held(0).hasImage);
  EXPECT_TRUE(held(2).hasImage);
  // Plain progress lines, each labelled with its programmer; the others
  // reached the end.
  EXPECT_NE(r.err.find("sim:0: download: 100%"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("sim:2: download: 100%"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("sim:1: download: 100%"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("sim:1: error: the programmer is gone"), std::string::npos) << r.err;
}

TEST_F(Gang, StationGivesEveryChipItsOwnNumberAndRecord) {
  const std::vector<std::string> station = {"--all", "--log", "chips.jsonl", "station", "app.hex", "--model",
                                            "QIM-LA-V2J", "--steps", "erase,user-option,verify", "--key", "42",
                                            "--serial-format", "SN%06u", "--serial-start", "1",
                                            "--serial-journal", "line.journal", "--count", "2"};
  // --count is per programmer: 3 programmers with 2 chips each use the numbers 1 to 6, and 7 is
  // next.
  const Json out = gangJson(3, station, 0);
  EXPECT_EQ(out["programmed"].number, 6);
  EXPECT_EQ(out["next_serial"].number, 7);

  // A multiset keeps duplicates, so a number issued twice makes the comparison fail where a set
  // would hide it. Which programmer gets which number is left open.
  std::multiset<uint64_t> issued;
  for (const Json& p : out["programmers"].items) {
    EXPECT_EQ(p["chips"].items.size(), 2u);
    for (const Json& chip : p["chips"].items) issued.insert(uint64_t(chip["serial"].number));
  }
  EXPECT_EQ(issued, (std::multiset<uint64_t>{1, 2, 3, 4, 5, 6}));

  // Each programmer's chips hold the numbers its rows report; none twice.
  std::multiset<uint64_t> programmed;
  for (int i = 0; i < 3; ++i)
    for (const auto& entry : held(i).history) {
      ASSERT_GE(entry.userCode.size(), 5u);
      uint64_t value = 0;
      // The number follows two leading bytes and the letters SN, so it starts at index 4, high
      // byte first: 01 02 would give 0x0102, or 258. The size check above guarantees at least one
      // such byte.
      for (std::size_t k = 4; k < entry.userCode.size(); ++k) value = value << 8 | entry.userCode[k];
      programmed.insert(value);
    }
  EXPECT_EQ(programmed, issued);

  // One record per chip, each with its programmer and number.
  const qim::CheckedLines log = qim::readCheckedLines(path("chips.jsonl"));
  // Stops here if the log cannot be read, so the cause is shown instead of an empty set of
  // numbers.
  ASSERT_TRUE(log.readable) << log.error;
  std::multiset<uint64_t> logged;
  std::set<std::string> programmers;
  for (const qim::JsonValue& record : log.objects) {
    logged.insert(uint64_t(*record.find("serial")->asInt()));
    programmers.insert(*record.find("programmer")->asString());
  }
  EXPECT_EQ(logged, issued);
  EXPECT_EQ(programmers, (std::set<std::string>{"sim:0", "sim:1", "sim:2"}));
}

TEST_F(Gang, StationRoundsWaitForTheOperator) {
  // Two rounds on two programmers, then q.
  write("answers", "\n\nq\n");
  // Built by hand because gang() offers no way to pass a file as standard input. There is no
  // --count either, so the answers decide when the station stops.
  std::vector<std::string> args = simulated(2);
  args.insert(args.end(), {"--json", "--all", "station", "app.hex", "--model", "QIM-LA-V2J", "--steps",
                           "erase,user-option,verify", "--key", "42", "--serial-format", "SN%06u", "--serial-start",
                           "10", "--serial-journal", "line.journal"});
  const RunResult r = runCli(args, dir.string(), path("answers"));
  EXPECT_EQ(r.code, 0) << r.err;
  const Json out = parseOne(r);
  // Two rounds on two programmers use 10 to 13, which leaves 14 as the next number.
  EXPECT_EQ(out["programmed"].number, 4);
  EXPECT_EQ(out["next_serial"].number, 14);
  const std::string prompt = "Place a chip on each of the 2 programmers and press Enter, or q to stop";
  std::size_t prompts = 0;
  for (std::size_t at = r.err.find(prompt); at != std::string::npos; at = r.err.find(prompt, at + 1)) ++prompts;
  // Two prompts answered with Enter and a third answered with q.
  EXPECT_EQ(prompts, 3u) << r.err;
}

TEST_F(Gang, ProgrammerSelectionErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Each case runs with two programmers, sim:0 and sim:1, so sim:7 and sim:9 name none.
  const std::vector<Case> cases = {
      {{"--all", "--device", "sim:0", "status"}, "--all and --device do not go together"},
      {{"--device", "sim:1", "--device", "sim:1", "status"}, "is given twice"},
      {{"--device", "sim:7", "--device", "sim:0", "status"}, "no virtual programmer at sim:7"},
      {{"--all", "read-chip"}, "one programmer at a time"},
      {{"--sim-fault", "verify@sim:9", "status"}, "no virtual programmer at sim:9"},
  };
  for (const Case& c : cases) {
    const RunResult r = gang(2, c.args);
    EXPECT_EQ(r.code, 64) << c.message << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // Calls run() directly, since gang() gives every programmer a different state file.
  const RunResult same = run({"--simulate=" + statePath(0), "--simulate=" + statePath(0), "status"});
  EXPECT_EQ(same.code, 64);
  EXPECT_NE(same.err.find("are one file"), std::string::npos) << same.err;
}

TEST_F(CliTest, ReadmeGangExampleRunsAsWritten) {
  runReadmeExample("gang");
  // Eight chips, two on each of four programmers, each number once, each
  // with its record.
  std::multiset<int64_t> used;
  // The journal holds other events as well; only the "used" ones stand for a number spent on a
  // chip.
  for (const qim::JsonValue& line : qim::readCheckedLines(path("gang.journal")).objects)
    if (*line.find("event")->asString() == "used") used.insert(*line.find("serial")->asInt());
  EXPECT_EQ(used, (std::multiset<int64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  std::map<std::string, int> perProgrammer;
  // A missing key starts at zero in the map, so this counts the log records of each programmer.
  for (const qim::JsonValue& line : qim::readCheckedLines(path("gang.jsonl")).objects)
    ++perProgrammer[*line.find("programmer")->asString()];
  EXPECT_EQ(perProgrammer, (std::map<std::string, int>{{"sim:0", 2}, {"sim:1", 2}, {"sim:2", 2}, {"sim:3", 2}}));
}

}  // namespace

// Virtual programmers have serial numbers too: 'list' shows them, and
// --device serial:TEXT names one among several.
TEST_F(Gang, VirtualProgrammersAreNamedByTheirSerialNumbers) {
  const Json list = gangJson(3, {"list"}, 0);
  std::vector<std::string> serials;
  for (const Json& p : list["programmers"].items) serials.push_back(p["serial"].string);
  EXPECT_EQ(serials, (std::vector<std::string>{"QIMSIM0000", "QIMSIM0001", "QIMSIM0002"}));
  // With a single programmer chosen, its fields sit at the top level of the JSON object; the two
  // chosen below come back in a "programmers" list.
  const Json status = gangJson(3, {"--device", "serial:QIMSIM0002", "status"}, 0);
  EXPECT_EQ(status["programmer"].string, "sim:2");
  const Json both = gangJson(3, {"--device", "serial:QIMSIM0001", "--device", "sim:0", "status"}, 0);
  ASSERT_EQ(both["programmers"].items.size(), 2u);
  // sim:1 comes first because it was named first, though by its serial number and not its path.
  EXPECT_EQ(both["programmers"].items[0]["programmer"].string, "sim:1");
  // A selector with no text after "serial:" is a usage error, even when there is only one
  // programmer it could mean.
  const RunResult empty = gang(1, {"--device", "serial:", "status"});
  EXPECT_EQ(empty.code, 64) << empty.err;
}
