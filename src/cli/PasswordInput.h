// SPDX-License-Identifier: Apache-2.0
// The programmer password as the tool gets it: from a file named on the
// command line (its first line), or typed at the terminal without echo.
#pragma once

#include <optional>
#include <string>

namespace qim::cli {

// First line of the file, without its line end. Fails (exit code 2) when the
// file cannot be read.
std::string readPasswordFile(const std::string& path);

// Asks on the controlling terminal with echo off. Nothing when the process
// has no terminal.
[[nodiscard]] std::optional<std::string> askPassword(const std::string& prompt);

}  // namespace qim::cli
