// MD5 (the published algorithm) through OpenSSL's EVP interface.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qim {

using Md5Digest = std::array<uint8_t, 16>;

// Digest of the given bytes.
Md5Digest md5(std::string_view bytes);
// The digest of the given bytes as 32 lower-case hex digits (as records
// name files).
std::string md5Text(std::string_view bytes);

}  // namespace qim
