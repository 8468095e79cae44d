// SPDX-License-Identifier: Apache-2.0
// Merging several Intel HEX images into one image, written out as Intel HEX
// with 16-byte records or as raw binary.
//
// A file is merged only when the import check takes it (mergeFile): the
// merge then never meets a damaged record, and data of another 64 KiB
// segment is refused there instead of being laid over this one.
//
// The merge reads each file as raw text, character by character: at every ':'
// it reads the record header (length, offset high, offset low, type); data
// records (0x00, 0x20) are laid into a fresh 65,536-byte file image filled
// with 0xFF, and the range from the file's lowest load offset to its end E is
// copied over the merged image, so inside that range the new file replaces
// everything (its own gaps become 0xFF) and outside it earlier files stay.
// The merged length L is the largest E since the merge started.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/ImportCheck.h"

namespace qim {

// Addresses 0x0000..0xFFFF, the whole 16-bit address space.
constexpr std::size_t kMergeImageSize = 65536;
// Data bytes per line of the merged Intel HEX output.
constexpr std::size_t kMergeHexBytesPerLine = 16;

// The merge reader's hex digits: '0'-'9', 'a'-'f', 'A'-'F' give 0-15; any
// other character stands with its own character code.
int mergeDigitValue(char c);

struct MergeFileResult {
  bool hadData = false;  // the file held at least one data record
  uint16_t lowest = 0;   // lowest load offset of its data records
  uint32_t end = 0;      // E: end (exclusive) of its data, at most 65,536
};

class MergeImage {
 public:
  MergeImage();

  // The next merged file starts a new merge (the merge box changed). Until
  // then the merged bytes and L stay as they are.
  void restartOnNextFile() { fileCount_ = 0; }

  // Lays one file (its raw bytes) over the merged image.
  //
  // E is the highest end (load offset + record length) of the file's data
  // records. For a file whose records rise in address this is the lowest
  // offset of the last record plus that record's length; taking the highest
  // end also keeps a file whose records are not in order whole instead of
  // cutting off, or padding with 0xFF over earlier files, whatever lies past
  // its last record.
  //
  // A record is read only as far as its own line: a record line shorter than
  // its length field says gives the bytes it holds, and never swallows the
  // next line's record; a header cut off by the line end is not a record.
  //
  // A file without data records changes nothing: the merged image, L and the
  // file count stay as they were (it is not counted, so it does not start a
  // new merge either); the result says hadData = false.
  MergeFileResult mergeFileText(const std::string& text);

  // Reads the file at path in any image format (readImageFile, a raw binary
  // placed by options), checks it (checkImportImage) and merges its record
  // lines. False when it cannot be read (error says why) or the check
  // refuses it (refused says why, naming the line); the merge is then
  // unchanged.
  [[nodiscard]] bool mergeFile(const std::string& path, MergeFileResult& result, std::string& error,
                 ImportProblem* refused = nullptr, const ImageReadOptions& options = {});

  // Intel HEX lines covering bytes 0..L-1: ":10" + address + "00" + 16 bytes
  // (the last line padded with "FF") + checksum, then ":00000001FF".
  std::vector<std::string> hexLines() const;

  // The L bytes from address 0.
  std::vector<uint8_t> binary() const;

  uint32_t length() const { return length_; }
  unsigned fileCount() const { return fileCount_; }
  const std::array<uint8_t, kMergeImageSize>& bytes() const { return image_; }

 private:
  std::array<uint8_t, kMergeImageSize> image_;
  uint32_t length_ = 0;
  unsigned fileCount_ = 0;
};

}  // namespace qim
