// SPDX-License-Identifier: Apache-2.0
// The dashboard's HTTP server (the library cpp-httplib): the page, the
// report and the activity as JSON, and the event stream. It only reads.
//
// Safe by default:
// - Only GET and HEAD. The connections come through a guard
//   (cli/ConnectionGuard.h) that bounds a request's head and the bytes held
//   per connection; the library bounds each line and kMaxRequestBody the body.
// - At most kMaxConnections connections are served at once, each by its
//   own thread, so a slow or vanished client holds only its own (reads and
//   writes time out after kIoTimeoutSeconds); further connections wait in
//   the kernel's queue until one ends. At most kMaxStreams of them are event
//   streams (503 beyond), so the page and the API stay reachable.
// - With a token, every request must carry it in its Authorization header,
//   as a bearer token, or as the password of HTTP basic authentication (a
//   browser cannot send a bearer token for a page it opens; it asks for the
//   basic credentials and sends them with every request of the page), else
//   401. The token is compared in constant time (its SHA-256 digest).
// - Without a token (only on a loopback address) the Host header must name
//   a loopback host, so that a web page elsewhere cannot reach the server
//   through a name that it points at 127.0.0.1.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "cli/DashboardPage.h"

namespace httplib {
class Server;
}

namespace qim::cli {

class ConnectionGuard;
class DashboardState;
class EventHub;

constexpr std::size_t kMaxConnections = 192;
constexpr std::size_t kMaxStreams = 128;
constexpr std::size_t kMaxRequestBody = 1024;
constexpr int kIoTimeoutSeconds = 5;

struct ServeAddress {
  std::string host;  // numeric IPv4 or IPv6 address
  int port = 0;      // 0: any free port
  [[nodiscard]] bool loopback() const;
};

// "127.0.0.1:8080", "[::1]:8080", "localhost:8080" (as 127.0.0.1),
// "0.0.0.0:8080"; false with error set otherwise.
[[nodiscard]] bool parseServeAddress(const std::string& text, ServeAddress& out, std::string& error);

// Whether `authorization` (the request's header) carries `token`.
[[nodiscard]] bool authorizationCarries(const std::string& authorization, const std::string& tokenDigest);
// The SHA-256 digest a token is kept and compared as.
std::string tokenDigest(const std::string& token);

class DashboardServer {
 public:
  DashboardServer(DashboardState& state, EventHub& hub, std::optional<std::string> token, PageLanguage language);
  ~DashboardServer();
  DashboardServer(const DashboardServer&) = delete;
  DashboardServer& operator=(const DashboardServer&) = delete;

  // Binds the address; the port bound (the one asked, or the one chosen for
  // port 0), or -1 with error set.
  int bind(const ServeAddress& address, std::string& error);
  // Serves until stop() (from another thread).
  void run();
  void stop();

 private:
  void routes();

  DashboardState& state_;
  EventHub& hub_;
  std::optional<std::string> tokenDigest_;
  PageLanguage language_;
  std::string page_;
  bool loopback_ = true;
  std::atomic<std::size_t> streams_{0};
  std::unique_ptr<httplib::Server> server_;
  std::string privateDir_;
  std::unique_ptr<ConnectionGuard> guard_;
};

}  // namespace qim::cli
