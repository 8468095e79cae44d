// SPDX-License-Identifier: Apache-2.0
// The dashboard under load, on loopback: qimwriter-cli serve follows a log
// that gets 100 records a second while 100 event-stream clients listen and
// 1,000 requests a second (the report, the activity, the page) come in, for
// 10 s. Every request must be answered, every client must get every event
// in order, and the server's memory must stay bounded; the figures are
// printed. Not run by the tests (it takes some 15 s and most of a core).
//
//   ./build/bench/qim_dashboard_bench [SECONDS]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "production/ChipRecord.h"
#include "production/SyncedLines.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kStreams = 100;
constexpr int kRequestsPerSecond = 1000;
constexpr int kRecordsPerSecond = 100;
// Each thread has one request in flight at a time, so at 1,000 a second over 16 threads a request
// may take 16 ms on average before the schedule slips.
constexpr int kRequestThreads = 16;

// Finds the first line that starts with field and reads the number after it; atol skips the blanks
// and stops at the unit. Pass the colon as part of field. Gives -1 when there is no such line, as
// once the process is gone.
long rssKiB(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

// Written by one stream thread while main polls it, hence the atomics. The pending text is touched
// by the stream thread alone and needs no lock.
struct StreamClient {
  std::atomic<bool> open{false};
  std::atomic<uint64_t> lastId{0};
  std::atomic<uint64_t> received{0};
  std::atomic<bool> outOfOrder{false};
  std::string pending;
};

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number gives 0 and so runs for 1 second.
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  char pattern[] = "/tmp/qim-dashboard-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 2;
  const std::filesystem::path dir = pattern;
  const std::string log = (dir / "line.jsonl").string();
  { std::ofstream(log).flush(); }

  // The server, its port read from what it says.
  int err[2];
  if (::pipe(err) != 0) return 2;
  const pid_t server = ::fork();
  if (server == 0) {
    ::dup2(err[1], 2);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::execl(QIM_BENCH_CLI, QIM_BENCH_CLI, "serve", "--log", log.c_str(), "--listen", "127.0.0.1:0", nullptr);
    ::_exit(127);
  }
  ::close(err[1]);
  std::string said;
  const std::string marker = "serving the dashboard at http://127.0.0.1:";
  const auto startDeadline = Clock::now() + std::chrono::seconds(10);
  // The slash after the port shows that the number has arrived whole: a read may end in the middle
  // of its digits. The marker is tested first, so the second search starts from a valid position.
  while (said.find(marker) == std::string::npos || said.find('/', said.find(marker) + marker.size()) == std::string::npos) {
    pollfd fd{err[0], POLLIN, 0};
    if (Clock::now() > startDeadline || ::poll(&fd, 1, 1000) < 0) break;
    char buf[512];
    const ssize_t n = ::read(err[0], buf, sizeof buf);
    if (n <= 0) break;
    said.append(buf, std::size_t(n));
  }
  if (said.find(marker) == std::string::npos) {
    std::fprintf(stderr, "the server did not start: %s\n", said.c_str());
    return 2;
  }
  const int port = std::atoi(said.c_str() + said.find(marker) + marker.size());
  const long rssStart = rssKiB(server, "VmRSS:");

  // The event-stream clients.
  std::vector<std::unique_ptr<StreamClient>> streams;
  std::vector<std::thread> streamThreads;
  std::atomic<bool> stopping{false};
  for (int i = 0; i < kStreams; ++i) {
    // Held by pointer because atomics can't be moved and the thread keeps this address while the
    // vector grows.
    streams.push_back(std::make_unique<StreamClient>());
    StreamClient* s = streams.back().get();
    streamThreads.emplace_back([s, port, &stopping] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(30, 0);
      (void)c.Get("/api/v1/events", [&](const char* data, std::size_t length) {
        s->pending.append(data, length);
        std::size_t end;
        // Chunks don't end where events do: one may carry half an event or several. Whole blocks
        // are cut off at the blank line and the rest waits in pending for the next chunk.
        while ((end = s->pending.find("\n\n")) != std::string::npos) {
          const std::string event = s->pending.substr(0, end);
          s->pending.erase(0, end + 2);
          // The stream's opening lines count as open, so a client is ready before any record is
          // written.
          if (event.rfind(": stream", 0) == 0 || event.rfind("retry:", 0) == 0) s->open = true;
          if (event.rfind("id: ", 0) != 0) continue;
          const uint64_t id = std::strtoull(event.c_str() + 4, nullptr, 10);
          // A lastId of 0 means no event yet, so the first id may be any. After 7 only 8 is in
          // order; 9 or a second 7 sets the flag, which stays set.
          if (s->lastId != 0 && id != s->lastId + 1) s->outOfOrder = true;
          s->lastId = id;
          ++s->received;
        }
        // Returning false ends the request, but this runs only when data arrives. A client on a
        // quiet stream ends when the server closes the connection.
        return !stopping.load();
      });
    });
  }
  // The records start only after this wait, so that clients are listening from the first one.
  const auto openDeadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < openDeadline &&
         !std::all_of(streams.begin(), streams.end(), [](const auto& s) { return s->open.load(); }))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const int opened = int(std::count_if(streams.begin(), streams.end(), [](const auto& s) { return s->open.load(); }));

  // The records, paced.
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  std::atomic<int> records{0};
  std::thread writer([&] {
    qim::SyncedAppender out;
    std::string error;
    if (!out.open(log, error)) return;
    for (int i = 0;; ++i) {
      // Due times count from the start, so delays don't add up: record 250 is due at 2.5 s however
      // late 249 was. The 64-bit product is needed, as an int would overflow from i = 2148.
      const auto due = start + std::chrono::microseconds(int64_t(i) * 1000000 / kRecordsPerSecond);
      if (due >= end) break;
      std::this_thread::sleep_until(due);
      qim::ChipRecord r;
      r.timeMs = qim::utcNowMs();
      r.host = "bench";
      r.programmer = "sim:" + std::to_string(i % 4);
      r.model = "QIM-LA-V2J";
      r.passed = i % 10 != 0;
      r.failure = r.passed ? qim::ChipFailure::None : qim::ChipFailure::Verify;
      r.serial = uint64_t(i + 1);
      // Only successful appends count, because this total is the number of events each client is
      // held to.
      if (out.append(qim::chipRecordJson(r), error)) ++records;
    }
  });

  // The requests, paced over the threads.
  std::atomic<int> next{0}, answered{0}, failed{0};
  std::mutex latencyMutex;
  std::vector<double> latencies;
  const char* paths[] = {"/api/v1/report", "/api/v1/live", "/api/v1/report", "/api/v1/live", "/"};
  std::vector<std::thread> requesters;
  for (int t = 0; t < kRequestThreads; ++t)
    requesters.emplace_back([&] {
      httplib::Client c("127.0.0.1", port);
      c.set_keep_alive(true);
      c.set_read_timeout(10, 0);
      std::vector<double> mine;
      for (;;) {
        // The shared counter gives each request number to one thread, which fixes both its due
        // time and its path. Of every five, two ask for the report, two for the activity and one
        // for the page.
        const int i = next++;
        const auto due = start + std::chrono::microseconds(int64_t(i) * 1000000 / kRequestsPerSecond);
        if (due >= end) break;
        std::this_thread::sleep_until(due);
        // Timed from the actual send, so a thread's lag behind the due time is not part of the
        // latency.
        const auto sentAt = Clock::now();
        const auto r = c.Get(paths[i % 5]);
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sentAt).count());
        if (r && r->status == 200 && !r->body.empty()) ++answered;
        else ++failed;
      }
      // Each thread merges its own list once at the end, so the lock never delays a request.
      std::lock_guard<std::mutex> lock(latencyMutex);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });

  long rssMax = rssStart;
  while (Clock::now() < end) {
    rssMax = std::max(rssMax, rssKiB(server, "VmRSS:"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  writer.join();
  for (auto& t : requesters) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  // Every client must reach the last event.
  const uint64_t lastEvent = uint64_t(records.load());
  const auto drainDeadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < drainDeadline &&
         !std::all_of(streams.begin(), streams.end(), [&](const auto& s) { return s->received.load() >= lastEvent; }))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Both figures must be read before the server is stopped, as its status entry goes with it.
  // VmHWM is the kernel's own peak and catches spikes between the 100 ms samples.
  const long rssEnd = rssKiB(server, "VmRSS:");
  const long hwm = rssKiB(server, "VmHWM:");
  int complete = 0, disordered = 0;
  uint64_t fewest = UINT64_MAX;
  for (const auto& s : streams) {
    complete += s->received.load() == lastEvent;
    disordered += s->outOfOrder.load();
    fewest = std::min<uint64_t>(fewest, s->received.load());
  }
  // Set before the signal, and the threads are joined after the server has ended, which releases
  // those still blocked in a read.
  stopping = true;
  ::kill(server, SIGTERM);
  int status = 0;
  ::waitpid(server, &status, 0);
  for (auto& t : streamThreads) t.join();
  std::filesystem::remove_all(dir);

  std::sort(latencies.begin(), latencies.end());
  // Needs the sorted list. The index is cut to a whole number: with 10,000 samples, 0.99 x 9,999 =
  // 9,899.01 picks element 9,899.
  const auto pct = [&](double p) { return latencies.empty() ? 0.0 : latencies[std::size_t(p * double(latencies.size() - 1))]; };
  const int asked = answered + failed;
  std::printf("dashboard under load for %.1f s on loopback\n", elapsed);
  std::printf("  requests:      %d asked (%.0f a second), %d answered 200, %d failed\n", asked, asked / elapsed,
              answered.load(), failed.load());
  std::printf("  latency:       median %.2f ms, 99th percentile %.2f ms, longest %.2f ms\n", pct(0.5), pct(0.99),
              latencies.empty() ? 0.0 : latencies.back());
  std::printf("  event streams: %d of %d open; %llu records written; %d streams got every event in order "
              "(fewest received %llu, %d out of order)\n",
              opened, kStreams, static_cast<unsigned long long>(lastEvent), complete,
              static_cast<unsigned long long>(fewest), disordered);
  std::printf("  server memory: %ld KiB at start, %ld KiB at most while loaded, %ld KiB at the end (peak %ld KiB)\n",
              rssStart, rssMax, rssEnd, hwm);
  // A server ended by a signal shows as 128 plus its number, so signal 9 prints 137.
  std::printf("  server ended with exit code %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  // The memory figures are only printed and don't affect the verdict. The server must also exit by
  // itself with 0 after SIGTERM.
  const bool ok = failed == 0 && opened == kStreams && complete == kStreams && disordered == 0 &&
                  WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::printf("%s\n", ok ? "every request answered, no event lost" : "FAILED");
  return ok ? 0 : 1;
}
