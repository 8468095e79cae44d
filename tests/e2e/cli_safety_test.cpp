// SPDX-License-Identifier: Apache-2.0
// qimwriter-cli beside other users of the station: links planted in a shared
// folder, the permissions of what it saves under different umasks, a station
// stopped by a signal, and a standard output that is closed, full or cut off.
#include <pwd.h>
#include <sys/stat.h>

#include <functional>

#include "cli_harness.h"
#include "production/SyncedLines.h"

using namespace clitest;
namespace fs = std::filesystem;

namespace {

uid_t otherUser() {
  const passwd* pw = ::getpwnam("nobody");
  return pw != nullptr ? pw->pw_uid : 65534;
}

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "0%03o", unsigned(mode));
  return text;
}

// The tool started as a child whose stdout and stderr the test reads as
// they come; `prepare` runs in the child before exec (its descriptors 1 and
// 2 already lead to the test's pipes).
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& workDir, const std::function<void()>& prepare = {}) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    std::string exe = QIM_CLI_PATH;
    std::vector<std::string> copy = args;
    std::vector<char*> argv = {exe.data()};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      const int input = ::open("/dev/null", O_RDONLY);
      ::dup2(input, 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      if (::chdir(workDir.c_str()) != 0) ::_exit(127);
      if (prepare) prepare();
      ::execv(exe.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    if (pid_ > 0 && code_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }

  pid_t pid() const { return pid_; }
  const std::string& out() const { return out_text_; }
  const std::string& err() const { return err_text_; }

  // Reads until stdout holds `text`; false when the deadline passes or the
  // tool closed its output first.
  bool waitForOutput(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunDeadlineMs);
    while (out_text_.find(text) == std::string::npos) {
      if (!readSome(deadline)) return false;
    }
    return true;
  }

  // The test stops reading stdout, as `head -c1` does after its byte.
  void closeOutput() {
    ::close(out_);
    out_ = -1;
  }

  // Reads what is left and waits for the exit; the exit code, or 128 + the
  // signal that ended it.
  int finish() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunDeadlineMs);
    while ((out_ >= 0 || err_ >= 0) && readSome(deadline)) {
    }
    if (out_ >= 0 || err_ >= 0) {
      err_text_ += "\n[test] the tool did not end in time:\n" + threadStacks(pid_);
      ::kill(pid_, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return code_;
  }

 private:
  bool readSome(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || (out_ < 0 && err_ < 0)) return false;
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (::poll(fds, 2, int(left)) <= 0) return true;
    int* ends[2] = {&out_, &err_};
    std::string* texts[2] = {&out_text_, &err_text_};
    for (int i = 0; i < 2; ++i) {
      if (*ends[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      const ssize_t n = ::read(*ends[i], buf, sizeof buf);
      if (n > 0) {
        texts[i]->append(buf, std::size_t(n));
      } else {
        ::close(*ends[i]);
        *ends[i] = -1;
        if (i == 0 && err_ >= 0) continue;
        if (i == 0) return false;
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  int code_ = -1;
  std::string out_text_;
  std::string err_text_;
};

class Safety : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    write("app.hex", imageText(0x800, 5));
    write("patch.hex", qim::dataRecordLine(0x2000, {1, 2, 3, 4}) + "\r\n:00000001FF\r\n");
    fs::create_directory(dir / "tmp");
  }

  std::vector<std::string> exportArgs(const std::string& out) {
    return {"export", "app.hex", "-o", out, "--model", "QIM-LA-V2J", "--steps", "erase,user-option,verify", "--key", "42"};
  }

  // A station whose virtual programmer answers after 50 ms: a chip's
  // download takes a few seconds, time enough for a signal to come during it.
  std::vector<std::string> stationArgs(const std::string& count) {
    return {"--simulate=" + state, "--sim-latency", "50",       "station",       "app.hex",
            "--model",             "QIM-LA-V2J",    "--steps",  "erase,user-option,verify",
            "--key",               "42",            "--serial-format", "SN%06u", "--serial-start", "1",
            "--serial-journal",    "line.journal",  "--count",  count};
  }

  // Each number of the journal: "reserved" until marked, then "used" or
  // "spoiled REASON".
  std::map<uint64_t, std::string> journalMarks() {
    std::map<uint64_t, std::string> marks;
    const qim::CheckedLines lines = qim::readCheckedLines(path("line.journal"));
    EXPECT_TRUE(lines.readable) << lines.error;
    for (const qim::JsonValue& line : lines.objects) {
      const std::string event = *line.find("event")->asString();
      if (event == "plan") continue;
      const uint64_t serial = uint64_t(*line.find("serial")->asInt());
      marks[serial] = event == "reserve" ? "reserved"
                      : event == "used"  ? "used"
                                         : "spoiled " + *line.find("reason")->asString();
    }
    return marks;
  }

  std::vector<std::string> leftInTmp() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "tmp")) names.push_back(e.path().filename().string());
    return names;
  }

  // Runs the tool with TMPDIR in the test's own folder.
  std::function<void()> privateTmp() {
    const std::string tmp = (dir / "tmp").string();
    return [tmp] { ::setenv("TMPDIR", tmp.c_str(), 1); };
  }
};

// Another user plants a link in a sticky folder that anyone may write (as
// in /tmp), naming a file of the user who runs the tool: every command that
// writes a file refuses it and the file stays as it was. The same link made
// by the user in their own folder is followed.
TEST_F(Safety, PlantedLinkInAStickyFolderIsRefusedByEveryOutputCommand) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a link as another user";
  ASSERT_EQ(sim({"download", "app.hex"}).code, 0);
  ASSERT_EQ(sim({"run"}).code, 0);
  const fs::path shared = dir / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  write("stdin.txt", "K3Y-C0D\nK3Y-C0D\n");
  const std::string log = std::string(QIM_TEST_DATA_DIR) + "/production/yield-log.jsonl";

  struct Case {
    const char* name;
    std::function<std::vector<std::string>(const std::string&)> args;
    std::string stdinPath = "/dev/null";
    // The command reads the file before it saves it: the kernel's own rule
    // may refuse the link first, with its own message.
    bool readsFirst = false;
  };
  const std::vector<Case> cases = {
      {"export -o", [&](const std::string& out) { return exportArgs(out); }},
      {"merge -o", [&](const std::string& out) { return std::vector<std::string>{"merge", "app.hex", "patch.hex", "-o", out}; }},
      {"read-chip -o", [&](const std::string& out) { return std::vector<std::string>{"--simulate=" + state, "read-chip", "-o", out}; }},
      {"read-cache -o",
       [&](const std::string& out) {
         return std::vector<std::string>{"--simulate=" + state, "read-cache", "--download", "app.hex", "-o", out};
       }},
      {"report --html", [&](const std::string& out) { return std::vector<std::string>{"report", log, "--html", out}; }},
      {"set-service-code",
       [&](const std::string& out) { return std::vector<std::string>{"settings", "set-service-code", "full", out}; },
       path("stdin.txt"), true},
      {"the state file of --simulate",
       [&](const std::string& out) { return std::vector<std::string>{"--simulate=" + out, "download", "app.hex"}; }},
      {"the production log of --log",
       [&](const std::string& out) { return std::vector<std::string>{"--simulate=" + state, "--log", out, "run"}; }},
      {"the serial journal of a station",
       [&](const std::string& out) {
         return std::vector<std::string>{"--simulate=" + state, "station", "app.hex", "--model", "QIM-LA-V2J",
                                         "--steps", "erase,user-option,verify", "--key", "42", "--serial-format",
                                         "SN%06u", "--serial-start", "1", "--serial-journal", out, "--count", "1"};
       }},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path victim = dir / ("victim-" + std::to_string(i));
    write(victim.filename().string(), "the victim's own\n");
    // Every name ends in .hex, which the merge asks for.
    const fs::path planted = shared / ("planted-" + std::to_string(i) + ".hex");
    ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
    ASSERT_EQ(::lchown(planted.c_str(), otherUser(), static_cast<gid_t>(-1)), 0);

    const RunResult r = runCli(c.args(planted.string()), dir.string(), c.stdinPath);
    EXPECT_EQ(r.code, 2) << r.err;
    if (!c.readsFirst) {
      EXPECT_NE(r.err.find("refusing to write through the symbolic link " + planted.string()), std::string::npos)
          << r.err;
    }
    EXPECT_EQ(read(victim.filename().string()), "the victim's own\n");
    EXPECT_FALSE(fs::exists(victim.string() + ".lock")) << "a lock file was made beside the victim";

    // The user's own link in the same place is followed: the file it names
    // is made.
    const fs::path own = shared / ("own-" + std::to_string(i) + ".hex");
    const fs::path made = dir / ("made-" + std::to_string(i) + ".hex");
    ASSERT_EQ(::symlink(made.c_str(), own.c_str()), 0);
    const RunResult followed = runCli(c.args(own.string()), dir.string(), c.stdinPath);
    EXPECT_EQ(followed.code, 0) << followed.err;
    EXPECT_TRUE(fs::is_regular_file(made));
    EXPECT_TRUE(fs::is_symlink(own));
  }
  // Nothing but the links in the shared folder (and the lock beside a
  // state file, which stays): no temporary file left.
  for (const auto& e : fs::directory_iterator(shared))
    EXPECT_TRUE(fs::is_symlink(e.symlink_status()) || e.path().extension() == ".lock") << e.path();
}

// Another user plants a link where the lock beside a state file goes, in a
// sticky folder: the run is refused before any frame (a run without its lock
// would not keep a second one out), and the file the link names is not made.
TEST_F(Safety, LinkPlantedWhereAStateFilesLockGoesIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a link as another user";
  const fs::path shared = dir / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const fs::path named = dir / "named-by-the-link";
  const fs::path lock = shared / "programmer.state.lock";
  ASSERT_EQ(::symlink(named.c_str(), lock.c_str()), 0);
  ASSERT_EQ(::lchown(lock.c_str(), otherUser(), static_cast<gid_t>(-1)), 0);

  const RunResult r = run({"--simulate=" + (shared / "programmer.state").string(), "--trace", "download", "app.hex"});
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(r.err.find(lock.string() + " is a symbolic link"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("> "), std::string::npos) << "a frame was sent: " << r.err;
  EXPECT_FALSE(fs::exists(named));
  EXPECT_FALSE(fs::exists(shared / "programmer.state"));
}

// What the tool saves, under the umasks a station may run with: production
// files and the virtual programmer's state (both carry the programmer
// password) are owner-only, a new settings file 0640, the rest follows the
// umask.
TEST_F(Safety, SavedFileModesUnderEachUmask) {
  const std::string log = std::string(QIM_TEST_DATA_DIR) + "/production/yield-log.jsonl";
  write("stdin.txt", "K3Y-C0D\nK3Y-C0D\n");
  for (const mode_t mask : {mode_t(022), mode_t(002), mode_t(077)}) {
    SCOPED_TRACE("umask " + octal(mask));
    const fs::path sub = dir / ("umask-" + octal(mask));
    fs::create_directory(sub);
    const std::string s = sub.string() + "/";
    const mode_t old = ::umask(mask);
    const RunResult exported = run(exportArgs(s + "prod.hex"));
    const RunResult merged = run({"merge", "app.hex", "patch.hex", "-o", s + "merged.hex"});
    const RunResult report = run({"report", log, "--html", s + "page.html"});
    const RunResult simulated = run({"--simulate=" + s + "sim.state", "download", "app.hex"});
    const RunResult settings = runCli({"settings", "set-service-code", "full", s + "qimwriter.conf"}, dir.string(),
                                      path("stdin.txt"));
    // A production file written over a readable one becomes owner-only.
    write("umask-" + octal(mask) + "/old-prod.hex", "old\n");
    ::chmod((sub / "old-prod.hex").c_str(), 0644);
    const RunResult replaced = run(exportArgs(s + "old-prod.hex"));
    ::umask(old);
    for (const RunResult* r : {&exported, &merged, &report, &simulated, &settings, &replaced})
      ASSERT_EQ(r->code, 0) << r->err;

    const mode_t plain = 0666 & ~mask;
    const std::vector<std::pair<std::string, mode_t>> expected = {
        {"prod.hex", 0600},   {"old-prod.hex", 0600}, {"sim.state", 0600},
        {"qimwriter.conf", 0640}, {"merged.hex", plain}, {"page.html", plain}};
    for (const auto& [name, mode] : expected) EXPECT_EQ(octal(modeOf(sub / name)), octal(mode)) << name;
  }
}

// The temporary file of a save is never more open than the saved file: it is
// created owner-only (seen in the open() call itself, with strace), also for
// a file that ends up readable by others.
TEST_F(Safety, TemporaryFilesAreCreatedOwnerOnly) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  write("readable.hex", "old\n");
  ::chmod(path("readable.hex").c_str(), 0644);
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"prod.hex", exportArgs("prod.hex")},
      {"readable.hex", {"merge", "app.hex", "patch.hex", "-o", "readable.hex"}},
      {"sim.state", {"--simulate=sim.state", "download", "app.hex"}},
  };
  for (const auto& [file, args] : cases) {
    SCOPED_TRACE(file);
    std::vector<std::string> traced = {"-f", "-e", "trace=openat", "-o", path("trace.txt"), QIM_CLI_PATH};
    traced.insert(traced.end(), args.begin(), args.end());
    // The leak checker of a sanitizer build cannot run under ptrace; the
    // traced run is about its open() calls, not its leaks.
    std::string command = "cd '" + dir.string() + "' && ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace";
    for (const std::string& a : traced) command += " '" + a + "'";
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    const std::string trace = read("trace.txt");
    const std::size_t at = trace.find("\"" + file + ".tmp-");
    ASSERT_NE(at, std::string::npos) << trace;
    const std::string call = trace.substr(at, trace.find('\n', at) - at);
    EXPECT_NE(call.find("O_CREAT|O_EXCL"), std::string::npos) << call;
    EXPECT_NE(call.find(", 0600)"), std::string::npos) << call;
  }
  EXPECT_EQ(octal(modeOf(path("readable.hex"))), "0644") << "a replaced file keeps its mode";
}

// A station stopped by each signal while a number is in hand: the station
// ends between steps with the number spoiled (interrupted), its temporary
// production file removed, and exit code 130.
TEST_F(Safety, StationStoppedBySignalSpoilsTheNumberInHand) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const std::string name = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
    SCOPED_TRACE(name);
    fs::remove(path("line.journal"));
    fs::remove(state);
    Child station(stationArgs("3"), dir.string(), privateTmp());
    // The number is reserved (on the disk) before this line is written.
    ASSERT_TRUE(station.waitForOutput("chip 1: serial number 1")) << station.out() << station.err();
    ASSERT_EQ(::kill(station.pid(), signal), 0);
    EXPECT_EQ(station.finish(), 130) << station.err();
    EXPECT_NE(station.err().find("stopped by " + name), std::string::npos) << station.err();
    const std::map<uint64_t, std::string> marks = journalMarks();
    EXPECT_EQ(marks, (std::map<uint64_t, std::string>{{1, "spoiled interrupted"}})) << station.out();
    EXPECT_TRUE(leftInTmp().empty());
    EXPECT_NE(station.out().find("SPOILED (interrupted)"), std::string::npos) << station.out();
  }
}

// Standard output closed at start: it is /dev/null for the tool, so the
// first file the station opens (the journal's lock) never takes the
// console's lines; the station works as usual.
TEST_F(Safety, StationWithStdoutClosedAtStartWritesItsLinesNowhere) {
  Child station(stationArgs("2"), dir.string(), [] { ::close(1); });
  EXPECT_EQ(station.finish(), 0) << station.err();
  EXPECT_EQ(journalMarks(), (std::map<uint64_t, std::string>{{1, "used"}, {2, "used"}}));
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    EXPECT_EQ(readFile(e.path()).find("serial number"), std::string::npos) << e.path();
  }
}

// A full standard output is an error: message on stderr, exit code 2.
TEST_F(Safety, WriteErrorOnStdoutIsAFileError) {
  const std::string log = std::string(QIM_TEST_DATA_DIR) + "/production/yield-log.jsonl";
  const std::vector<std::vector<std::string>> commands = {
      {"models"}, {"info", "app.hex"}, {"report", log}, {"--help"}, {"--json", "info", "app.hex"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args.back());
    Child tool(args, dir.string(), [] {
      const int full = ::open("/dev/full", O_WRONLY);
      ::dup2(full, 1);
    });
    EXPECT_EQ(tool.finish(), 2) << tool.err();
    EXPECT_NE(tool.err().find("cannot write to standard output: No space left on device"), std::string::npos)
        << tool.err();
  }
}

// Output piped into a reader that stops after its first byte (`| head -c1`):
// the tool is not killed by SIGPIPE; the station stops between steps with
// exit code 2, its number in hand marked, no temporary file left.
TEST_F(Safety, StationWhoseReaderGoesAwayStopsCleanly) {
  Child station(stationArgs("3"), dir.string(), privateTmp());
  ASSERT_TRUE(station.waitForOutput("c")) << station.err();
  station.closeOutput();
  EXPECT_EQ(station.finish(), 2) << station.err();
  EXPECT_NE(station.err().find("cannot write to standard output: Broken pipe"), std::string::npos) << station.err();
  const std::map<uint64_t, std::string> marks = journalMarks();
  ASSERT_FALSE(marks.empty());
  EXPECT_LT(marks.size(), 3u) << "the station went on after its output was gone";
  for (const auto& [serial, mark] : marks) EXPECT_NE(mark, "reserved") << serial;
  EXPECT_TRUE(leftInTmp().empty());
}

}  // namespace
