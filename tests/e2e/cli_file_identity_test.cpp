// SPDX-License-Identifier: Apache-2.0
// Files taken as what they are and known by what they are: a FIFO, a folder
// or a device given as any input is refused at once (a FIFO without a writer
// never holds the tool); one file may not serve one command in two roles,
// whatever name, symbolic link or hard link reaches it; two runs reach one
// journal or state file only one at a time, whatever they call it.
#include <sys/stat.h>

#include <set>
#include <thread>

#include "cli_harness.h"
#include "production/SyncedLines.h"
#include "sim/StateStore.h"

using namespace clitest;

namespace {

class FileIdentity : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    write("app.hex", imageText(0x400, 3));
    write("pw", "907000\n");
    write("export.conf", "model = QIM-LA-V2J\n");
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder");
  }

  // The station's usual options, with the journal and image given.
  static std::vector<std::string> stationArgs(const std::string& image, const std::string& journal) {
    return {"station", image, "--model", "QIM-LA-V2J", "--steps", "erase,user-option,verify", "--key", "42",
            "--serial-format", "SN%06u", "--serial-start", "1", "--serial-journal", journal, "--count", "1"};
  }

  std::optional<qim::sim::HeldState> held(const std::string& file) {
    qim::sim::HeldState state;
    std::string error;
    if (!qim::sim::loadStateFile(path(file), state, error)) return std::nullopt;
    return state;
  }
};

// Every input, as a FIFO without a writer, a folder and a device: refused at
// once (the harness's deadline turns a hang into a failure), the file named
// with what it is, and nothing sent: the virtual programmer's state file is
// never made.
TEST_F(FileIdentity, InputThatIsNoRegularFileIsRefusedAtOnce) {
  struct Kind {
    std::string path;
    const char* what;
  };
  const std::vector<Kind> kinds = {{path("fifo"), "(a FIFO)"}, {path("folder"), "(a directory)"},
                                   {"/dev/null", "(a character device)"}};
  const std::vector<std::vector<std::string>> uses = {
      {"info", "@"},
      {"--simulate=sim.state", "download", "@"},
      {"--simulate=sim.state", "compare", "@"},
      {"export", "@", "-o", "out.hex", "--model", "QIM-LA-V2J"},
      {"merge", "app.hex", "@", "-o", "out.hex"},
      {"--simulate=sim.state", "--password-file", "@", "download", "app.hex"},
      {"export", "app.hex", "-o", "out.hex", "--settings", "@"},
      {"--simulate=@", "status"},
      {"--simulate=sim.state", "--log", "@", "run"},
      {"--simulate=sim.state", "station", "app.hex", "--model", "QIM-LA-V2J", "--steps", "erase", "--key", "1",
       "--serial-format", "SN%06u", "--serial-start", "1", "--serial-journal", "@", "--count", "1"},
      {"report", "@"},
  };
  for (const Kind& kind : kinds) {
    for (const auto& use : uses) {
      std::vector<std::string> args;
      std::string shown;
      for (const std::string& a : use) {
        std::string arg = a;
        if (const auto at = arg.find('@'); at != std::string::npos) arg.replace(at, 1, kind.path);
        args.push_back(arg);
        shown += arg + " ";
      }
      SCOPED_TRACE(shown);
      const RunResult r = run(args);
      EXPECT_EQ(r.code, 2) << r.err;
      EXPECT_NE(r.err.find(kind.path + " is not a regular file " + kind.what), std::string::npos) << r.err;
      EXPECT_FALSE(std::filesystem::exists(dir / "sim.state")) << "the programmer was reached";
      EXPECT_FALSE(std::filesystem::exists(dir / "out.hex"));
    }
  }
}

// One file in two roles, whatever names it: refused as a usage error naming
// both roles, before anything is opened or written.
TEST_F(FileIdentity, OneFileInTwoRolesIsRefused) {
  write("sim.state", "");
  std::filesystem::create_symlink("app.hex", dir / "app-link.hex");
  std::filesystem::create_hard_link(dir / "app.hex", dir / "app-hard.hex");
  std::filesystem::create_symlink("sim.state", dir / "sim-link.state");
  write("line.journal", "");
  std::filesystem::create_symlink("line.journal", dir / "journal-link");
  struct Case {
    std::vector<std::string> args;
    const char* first;
    const char* second;
  };
  const std::vector<Case> cases = {
      {{"--simulate=sim.state", "--log", "sim-link.state", "run"}, "the state file of sim:0", "the production log"},
      {{"--simulate=sim.state", "--log", "app-hard.hex", "download", "app.hex"}, "the production log", "the image"},
      {{"--simulate=sim.state", "--log", "journal-link", "station", "app.hex", "--model", "QIM-LA-V2J", "--steps",
        "erase", "--key", "1", "--serial-format", "SN%06u", "--serial-start", "1", "--serial-journal", "line.journal"},
       "the production log", "the serial journal"},
      {{"--simulate=sim.state", "--simulate=sim-link.state", "status"}, "the state file of sim:0",
       "the state file of sim:1"},
      {{"export", "app.hex", "-o", "app.hex", "--model", "QIM-LA-V2J"}, "the image", "the output"},
      {{"export", "app.hex", "-o", "app-link.hex", "--model", "QIM-LA-V2J"}, "the image", "the output"},
      {{"export", "app-hard.hex", "-o", "app.hex", "--model", "QIM-LA-V2J"}, "the image", "the output"},
      {{"merge", "app.hex", "-o", "app-link.hex"}, "the image", "the output"},
  };
  const std::string image = read("app.hex");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2]);
    const RunResult r = run(c.args);
    EXPECT_EQ(r.code, 64) << r.err;
    EXPECT_NE(r.err.find(c.first), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.second), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("are one file"), std::string::npos) << r.err;
    EXPECT_EQ(read("app.hex"), image);
    EXPECT_EQ(read("sim.state"), "");
    EXPECT_EQ(read("line.journal"), "");
  }
  // Files only read may be given twice.
  EXPECT_EQ(run({"merge", "app.hex", "app-link.hex", "-o", "merged.hex"}).code, 0);
}

// A station waits for its operator while it holds its journal and its
// virtual programmer's state file; every other run that reaches either file,
// by its name, a symbolic link or a hard link, is refused and programs
// nothing.
TEST_F(FileIdentity, HeldJournalAndStateFileAreHeldUnderEveryName) {
  std::vector<std::string> args = stationArgs("app.hex", "line.journal");
  args.erase(args.end() - 2, args.end());  // no --count: one chip per operator's Enter
  args.insert(args.begin(), "--simulate=first.state");
  OperatorRun first(args, dir.string());
  ASSERT_TRUE(first.waitFor("Place chip 1")) << "the first station ended early: " << first.said();
  std::filesystem::create_symlink("line.journal", dir / "journal-link");
  std::filesystem::create_hard_link(dir / "line.journal", dir / "journal-hard");
  std::filesystem::create_symlink(path("first.state"), dir / "state-link");

  struct Case {
    std::string name;
    std::vector<std::string> args;
    int code;
    const char* message;
  };
  const auto withState = [](std::string state, std::vector<std::string> rest) {
    rest.insert(rest.begin(), "--simulate=" + state);
    return rest;
  };
  const std::vector<Case> cases = {
      {"journal by its name", withState("second.state", stationArgs("app.hex", "line.journal")), 2,
       "another station"},
      {"journal through a symbolic link", withState("second.state", stationArgs("app.hex", "journal-link")), 2,
       "another station"},
      {"journal through a hard link", withState("second.state", stationArgs("app.hex", "journal-hard")), 2,
       "another station"},
      {"state file through a symbolic link", withState("state-link", {"run"}), 3, "busy"},
      {"state file through a symbolic link, station",
       withState("state-link", stationArgs("app.hex", "other.journal")), 3, "busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  const int status = first.finish();  // end of input: the first station stops
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // No run programmed a chip, none reserved a number.
  const qim::CheckedLines journal = qim::readCheckedLines(path("line.journal"));
  ASSERT_TRUE(journal.readable);
  for (const qim::JsonValue& line : journal.objects) EXPECT_EQ(*line.find("event")->asString(), "plan");
  EXPECT_FALSE(std::filesystem::exists(dir / "second.state"));
  const auto firstState = held("first.state");
  ASSERT_TRUE(firstState.has_value());
  EXPECT_TRUE(firstState->history.empty());
}

// A state file with more than one hard link is refused (a save through one
// name would part it from the others), and left as it is.
TEST_F(FileIdentity, HardLinkedStateFileIsRefused) {
  ASSERT_EQ(run({"--simulate=sim.state", "download", "app.hex"}).code, 0);
  const std::string before = read("sim.state");
  std::filesystem::create_hard_link(dir / "sim.state", dir / "sim-hard.state");
  for (const char* name : {"sim.state", "sim-hard.state"}) {
    SCOPED_TRACE(name);
    const RunResult r = run({"--simulate=" + std::string(name), "run"});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("hard links"), std::string::npos) << r.err;
    EXPECT_EQ(read("sim.state"), before);
  }
}

// Runs started all at once, half through a symbolic link to the state file:
// each one either runs or is refused as busy, and the programmer's success
// total counts every run that passed.
TEST_F(FileIdentity, RunsThroughALinkToOneStateFileLoseNoTotals) {
  ASSERT_EQ(run({"--simulate=sim.state", "download", "app.hex"}).code, 0);
  std::filesystem::create_symlink("sim.state", dir / "sim-link.state");
  const uint32_t before = held("sim.state")->success;
  constexpr int kRuns = 8;
  std::vector<std::vector<std::string>> argLists;
  for (int i = 0; i < kRuns; ++i)
    argLists.push_back({QIM_CLI_PATH, i % 2 ? "--simulate=sim-link.state" : "--simulate=sim.state", "run"});
  std::vector<std::vector<char*>> argvs;
  for (auto& list : argLists) {
    std::vector<char*> argv;
    for (std::string& a : list) argv.push_back(a.data());
    argv.push_back(nullptr);
    argvs.push_back(std::move(argv));
  }
  std::vector<pid_t> pids;
  for (auto& argv : argvs) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int quiet = ::open("/dev/null", O_RDWR);
      ::dup2(quiet, 0);
      ::dup2(quiet, 1);
      ::dup2(quiet, 2);
      if (::chdir(dir.c_str()) != 0) ::_exit(127);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    pids.push_back(pid);
  }
  int passed = 0, busy = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunDeadlineMs);
  for (const pid_t pid : pids) {
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "a run did not end within its deadline";
        break;
      }
      std::this_thread::yield();
    }
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 0) ++passed;
    else if (WEXITSTATUS(status) == 3) ++busy;
    else ADD_FAILURE() << "exit code " << WEXITSTATUS(status);
  }
  EXPECT_EQ(passed + busy, kRuns);
  EXPECT_GE(passed, 1);
  EXPECT_EQ(held("sim.state")->success, before + uint32_t(passed));
}

}  // namespace
