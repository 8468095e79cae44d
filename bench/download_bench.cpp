// SPDX-License-Identifier: Apache-2.0
// What a download costs: the host's own work per frame (download step, frame
// building, response handling) and a full 64 KiB image through the whole
// stack (reader thread, main-thread handling, virtual programmer) at 0 ms and
// 1 ms answer latency.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

#include "files/HexRecord.h"
#include "link/ProgrammerSession.h"
#include "sim/SimTransport.h"
#include "sim/VirtualProgrammer.h"

using namespace qim;

namespace {

// Keeps only what the bench waits for.
class NullView : public SessionEvents {
 public:
  void statusReceived(const StatusSummary&) override { status = true; }
  void downloadFinished(const DownloadDone&) override { done = true; }
  bool done = false;
  bool status = false;
};

// The main thread's queue: posted functions run when the bench pumps it.
class QueuePoster : public MainThreadPoster {
 public:
  // Nothing here starts an operator command, the only user of timers.
  void postAfter(std::chrono::milliseconds, std::function<void()>) override {
    throw std::logic_error("QueuePoster has no timers");
  }
  void post(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(fn));
    }
    cv_.notify_one();
  }
  // Runs posted functions until done() holds or the deadline passes.
  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
      std::function<void()> fn;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cv_.wait_until(lock, end, [&] { return !queue_.empty(); })) return done();
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

// A write endpoint that takes frames and drops them.
class SinkEndpoint : public HidEndpoint {
 public:
  SinkEndpoint(uint64_t& frames, uint8_t& lastCode) : frames_(frames), lastCode_(lastCode) {}
  int write(const uint8_t* frame, std::size_t length) override {
    ++frames_;
    lastCode_ = frame[3];
    return int(length);
  }
  int read(uint8_t*, std::size_t, int) override { return 0; }

 private:
  uint64_t& frames_;
  uint8_t& lastCode_;
};

class SinkTransport : public Transport {
 public:
  std::vector<ProgrammerInfo> enumerate() override { return {{"sink", "sink"}}; }
  std::unique_ptr<HidEndpoint> open(const std::string&, OpenError&) override {
    return std::make_unique<SinkEndpoint>(frames, lastCode);
  }
  uint16_t inputReportLength(const std::string&) override { return 65; }
  std::string name() const override { return "sink"; }
  uint64_t frames = 0;
  uint8_t lastCode = 0;
};

// A 64 KiB image of 16-byte records, written once.
const std::string& fullImagePath() {
  static const std::string path = [] {
    char name[] = "/tmp/qim_bench_imageXXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    std::ofstream out(name, std::ios::binary);
    for (uint32_t a = 0; a < 0x10000; a += 16) {
      std::vector<uint8_t> data(16);
      for (int i = 0; i < 16; ++i) data[std::size_t(i)] = uint8_t(a + i * 3);
      out << dataRecordLine(uint16_t(a), data) << "\r\n";
    }
    out << kEndRecordLine << "\r\n";
    return std::string(name);
  }();
  return path;
}

InputReport progressReport(uint16_t received) {
  InputReport r{};
  r[0] = 0x3B;
  r[2] = RspDownloadProgress;
  r[70 - 66] = uint8_t(received >> 8);
  r[71 - 66] = uint8_t(received);
  return r;
}

}  // namespace

// Host cost per frame: every acknowledgement runs the response handling, one
// download step and the frame build; the frame goes to a sink.
static void BM_HostCostPerDownloadFrame(benchmark::State& state) {
  SinkTransport transport;
  QueuePoster poster;
  NullView view;
  ProgrammerSession session(transport, poster, view);
  session.reconnect();
  uint64_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string detail;
    session.prepareImport();
    session.importFile(fullImagePath(), detail);
    const uint64_t before = transport.frames;
    state.ResumeTiming();
    uint16_t received = 0;
    do {
      session.onReport(progressReport(received));
      received = uint16_t(received + 59);
    } while (transport.lastCode != CmdEndDownload && transport.frames - before < 4000);
    frames += transport.frames - before;
  }
  state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kAvgIterations);
  state.counters["ns_per_frame"] =
      benchmark::Counter(double(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HostCostPerDownloadFrame)->Unit(benchmark::kMillisecond);

// The whole stack against the virtual programmer.
static void BM_FullImageDownload(benchmark::State& state) {
  const int latencyMs = int(state.range(0));
  auto device = std::make_shared<VirtualProgrammer>();
  device->setLatencyMs(latencyMs);
  QueuePoster poster;
  SimTransport transport(device, poster);
  NullView view;
  ProgrammerSession session(transport, poster, view);
  session.reconnect();
  poster.pumpUntil([&] { return view.status; }, std::chrono::seconds(10));
  uint64_t frames = 0;
  for (auto _ : state) {
    view.done = false;
    const std::size_t before = device->received().size();
    std::string detail;
    session.prepareImport();
    session.importFile(fullImagePath(), detail);
    if (!poster.pumpUntil([&] { return view.done; }, std::chrono::seconds(60))) {
      state.SkipWithError("download did not finish");
      break;
    }
    frames += device->received().size() - before;
  }
  const double perIteration = double(frames) / double(state.iterations());
  state.counters["frames"] = perIteration;
  // Time of frames x answer latency, the floor set by the programmer.
  state.counters["latency_floor_ms"] = perIteration * latencyMs;
}
BENCHMARK(BM_FullImageDownload)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
