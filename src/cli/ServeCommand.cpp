// SPDX-License-Identifier: Apache-2.0
// The serve command: the line's live dashboard over HTTP, from production
// logs or the line's database, until SIGINT, SIGTERM or SIGHUP ends it.
// The main thread follows the source and publishes its new records; the
// server's threads answer the requests (cli/DashboardServer.h).
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <thread>

#include "cli/Commands.h"
#include "cli/DashboardPage.h"
#include "cli/DashboardServer.h"
#include "cli/DashboardState.h"
#include "cli/EventHub.h"
#include "cli/Failure.h"
#include "cli/StopSignals.h"
#include "files/InputFile.h"
#include "settings/InstallationSettings.h"

namespace qim::cli {

namespace {

constexpr std::size_t kMaxTokenFileBytes = 4096;
constexpr std::size_t kMinTokenLength = 16;
// How often the source is read without a sign of change: the logs' watch
// can miss a file made anew under a watched name, and the database says
// nothing of new rows.
constexpr int kLogLookMs = 1000;
constexpr int kDatabaseLookMs = 500;

// The token: the first line of the file, which only root and the running
// user may change or read (as the service codes file, and more: it is a
// secret in the clear).
std::string readToken(const std::string& path) {
  std::string text, error;
  if (!readBoundedFile(path, kMaxTokenFileBytes, "a token file", text, error)) fail(kExitFileError, error);
  if (const std::string why = whoElseCanWrite(path); !why.empty())
    fail(kExitFileError, "the token file is not safe: " + why + " (only root and you may change it)");
  if (const std::string why = whoElseCanRead(path); !why.empty())
    fail(kExitFileError, "the token file is not safe: " + why + " (chmod 600 " + path + ")");
  std::string token = text.substr(0, text.find('\n'));
  while (!token.empty() && (token.back() == '\r' || token.back() == ' ' || token.back() == '\t')) token.pop_back();
  for (const char c : token)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
      fail(kExitUsage, "the token in " + path + " must be printable ASCII without blanks");
  if (token.size() < kMinTokenLength)
    fail(kExitUsage, "the token in " + path + " is shorter than " + std::to_string(kMinTokenLength) +
                         " characters (e.g. openssl rand -hex 32 > " + path + ")");
  return token;
}

// Watches the logs for appends (a change wakes the loop at once; the look
// every kLogLookMs catches the rest).
class LogWatch {
 public:
  explicit LogWatch(const std::vector<std::string>& paths) : paths_(paths), fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    watchAll();
  }
  ~LogWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  LogWatch(const LogWatch&) = delete;
  LogWatch& operator=(const LogWatch&) = delete;
  int fd() const { return fd_; }
  void watchAll() {
    if (fd_ < 0) return;
    for (const std::string& path : paths_)
      (void)::inotify_add_watch(fd_, path.c_str(), IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF | IN_CLOSE_WRITE);
  }
  void drain() {
    char buf[4096];
    while (fd_ >= 0 && ::read(fd_, buf, sizeof buf) > 0) {
    }
  }

 private:
  std::vector<std::string> paths_;
  int fd_;
};

}  // namespace

int cmdServe(Context& ctx) {
  const ParsedArgs& a = ctx.args;
  const std::vector<std::string> logs = a.has("log") ? a.options.at("log") : std::vector<std::string>{};
  const bool database = !ctx.globals.database.empty();
  if (database == !logs.empty()) fail(kExitUsage, "'serve' needs either --database URI or --log FILE (one or more)");

  ServeAddress address{"127.0.0.1", 8080};
  std::string error;
  if (const auto listen = a.value("listen"); listen && !parseServeAddress(*listen, address, error))
    fail(kExitUsage, error);
  PageLanguage language = systemPageLanguage();
  if (const auto lang = a.value("lang"); lang && !pageLanguageNamed(*lang, language))
    fail(kExitUsage, "--lang takes en or zh, not '" + *lang + "'");
  std::optional<std::string> token;
  if (const auto file = a.value("token-file")) token = readToken(*file);
  if (!address.loopback() && !token)
    fail(kExitUsage, "listening on " + address.host + " (not a loopback address) needs --token-file: every request "
                     "must then carry the token");

  // Before any thread starts: every thread then has the stop signals blocked.
  StopSignals stop;

  std::unique_ptr<DashboardState> state;
  if (database) {
    bool usage = false;
    state = DashboardState::forDatabase(ctx.globals.database, usage, error);
    if (!state) fail(usage ? kExitUsage : kExitFileError, error);
  } else {
    std::vector<std::string> notes;
    state = DashboardState::forLogs(logs, notes, error);
    for (const std::string& note : notes) ctx.console.note(note);
    if (!state) fail(kExitFileError, error);
  }

  EventHub hub;
  DashboardServer server(*state, hub, token, language);
  const int port = server.bind(address, error);
  if (port < 0) fail(kExitFileError, error);
  const std::string shownHost = address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
  const std::string url = "http://" + shownHost + ":" + std::to_string(port) + "/";
  ctx.console.note("serving the dashboard at " + url + (token ? " (token required)" : "") +
                   "; Ctrl-C stops");

  std::thread serving([&] { server.run(); });
  LogWatch watch(state->logPaths());
  int signal = 0;
  while ((signal = stop.received()) == 0) {
    pollfd fds[2] = {{stop.fd(), POLLIN, 0}, {watch.fd(), POLLIN, 0}};
    (void)::poll(fds, database ? 1 : 2, database ? kDatabaseLookMs : kLogLookMs);
    watch.drain();
    std::string note;
    std::vector<std::string> events = state->follow(note);
    if (!note.empty()) {
      ctx.console.note(note);
      watch.watchAll();
    }
    hub.publish(std::move(events));
  }
  ctx.console.note(std::string(StopSignals::name(signal)) + ": the dashboard stops");
  server.stop();
  serving.join();
  ctx.out.set("url", url);
  ctx.out.set("stopped_by", StopSignals::name(signal));
  return kExitPass;
}

}  // namespace qim::cli
