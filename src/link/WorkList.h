// SPDX-License-Identifier: Apache-2.0
// The session's work list: the lines a chip or cache read brings back, or a
// download's trace, one line of hex per frame sent. The operator can save it
// and the tool prints it.
//
// A download traces a thousand frames or more, on the main thread, while it
// runs, and the list is seldom looked at: so a traced frame is kept as its
// bytes and written out as hex only when the lines are asked for. The lines
// are the same, in the same order, as if each had been written at once. The
// frames are kept in blocks, not in one vector that would copy them all into
// fresh memory each time it grows.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "text/HexText.h"
#include "wire/LinkBuffer.h"

namespace qim {

class WorkList {
 public:
  using Frame = std::array<uint8_t, kReportSize>;  // an output frame, report id first

  // The lines, the traced frames among them as hex.
  const std::vector<std::string>& lines() const {
    writeOutFrames();
    return lines_;
  }
  void push(std::string line) {
    writeOutFrames();
    lines_.push_back(std::move(line));
  }
  // Traces the kReportSize bytes of frame.
  void pushFrame(const uint8_t* frame) {
    Frame f;
    std::copy(frame, frame + f.size(), f.begin());
    frames_.push_back(f);
  }
  void clear() {
    lines_.clear();
    frames_.clear();
  }

 private:
  // The frames traced since the last line or look, as lines at the end.
  void writeOutFrames() const {
    for (const Frame& f : frames_) lines_.push_back(hexLine(f.data(), f.size()));
    frames_.clear();
  }

  mutable std::vector<std::string> lines_;
  mutable std::deque<Frame> frames_;
};

}  // namespace qim
