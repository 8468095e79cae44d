// SPDX-License-Identifier: Apache-2.0
// Text put into an HTML page from outside (a log's host names, file names,
// paths): escaped so that it shows as text and never as markup.
#pragma once

#include <string>
#include <string_view>

namespace qim {

// & < > " ' as character references, so the result is safe between tags and
// inside a quoted attribute; control characters other than tab and line
// break (which HTML forbids or shows as nothing) as U+FFFD.
std::string htmlEscaped(std::string_view text);

}  // namespace qim
