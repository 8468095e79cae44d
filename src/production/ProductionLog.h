// SPDX-License-Identifier: Apache-2.0
// Where a front keeps its production log.
#pragma once

#include <string>

namespace qim {

// The file a production_log setting names: the setting itself, or, when it
// names a folder (one that exists, or any text ending in '/'), the file
// qimwriter-<host>.jsonl in that folder. Characters of the host name other
// than letters, digits, '.', '-' and '_' become '_', so the name stays one
// file name inside the folder.
std::string productionLogPath(const std::string& setting, const std::string& host);

}  // namespace qim
