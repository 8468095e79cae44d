// SPDX-License-Identifier: Apache-2.0
// The virtual programmer's state file, so that the command-line tool keeps
// what the programmer holds between runs.
//
// A text file, one "name=value" line each after the header line
// "qim-virtual-programmer-state 1", every line ending in LF; byte strings are
// upper-case hex, empty for none: firmware (2 bytes), success-total,
// failure-total (decimal), default-step-bits, key-byte, cache-key (2 hex
// digits), model (11 bytes), password, user-code, config-block (21 bytes or
// empty), image-end (4 hex digits, empty without image), image (65536 bytes,
// only with image-end), target (65536 bytes), eeprom (512 bytes), history (what the programmer
// wrote into chips: comma-separated entries "1:HEX" for a program step that
// passed and "0:HEX" for one that failed, HEX the user-code record it held;
// at most kMaxProgramHistory entries; a file without the line has none).
// Readers accept both cases of hex digits.
//
// The file holds the programmer password (the programmer must report it in
// its status record, so it cannot keep a one-way hash): a new file is
// created readable and writable by its owner only, and an existing one
// keeps its permissions and owner. Saving is atomic.
#pragma once

#include <string>

#include "sim/HeldState.h"

namespace qim::sim {

// The file's text for a state (what saveStateFile writes).
std::string stateFileText(const HeldState& state);

[[nodiscard]] bool saveStateFile(const std::string& path, const HeldState& state, std::string& error);

// Fills state only when the whole file is valid; otherwise state is left as
// it was and error says why.
[[nodiscard]] bool loadStateFile(const std::string& path, HeldState& state, std::string& error);

}  // namespace qim::sim
