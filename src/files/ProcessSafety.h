// SPDX-License-Identifier: Apache-2.0
// What both executables do first, before any file is opened, so that they
// are safe to run beside other users of the machine, and the wiping of
// buffers that held a secret.
#pragma once

#include <string>

namespace qim {

// - Descriptors 0, 1 and 2 that are closed are opened on /dev/null, so the
//   first file the program opens never becomes its standard output (a
//   journal's lock file would get the console's lines).
// - SIGPIPE is ignored: a closed pipe or socket is a write error that the
//   writer reports, never a silent death in the middle of a chip.
// - The process is made non-dumpable (PR_SET_DUMPABLE): the programs hold
//   the programmer password from their first steps (the settings' default
//   password, a password file, the virtual programmer's state), and a core
//   file or another process of the same user reading its memory would
//   expose it.
// Returns false (nothing else changed) only when /dev/null cannot be opened.
[[nodiscard]] bool makeProcessSafe();

// Overwrites the bytes of a buffer that held a secret (a password) so that
// they do not linger in freed memory, then empties it.
void wipeSecret(std::string& secret);

}  // namespace qim
