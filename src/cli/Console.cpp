#include "cli/Console.h"

#include <algorithm>

namespace qim::cli {

Console::Console(bool json, bool stderrIsTerminal, std::FILE* out, std::FILE* err)
    : json_(json), tty_(stderrIsTerminal), out_(out), err_(err) {}

Console::~Console() { progressEnd(); }

void Console::breakBar() {
  if (drawn_) {
    std::fputc('\n', err_);
    drawn_ = false;
  }
}

void Console::result(const std::string& line) {
  if (json_) return;
  breakBar();
  std::fprintf(out_, "%s\n", line.c_str());
  std::fflush(out_);
}

void Console::note(const std::string& text) {
  breakBar();
  std::fprintf(err_, "note: %s\n", text.c_str());
  std::fflush(err_);
}

void Console::error(const std::string& text) {
  breakBar();
  std::fprintf(err_, "error: %s\n", text.c_str());
  std::fflush(err_);
}

void Console::raw(const std::string& line) {
  breakBar();
  std::fprintf(err_, "%s\n", line.c_str());
  std::fflush(err_);
}

void Console::progressStart(const std::string& label) {
  progressEnd();
  active_ = true;
  label_ = label;
  percent_ = -1;
  lastPlainStep_ = -1;
  progress(0);
}

void Console::progress(int percent) {
  if (!active_) return;
  percent = std::clamp(percent, 0, 100);
  if (tty_) {
    if (percent == percent_ && drawn_) return;
    percent_ = percent;
    draw();
    return;
  }
  percent_ = percent;
  const int step = percent / kPlainProgressStep;
  if (step <= lastPlainStep_) return;
  lastPlainStep_ = step;
  std::fprintf(err_, "%s: %d%%\n", label_.c_str(), step * kPlainProgressStep);
  std::fflush(err_);
}

void Console::draw() {
  const int filled = percent_ * kProgressBarWidth / 100;
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kProgressBarWidth - filled), '.');
  std::fprintf(err_, "\r%-12s [%s] %3d%%", label_.c_str(), bar.c_str(), percent_);
  std::fflush(err_);
  drawn_ = true;
}

void Console::progressEnd() {
  if (!active_) return;
  active_ = false;
  breakBar();
}

}  // namespace qim::cli
