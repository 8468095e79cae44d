// SPDX-License-Identifier: Apache-2.0
// The progress rows of several programmers on a terminal, read back through
// a small terminal model (line feed, carriage return, cursor up, clear to
// the end of the screen): what the operator finally sees must be every line
// the programmers wrote, in order, with one whole bar per programmer below
// them, each ending with how its programmer ended. Without a terminal the
// progress is plain labelled lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/GangBoard.h"

using qim::cli::GangBoard;

namespace {

// What a terminal shows after `bytes`.
std::vector<std::string> screen(const std::string& bytes) {
  std::vector<std::string> lines(1);
  std::size_t row = 0, col = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\n') {
      ++row;
      col = 0;
      if (row == lines.size()) lines.emplace_back();
    } else if (c == '\r') {
      col = 0;
    } else if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      std::size_t j = i + 2;
      int n = 0;
      while (j < bytes.size() && bytes[j] >= '0' && bytes[j] <= '9') n = n * 10 + (bytes[j++] - '0');
      if (bytes[j] == 'A') row -= std::min<std::size_t>(row, std::size_t(n));
      if (bytes[j] == 'J') {
        lines[row].resize(col);
        lines.resize(row + 1);
      }
      i = j;
    } else {
      if (lines[row].size() <= col) lines[row].resize(col + 1, ' ');
      lines[row][col++] = c;
    }
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

struct Captured {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* file = open_memstream(&data, &size);
  ~Captured() { std::free(data); }
  std::string text() {
    std::fflush(file);
    return std::string(data, size);
  }
};

TEST(CliGangBoard, LinesGoAboveTheBarsAndEachBarEndsWithItsResult) {
  Captured term;
  {
    GangBoard board({"sim:0", "sim:10"}, true, term.file, term.file);
    board.progressStart(0, "download");
    board.progress(0, 50);
    board.line(1, term.file, "error: the programmer is gone");
    board.finish(1, "FAILED (3)");
    board.progress(0, 100);
    board.line(0, term.file, "downloaded app.hex");
    board.finish(0, "passed");
  }
  const std::string bar = "[" + std::string(40, '#') + "] 100% download";
  EXPECT_EQ(screen(term.text()), (std::vector<std::string>{
                                      "sim:10: error: the programmer is gone",
                                      "sim:0: downloaded app.hex",
                                      "sim:0   " + bar + "  passed",
                                      "sim:10  -  FAILED (3)",
                                  }));
  std::fclose(term.file);
}

TEST(CliGangBoard, WithoutATerminalProgressIsPlainLabelledLines) {
  Captured out;
  {
    GangBoard board({"sim:0", "sim:1"}, false, out.file, out.file);
    board.progressStart(1, "download");
    for (int p = 0; p <= 100; p += 10) board.progress(1, p);
    board.finish(1, "passed");
    board.line(0, out.file, "note: nothing to do");
  }
  EXPECT_EQ(out.text(),
            "sim:1: download: 0%\nsim:1: download: 25%\nsim:1: download: 50%\nsim:1: download: 75%\n"
            "sim:1: download: 100%\nsim:0: note: nothing to do\n");
  std::fclose(out.file);
}

}  // namespace
