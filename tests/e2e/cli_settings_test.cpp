// SPDX-License-Identifier: Apache-2.0
// settings set-service-code: the code given twice on stdin, stored only as a
// salted hash, the rest of the settings file kept byte for byte.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "cli_harness.h"
#include "settings/InstallationSettings.h"

namespace clitest {
namespace {

namespace fs = std::filesystem;

const char* const kCode = "Qx7#k2Z";

// A settings file as an installer keeps it: CR LF lines, comments, an old
// clear-text code for s3 and the commented-out line for full.
const std::string kBefore =
    "# station 4\r\n"
    "default_password=907158\r\n"
    "\r\n"
    "# set with the tool\r\n"
    "#service_code_full=\r\n"
    "service_code_s3=S3R6W2P\r\n"
    "production_log=/var/log/qimwriter/\r\n";

class SetServiceCode : public CliTest {
 protected:
  // Runs the command with `input` as stdin.
  RunResult set(const std::vector<std::string>& args, const std::string& input) {
    write("stdin.txt", input);
    std::vector<std::string> full = {"settings", "set-service-code"};
    full.insert(full.end(), args.begin(), args.end());
    return runCli(full, dir.string(), path("stdin.txt"));
  }
  static qim::InstallationSettings parse(const std::string& text) { return qim::InstallationSettings::parse(text); }
  // Nothing the tool printed or wrote holds the code.
  void expectNoCode(const RunResult& r, const std::string& code) {
    EXPECT_EQ(r.out.find(code), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(code), std::string::npos) << r.err;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().filename() == "stdin.txt") continue;
      EXPECT_EQ(readFile(entry.path()).find(code), std::string::npos) << entry.path();
    }
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(SetServiceCode, StoresOnlyTheHashAndKeepsEveryOtherLine) {
  write("qimwriter.conf", kBefore);
  ::chmod(path("qimwriter.conf").c_str(), 0604);

  RunResult r = set({"full", "qimwriter.conf"}, std::string(kCode) + "\n" + kCode + "\n");
  ASSERT_EQ(r.code, 0) << r.err;
  std::string after = read("qimwriter.conf");
  // Only the commented-out line changed, in place, with its CR LF.
  const std::size_t start = kBefore.find("#service_code_full=\r\n");
  const std::size_t end = start + std::string("#service_code_full=\r\n").size();
  ASSERT_EQ(after.compare(0, start, kBefore, 0, start), 0) << after;
  const std::size_t lineEnd = after.find("\r\n", start);
  ASSERT_NE(lineEnd, std::string::npos);
  EXPECT_EQ(after.substr(lineEnd + 2), kBefore.substr(end));
  EXPECT_EQ(after.substr(start, std::string("service_code_full=pbkdf2-sha256$").size()),
            "service_code_full=pbkdf2-sha256$");

  qim::InstallationSettings s = parse(after);
  EXPECT_EQ(s.serviceCodeFull.iterations, qim::kServiceCodeIterations);
  EXPECT_TRUE(qim::serviceCodeMatches(s.serviceCodeFull, kCode));
  EXPECT_FALSE(qim::serviceCodeMatches(s.serviceCodeFull, "qX7#K2z"));
  EXPECT_EQ(s.defaultPassword, "907158");
  EXPECT_EQ(s.ignoredServiceCodeLines, std::vector<int>{6}) << "the old clear-text line is still ignored";
  struct stat st {};
  ASSERT_EQ(::stat(path("qimwriter.conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u) << "the file keeps its permissions";
  expectNoCode(r, kCode);

  // The clear-text s3 line is replaced in place; --json reports the setting;
  // a script's CR LF input is taken as line ends.
  r = set({"s3", "qimwriter.conf", "--json"}, "S3new!!\r\nS3new!!\r\n");
  ASSERT_EQ(r.code, 0) << r.err;
  const Json json = parseOne(r);
  EXPECT_EQ(json["command"].string, "settings");
  EXPECT_EQ(json["result"].string, "pass");
  EXPECT_EQ(json["key"].string, "service_code_s3");
  EXPECT_EQ(json["file"].string, "qimwriter.conf");
  EXPECT_FALSE(json["created"].boolean);
  EXPECT_EQ(json["iterations"].number, double(qim::kServiceCodeIterations));
  after = read("qimwriter.conf");
  s = parse(after);
  EXPECT_TRUE(s.ignoredServiceCodeLines.empty());
  EXPECT_TRUE(qim::serviceCodeMatches(s.serviceCodeS3, "S3new!!"));
  EXPECT_TRUE(qim::serviceCodeMatches(s.serviceCodeFull, kCode)) << "the code set before stays";
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), std::count(kBefore.begin(), kBefore.end(), '\n'));
  expectNoCode(r, "S3new!!");
  EXPECT_EQ(entries(), (std::vector<std::string>{"qimwriter.conf", "stdin.txt"})) << "no temporary file left";
}

TEST_F(SetServiceCode, MissingFileIsMadePrivateToOwnerAndGroup) {
  const RunResult r = set({"calibration", "new.conf"}, std::string(kCode) + "\n" + kCode + "\n");
  ASSERT_EQ(r.code, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(::stat(path("new.conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  const std::string text = read("new.conf");
  EXPECT_EQ(text.rfind("service_code_calibration=pbkdf2-sha256$", 0), 0u) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_TRUE(qim::serviceCodeMatches(parse(text).serviceCodeCalibration, kCode));
  expectNoCode(r, kCode);
}

TEST_F(SetServiceCode, RefusedCodesLeaveTheFileAsItWas) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    const char* message;  // part of the error
  };
  const Case cases[] = {
      {"entries differ", {"full", "qimwriter.conf"}, "Qx7#k2Z\nQx7#k2z\n", "differ"},
      {"too short", {"full", "qimwriter.conf"}, "Qx7#k2\nQx7#k2\n", "exactly 7"},
      {"too long", {"full", "qimwriter.conf"}, "Qx7#k2ZZ\nQx7#k2ZZ\n", "exactly 7"},
      {"blank inside", {"full", "qimwriter.conf"}, "Qx7 k2Z\nQx7 k2Z\n", "exactly 7"},
      {"not ASCII", {"full", "qimwriter.conf"}, "Qx7\xc3\xa4k\nQx7\xc3\xa4k\n", "exactly 7"},
      {"given once", {"full", "qimwriter.conf"}, "Qx7#k2Z\n", "second time"},
      {"no input", {"full", "qimwriter.conf"}, "", "no service code"},
      {"unknown name", {"fulll", "qimwriter.conf"}, "Qx7#k2Z\nQx7#k2Z\n", "one of full, user_option"},
      {"no name", {}, "Qx7#k2Z\nQx7#k2Z\n", "NAME"},
      {"too many operands", {"full", "qimwriter.conf", "x"}, "Qx7#k2Z\nQx7#k2Z\n", "operand"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("qimwriter.conf", kBefore);
    const RunResult r = set(c.args, c.input);
    EXPECT_EQ(r.code, 64) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(read("qimwriter.conf"), kBefore);
    expectNoCode(r, "Qx7#k2");
    EXPECT_EQ(entries(), (std::vector<std::string>{"qimwriter.conf", "stdin.txt"}));
  }
  const RunResult r = runCli({"settings", "show", "qimwriter.conf"}, dir.string());
  EXPECT_EQ(r.code, 64);
  EXPECT_NE(r.err.find("set-service-code"), std::string::npos) << r.err;
}

TEST_F(SetServiceCode, FileErrorsLeaveTheOldFileIntact) {
  const std::string input = std::string(kCode) + "\n" + kCode + "\n";
  write("qimwriter.conf", kBefore);
  write("plainfile", "x");

  // The new content cannot be written: a file size limit stops the write
  // part way (this works as root too, where permissions would not).
  rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  write("stdin.txt", input);
  const RunResult limited = runCli({"settings", "set-service-code", "full", "qimwriter.conf"}, dir.string(),
                                   path("stdin.txt"));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(limited.code, 2) << limited.err;
  EXPECT_NE(limited.err.find("cannot write qimwriter.conf"), std::string::npos) << limited.err;
  EXPECT_EQ(read("qimwriter.conf"), kBefore);
  expectNoCode(limited, kCode);

  for (const char* target : {"no-such-folder/qimwriter.conf", "plainfile/qimwriter.conf"}) {
    SCOPED_TRACE(target);
    const RunResult r = set({"full", target}, input);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(target), std::string::npos) << r.err;
  }
  // A folder in place of the file is refused before anything is asked.
  fs::create_directory(dir / "folder.conf");
  const RunResult r = set({"full", "folder.conf"}, input);
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_EQ(r.err.find("New service code"), std::string::npos);

  if (::geteuid() != 0) {  // permissions do not stop root
    write("stdin.txt", input);
    ::chmod(dir.c_str(), 0500);
    const RunResult locked = runCli({"settings", "set-service-code", "full", "qimwriter.conf"}, dir.string(),
                                    path("stdin.txt"));
    ::chmod(dir.c_str(), 0700);
    EXPECT_EQ(locked.code, 2) << locked.err;
  }
  EXPECT_EQ(read("qimwriter.conf"), kBefore);
  EXPECT_EQ(entries(), (std::vector<std::string>{"folder.conf", "plainfile", "qimwriter.conf", "stdin.txt"}));
}

// A file that is not settings text, or is also reached by other hard links,
// is refused before a code is asked for, and left as it is.
TEST_F(SetServiceCode, FileThatIsNoSettingsTextOrHardLinkedIsRefused) {
  const std::string input = std::string(kCode) + "\n" + kCode + "\n";
  struct Case {
    const char* name;
    std::string content;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"nul.conf", kBefore + std::string("key=a\0b\n", 8), "NUL byte"},
      {"latin1.conf", kBefore + "default_password=caf\xE9\n", "not UTF-8"},
      {"huge.conf", std::string((1u << 20) + 1, '#'), "larger than 1 MiB"},
      {"linked.conf", kBefore, "hard links"},
  };
  write("other-name.conf", kBefore);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.name, c.content);
    if (std::string(c.name) == "linked.conf") {
      fs::remove(dir / "other-name.conf");
      fs::create_hard_link(dir / c.name, dir / "other-name.conf");
    }
    const RunResult r = set({"full", c.name}, input);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("New service code"), std::string::npos) << r.err;
    EXPECT_EQ(read(c.name), c.content);
  }
  // UTF-8 text beyond ASCII is settings text.
  write("utf8.conf", kBefore + "# caf\xC3\xA9\n");
  EXPECT_EQ(set({"full", "utf8.conf"}, input).code, 0);
}

// The codes file beside the settings: a code set there replaces the one an
// older settings file holds, which keeps working until then; the settings
// file itself is left as it was (the package's shipped file).
TEST_F(SetServiceCode, CodesFileBesideTheSettingsWinsAndTheSettingsFileStaysAsShipped) {
  write("qimwriter.conf", kBefore);
  ASSERT_EQ(set({"full", "qimwriter.conf"}, "OldCode\nOldCode\n").code, 0);  // an older installation's way
  const std::string shipped = read("qimwriter.conf");
  auto check = [&](const std::string& name, const std::string& code) {
    write("stdin.txt", code + "\n");
    return runCli({"settings", "check-service-code", name, "qimwriter.conf"}, dir.string(), path("stdin.txt"));
  };
  struct Case {
    const char* when;
    const char* name;
    const char* code;
    int exit;
  };
  const Case before[] = {
      {"the old code in the settings file", "full", "OldCode", 0},
      {"a wrong code", "full", "OldCodf", 1},
      {"a code never set", "calibration", "OldCode", 1},
  };
  for (const Case& c : before) {
    SCOPED_TRACE(c.when);
    const RunResult r = check(c.name, c.code);
    EXPECT_EQ(r.code, c.exit) << r.out << r.err;
    expectNoCode(r, c.code);
  }

  ASSERT_EQ(set({"full", "service-codes"}, std::string(kCode) + "\n" + kCode + "\n").code, 0);
  EXPECT_EQ(read("qimwriter.conf"), shipped) << "the settings file is not touched";
  struct stat st {};
  ASSERT_EQ(::stat(path("service-codes").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  const Case after[] = {
      {"the new code", "full", kCode, 0},
      {"the replaced code", "full", "OldCode", 1},
  };
  for (const Case& c : after) {
    SCOPED_TRACE(c.when);
    const RunResult r = check(c.name, c.code);
    EXPECT_EQ(r.code, c.exit) << r.out << r.err;
  }
  // The window's own search finds the same pair through QIMWRITER_SETTINGS.
  write("stdin.txt", std::string(kCode) + "\n");
  ::setenv("QIMWRITER_SETTINGS", path("qimwriter.conf").c_str(), 1);
  const RunResult viaSearch =
      runCli({"settings", "check-service-code", "full", "--json"}, dir.string(), path("stdin.txt"));
  ::unsetenv("QIMWRITER_SETTINGS");
  ASSERT_EQ(viaSearch.code, 0) << viaSearch.err;
  const Json json = parseOne(viaSearch);
  EXPECT_TRUE(json["unlocks"].boolean);
  EXPECT_EQ(json["service_codes"].string, path("service-codes"));
}

TEST_F(SetServiceCode, HelpNamesTheCommandAndItsInput) {
  RunResult r = run({"--help"});
  EXPECT_NE(r.out.find("settings set-service-code NAME [FILE]"), std::string::npos) << r.out;
  r = run({"help", "settings"});
  EXPECT_EQ(r.code, 0);
  for (const char* part : {"user_option", "/etc/qimwriter/qimwriter.conf", "stdin", "0640", "pbkdf2-sha256"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace clitest
