// SPDX-License-Identifier: Apache-2.0
#include "link/FirmwareUpdate.h"

#include <algorithm>
#include <array>

#include "files/FirmwareImage.h"
#include "wire/Frames.h"

namespace qim {

FirmwareStep stepFirmwareUpdate(LinkBuffer& buffer, TransferState& transfer, LinkState& state) {
  const std::vector<uint8_t>& image = embeddedFirmwareImage();
  std::size_t& cursor = transfer.lineOffset;
  if (cursor < kFirmwareImageSize) {
    const std::size_t n = std::min<std::size_t>(kMaxDataBlockBytes, kFirmwareImageSize - cursor);
    // Past the end of a short carried image the programmer gets erased flash.
    std::array<uint8_t, kMaxDataBlockBytes> chunk;
    for (std::size_t i = 0; i < n; ++i) chunk[i] = i + cursor < image.size() ? image[cursor + i] : 0xFF;
    encodeFirmwareChunk(buffer, static_cast<uint16_t>(cursor), chunk.data(), n);
    cursor += n;
    return FirmwareStep::Chunk;
  }
  if (state.updateEndSent) return FirmwareStep::Nothing;
  state.updateEndSent = true;
  // The end frame goes over the last chunk's frame: only its own positions change.
  encodeEndDownload(buffer, transfer.startWord, static_cast<uint16_t>(cursor), 0);
  return FirmwareStep::End;
}

}  // namespace qim
