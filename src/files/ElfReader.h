// SPDX-License-Identifier: Apache-2.0
// ELF executables (32- and 64-bit, either byte order), read through libelf:
// the bytes of every loadable segment that has bytes in the file, at its
// physical address (where the linker placed it in flash: initialised data
// that runs from RAM is loaded from there too). Memory a segment only
// reserves (.bss) has no bytes to program. Object files and shared objects
// are refused: only a linked executable says where its bytes belong.
#pragma once

#include <string>
#include <vector>

#include "files/ImageData.h"
#include "files/ImportCheck.h"

namespace qim {

// True when the bytes start with the ELF magic number.
bool looksLikeElf(const std::string& bytes);

// Reads the loadable segments into pieces, one per program header with
// bytes ("program header N", from 0 as readelf counts them). The problem
// (kind ElfMalformed, or NoData) says what is wrong.
ImportProblem readElfSegments(const std::string& bytes, std::vector<ImageChunk>& out);

}  // namespace qim
