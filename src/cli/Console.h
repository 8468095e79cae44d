// SPDX-License-Identifier: Apache-2.0
// Where the tool writes: results on stdout (or, with --json, one JSON object
// per command there and nothing else), notes, errors, progress and the frame
// trace on stderr. A progress bar is drawn in place when stderr is a
// terminal; otherwise progress is written as plain lines at fixed steps.
// The console of one programmer among several writes through the command's
// GangBoard instead: its lines carry the programmer's path, and its progress
// is that programmer's row.
#pragma once

#include <cstdio>
#include <string>

namespace qim::cli {

class GangBoard;

// Plain-line progress is written each time the percentage passes a multiple
// of this value (so a transfer gives at most five lines: 0, 25, 50, 75, 100 %).
constexpr int kPlainProgressStep = 25;
// Width of the drawn bar in characters.
constexpr int kProgressBarWidth = 40;

class Console {
 public:
  Console(bool json, bool stderrIsTerminal, std::FILE* out = stdout, std::FILE* err = stderr);
  // Row `row` of the board.
  Console(bool json, GangBoard& board, int row, std::FILE* out = stdout, std::FILE* err = stderr);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  bool json() const { return json_; }
  bool stderrIsTerminal() const { return tty_; }
  std::FILE* outStream() const { return out_; }
  std::FILE* errStream() const { return err_; }

  // A result line for people (stdout); nothing in JSON mode.
  void result(const std::string& line);
  // A result line could not be written (a closed pipe, a full disk): the
  // command should stop at its next safe point. outputProblem() says why,
  // as the message of the command's failure (main then does not repeat it).
  [[nodiscard]] bool outputFailed() const;
  std::string outputProblem() const;
  // errno of the first failed write of any console to stdout; 0 while none.
  static int standardOutputError();
  // Remembers a failed write to stdout made without a console.
  static void noteStandardOutputError(int err);
  // outputProblem() gave the stdout error as a command's failure.
  [[nodiscard]] static bool standardOutputErrorReported();
  // "note: ..." on stderr.
  void note(const std::string& text);
  // "error: ..." on stderr.
  void error(const std::string& text);
  // A raw line on stderr (the trace).
  void raw(const std::string& line);

  // Progress of one transfer, 0..100. start() ends any bar still open.
  void progressStart(const std::string& label);
  void progress(int percent);
  void progressEnd();
  bool progressActive() const;
  // One of several programmers is done: its progress row says so (nothing
  // without a row).
  void rowFinished(const std::string& word);

 private:
  void write(std::FILE* stream, const std::string& text);
  void breakBar();  // ends a drawn bar's line before other stderr output
  void draw();

  bool json_;
  bool tty_;
  std::FILE* out_;
  std::FILE* err_;
  GangBoard* board_ = nullptr;
  int row_ = 0;
  bool active_ = false;
  bool drawn_ = false;
  std::string label_;
  int percent_ = -1;
  int lastPlainStep_ = -1;
  int outError_ = 0;  // errno of the first failed write to out_
};

}  // namespace qim::cli
