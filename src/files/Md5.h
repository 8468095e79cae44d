// SPDX-License-Identifier: Apache-2.0
// MD5 (the published algorithm) through OpenSSL's EVP interface.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qim {

using Md5Digest = std::array<uint8_t, 16>;

// Digest of the given bytes.
Md5Digest md5(std::string_view bytes);
// The digest of the given bytes as 32 lower-case hex digits (as records
// name files).
std::string md5Text(std::string_view bytes);

// Digest of lines[first..] each followed by CR LF, the last one only when
// endsWithLineBreak (the text joinCrLf makes), without making that text.
Md5Digest md5OfCrLfLines(const std::vector<std::string>& lines, std::size_t first, bool endsWithLineBreak);

}  // namespace qim
