// SPDX-License-Identifier: Apache-2.0
// The work list writes traced frames out as hex only when its lines are
// asked for: whatever the order of lines, frames, looks and clears, the
// lines are those written one by one at once would give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/WorkList.h"
#include "text/HexText.h"

using qim::WorkList;

namespace {

WorkList::Frame frameOf(uint8_t seed) {
  WorkList::Frame f{};
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = uint8_t(seed * 31 + i);
  return f;
}

TEST(WorkList, TracedFramesKeepTheirPlaceAmongTheLines) {
  // 'f': trace a frame, 'l': add a line, 'c': clear, '?': look at the lines.
  const std::vector<std::string> scripts = {"fff?", "flf?f?", "lffl?", "ff?c?fl?", "f?f?f?", "cf", "fflcff"};
  for (const std::string& script : scripts) {
    WorkList list;
    std::vector<std::string> eager;
    uint8_t seed = 0;
    for (char op : script) {
      switch (op) {
        case 'f': {
          const WorkList::Frame f = frameOf(++seed);
          list.pushFrame(f.data());
          eager.push_back(qim::hexLine(f.data(), f.size()));
          break;
        }
        case 'l':
          list.push("line " + std::to_string(++seed));
          eager.push_back("line " + std::to_string(seed));
          break;
        case 'c':
          list.clear();
          eager.clear();
          break;
        case '?':
          EXPECT_EQ(list.lines(), eager) << script;
          break;
      }
    }
    EXPECT_EQ(list.lines(), eager) << script;
  }
}

}  // namespace
