// SPDX-License-Identifier: Apache-2.0
#include "files/ImageFormat.h"

#include "files/ElfReader.h"

namespace qim {

namespace {

// Decides the format from the bytes, trying the cheap signs at the start first and scanning the
// whole content for text only when none of them settles it. Two switches then turn the result into
// a display name and a short id.
bool startsWith(const std::string& bytes, const char* prefix, std::size_t n) { return bytes.compare(0, n, prefix, n) == 0; }

// Printable ASCII, the usual white space, or well-formed UTF-8.
bool isText(const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
      if (c == 0x7F) return false;
      ++i;
      continue;
    }
    // The lead byte tells how many bytes follow: E2H asks for 2. Stray continuation bytes, C0H,
    // C1H and anything above F4H get 0 and are refused.
    std::size_t follow = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
    // i + follow is the index of the sequence's last byte, so one cut off by the end of the
    // content is not text.
    if (follow == 0 || i + follow >= bytes.size()) return false;
    for (std::size_t k = 1; k <= follow; ++k)
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    i += follow + 1;
  }
  return true;
}

}  // namespace

ImageFormat detectImageFormat(const std::string& bytes) {
  if (looksLikeElf(bytes)) return ImageFormat::Elf;
  std::size_t start = 0;
  // A byte-order mark says text; UTF-16 text is read by the Intel HEX
  // reader, which converts it.
  if (startsWith(bytes, "\xFF\xFE", 2) || startsWith(bytes, "\xFE\xFF", 2)) return ImageFormat::IntelHex;
  if (startsWith(bytes, "\xEF\xBB\xBF", 3)) start = 3;
  std::size_t first = bytes.find_first_not_of(" \t\r\n", start);
  if (first == std::string::npos) return ImageFormat::IntelHex;  // empty: no data
  if (bytes[first] == ':') return ImageFormat::IntelHex;
  if (bytes[first] == 'S' && first + 1 < bytes.size() && bytes[first + 1] >= '0' && bytes[first + 1] <= '9')
    return ImageFormat::SRecords;
  // A UTF-8 mark alone settles it as text, even when the bytes after it would fail isText.
  if (start > 0 || isText(bytes)) return ImageFormat::IntelHex;
  return ImageFormat::RawBinary;
}

const char* imageFormatText(ImageFormat format) {
  switch (format) {
    case ImageFormat::IntelHex: return "Intel HEX";
    case ImageFormat::Elf: return "ELF";
    case ImageFormat::SRecords: return "S-records";
    case ImageFormat::RawBinary: return "raw binary";
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return "Intel HEX";
}

const char* imageFormatId(ImageFormat format) {
  switch (format) {
    case ImageFormat::IntelHex: return "ihex";
    case ImageFormat::Elf: return "elf";
    case ImageFormat::SRecords: return "srec";
    case ImageFormat::RawBinary: return "binary";
  }
  return "ihex";
}

}  // namespace qim
