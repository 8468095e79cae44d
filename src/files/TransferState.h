// Download state shared by the import, the download step, the response
// handling and the firmware update.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qim {

struct TransferState {
  std::size_t DownloadLineCount = 0;
  std::size_t DownloadLineIndex = 0;   // next line to process
  std::size_t DownloadLineOffset = 0;  // data bytes of the current record already sent; update cursor
  uint32_t TransferAddress = 0;        // next target address (16-bit in frames)
  uint16_t TransferStartWord = 0;
  uint32_t TransferEnd = 0;            // denominator of every progress bar
  uint32_t DownloadMaxAddress = 0;     // highest address reached
  // The production file's body is not enciphered (its first line is the
  // "AMC" marker): gaps are then filled with plain 0xFF, not with the
  // encipherment of 0xFF, which the programmer would store as it is.
  bool PlainBody = false;
};

// The imported file as an ordered list of lines.
using ImageBuffer = std::vector<std::string>;

}  // namespace qim
