// SPDX-License-Identifier: Apache-2.0
// Several programmers at once: N virtual programmers, each answering every
// frame after 1 ms as a real one does, take a 64 KiB image at the same time
// through the tool's own gang (one process, one event loop, one link and
// reader per programmer). Reports each run's wall time as a ratio to the
// single programmer's, the host's CPU time per frame (the main thread and the
// links' reader threads) and the virtual programmers' (their timer thread,
// named "qim-sim", which stands in for hardware). The single programmer is
// also measured against the floor: a bare loop that sleeps 1 ms per frame
// for as many frames, run in the same minute.
//
// Usage: qim_gang_bench [--runs R] [--json] [N...]
//   N: programmer counts (default 1 4 16); R runs per count (default 5), the
//   median counts. --json prints one object:
//   {"floor_ratio": F, "wakeup_cpu_us": U, "sleep_cpu_us": S, "runs":
//    [{"programmers": N, "wall_s": W, "ratio": R, "host_cpu_us_per_frame": H,
//    "device_cpu_us_per_frame": D}, ...]}
//   (U: what one thread wake-up costs this machine in CPU time; S: what the
//   bare loop's thread costs per round.)
#include <dirent.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/Commands.h"
#include "cli/Gang.h"
#include "cli/ImageOnce.h"
#include "cli/ProgrammerSteps.h"
#include "files/HexRecord.h"
#include "sim/SimTransport.h"
#include "sim/VirtualProgrammer.h"

using namespace qim;
using namespace qim::cli;

namespace {

constexpr int kLatencyMs = 1;
constexpr std::size_t kImageBytes = 64 * 1024;

// CPU time of this process's threads, in seconds, split into the virtual
// programmers' threads and all the others (the host). Each thread's CPU
// clock is read by its id (the kernel's per-thread clock), to the nanosecond.
struct ThreadTimes {
  double host = 0;
  double device = 0;
  double readers = 0;  // of host: the links' reader threads
};

ThreadTimes threadTimes() {
  ThreadTimes t;
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return t;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const pid_t tid = pid_t(std::atoi(e->d_name));
    std::ifstream commFile(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string comm;
    std::getline(commFile, comm);
    // The kernel's clock id for one thread's CPU time (what
    // pthread_getcpuclockid gives for a thread of this process).
    const clockid_t clock = clockid_t((~unsigned(tid) << 3) | 6);
    timespec ts{};
    if (::clock_gettime(clock, &ts) != 0) continue;
    const double seconds = double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    (comm == "qim-sim" ? t.device : t.host) += seconds;
    if (comm == "qim-reader") t.readers += seconds;
  }
  ::closedir(dir);
  return t;
}

void writeImage(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  for (std::size_t a = 0; a < kImageBytes; a += 16) {
    std::vector<uint8_t> data(16);
    for (std::size_t i = 0; i < 16; ++i) data[i] = uint8_t((a + i) * 13 + 7);
    out << qim::dataRecordLine(uint16_t(a), data) << "\r\n";
  }
  out << qim::kEndRecordLine << "\r\n";
}

struct Run {
  double wallSeconds = 0;
  double hostCpuSeconds = 0;
  double deviceCpuSeconds = 0;
  double readerCpuSeconds = 0;
  uint64_t frames = 0;
  bool passed = false;
};

Run downloadOn(int programmers, const std::string& image) {
  GlobalOptions g;
  g.simulate = true;
  g.stateFiles.assign(std::size_t(programmers), std::string());
  for (int i = 0; i < programmers; ++i) g.devices.push_back(simPath(i));
  g.simLatencyMs = kLatencyMs;
  ParsedArgs args;
  args.command = "download";
  args.operands = {image};
  std::FILE* null = std::fopen("/dev/null", "w");
  Console console(true, false, null, null);
  JsonValue out = JsonValue::object();
  Context ctx{args, g, console, out};

  Run run;
  {
    ProgrammerGang gang(ctx, "cli");
    const auto start = std::chrono::steady_clock::now();
    const ThreadTimes before = threadTimes();
    // As the download command does: the gang's programmers import one
    // reading of the file.
    ImageOnce once(image, g.imageRead);
    const std::vector<ProgrammerOutcome> outcomes = gang.run([&](Programmer& p, Context& c) -> Task<void> {
      co_await p.connect();
      co_await downloadFile(p, c, image, &once);
    });
    const ThreadTimes after = threadTimes();
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.hostCpuSeconds = after.host - before.host;
    run.deviceCpuSeconds = after.device - before.device;
    run.readerCpuSeconds = after.readers - before.readers;
    run.passed = std::all_of(outcomes.begin(), outcomes.end(), [](const ProgrammerOutcome& o) { return o.code == 0; });
    for (std::size_t i = 0; i < gang.size(); ++i)
      if (Programmer* p = gang.programmer(i))
        if (auto* sim = dynamic_cast<SimTransport*>(&p->transport())) run.frames += sim->device()->received().size();
  }
  std::fclose(null);
  return run;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double threadCpuMicros() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// The floor: frames round trips of exactly the answer latency, with nothing
// done in between (the same timer slack as the links' threads). Also gives
// the loop's CPU time per round: what a thread that does nothing but sleep
// 1 ms and wake up costs this machine, the least a reader woken once per
// frame can cost.
struct FloorLoop {
  double seconds = 0;
  double cpuMicrosPerRound = 0;
};

FloorLoop bareSleepLoop(uint64_t frames) {
  FloorLoop f;
  std::thread loop([&] {
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    prctl(PR_SET_NAME, "qim-floor", 0, 0, 0);
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = threadCpuMicros();
    for (uint64_t i = 0; i < frames; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(kLatencyMs));
    f.cpuMicrosPerRound = frames ? (threadCpuMicros() - cpuStart) / double(frames) : 0;
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });
  loop.join();
  return f;
}

// What one thread wake-up costs this machine: the CPU time of a thread that
// waits on a condition variable and is woken by another, every 300 us (as
// a link's reader is woken by each report). The host's CPU per frame can be
// no lower than this with one wake-up per frame.
double wakeUpCpuMicros() {
  std::mutex mutex;
  std::condition_variable cv;
  uint64_t rung = 0;
  constexpr uint64_t kWakeUps = 2000;
  double cpu = 0;
  std::thread woken([&] {
    const double start = threadCpuMicros();
    uint64_t seen = 0;
    while (seen < kWakeUps) {
      std::unique_lock<std::mutex> lock(mutex);
      cv.wait(lock, [&] { return rung > seen; });
      seen = rung;
    }
    cpu = (threadCpuMicros() - start) / double(kWakeUps);
  });
  for (uint64_t i = 1; i <= kWakeUps; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    {
      std::lock_guard<std::mutex> lock(mutex);
      rung = i;
    }
    cv.notify_one();
  }
  woken.join();
  return cpu;
}

struct SizeFigures {
  int programmers = 0;
  uint64_t frames = 0;
  double wall = 0, ratio = 0, hostPerFrame = 0, devicePerFrame = 0, readerPerFrame = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  bool json = false;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--json") {
      json = true;
    } else if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::atoi(a.c_str()) > 0) {
      sizes.push_back(std::atoi(a.c_str()));
    } else {
      std::fprintf(stderr, "usage: qim_gang_bench [--runs R] [--json] [N...]\n");
      return 64;
    }
  }
  if (sizes.empty()) sizes = {1, 4, 16};
  // The ratios are to one programmer: it is measured first whether asked or not.
  if (std::find(sizes.begin(), sizes.end(), 1) == sizes.end()) sizes.insert(sizes.begin(), 1);
  std::sort(sizes.begin(), sizes.end());

  const std::string image = (std::filesystem::temp_directory_path() / ("qim-gang-bench-" + std::to_string(::getpid()) + ".hex")).string();
  writeImage(image);

  if (!json) {
    std::printf("%d runs per size; %zu KiB image; answer latency %d ms per frame\n", runs, kImageBytes / 1024,
                kLatencyMs);
    std::printf("%12s %10s %12s %10s %20s %22s %18s\n", "programmers", "frames", "wall (s)", "ratio",
                "host CPU/frame (us)", "device CPU/frame (us)", "of host: readers");
  }
  int status = 0;
  std::vector<SizeFigures> figures;
  std::vector<double> floorRatios, floorCpu;
  for (int n : sizes) {
    std::vector<double> walls, perFrame, devicePerFrame, readerPerFrame;
    SizeFigures f;
    f.programmers = n;
    for (int r = 0; r < runs; ++r) {
      const Run run = downloadOn(n, image);
      if (!run.passed) {
        std::fprintf(stderr, "a download on %d programmers failed\n", n);
        status = 1;
      }
      walls.push_back(run.wallSeconds);
      perFrame.push_back(run.frames ? run.hostCpuSeconds * 1e6 / double(run.frames) : 0);
      devicePerFrame.push_back(run.frames ? run.deviceCpuSeconds * 1e6 / double(run.frames) : 0);
      readerPerFrame.push_back(run.frames ? run.readerCpuSeconds * 1e6 / double(run.frames) : 0);
      f.frames = run.frames;
      // The floor right after each single run, so both see the same machine.
      if (n == 1) {
        const FloorLoop floor = bareSleepLoop(run.frames);
        floorRatios.push_back(run.wallSeconds / floor.seconds);
        floorCpu.push_back(floor.cpuMicrosPerRound);
      }
    }
    f.wall = median(walls);
    f.hostPerFrame = median(perFrame);
    f.devicePerFrame = median(devicePerFrame);
    f.readerPerFrame = median(readerPerFrame);
    f.ratio = figures.empty() ? 1.0 : f.wall / figures.front().wall;
    figures.push_back(f);
    if (!json)
      std::printf("%12d %10llu %12.3f %10.3f %20.2f %22.2f %18.2f\n", n, (unsigned long long)f.frames, f.wall,
                  f.ratio, f.hostPerFrame, f.devicePerFrame, f.readerPerFrame);
  }
  const double floorRatio = median(floorRatios);
  const double floorCpuPerRound = median(floorCpu);
  const double wakeUp = wakeUpCpuMicros();
  if (json) {
    std::printf("{\"floor_ratio\": %.4f, \"wakeup_cpu_us\": %.2f, \"sleep_cpu_us\": %.2f, \"runs\": [", floorRatio,
                wakeUp, floorCpuPerRound);
    for (std::size_t i = 0; i < figures.size(); ++i) {
      const SizeFigures& f = figures[i];
      std::printf("%s{\"programmers\": %d, \"wall_s\": %.4f, \"ratio\": %.4f, \"host_cpu_us_per_frame\": %.2f, "
                  "\"device_cpu_us_per_frame\": %.2f}",
                  i ? ", " : "", f.programmers, f.wall, f.ratio, f.hostPerFrame, f.devicePerFrame);
    }
    std::printf("]}\n");
  } else {
    std::printf("one programmer against a bare %d ms sleep loop of as many frames: %.3f\n", kLatencyMs, floorRatio);
    std::printf("one thread wake-up costs %.2f us of CPU on this machine (a reader is woken once per frame)\n", wakeUp);
    std::printf("the bare loop's thread costs %.2f us of CPU per 1 ms sleep: the least a thread woken once per frame "
                "costs here\n",
                floorCpuPerRound);
    std::printf("targets: floor ratio at most 1.02 idle; host CPU per frame at most 10 us; ratio at 16 at most 1.05, "
                "at 64 at most 1.1\n");
  }
  std::filesystem::remove(image);
  return status;
}
