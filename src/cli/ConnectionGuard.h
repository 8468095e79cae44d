// SPDX-License-Identifier: Apache-2.0
// What stands between the network and the dashboard's HTTP server. The
// server library (cpp-httplib as Debian ships it) bounds each header line
// but not how many lines a request may send, so a client could make it hold
// any amount of memory before a handler (or the token check) ever runs.
// The guard accepts the connections itself and passes their bytes on, both
// ways, to the server listening on a private Unix socket, and:
// - ends a connection whose client sends more than kMaxRequestHeadBytes
//   without the blank line that ends a request's head (no request of the
//   dashboard is larger: GET only, the body bounded by the server);
// - serves at most kMaxConnections connections at once; further ones wait
//   in the kernel's queue until one ends;
// - holds at most kGuardBufferBytes per direction and connection: a client
//   that does not read stops the server's writes for it alone (the server's
//   write time-out then ends them), and one that made no progress for
//   kGuardIdleSeconds while the guard held bytes for it is cut off.
// One thread moves every connection's bytes without blocking (epoll), so no
// connection can hold up another.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

namespace qim::cli {

constexpr std::size_t kMaxRequestHeadBytes = 16 * 1024;
constexpr std::size_t kGuardBufferBytes = 64 * 1024;
constexpr int kGuardIdleSeconds = 30;

class ConnectionGuard {
 public:
  ConnectionGuard(std::size_t maxConnections, std::string innerSocketPath);
  ~ConnectionGuard();
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  // Binds and listens on host:port (port 0: any free one); the port, or -1
  // with error set.
  int listen(const std::string& host, int port, std::string& error);
  // Starts its thread.
  void start();
  // Ends every connection and the thread.
  void stop();

 private:
  void run();

  std::size_t maxConnections_;
  std::string inner_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace qim::cli
