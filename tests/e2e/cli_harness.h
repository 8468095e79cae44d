// SPDX-License-Identifier: Apache-2.0
// Runs the built qimwriter-cli as a separate process (stdout, stderr and exit
// code captured; no controlling terminal, stdin from /dev/null or a given
// file), a temporary
// directory per test, image-file helpers and a small JSON reader that checks
// the tool's --json output strictly.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "files/HexRecord.h"

namespace clitest {

// Longest a single invocation may run before the test kills it.
constexpr int kRunDeadlineMs = 60000;

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

// The stacks of every thread of a process, from gdb when it is installed (a
// test that stalls then says where); a short note otherwise.
inline std::string threadStacks(pid_t pid) {
  const std::string command =
      "gdb -p " + std::to_string(pid) + " -batch -nx -ex 'thread apply all bt' 2>&1 </dev/null";
  std::FILE* gdb = ::popen(command.c_str(), "r");
  if (!gdb) return "(gdb could not be started)\n";
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, gdb)) > 0) out.append(buf, n);
  ::pclose(gdb);
  return out;
}

// In a forked child: runs the tool with `args` in `workDir` (standard
// streams already set up); never returns.
[[noreturn]] inline void execTool(const std::vector<std::string>& args, const std::string& workDir) {
  if (::chdir(workDir.c_str()) != 0) ::_exit(127);
  std::string exe = QIM_CLI_PATH;
  std::vector<std::string> copy = args;
  std::vector<char*> argv = {exe.data()};
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(exe.c_str(), argv.data());
  ::_exit(127);
}

inline RunResult runCli(const std::vector<std::string>& args, const std::string& workDir,
                        const std::string& stdinPath = "/dev/null") {
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();  // no controlling terminal: the tool must never wait on a prompt
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    const int input = ::open(stdinPath.c_str(), O_RDONLY);
    ::dup2(input, 0);
    execTool(args, workDir);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  RunResult r;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open = 2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunDeadlineMs);
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.err += "\n[harness] the tool did not end within " + std::to_string(kRunDeadlineMs) +
               " ms; where its threads were:\n" + threadStacks(pid);
      ::kill(pid, SIGKILL);
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// A tool run that waits for its operator, started as a child: its stdin is
// a pipe the test holds open (closing it is the operator's end of input),
// its stderr, where the prompts go, a pipe the test reads, its stdout
// /dev/null.
class OperatorRun {
 public:
  OperatorRun(const std::vector<std::string>& args, const std::string& workDir) {
    int input[2], prompts[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(prompts, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(input[0], 0);
      ::dup2(prompts[1], 2);
      const int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, 1);
      execTool(args, workDir);
    }
    ::close(input[0]);
    ::close(prompts[1]);
    input_ = input[1];
    prompts_ = prompts[0];
  }
  OperatorRun(const OperatorRun&) = delete;
  OperatorRun& operator=(const OperatorRun&) = delete;
  ~OperatorRun() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      finish();
    }
  }

  // Reads its stderr until it holds `text`; false when the run ends or
  // kRunDeadlineMs pass first. said() has what was read.
  bool waitFor(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunDeadlineMs);
    while (said_.find(text) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0 || prompts_ < 0) return false;
      pollfd fd = {prompts_, POLLIN, 0};
      if (::poll(&fd, 1, int(left)) <= 0) continue;
      char buf[512];
      const ssize_t n = ::read(prompts_, buf, sizeof buf);
      if (n <= 0) return false;
      said_.append(buf, std::size_t(n));
    }
    return true;
  }
  const std::string& said() const { return said_; }

  // Ends its input and waits for it to end; its wait status.
  int finish() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (prompts_ >= 0) ::close(prompts_);
    prompts_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int prompts_ = -1;
  std::string said_;
};

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// An image of `bytes` bytes from 0 in 16-byte records, value = f(address);
// optional option record bytes at 0x0100 (its first four data bytes).
inline std::string imageText(std::size_t bytes, uint8_t salt, std::optional<std::vector<uint8_t>> optionRecord = {}) {
  std::string text;
  for (std::size_t a = 0; a < bytes; a += 16) {
    std::vector<uint8_t> data;
    for (std::size_t i = 0; i < 16 && a + i < bytes; ++i) data.push_back(static_cast<uint8_t>((a + i) * 7 + salt));
    if (a == 0x100 && optionRecord)
      for (std::size_t i = 0; i < optionRecord->size() && i < data.size(); ++i) data[i] = (*optionRecord)[i];
    text += qim::dataRecordLine(static_cast<uint16_t>(a), data) + "\r\n";
  }
  return text + ":00000001FF\r\n";
}

// ---- A strict little JSON reader ----------------------------------------------

struct JsonMember;

struct Json {
  enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<Json> items;
  // Members in text order. A vector of a type declared but not yet defined
  // is allowed; a vector of pairs holding Json is not (the pair needs Json
  // complete), and clang with libstdc++ refuses it.
  std::vector<JsonMember> members;

  const Json* get(const std::string& key) const;
  const Json& operator[](const std::string& key) const;
};

struct JsonMember {
  std::string first;
  Json second;
};

inline const Json* Json::get(const std::string& key) const {
  for (const auto& [k, v] : members)
    if (k == key) return &v;
  return nullptr;
}

inline const Json& Json::operator[](const std::string& key) const {
  static const Json missing;
  const Json* v = get(key);
  return v ? *v : missing;
}

class JsonReader {
 public:
  // Parses the whole text (one value, blanks around it allowed); nullopt
  // with error set on any deviation from RFC 8259.
  static std::optional<Json> parse(const std::string& text, std::string* error = nullptr) {
    JsonReader r(text);
    Json v;
    if (!r.value(v, 0) || (r.skip(), r.pos_ != text.size())) {
      if (error) *error = "bad JSON at offset " + std::to_string(r.pos_);
      return std::nullopt;
    }
    return v;
  }

 private:
  explicit JsonReader(const std::string& t) : t_(t) {}
  void skip() {
    while (pos_ < t_.size() && (t_[pos_] == ' ' || t_[pos_] == '\t' || t_[pos_] == '\n' || t_[pos_] == '\r')) ++pos_;
  }
  bool literal(const char* word) {
    const std::string w(word);
    if (t_.compare(pos_, w.size(), w) != 0) return false;
    pos_ += w.size();
    return true;
  }
  bool value(Json& v, int depth) {
    if (depth > 64) return false;
    skip();
    if (pos_ >= t_.size()) return false;
    const char c = t_[pos_];
    if (c == '{') return object(v, depth);
    if (c == '[') return array(v, depth);
    if (c == '"') {
      v.type = Json::Type::String;
      return string(v.string);
    }
    if (literal("true")) { v.type = Json::Type::Bool; v.boolean = true; return true; }
    if (literal("false")) { v.type = Json::Type::Bool; v.boolean = false; return true; }
    if (literal("null")) { v.type = Json::Type::Null; return true; }
    return number(v);
  }
  bool number(Json& v) {
    const std::size_t start = pos_;
    if (pos_ < t_.size() && t_[pos_] == '-') ++pos_;
    if (pos_ >= t_.size() || !std::isdigit(static_cast<unsigned char>(t_[pos_]))) return false;
    if (t_[pos_] == '0') ++pos_;
    else while (pos_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[pos_]))) ++pos_;
    if (pos_ < t_.size() && t_[pos_] == '.') {
      ++pos_;
      if (pos_ >= t_.size() || !std::isdigit(static_cast<unsigned char>(t_[pos_]))) return false;
      while (pos_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[pos_]))) ++pos_;
    }
    v.type = Json::Type::Number;
    v.number = std::strtod(t_.substr(start, pos_ - start).c_str(), nullptr);
    return true;
  }
  bool string(std::string& out) {
    ++pos_;  // opening quote
    while (pos_ < t_.size()) {
      const unsigned char c = static_cast<unsigned char>(t_[pos_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;  // control characters must be escaped
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (pos_ >= t_.size()) return false;
      const char e = t_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (pos_ + 4 > t_.size()) return false;
          unsigned cp = 0;
          for (int i = 0; i < 4; ++i) {
            const char h = t_[pos_++];
            cp <<= 4;
            if (h >= '0' && h <= '9') cp |= unsigned(h - '0');
            else if (h >= 'a' && h <= 'f') cp |= unsigned(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') cp |= unsigned(h - 'A' + 10);
            else return false;
          }
          if (cp < 0x80) {
            out += static_cast<char>(cp);
          } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
          }
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  bool array(Json& v, int depth) {
    v.type = Json::Type::Array;
    ++pos_;
    skip();
    if (pos_ < t_.size() && t_[pos_] == ']') return ++pos_, true;
    for (;;) {
      Json item;
      if (!value(item, depth + 1)) return false;
      v.items.push_back(std::move(item));
      skip();
      if (pos_ >= t_.size()) return false;
      if (t_[pos_] == ',') { ++pos_; continue; }
      if (t_[pos_] == ']') return ++pos_, true;
      return false;
    }
  }
  bool object(Json& v, int depth) {
    v.type = Json::Type::Object;
    ++pos_;
    skip();
    if (pos_ < t_.size() && t_[pos_] == '}') return ++pos_, true;
    for (;;) {
      skip();
      std::string key;
      if (pos_ >= t_.size() || t_[pos_] != '"' || !string(key)) return false;
      skip();
      if (pos_ >= t_.size() || t_[pos_] != ':') return false;
      ++pos_;
      Json item;
      if (!value(item, depth + 1)) return false;
      v.members.push_back(JsonMember{std::move(key), std::move(item)});
      skip();
      if (pos_ >= t_.size()) return false;
      if (t_[pos_] == ',') { ++pos_; continue; }
      if (t_[pos_] == '}') return ++pos_, true;
      return false;
    }
  }

  const std::string& t_;
  std::size_t pos_ = 0;
};

// ---- Fixture ---------------------------------------------------------------------

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qim-cli-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    state = (dir / "programmer.state").string();
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  RunResult run(const std::vector<std::string>& args) { return runCli(args, dir.string()); }
  // The same against the shared virtual programmer of this test.
  RunResult sim(std::vector<std::string> args) {
    args.insert(args.begin(), "--simulate=" + state);
    return run(args);
  }
  // With --json; the output must be exactly one JSON object and one line.
  Json simJson(std::vector<std::string> args, int expectedCode = 0) {
    args.insert(args.begin(), "--json");
    const RunResult r = sim(args);
    EXPECT_EQ(r.code, expectedCode) << r.err;
    return parseOne(r);
  }
  Json parseOne(const RunResult& r) {
    std::string error;
    const auto json = JsonReader::parse(r.out, &error);
    EXPECT_TRUE(json.has_value()) << error << "\n" << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    return json ? *json : Json{};
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  void write(const std::string& name, const std::string& bytes) { writeFile(dir / name, bytes); }
  std::string read(const std::string& name) const { return readFile(dir / name); }

  // Runs the README's shell example between <!-- NAME-example-begin --> and
  // <!-- NAME-example-end --> in this test's directory, as written: ./build
  // holds the tool and tests/data the test data, as in the repository.
  void runReadmeExample(const std::string& name) {
    const std::filesystem::path root = std::filesystem::path(QIM_TEST_DATA_DIR).parent_path().parent_path();
    const std::string readme = readFile(root / "README.md");
    const std::string begin = "<!-- " + name + "-example-begin -->\n```sh\n";
    const std::size_t from = readme.find(begin);
    ASSERT_NE(from, std::string::npos) << "README.md lost its " << name << " example markers";
    const std::size_t to = readme.find("```\n<!-- " + name + "-example-end -->", from);
    ASSERT_NE(to, std::string::npos);
    const std::string example = readme.substr(from + begin.size(), to - from - begin.size());

    std::filesystem::create_directories(dir / "build");
    std::filesystem::create_directories(dir / "tests");
    std::filesystem::create_symlink(QIM_CLI_PATH, dir / "build" / "qimwriter-cli");
    std::filesystem::create_directory_symlink(QIM_TEST_DATA_DIR, dir / "tests" / "data");
    write("example.sh", "set -e\n" + example);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int quiet = ::open("/dev/null", O_RDWR);
      ::dup2(quiet, 0);
      ::dup2(quiet, 1);
      ::dup2(quiet, 2);
      if (::chdir(dir.c_str()) != 0) ::_exit(127);
      ::execl("/bin/sh", "sh", "example.sh", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the example failed: " << status;
  }

  std::filesystem::path dir;
  std::string state;
};

}  // namespace clitest
