// SPDX-License-Identifier: Apache-2.0
// What a chip's record says of the image a download sent, taken from the
// very reading the import checked and sent: a file replaced or changed while
// the download ran is still described as it was sent, and the file is read
// once, not once for the download and again for the record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qim {

struct ImageDescription {
  std::string md5;               // 32 lower-case hex digits of the bytes read; empty when nothing was read
  bool production = false;       // a production file (not a plain image)
  std::optional<uint8_t> key;    // a production file's key, when it names one (1..255)
  std::string userCode;          // the user information code a production file carries, as text
};

// md5Hex: the digest of the bytes read; lines: their record lines, which the
// import check has passed (so the first user-code record is the one the
// download sends).
ImageDescription describeImage(std::string md5Hex, const std::vector<std::string>& lines);

}  // namespace qim
