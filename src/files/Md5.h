// MD5 (the published algorithm) through OpenSSL's EVP interface.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace qim {

using Md5Digest = std::array<uint8_t, 16>;

// Digest of the given bytes.
Md5Digest md5(std::string_view bytes);

}  // namespace qim
