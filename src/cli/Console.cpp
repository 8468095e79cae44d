// SPDX-License-Identifier: Apache-2.0
#include "cli/Console.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/GangBoard.h"

namespace qim::cli {

namespace {

// The first error of a write to stdout (main reports it at the end, unless
// a command already made it its failure).
int gStandardOutputError = 0;
// outputProblem() is const and still sets this, which works because the flag belongs to the
// process and not to one console.
bool gStandardOutputErrorReported = false;

}  // namespace

int Console::standardOutputError() { return gStandardOutputError; }

// The first error wins: later failures are mostly consequences of it and would hide the cause. An
// err of 0 changes nothing.
void Console::noteStandardOutputError(int err) {
  if (gStandardOutputError == 0) gStandardOutputError = err;
}

bool Console::standardOutputErrorReported() { return gStandardOutputErrorReported; }

Console::Console(bool json, bool stderrIsTerminal, std::FILE* out, std::FILE* err)
    : json_(json), tty_(stderrIsTerminal), out_(out), err_(err) {}

// tty_ is false here, so stderrIsTerminal() answers false for a row of the board even when stderr
// is a terminal.
Console::Console(bool json, GangBoard& board, int row, std::FILE* out, std::FILE* err)
    : json_(json), tty_(false), out_(out), err_(err), board_(&board), row_(row) {}

Console::~Console() { progressEnd(); }

void Console::rowFinished(const std::string& word) {
  if (board_) board_->finish(row_, word);
}

bool Console::progressActive() const { return board_ ? board_->progressActive(row_) : active_; }

void Console::write(std::FILE* stream, const std::string& text) {
  // Cleared first so that a stale errno from an earlier call is not taken for the cause of this
  // write's failure.
  errno = 0;
  if (board_) {
    board_->line(row_, stream, text);
  } else {
    breakBar();
    std::fprintf(stream, "%s\n", text.c_str());
    std::fflush(stream);
  }
  // The stream's error flag stays set once raised, so the test on outError_ keeps the errno of the
  // first failure. A failure that left errno at 0 is stored as EIO, because 0 means "no error"
  // here.
  if (stream == out_ && std::ferror(out_) && outError_ == 0) {
    outError_ = errno != 0 ? errno : EIO;
    if (out_ == stdout && gStandardOutputError == 0) gStandardOutputError = outError_;
  }
}

bool Console::outputFailed() const { return std::ferror(out_) != 0; }

std::string Console::outputProblem() const {
  if (out_ == stdout) gStandardOutputErrorReported = true;
  // This console's own error comes first, then the one shared by the process, then EIO.
  const int err = outError_ != 0 ? outError_ : gStandardOutputError;
  return std::string("cannot write to standard output: ") + std::strerror(err != 0 ? err : EIO);
}

void Console::breakBar() {
  if (drawn_) {
    std::fputc('\n', err_);
    drawn_ = false;
  }
}

void Console::result(const std::string& line) {
  if (json_) return;
  write(out_, line);
}

void Console::note(const std::string& text) { write(err_, "note: " + text); }

void Console::error(const std::string& text) { write(err_, "error: " + text); }

void Console::raw(const std::string& line) { write(err_, line); }

void Console::progressStart(const std::string& label) {
  if (board_) {
    board_->progressStart(row_, label);
    return;
  }
  progressEnd();
  active_ = true;
  label_ = label;
  // With -1 in both fields the progress(0) below counts as news: step 0 is greater than -1, so the
  // 0 % line appears.
  percent_ = -1;
  lastPlainStep_ = -1;
  progress(0);
}

void Console::progress(int percent) {
  if (board_) {
    board_->progress(row_, percent);
    return;
  }
  if (!active_) return;
  percent = std::clamp(percent, 0, 100);
  if (tty_) {
    // An unchanged percentage is redrawn only if other output has broken the bar since.
    if (percent == percent_ && drawn_) return;
    percent_ = percent;
    draw();
    return;
  }
  percent_ = percent;
  // 60 / 25 gives step 2 and prints 50%. A jump from 10 to 80 prints 75% alone, without the steps
  // between.
  const int step = percent / kPlainProgressStep;
  if (step <= lastPlainStep_) return;
  lastPlainStep_ = step;
  std::fprintf(err_, "%s: %d%%\n", label_.c_str(), step * kPlainProgressStep);
  std::fflush(err_);
}

void Console::draw() {
  // At 37 % this is 37 * 40 / 100 = 14 marks, followed by 26 dots.
  const int filled = percent_ * kProgressBarWidth / 100;
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kProgressBarWidth - filled), '.');
  std::fprintf(err_, "\r%-12s [%s] %3d%%", label_.c_str(), bar.c_str(), percent_);
  std::fflush(err_);
  drawn_ = true;
}

void Console::progressEnd() {
  if (board_) {
    board_->progressEnd(row_);
    return;
  }
  if (!active_) return;
  active_ = false;
  breakBar();
}

}  // namespace qim::cli
