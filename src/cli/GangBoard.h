// SPDX-License-Identifier: Apache-2.0
// The terminal output of a command that drives several programmers at once:
// one row per programmer, labelled with its path. On a terminal each row's
// progress bar is redrawn in place below the lines written so far, and a
// line any programmer writes goes out above the bars; otherwise progress is
// written as plain lines at fixed steps, each with its label.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace qim::cli {

class GangBoard {
 public:
  // labels: one per row, in the order the rows are shown.
  GangBoard(std::vector<std::string> labels, bool stderrIsTerminal, std::FILE* out = stdout, std::FILE* err = stderr);
  // Leaves the rows as last drawn.
  ~GangBoard();
  GangBoard(const GangBoard&) = delete;
  GangBoard& operator=(const GangBoard&) = delete;

  const std::string& label(int row) const { return rows_.at(std::size_t(row)).label; }

  // One line of a row's programmer, "label: text", on stream (out or err).
  void line(int row, std::FILE* stream, const std::string& text);

  // Progress of one transfer of a row, 0..100; start() ends the row's
  // transfer still open.
  void progressStart(int row, const std::string& what);
  void progress(int row, int percent);
  void progressEnd(int row);
  bool progressActive(int row) const { return rows_.at(std::size_t(row)).active; }
  // The row's programmer is done: its bar ends with `word` ("passed",
  // "FAILED ...").
  void finish(int row, const std::string& word);

  // Takes the drawn bars away before someone else writes to the terminal
  // (a prompt); the next change draws them again below what was written.
  void pause() { erase(); }

 private:
  struct Row {
    std::string label;
    std::string what;  // the transfer the bar stands for; empty: none yet
    std::string ended;  // how the programmer ended; empty: still at work
    bool active = false;
    int percent = -1;
    int lastPlainStep = -1;
  };
  void erase();  // removes the drawn bars (terminal)
  void draw();   // draws every row's bar below the cursor (terminal)

  std::vector<Row> rows_;
  bool tty_;
  std::FILE* out_;
  std::FILE* err_;
  std::size_t labelWidth_ = 0;
  int drawnLines_ = 0;
};

}  // namespace qim::cli
