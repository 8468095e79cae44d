// SPDX-License-Identifier: Apache-2.0
#include "cli/DashboardServer.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <httplib.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "cli/ConnectionGuard.h"
#include "cli/DashboardState.h"
#include "cli/EventHub.h"
#include "production/ChipRecord.h"

namespace qim::cli {

namespace {

// The library's thread pool, with at most `limit` connections in it: the
// accepting thread waits for a free place (new connections wait in the
// kernel's queue meanwhile) instead of piling up sockets without bound.
class BoundedTaskQueue : public httplib::TaskQueue {
 public:
  // The pool gets as many threads as there are places, so an admitted connection does not have to
  // wait behind another one.
  explicit BoundedTaskQueue(std::size_t limit) : pool_(limit), limit_(limit) {}

  void enqueue(std::function<void()> fn) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The stopping_ part releases an accepting thread that waits while all places are taken;
      // without it a shutdown could hang here.
      freed_.wait(lock, [&] { return busy_ < limit_ || stopping_; });
      // Counted on admission and not when the job starts, so jobs still in the pool's queue hold a
      // place too.
      ++busy_;
    }
    pool_.enqueue([this, fn = std::move(fn)] {
      fn();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        --busy_;
      }
      freed_.notify_one();
    });
  }

  // The flag is set under the lock and the waiters are woken before the pool shuts down, because
  // the pool waits for its running jobs.
  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    freed_.notify_all();
    pool_.shutdown();
  }

 private:
  httplib::ThreadPool pool_;
  std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable freed_;
  // Guarded by mutex_, like stopping_: the accepting thread raises it and the pool's threads lower
  // it.
  std::size_t busy_ = 0;
  bool stopping_ = false;
};

// set_header adds a header and does not replace one, so this must run once per response. The
// handlers therefore call it only after the checks that may end in plain(), which calls it itself.
void securityHeaders(httplib::Response& res) {
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Cache-Control", "no-store");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("X-Frame-Options", "DENY");
}

void plain(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  securityHeaders(res);
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

std::string base64Decoded(const std::string& text) {
  // An empty result stands for failure. Base64 with padding always comes in groups of four, and
  // the upper limit keeps the size well within an int.
  if (text.empty() || text.size() % 4 != 0 || text.size() > 4096) return {};
  // Four characters give three bytes. "YWI=" needs room for 3, and the one padding sign taken off
  // below leaves the 2 bytes "ab".
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  std::size_t length = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts the padding as bytes.
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --length;
  out.resize(std::min(length, out.size()));
  return out;
}

// "127.0.0.1:8080" -> "127.0.0.1"; "[::1]:8080" -> "::1"; "localhost" -> "localhost".
std::string hostOf(const std::string& header) {
  if (!header.empty() && header.front() == '[') return header.substr(1, header.find(']') - 1);
  return header.substr(0, header.find(':'));
}

bool loopbackName(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  in_addr v4{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace

bool ServeAddress::loopback() const { return loopbackName(host); }

bool parseServeAddress(const std::string& text, ServeAddress& out, std::string& error) {
  // The last colon, because an IPv6 address has colons of its own: "[::1]:8080" splits into
  // "[::1]" and "8080".
  const std::size_t colon = text.rfind(':');
  // Set in advance so that every return of false below carries it; success clears it at the end.
  error = "bad --listen '" + text + "': expected ADDRESS:PORT, e.g. 127.0.0.1:8080 or [::1]:8080";
  if (colon == std::string::npos || colon == 0) return false;
  std::string host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  if (host.front() == '[') {
    if (host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
  } else if (host == "localhost") {
    host = "127.0.0.1";
  } else {
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) != 1) return false;
  }
  // At most five digits, so std::stoi cannot overflow: the largest value it sees is 99999, which
  // the next check refuses. Port 0 passes.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  const int number = std::stoi(port);
  if (number > 65535) return false;
  // out is written only after all checks, so a refused text leaves it as it was.
  out.host = host;
  out.port = number;
  error.clear();
  return true;
}

// The result is the 32 raw bytes, not hexadecimal text, and may contain zero bytes.
std::string tokenDigest(const std::string& token) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(token.data(), token.size(), digest, &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

bool authorizationCarries(const std::string& authorization, const std::string& digest) {
  std::string given;
  const auto scheme = [&](const char* name) {
    const std::size_t n = std::strlen(name);
    // The name is compared without regard to case, as HTTP asks, and at least one character must
    // follow the space, so the substr calls below stay in range.
    return authorization.size() > n + 1 && strncasecmp(authorization.c_str(), name, n) == 0 &&
           authorization[n] == ' ';
  };
  if (scheme("Bearer")) {
    given = authorization.substr(7);
  } else if (scheme("Basic")) {
    const std::string pair = base64Decoded(authorization.substr(6));
    // The first colon ends the user name, which is ignored; the password may contain further
    // colons. Text that could not be decoded is empty, has no colon and is refused.
    const std::size_t colon = pair.find(':');
    if (colon == std::string::npos) return false;
    given = pair.substr(colon + 1);
  } else {
    return false;
  }
  // Digests of equal length, compared in constant time: neither the
  // token's bytes nor its length show in the time taken.
  const std::string theirs = tokenDigest(given);
  return theirs.size() == digest.size() && CRYPTO_memcmp(theirs.data(), digest.data(), digest.size()) == 0;
}

DashboardServer::DashboardServer(DashboardState& state, EventHub& hub, std::optional<std::string> token,
                                 PageLanguage language)
    : state_(state), hub_(hub), language_(language), page_(dashboardPage(language)),
      server_(std::make_unique<httplib::Server>()) {
  // Only the digest is kept in the server, not the token itself.
  if (token) tokenDigest_ = tokenDigest(*token);
  // The library calls this when it starts to listen and takes ownership of the queue.
  server_->new_task_queue = [] { return new BoundedTaskQueue(kMaxConnections); };
  server_->set_read_timeout(kIoTimeoutSeconds, 0);
  server_->set_write_timeout(kIoTimeoutSeconds, 0);
  server_->set_keep_alive_timeout(kIoTimeoutSeconds);
  server_->set_keep_alive_max_count(1000);
  server_->set_payload_max_length(kMaxRequestBody);
  server_->set_tcp_nodelay(true);
  routes();
}

int DashboardServer::bind(const ServeAddress& address, std::string& error) {
  loopback_ = address.loopback();
  // The server listens on a socket in a folder of its own that only this
  // user may enter; the guard takes the connections from the network.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string pattern = std::string(runtime != nullptr && *runtime == '/' ? runtime : "/tmp") + "/qimwriter-serve-XXXXXX";
  // The path of a Unix socket has a small fixed limit, 108 bytes on Linux. At most 80 here plus
  // "/http.sock" stays below it; a longer runtime folder gives way to /tmp. mkdtemp replaces the X
  // signs in place.
  if (pattern.size() > 80 || ::mkdtemp(pattern.data()) == nullptr) {
    pattern = "/tmp/qimwriter-serve-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      error = std::string("cannot make the server's private folder: ") + std::strerror(errno);
      return -1;
    }
  }
  // Stored before the steps that can still fail, so the destructor removes the folder in those
  // cases too.
  privateDir_ = pattern;
  const std::string inner = privateDir_ + "/http.sock";
  server_->set_address_family(AF_UNIX);
  // For a Unix socket the library takes the host argument as the path; the port has no meaning.
  if (!server_->bind_to_port(inner, 80)) {
    error = "cannot listen on " + inner + ": " + std::strerror(errno);
    return -1;
  }
  guard_ = std::make_unique<ConnectionGuard>(kMaxConnections, inner);
  return guard_->listen(address.host, address.port, error);
}

// Needs a successful bind() first, since guard_ is created there. It blocks until the server
// stops.
void DashboardServer::run() {
  guard_->start();
  (void)server_->listen_after_bind();
}

void DashboardServer::stop() {
  if (guard_) guard_->stop();
  // Closing the hub lets open event streams end with Closed; otherwise each could hold its thread
  // until its wait of up to 15 seconds runs out.
  hub_.close();
  server_->stop();
}

DashboardServer::~DashboardServer() {
  if (!privateDir_.empty()) {
    // The error code form is used so that a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(privateDir_, ec);
  }
}

void DashboardServer::routes() {
  // Runs before any route, so the routes below need no checks of their own. With a token the
  // Authorization header decides; without one the Host header must name loopback.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "GET" && req.method != "HEAD") {
      res.set_header("Allow", "GET, HEAD");
      plain(res, 405, "only GET and HEAD");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (tokenDigest_) {
      if (!authorizationCarries(req.get_header_value("Authorization"), *tokenDigest_)) {
        res.set_header("WWW-Authenticate", "Basic realm=\"QIM Writer dashboard\", charset=\"UTF-8\"");
        // Adds a second challenge beside the first: browsers ask for a password on Basic, and
        // programs can send the token as Bearer.
        res.set_header("WWW-Authenticate", "Bearer realm=\"QIM Writer dashboard\"");
        plain(res, 401, "this dashboard needs its token");
        return httplib::Server::HandlerResponse::Handled;
      }
    } else if (!loopbackName(hostOf(req.get_header_value("Host")))) {
      plain(res, 403, "this dashboard answers only to a loopback host name");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_->set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // Answers that already have a text, such as those from plain(), are left alone.
    if (res.body.empty()) {
      securityHeaders(res);
      res.set_content(std::to_string(res.status) + "\n", "text/plain; charset=utf-8");
    }
  });

  server_->Get("/", [this](const httplib::Request&, httplib::Response& res) {
    securityHeaders(res);
    res.set_header("Content-Security-Policy", dashboardPagePolicy());
    res.set_content(page_, "text/html; charset=utf-8");
  });

  server_->Get("/api/v1/report", [this](const httplib::Request& req, httplib::Response& res) {
    std::optional<int64_t> since;
    if (req.has_param("since")) {
      const std::string text = req.get_param_value("since");
      since = parseUtcTime(text);
      if (!since) {
        JsonValue error = JsonValue::object();
        error.set("error", "bad since: expected a UTC time as 2026-12-15, 2026-12-15T09:00 or "
                           "2026-12-15T09:00:00.000Z");
        res.status = 400;
        securityHeaders(res);
        res.set_content(error.dump() + "\n", "application/json");
        return;
      }
    }
    std::string body, error;
    if (!state_.reportJson(since, body, error)) {
      plain(res, 503, error);
      return;
    }
    securityHeaders(res);
    res.set_content(body, "application/json");
  });

  server_->Get("/api/v1/live", [this](const httplib::Request&, httplib::Response& res) {
    securityHeaders(res);
    res.set_content(state_.activityJson(utcNowMs()) + "\n", "application/json");
  });

  server_->Get("/api/v1/events", [this](const httplib::Request&, httplib::Response& res) {
    // fetch_add gives the count before this stream, so the limit holds even when several arrive at
    // once. A refused stream takes its own count back; an accepted one gives it back in the
    // release callback at the end.
    if (streams_.fetch_add(1) >= kMaxStreams) {
      --streams_;
      res.set_header("Retry-After", "10");
      plain(res, 503, "too many event streams");
      return;
    }
    securityHeaders(res);
    // The events from now on: one per record that arrives after the stream
    // opened.
    const uint64_t start = hub_.lastId();
    struct Stream {
      uint64_t cursor = 0;
      bool opened = false;
      std::vector<HubEvent> batch;
    };
    // Shared because the provider runs after this handler has returned, and std::function needs a
    // callable that can be copied.
    auto stream = std::make_shared<Stream>();
    stream->cursor = start;
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, stream](std::size_t, httplib::DataSink& sink) {
          // The first call sends a greeting without waiting for a record, so the client gets data
          // at once. The retry value asks it to wait 2000 ms before reconnecting.
          if (!stream->opened) {
            stream->opened = true;
            const std::string hello = "retry: 2000\n: stream of chip records from " + std::to_string(stream->cursor) +
                                      "\n\n";
            return sink.write(hello.data(), hello.size());
          }
          switch (hub_.next(stream->cursor, 256, std::chrono::seconds(15), stream->batch)) {
            case EventHub::Wait::Events: {
              std::string text;
              for (const HubEvent& e : stream->batch)
                text += "id: " + std::to_string(e.id) + "\nevent: record\ndata: " + e.data + "\n\n";
              // Moves past the last event sent, so the next call starts after it.
              stream->cursor = stream->batch.back().id;
              return sink.write(text.data(), text.size());
            }
            case EventHub::Wait::Timeout: {
              // A comment now and then finds a client that went away.
              static const std::string keepAlive = ": keep-alive\n\n";
              return sink.write(keepAlive.data(), keepAlive.size());
            }
            case EventHub::Wait::Closed:
              // Ends the chunked body properly, whereas returning false breaks the connection off.
              sink.done();
              return true;
            case EventHub::Wait::TooFarBehind:
              // It read too slowly to be brought up to date: cut off.
              return false;
          }
          return false;
        },
        [this](bool) { --streams_; });
  });
}

}  // namespace qim::cli
