// SPDX-License-Identifier: Apache-2.0
// Several programmers at once: 1, 4 and 16 virtual programmers, each
// answering every frame after 1 ms as a real one does, take a 64 KiB image at
// the same time through the tool's own gang (one process, one event loop, one
// link and reader per programmer). Reports each run's wall time as a ratio to
// the single programmer's, and the host's CPU time per frame: the main
// thread and the links' reader threads, without the virtual programmers'
// own threads (named "qim-sim"), which stand in for hardware.
//
// Usage: qim_gang_bench [RUNS]   (default 5 runs per size; the median counts)
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Gang.h"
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
    const std::vector<ProgrammerOutcome> outcomes = gang.run([&](Programmer& p, Context& c) -> Task<void> {
      co_await p.connect();
      co_await downloadFile(p, c, image);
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

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string image = (std::filesystem::temp_directory_path() / ("qim-gang-bench-" + std::to_string(::getpid()) + ".hex")).string();
  writeImage(image);

  std::printf("%d runs per size; %zu KiB image; answer latency %d ms per frame\n", runs, kImageBytes / 1024, kLatencyMs);
  std::printf("%12s %10s %12s %10s %20s %22s %18s\n", "programmers", "frames", "wall (s)", "ratio",
              "host CPU/frame (us)", "device CPU/frame (us)", "of host: readers");
  double single = 0;
  double singlePerFrame = 0;
  int status = 0;
  for (int n : {1, 4, 16}) {
    std::vector<double> walls, perFrame, devicePerFrame, readerPerFrame;
    uint64_t frames = 0;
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
      frames = run.frames;
    }
    const double wall = median(walls);
    const double cpu = median(perFrame);
    if (n == 1) {
      single = wall;
      singlePerFrame = cpu;
    }
    std::printf("%12d %10llu %12.3f %10.3f %20.2f %22.2f %18.2f\n", n, (unsigned long long)frames, wall, wall / single,
                cpu, median(devicePerFrame), median(readerPerFrame));
  }
  std::printf("targets: ratio at 16 at most 1.1; host CPU per frame no worse than with one (%.2f us)\n", singlePerFrame);
  std::filesystem::remove(image);
  return status;
}
