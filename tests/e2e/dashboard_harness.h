// SPDX-License-Identifier: Apache-2.0
// For the dashboard's tests: the tool's serve command run as a child (its
// address read from what it says on stderr, stopped with a signal), and
// Debian's Chromium, headless, driven through its WebDriver (chromedriver)
// with the HTTP client of the library the server uses. Every wait is for a
// condition, with a deadline.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli_harness.h"
#include "text/Json.h"

namespace clitest {

using Clock = std::chrono::steady_clock;

// A child process whose stderr (and with `withStdout` its stdout too) the
// test reads as it comes; its stdin (and stdout otherwise) is /dev/null.
class Child {
 public:
  // With tmpDir, the child's TMPDIR is that folder (so that what it leaves
  // there goes with the test's folder).
  Child(const std::string& exe, const std::vector<std::string>& args, const std::string& workDir,
        bool withStdout = false, const std::string& tmpDir = {}) {
    // Everything the child needs is made before the fork: the test process
    // has threads, and the child may only make system calls.
    std::vector<std::string> copy = args;
    std::vector<char*> argv = {const_cast<char*>(exe.c_str())};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e)
      if (tmpDir.empty() || std::string(*e).rfind("TMPDIR=", 0) != 0) envText.push_back(*e);
    if (!tmpDir.empty()) envText.push_back("TMPDIR=" + tmpDir);
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(withStdout ? err[1] : null, 1);
      ::dup2(err[1], 2);
      if (::chdir(workDir.c_str()) != 0) ::_exit(127);
      ::execve(exe.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(err[1]);
    err_ = err[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Ends the child's whole process group (it leads one of its own) and
  // reaps every member this process may wait for: Chromium's processes,
  // which outlive chromedriver, come to this process once it is their
  // subreaper (Browser::start), and none of them may still write into the
  // test's folder when the test removes it.
  ~Child() {
    if (pid_ > 0) {
      const pid_t group = pid_;
      ::kill(-group, SIGKILL);
      (void)wait();
      while (::waitpid(-group, nullptr, 0) > 0 || errno == EINTR) {
      }
    }
    if (err_ >= 0) ::close(err_);
  }

  // Reads stderr until it holds `text` (true), or the child closes it or
  // `ms` pass (false).
  bool waitFor(const std::string& text, int ms = kRunDeadlineMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (said_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || err_ < 0) return false;
      pollfd fd = {err_, POLLIN, 0};
      if (::poll(&fd, 1, int(left)) <= 0) continue;
      char buf[1024];
      const ssize_t n = ::read(err_, buf, sizeof buf);
      if (n <= 0) {
        ::close(err_);
        err_ = -1;
        return said_.find(text) != std::string::npos;
      }
      said_.append(buf, std::size_t(n));
    }
    return true;
  }
  const std::string& said() const { return said_; }
  pid_t pid() const { return pid_; }
  void signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  // Waits for the child to end (at most kRunDeadlineMs, then kills it); its
  // exit code, or 128 + the signal that ended it.
  int wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kRunDeadlineMs);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) ::kill(pid_, SIGKILL);
      (void)waitFor("\x01", 50);  // reads stderr meanwhile; the text never comes
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int err_ = -1;
  std::string said_;
};

// `qimwriter-cli ARGS serve ...` with --listen 127.0.0.1:0 added: the port
// it took.
class ServeRun {
 public:
  ServeRun(std::vector<std::string> args, const std::string& workDir) {
    args.push_back("--listen");
    args.push_back("127.0.0.1:0");
    child_ = std::make_unique<Child>(QIM_CLI_PATH, args, workDir);
    const std::string marker = "serving the dashboard at http://127.0.0.1:";
    // The whole line: the port is complete once "Ctrl-C stops" follows it.
    if (!child_->waitFor(marker) || !child_->waitFor("Ctrl-C stops")) return;
    const std::string& said = child_->said();
    port_ = std::atoi(said.c_str() + said.find(marker) + marker.size());
  }
  // Stopped as an operator stops it, so that it removes its private folder
  // (a test that ended it already has nothing left to stop).
  ~ServeRun() {
    if (child_) {
      child_->signal(SIGTERM);
      (void)child_->wait();
    }
  }
  ServeRun(const ServeRun&) = delete;
  ServeRun& operator=(const ServeRun&) = delete;
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  Child& child() { return *child_; }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(10, 0);
    return c;
  }

 private:
  std::unique_ptr<Child> child_;
  int port_ = 0;
};

// The server's event stream (/api/v1/events), read on a thread of its own
// as it comes.
class EventStream {
 public:
  explicit EventStream(const ServeRun& serve)
      : thread_([this, client = std::make_shared<httplib::Client>(serve.client())] {
          (void)client->Get("/api/v1/events", [this](const char* data, std::size_t length) {
            std::lock_guard<std::mutex> lock(mutex_);
            text_.append(data, length);
            return !stop_.load();
          });
        }) {}
  // Stops reading at the next bytes that come (or the client's read
  // time-out): the caller makes the server send some first (finish).
  ~EventStream() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Whether text came within 20 s.
  bool holds(const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (this->text().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polled with a deadline
    }
    return false;
  }
  std::string text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  // Ends the reading: wake makes the server send something, which the
  // reader takes as its cue to stop.
  void finish(const std::function<void()>& wake) {
    stop_ = true;
    wake();
    thread_.join();
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last: it starts once the rest is made
};

// An executable found on PATH; empty when none.
inline std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

// Headless Chromium through chromedriver (WebDriver): open a page, run a
// script in it, wait until a script's result holds.
class Browser {
 public:
  // Fails the test (and returns false) when Chromium or chromedriver is
  // missing: scripts/setup.sh installs both.
  bool start(const std::filesystem::path& profile) {
    const std::string chromium = onPath("chromium");
    const std::string driver = onPath("chromedriver");
    if (chromium.empty() || driver.empty()) {
      ADD_FAILURE() << "chromium or chromedriver is not on PATH (scripts/setup.sh installs them)";
      return false;
    }
    // Chromium's processes are chromedriver's children: once it is gone they
    // come to this process, which reaps them (Child's destructor).
    ::prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0, 0, 0);
    // Chromium's own temporary folders go beside the profile, into the
    // test's folder.
    driver_ = std::make_unique<Child>(driver, std::vector<std::string>{"--port=0"}, "/", true,
                                      profile.parent_path().string());
    const std::string marker = "started successfully on port ";
    if (!driver_->waitFor(marker, 20000) || !driver_->waitFor(".\n", 20000)) {
      ADD_FAILURE() << "chromedriver did not start: " << driver_->said();
      return false;
    }
    port_ = std::atoi(driver_->said().c_str() + driver_->said().find(marker) + marker.size());

    qim::JsonValue args = qim::JsonValue::array();
    for (const char* a : {"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                          "--disable-background-networking", "--disable-component-update", "--disable-sync",
                          "--window-size=1280,1800"})
      args.push(a);
    if (::geteuid() == 0) args.push("--no-sandbox");  // Chromium's sandbox refuses root
    std::filesystem::create_directories(profile);
    args.push("--user-data-dir=" + profile.string());
    qim::JsonValue options = qim::JsonValue::object();
    options.set("binary", chromium);
    options.set("args", args);
    qim::JsonValue always = qim::JsonValue::object();
    always.set("browserName", "chrome");
    always.set("goog:chromeOptions", options);
    qim::JsonValue caps = qim::JsonValue::object();
    caps.set("alwaysMatch", always);
    qim::JsonValue body = qim::JsonValue::object();
    body.set("capabilities", caps);
    const auto answer = call("POST", "/session", body);
    if (!answer) return false;
    const qim::JsonValue* id = answer->find("sessionId");
    if (!id || !id->asString()) {
      ADD_FAILURE() << "no WebDriver session: " << answer->dump();
      return false;
    }
    session_ = *id->asString();
    return true;
  }

  ~Browser() { quit(); }

  // Closes the browser and ends chromedriver with every process of theirs:
  // after this nothing writes into the profile any more.
  void quit() {
    if (!session_.empty()) (void)call("DELETE", "/session/" + session_, std::nullopt);
    session_.clear();
    driver_.reset();
  }

  bool open(const std::string& url) {
    qim::JsonValue body = qim::JsonValue::object();
    body.set("url", url);
    return call("POST", "/session/" + session_ + "/url", body).has_value();
  }

  // The value of `return EXPRESSION` run in the page; nothing on an error.
  std::optional<qim::JsonValue> eval(const std::string& expression) {
    qim::JsonValue body = qim::JsonValue::object();
    body.set("script", "return " + expression + ";");
    body.set("args", qim::JsonValue::array());
    return call("POST", "/session/" + session_ + "/execute/sync", body);
  }
  std::string text(const std::string& expression) {
    const auto v = eval(expression);
    return v && v->asString() ? *v->asString() : std::string("<none>");
  }

  // Until `holds` is true for the value of `expression`, at most `ms`; the
  // last value seen goes to `last`.
  bool waitUntil(const std::string& expression, const std::function<bool(const qim::JsonValue&)>& holds,
                 std::string& last, int ms = 20000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    // The page changes on its own: each look is a condition check, and the
    // pause between looks only spaces them.
    for (;;) {
      if (const auto v = eval(expression)) {
        last = v->dump();
        if (holds(*v)) return true;
      }
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

 private:
  // One WebDriver command; its "value", or nothing (the test failed).
  std::optional<qim::JsonValue> call(const std::string& method, const std::string& path,
                                     const std::optional<qim::JsonValue>& body) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(60, 0);
    httplib::Result r = method == "POST"     ? c.Post(path.c_str(), body ? body->dump() : "{}", "application/json")
                        : method == "DELETE" ? c.Delete(path.c_str())
                                             : c.Get(path.c_str());
    if (!r) {
      ADD_FAILURE() << "WebDriver " << method << " " << path << ": no answer";
      return std::nullopt;
    }
    std::optional<qim::JsonValue> answer = qim::parseJson(r->body);
    const qim::JsonValue* value = answer ? answer->find("value") : nullptr;
    if (r->status != 200 || !value) {
      ADD_FAILURE() << "WebDriver " << method << " " << path << ": " << r->status << " " << r->body.substr(0, 500);
      return std::nullopt;
    }
    return *value;
  }

  std::unique_ptr<Child> driver_;
  int port_ = 0;
  std::string session_;
};

}  // namespace clitest
