// SPDX-License-Identifier: Apache-2.0
// Saving output files so that a reader never finds a half-written file: the
// content goes to a temporary file beside the target, is flushed to disk and
// then renamed over the target in one step. On any failure the temporary file
// is removed, an existing target keeps its old content and error says why.
//
// Safe beside other users of the machine:
// - A symbolic link given as the output is followed (the file it names gets
//   the new content and the link stays a link) only where the kernel's
//   protected_symlinks rule would follow it: a link in a folder that anyone
//   may write and that has the sticky bit (/tmp) must belong to the saving
//   user or to the folder's owner. A link planted there by someone else is
//   refused and nothing is written.
// - The temporary file is created with no more permissions than the saved
//   file gets in the end (owner only, then set to the final mode before any
//   byte is written), so nobody can open it in between who could not open
//   the saved file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qim {

// Every line followed by CR LF.
[[nodiscard]] bool saveLinesAtomically(const std::string& path, const std::vector<std::string>& lines, std::string& error);

// As above; when endsWithLineBreak is false the last line is written without
// its CR LF (a plain-form production file ends as its source image did).
[[nodiscard]] bool saveLinesAtomically(const std::string& path, const std::vector<std::string>& lines, bool endsWithLineBreak,
                         std::string& error);

// The bytes exactly as given (binary output of the merge).
[[nodiscard]] bool saveBytesAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

// The same for bytes already held as a string. A new file gets the umask's
// default mode; a replaced file keeps its permissions and, where allowed,
// its owner.
[[nodiscard]] bool saveTextAtomically(const std::string& path, const std::string& bytes, std::string& error);

// As above; a file that does not exist yet is made with exactly
// `newFileMode` (e.g. 0640 for a file only some may read) instead of the
// umask's default. An existing file keeps its own permissions either way.
[[nodiscard]] bool saveTextAtomically(const std::string& path, const std::string& bytes, unsigned newFileMode, std::string& error);

// For content that carries a secret (a production file holds the programmer
// password): the saved file is owner-only (0600) whatever the umask, also
// when it replaces a file that was readable by others.
[[nodiscard]] bool savePrivateTextAtomically(const std::string& path, const std::string& bytes, std::string& error);
[[nodiscard]] bool savePrivateLinesAtomically(const std::string& path, const std::vector<std::string>& lines,
                                bool endsWithLineBreak, std::string& error);

// Where saving to `path` writes: `path` itself, or the file its symbolic
// link (chain) names. Empty, with error set, when a link may not be followed
// (see above) or the chain is too long.
std::string savedFileOf(const std::string& path, std::string& error);

}  // namespace qim
