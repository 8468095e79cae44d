// Saving output files so that a reader never finds a half-written file: the
// content goes to a temporary file beside the target, is flushed to disk and
// then renamed over the target in one step. On any failure the temporary file
// is removed, an existing target keeps its old content and error says why.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qim {

// Every line followed by CR LF.
bool saveLinesAtomically(const std::string& path, const std::vector<std::string>& lines, std::string& error);

// As above; when endsWithLineBreak is false the last line is written without
// its CR LF (a plain-form production file ends as its source image did).
bool saveLinesAtomically(const std::string& path, const std::vector<std::string>& lines, bool endsWithLineBreak,
                         std::string& error);

// The bytes exactly as given (binary output of the merge).
bool saveBytesAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

// The same for bytes already held as a string.
bool saveTextAtomically(const std::string& path, const std::string& bytes, std::string& error);

// As above; a file that does not exist yet is made with exactly
// `newFileMode` (e.g. 0640 for a file only some may read) instead of the
// umask's default. An existing file keeps its own permissions either way.
bool saveTextAtomically(const std::string& path, const std::string& bytes, unsigned newFileMode, std::string& error);

}  // namespace qim
