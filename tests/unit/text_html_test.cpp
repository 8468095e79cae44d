// SPDX-License-Identifier: Apache-2.0
// Text from outside put into a page shows as text, never as markup.
#include <gtest/gtest.h>

#include "text/HtmlText.h"

using namespace qim;

TEST(TextHtml, MarkupCharactersAndControlsAreEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"lot7.qim", "lot7.qim"},
      {"<img src=x onerror=alert(1)>.hex", "&lt;img src=x onerror=alert(1)&gt;.hex"},
      {"a&amp;b", "a&amp;amp;b"},
      {"\"x\" onmouseover='y'", "&quot;x&quot; onmouseover=&#39;y&#39;"},
      {std::string("a\0b\x1b[31m\x7f", 9), "a&#xFFFD;b&#xFFFD;[31m&#xFFFD;"},
      {"tab\there\nline", "tab\there\nline"},
      {"工位-3", "工位-3"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(htmlEscaped(in), out) << in;
}
