// SPDX-License-Identifier: Apache-2.0
// How the image readers' refusals name what they point at: a line by its
// number from 1, a character by what it is ("'x'", "a NUL byte", "a space",
// "the byte 0DH"). Every reader uses these, so a refusal reads the same
// whatever the file's format.
#pragma once

#include <cstddef>
#include <string>

namespace qim {

// "line N" for the line at index (0-based).
std::string lineText(std::size_t index);
// A printable character in quotes, otherwise what it is.
std::string characterText(char c);

}  // namespace qim
