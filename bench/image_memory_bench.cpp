// SPDX-License-Identifier: Apache-2.0
// Peak memory of the tool's image paths on large files: writes 16 MiB test
// files (blank lines, one long line, many records, the largest image the
// import takes, an image spread over many 64 KiB segments) to a temporary
// folder, runs `qimwriter-cli info|export|merge|download --simulate` on each
// as a child process and prints each one's peak resident set size (from
// wait4's rusage), its ratio to the file's size and whether it stays within
// 4 x the file's size + 20 MiB.
//
// Usage: qim_image_memory_bench [PATH_TO_QIMWRITER_CLI]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/HexRecord.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMiB = 1u << 20;

// One data record line of 16 bytes, CR LF ended.
std::string dataRecord(unsigned address) {
  std::vector<uint8_t> data(16);
  for (unsigned k = 0; k < 16; ++k) data[k] = uint8_t(address + k);
  return qim::dataRecordLine(uint16_t(address), data) + "\r\n";
}

struct TestFile {
  std::string name;
  std::string what;
};

void writeFiles(const fs::path& dir, std::vector<TestFile>& files) {
  const std::string end = ":00000001FF\r\n";
  {
    std::ofstream f(dir / "blank-lines.hex", std::ios::binary);
    f << std::string(15 * kMiB, '\n');
    files.push_back({"blank-lines.hex", "15 MiB of empty lines"});
  }
  {
    std::ofstream f(dir / "one-line.hex", std::ios::binary);
    f << ':' << std::string(16 * kMiB - 1, '0');
    files.push_back({"one-line.hex", "one line of 16 MiB"});
  }
  {
    // 16-byte records round the 64 KiB space again and again up to 16 MiB.
    std::string text;
    text.reserve(16 * kMiB);
    for (unsigned a = 0; text.size() + 45 + end.size() <= 16 * kMiB; a += 16) text += dataRecord(a);
    text += end;
    std::ofstream(dir / "records.hex", std::ios::binary) << text;
    files.push_back({"records.hex", "16 MiB of 16-byte records"});
  }
  {
    // As many lines as the import takes: the 64 KiB image 64 times over.
    std::string text;
    for (unsigned i = 0; i + 1 < 4 * 65536; ++i) text += dataRecord(i * 16);
    text += end;
    std::ofstream(dir / "largest-image.hex", std::ios::binary) << text;
    files.push_back({"largest-image.hex", "262144 lines, the most an image may have"});
  }
  {
    // 4 MiB of records over consecutive 64 KiB segments.
    std::string text;
    for (unsigned a = 0; text.size() < 4 * kMiB; a += 16) {
      if ((a & 0xFFFF) == 0) text += qim::linearBaseRecordLine(uint16_t(a >> 16)) + "\r\n";
      text += dataRecord(a);
    }
    text += end;
    std::ofstream(dir / "segments.hex", std::ios::binary) << text;
    files.push_back({"segments.hex", "4 MiB over many 64 KiB segments"});
  }
}

struct Outcome {
  int exitCode = -1;
  long peakKiB = 0;
};

Outcome runChild(const std::vector<std::string>& args, const fs::path& dir) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  Outcome out;
  if (pid < 0) return out;
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0) {
  }
  out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  out.peakKiB = usage.ru_maxrss;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cli = argc > 1 ? argv[1] : QIM_BENCH_CLI;
  char pattern[] = "/tmp/qim-image-memory-XXXXXX";
  if (!::mkdtemp(pattern)) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = pattern;
  std::vector<TestFile> files;
  writeFiles(dir, files);

  std::printf("%-18s %-9s %5s %9s %7s %s\n", "file", "command", "exit", "peak MiB", "x size", "within 4 x size + 20 MiB");
  bool allWithin = true;
  for (const TestFile& file : files) {
    const double size = double(fs::file_size(dir / file.name));
    const std::vector<std::vector<std::string>> commands = {
        {cli, "info", file.name},
        {cli, "export", file.name, "-o", "out-export.hex", "--key", "7"},
        {cli, "merge", file.name, "-o", "out-merge.hex"},
        {cli, "--simulate", "download", file.name},
    };
    std::printf("# %s: %s, %.1f MiB\n", file.name.c_str(), file.what.c_str(), size / kMiB);
    for (const auto& command : commands) {
      const Outcome o = runChild(command, dir);
      const double peak = double(o.peakKiB) * 1024;
      const bool within = peak <= 4 * size + 20.0 * kMiB;
      allWithin = allWithin && within;
      const std::string name = command[1] == "--simulate" ? "download" : command[1];
      std::printf("%-18s %-9s %5d %9.1f %7.2f %s\n", file.name.c_str(), name.c_str(), o.exitCode, peak / kMiB,
                  peak / size, within ? "yes" : "NO");
    }
  }
  fs::remove_all(dir);
  return allWithin ? 0 : 1;
}
