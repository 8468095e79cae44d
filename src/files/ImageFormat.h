// SPDX-License-Identifier: Apache-2.0
// Which format an image file is in, told by its content and never by its
// name: an ELF executable starts with the ELF magic number; a text whose
// first character that is not a blank is ':' is Intel HEX, 'S' and a digit
// S-records; any other text (printable ASCII, UTF-8, or a byte-order mark)
// is taken as Intel HEX, so its reader says what is wrong with it; anything
// else is a raw binary. A raw binary whose bytes all happen to be text is
// refused by the Intel HEX reader: it is never loaded at a wrong place.
#pragma once

#include <cstdint>
#include <string>

namespace qim {

enum class ImageFormat { IntelHex, Elf, SRecords, RawBinary };

ImageFormat detectImageFormat(const std::string& bytes);

// "Intel HEX", "ELF", "S-records", "raw binary"; and the short name used
// in JSON: "ihex", "elf", "srec", "binary".
const char* imageFormatText(ImageFormat format);
const char* imageFormatId(ImageFormat format);

// How a reader places data the file itself does not place.
struct ImageReadOptions {
  // The address of a raw binary's first byte.
  uint64_t binaryBase = 0;
};

}  // namespace qim
