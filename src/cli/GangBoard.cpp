// SPDX-License-Identifier: Apache-2.0
#include "cli/GangBoard.h"

#include <algorithm>

#include "cli/Console.h"

namespace qim::cli {

// Each label is measured before it is moved into its row; the widest sets the column at which the
// bars start.
GangBoard::GangBoard(std::vector<std::string> labels, bool stderrIsTerminal, std::FILE* out, std::FILE* err)
    : tty_(stderrIsTerminal), out_(out), err_(err) {
  for (std::string& label : labels) {
    labelWidth_ = std::max(labelWidth_, label.size());
    Row row;
    row.label = std::move(label);
    rows_.push_back(std::move(row));
  }
}

GangBoard::~GangBoard() {
  if (drawnLines_ > 0) std::fflush(err_);
}

// Relies on the cursor standing on the line just below the bars. With three rows drawn it moves up
// three lines and clears from there. The count then returns to 0, so a second call writes nothing.
void GangBoard::erase() {
  if (drawnLines_ == 0) return;
  // Up to the first bar's line, then clear to the end of the screen.
  std::fprintf(err_, "\x1b[%dA\r\x1b[J", drawnLines_);
  drawnLines_ = 0;
}

void GangBoard::draw() {
  for (const Row& row : rows_) {
    std::string text;
    if (row.what.empty()) {
      text = "-";
    } else {
      // A percent of -1 means nothing reported yet and is drawn as 0. The division rounds down, so
      // the bar is full only at 100.
      const int percent = std::max(0, row.percent);
      const int filled = percent * kProgressBarWidth / 100;
      text = "[" + std::string(std::size_t(filled), '#') + std::string(std::size_t(kProgressBarWidth - filled), '.') +
             "] ";
      char number[16];
      std::snprintf(number, sizeof number, "%3d%%", percent);
      text += number;
      text += " " + row.what;
    }
    if (!row.ended.empty()) text += "  " + row.ended;
    std::fprintf(err_, "%-*s  %s\n", int(labelWidth_), row.label.c_str(), text.c_str());
    ++drawnLines_;
  }
  std::fflush(err_);
}

// Bars come back only if they were on screen before, so plain output and a paused board stay
// without them. Flushing err_ first makes the erase reach the terminal before text sent through
// the other stream.
void GangBoard::line(int row, std::FILE* stream, const std::string& text) {
  const bool redraw = drawnLines_ > 0;
  if (redraw) erase();
  if (stream != err_) std::fflush(err_);
  std::fprintf(stream, "%s: %s\n", label(row).c_str(), text.c_str());
  std::fflush(stream);
  if (redraw) draw();
}

void GangBoard::progressStart(int row, const std::string& what) {
  progressEnd(row);
  Row& r = rows_.at(std::size_t(row));
  r.active = true;
  r.what = what;
  // -1 differs from any real percentage or step, so the call below always shows the 0% of a new
  // transfer.
  r.percent = -1;
  r.lastPlainStep = -1;
  progress(row, 0);
}

void GangBoard::progress(int row, int percent) {
  Row& r = rows_.at(std::size_t(row));
  if (!r.active) return;
  percent = std::clamp(percent, 0, 100);
  if (tty_) {
    // An unchanged percentage is skipped only while the bars are visible; after pause() the same
    // value draws them again.
    if (percent == r.percent && drawnLines_ > 0) return;
    r.percent = percent;
    erase();
    draw();
    return;
  }
  r.percent = percent;
  // Only a step not yet reached is written. If the step were 10, 37 would give step 3 and print
  // 30%, and 38 would print nothing.
  const int step = percent / kPlainProgressStep;
  if (step <= r.lastPlainStep) return;
  r.lastPlainStep = step;
  std::fprintf(err_, "%s: %s: %d%%\n", r.label.c_str(), r.what.c_str(), step * kPlainProgressStep);
  std::fflush(err_);
}

// what and percent are kept, so the bar stays at its last state.
void GangBoard::progressEnd(int row) { rows_.at(std::size_t(row)).active = false; }

void GangBoard::finish(int row, const std::string& word) {
  Row& r = rows_.at(std::size_t(row));
  r.active = false;
  r.ended = word;
  // Plain output writes nothing here.
  if (tty_ && drawnLines_ > 0) {
    erase();
    draw();
  }
}

}  // namespace qim::cli
