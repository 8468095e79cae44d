// SPDX-License-Identifier: Apache-2.0
#include "cli/ConnectionGuard.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace qim::cli {

namespace {

using Clock = std::chrono::steady_clock;

// One direction of a connection: bytes read from `from` waiting for `to`.
struct Flow {
  std::string buffer;
  bool ended = false;     // `from` has no more to say
  bool shutDown = false;  // `to` was told so
  // `to` takes nothing more (the server answered and closed without reading
  // all of a request): what `from` still sends is read and dropped, so that
  // the answer on its way is not lost to a reset.
  bool dropping = false;
};

struct Connection {
  int client = -1;
  int server = -1;
  Flow up;    // client -> server
  Flow down;  // server -> client
  // Bytes of the client since the end of its last request head, and the
  // last bytes of them, to find "\r\n\r\n" across reads.
  std::size_t headBytes = 0;
  uint32_t tail = 0;
  Clock::time_point progress = Clock::now();
  // What epoll watches for each descriptor; 0: not in epoll (a hang-up,
  // which epoll always reports, must not wake the loop while nothing can
  // be done for it).
  uint32_t clientEvents = 0;
  uint32_t serverEvents = 0;

  ~Connection() {
    if (client >= 0) ::close(client);
    if (server >= 0) ::close(server);
  }
  bool done() const {
    // The client's end is awaited even after the server's: closing a socket
    // with bytes unread would reset it and could lose the answer sent.
    return up.ended && up.shutDown && down.shutDown && up.buffer.empty() && down.buffer.empty();
  }
};

// Whether the client's bytes keep within a request head's bound.
bool headsWithinBound(Connection& c, const char* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    c.tail = c.tail << 8 | static_cast<unsigned char>(data[i]);
    if (c.tail == 0x0D0A0D0A) {
      c.headBytes = 0;
      continue;
    }
    if (++c.headBytes > kMaxRequestHeadBytes) return false;
  }
  return true;
}

// Moves what it can from `from` into the flow's buffer (up to its bound)
// and from the buffer to `to`. False when the connection must end.
bool move(Connection& c, Flow& flow, int from, int to, bool upward) {
  char chunk[16384];
  while (!flow.ended && flow.buffer.size() < kGuardBufferBytes) {
    const std::size_t room = std::min(sizeof chunk, kGuardBufferBytes - flow.buffer.size());
    const ssize_t n = ::recv(from, chunk, room, 0);
    if (n > 0) {
      if (flow.dropping) continue;
      if (upward && !headsWithinBound(c, chunk, std::size_t(n))) return false;
      flow.buffer.append(chunk, std::size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // An end or an error (a reset: the server closed with bytes of the
    // request unread) ends the flow; what was read before still goes on.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) flow.ended = true;
    break;
  }
  while (!flow.buffer.empty()) {
    const ssize_t n = ::send(to, flow.buffer.data(), flow.buffer.size(), MSG_NOSIGNAL);
    if (n > 0) {
      flow.buffer.erase(0, std::size_t(n));
      c.progress = Clock::now();
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
    if (upward && (errno == EPIPE || errno == ECONNRESET)) {
      flow.buffer.clear();
      flow.dropping = true;
      flow.shutDown = true;
      break;
    }
    return false;
  }
  if (flow.ended && flow.buffer.empty() && !flow.shutDown) {
    ::shutdown(to, SHUT_WR);
    flow.shutDown = true;
    c.progress = Clock::now();
  }
  return true;
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

ConnectionGuard::ConnectionGuard(std::size_t maxConnections, std::string innerSocketPath)
    : maxConnections_(maxConnections), inner_(std::move(innerSocketPath)) {}

ConnectionGuard::~ConnectionGuard() {
  stop();
  if (listenFd_ >= 0) ::close(listenFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

int ConnectionGuard::listen(const std::string& host, int port, std::string& error) {
  sockaddr_storage address{};
  socklen_t length = 0;
  const bool v6 = host.find(':') != std::string::npos;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&address);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&address);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &a->sin_addr);
    length = sizeof *a;
  }
  listenFd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int yes = 1;
  if (listenFd_ >= 0) ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listenFd_, 128) != 0) {
    error = "cannot listen on " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
    return -1;
  }
  if (::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                  : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

void ConnectionGuard::start() { thread_ = std::thread([this] { run(); }); }

void ConnectionGuard::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  const uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
  thread_.join();
}

void ConnectionGuard::run() {
  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  std::map<int, std::shared_ptr<Connection>> byFd;  // both descriptors of every connection
  std::size_t connections = 0;
  bool accepting = false;
  const auto watch = [&](int fd, uint32_t events, int op) {
    epoll_event e{};
    e.events = events;
    e.data.fd = fd;
    ::epoll_ctl(epoll, op, fd, &e);
  };
  const auto setAccepting = [&](bool on) {
    if (on == accepting) return;
    watch(listenFd_, EPOLLIN, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL);
    accepting = on;
  };
  const auto end = [&](const std::shared_ptr<Connection>& c) {
    byFd.erase(c->client);
    byFd.erase(c->server);
    --connections;
  };
  const auto service = [&](const std::shared_ptr<Connection>& c) {
    if (!move(*c, c->up, c->client, c->server, true) || !move(*c, c->down, c->server, c->client, false) ||
        c->done()) {
      end(c);
      return;
    }
    // Read only while there is room; write-wait only while bytes wait.
    const auto rewatch = [&](int fd, uint32_t& now, uint32_t wanted) {
      if (wanted == now) return;
      watch(fd, wanted, now == 0 ? EPOLL_CTL_ADD : wanted == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD);
      now = wanted;
    };
    rewatch(c->client, c->clientEvents,
            (c->up.ended || c->up.buffer.size() >= kGuardBufferBytes ? 0u : uint32_t(EPOLLIN)) |
                (c->down.buffer.empty() ? 0u : uint32_t(EPOLLOUT)));
    rewatch(c->server, c->serverEvents,
            (c->down.ended || c->down.buffer.size() >= kGuardBufferBytes ? 0u : uint32_t(EPOLLIN)) |
                (c->up.buffer.empty() ? 0u : uint32_t(EPOLLOUT)));
  };
  watch(wakeFd_, EPOLLIN, EPOLL_CTL_ADD);
  setAccepting(true);
  epoll_event events[64];
  auto lastSweep = Clock::now();
  while (!stopping_) {
    const int n = ::epoll_wait(epoll, events, 64, 1000);
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wakeFd_) continue;
      if (fd == listenFd_) {
        while (connections < maxConnections_) {
          const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
          if (client < 0) break;
          const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_un address{};
          address.sun_family = AF_UNIX;
          std::strncpy(address.sun_path, inner_.c_str(), sizeof address.sun_path - 1);
          if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(client);
            if (server >= 0) ::close(server);
            continue;
          }
          setNonBlocking(server);
          const int yes = 1;
          ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
          auto c = std::make_shared<Connection>();
          c->client = client;
          c->server = server;
          byFd[client] = c;
          byFd[server] = c;
          ++connections;
          c->clientEvents = c->serverEvents = EPOLLIN;
          watch(client, EPOLLIN, EPOLL_CTL_ADD);
          watch(server, EPOLLIN, EPOLL_CTL_ADD);
        }
        continue;
      }
      const auto it = byFd.find(fd);
      if (it == byFd.end()) continue;
      service(std::shared_ptr<Connection>(it->second));
    }
    if (Clock::now() - lastSweep > std::chrono::seconds(1)) {
      lastSweep = Clock::now();
      // A client that reads none of the bytes waiting for it, or keeps its
      // side open long after the server ended its own, is cut off.
      std::vector<std::shared_ptr<Connection>> stalled;
      for (const auto& [fd, c] : byFd)
        if (fd == c->client && (!c->down.buffer.empty() || c->down.shutDown) &&
            Clock::now() - c->progress > std::chrono::seconds(kGuardIdleSeconds))
          stalled.push_back(c);
      for (const auto& c : stalled) end(c);
    }
    setAccepting(connections < maxConnections_);
  }
  byFd.clear();
  ::close(epoll);
}

}  // namespace qim::cli
