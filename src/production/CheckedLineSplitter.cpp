// SPDX-License-Identifier: Apache-2.0
#include "production/CheckedLineSplitter.h"

#include <utility>

#include "production/SyncedLines.h"

namespace qim {

CheckedLineSplitter::CheckedLineSplitter(Intact intact, Damaged damaged)
    : intact_(std::move(intact)), damaged_(std::move(damaged)) {}

void CheckedLineSplitter::endLine() {
  ++number_;
  if (overlong_) {
    damaged_(number_);
  } else {
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    if (line_.find_first_not_of(" \t") != std::string::npos) {
      if (auto object = readCheckedLine(line_)) intact_(std::move(*object), number_);
      else damaged_(number_);
    }
  }
  line_.clear();
  overlong_ = false;
}

void CheckedLineSplitter::feed(std::string_view rest) {
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view piece = rest.substr(0, end);
    if (!overlong_) {
      if (line_.size() + piece.size() > kMaxCheckedLineBytes) {
        overlong_ = true;
        line_.clear();
        line_.shrink_to_fit();
      } else {
        line_.append(piece);
      }
    }
    if (end == std::string_view::npos) {
      fed_ += rest.size();
      break;
    }
    fed_ += end + 1;
    complete_ = fed_;
    endLine();
    rest.remove_prefix(end + 1);
  }
}

void CheckedLineSplitter::peekEndOfInput(const Intact& intact, const Damaged& damaged) const {
  if (!pending()) return;
  CheckedLineSplitter copy = *this;
  copy.intact_ = intact;
  copy.damaged_ = damaged;
  copy.endOfInput();
}

void CheckedLineSplitter::endOfInput() {
  if (pending()) endLine();
  complete_ = fed_;
}

}  // namespace qim
