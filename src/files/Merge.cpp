// SPDX-License-Identifier: Apache-2.0
#include "files/Merge.h"

#include <algorithm>

#include "files/HexRecord.h"
#include "files/ProductionFile.h"

namespace qim {

namespace {

// Characters from a ':' to the end of its record text: the record stops at
// a line end or at the next ':'.
std::size_t recordTextEnd(const std::string& text, std::size_t colon) {
  std::size_t end = colon + 1;
  while (end < text.size() && text[end] != '\r' && text[end] != '\n' && text[end] != ':') ++end;
  return end;
}

// Reads two characters as one byte, without checking them: a non-hex character counts with its
// character code, so "G1" gives 16 * 71 + 1 = 1137, cut to 0x71. The caller must make sure that
// pos + 1 lies within the text.
uint8_t mergeByteAt(const std::string& text, std::size_t pos) {
  return static_cast<uint8_t>((16 * mergeDigitValue(text[pos]) + mergeDigitValue(text[pos + 1])) & 0xFF);
}

// Header characters after the ':': length, offset high, offset low, type.
constexpr std::size_t kHeaderChars = 8;

struct MergeRecord {
  uint8_t length;
  uint16_t offset;
  uint8_t type;
  std::size_t dataPos;  // first data character
  std::size_t textEnd;  // end of the record's text
};

// Calls fn for every record of the text whose header is complete.
template <typename Fn>
void forEachMergeRecord(const std::string& text, Fn fn) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ':') continue;
    const std::size_t end = recordTextEnd(text, i);
    if (end - (i + 1) < kHeaderChars) continue;
    MergeRecord r;
    r.length = mergeByteAt(text, i + 1);
    r.offset = static_cast<uint16_t>(mergeByteAt(text, i + 3) << 8 | mergeByteAt(text, i + 5));
    r.type = mergeByteAt(text, i + 7);
    r.dataPos = i + 1 + kHeaderChars;
    r.textEnd = end;
    fn(r);
    // The scan resumes at the first data character, so a ':' that cuts this record short still
    // starts the next one.
    i = r.dataPos - 1;  // data and checksum digits are passed over
  }
}

}  // namespace

int mergeDigitValue(char c) {
  const int v = hexDigitValue(c);
  return v >= 0 ? v : static_cast<unsigned char>(c);
}

MergeImage::MergeImage() { image_.fill(0xFF); }

// Works in two passes, because the file's whole address range must be known before its bytes
// replace those of earlier files.
MergeFileResult MergeImage::mergeFileText(const std::string& text) {
  MergeFileResult result;

  // First pass: range of the file's data.
  uint32_t lowest = 0xFFFF;
  uint32_t highestEnd = 0;
  forEachMergeRecord(text, [&](const MergeRecord& r) {
    if (!isDataRecordType(r.type)) return;
    result.hadData = true;
    lowest = std::min<uint32_t>(lowest, r.offset);
    // The end follows from the length byte, not from the digits present, and can pass 0xFFFF:
    // offset 0xFFF8 with length 16 gives 0x10008. Hence the cap below.
    highestEnd = std::max<uint32_t>(highestEnd, uint32_t(r.offset) + r.length);
  });
  // Leaves before fileCount_ or the image changes, so the next file can still count as the first.
  if (!result.hadData) return result;
  const uint32_t end = std::min<uint32_t>(highestEnd, kMergeImageSize);
  result.lowest = static_cast<uint16_t>(lowest);
  result.end = end;

  if (fileCount_ == 0) {
    image_.fill(0xFF);
    length_ = 0;
  }

  // Second pass: the file's own image.
  std::vector<uint8_t> fileImage(kMergeImageSize, 0xFF);
  forEachMergeRecord(text, [&](const MergeRecord& r) {
    if (!isDataRecordType(r.type)) return;
    const std::size_t present = (r.textEnd - r.dataPos) / 2;
    // The digits present include the checksum; the length byte keeps it out of the data. A full
    // 16-byte record has 34 digits, so 17 pairs, of which 16 are stored.
    const std::size_t count = std::min<std::size_t>(r.length, present);
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t address = std::size_t(r.offset) + k;
      if (address < kMergeImageSize) fileImage[address] = mergeByteAt(text, r.dataPos + 2 * k);
    }
  });

  // The whole range is copied, gaps included: a file with data at 0x00-0x03 and 0x10-0x13 sets
  // 0x04-0x0F to 0xFF, whatever an earlier file put there.
  for (uint32_t a = lowest; a < end; ++a) image_[a] = fileImage[a];
  length_ = fileCount_ == 0 ? end : std::max(length_, end);
  ++fileCount_;
  return result;
}

// On failure the image and result stay as they were; refused is filled only when the file was read
// but its content was rejected.
bool MergeImage::mergeFile(const std::string& path, MergeFileResult& result, std::string& error,
                           ImportProblem* refused, const ImageReadOptions& options) {
  ImageFile file;
  if (!readImageFile(path, file, error, options)) return false;
  if (ImportProblem problem = checkImportImage(file)) {
    error = problem.detail;
    if (refused) *refused = std::move(problem);
    return false;
  }
  result = mergeFileText(joinCrLf(file.text.lines, 0, true));
  return true;
}

// Lines start at address 0, not at the lowest data, and the last one is padded with 0xFF to full
// width. With length_ 0 only the end record comes out.
std::vector<std::string> MergeImage::hexLines() const {
  std::vector<std::string> lines;
  lines.reserve(length_ / kMergeHexBytesPerLine + 2);
  for (uint32_t address = 0; address < length_; address += kMergeHexBytesPerLine) {
    uint8_t data[kMergeHexBytesPerLine];
    for (std::size_t k = 0; k < kMergeHexBytesPerLine; ++k) data[k] = address + k < length_ ? image_[address + k] : 0xFF;
    lines.push_back(recordLine(kRecordData, static_cast<uint16_t>(address), data, kMergeHexBytesPerLine));
  }
  lines.push_back(kEndRecordLine);
  return lines;
}

// Unlike hexLines, ends exactly at length_, without padding.
std::vector<uint8_t> MergeImage::binary() const {
  return std::vector<uint8_t>(image_.begin(), image_.begin() + length_);
}

}  // namespace qim
