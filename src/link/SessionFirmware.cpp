// SPDX-License-Identifier: Apache-2.0
// The session's firmware update: the carried image goes to the programmer
// chunk by chunk, one per progress answer, then the end frame; the update
// ends with the link it ran on.
#include <algorithm>

#include "files/FirmwareImage.h"
#include "link/ProgrammerSession.h"

namespace qim {

void ProgrammerSession::startFirmwareUpdate() {
  prepareImport();  // the same counters to 0; the cursor is DownloadLineOffset
  resetRunDisplay();
  transfer_.TransferStartWord = 0;
  transfer_.TransferAddress = kFirmwareImageSize;
  encodeStartFirmwareUpdate(buffer_, static_cast<uint16_t>(kFirmwareImageSize));
  writeCommandFrame();
  buffer_.ClearCommandFrame();
  state_.updateRunning = true;
  transfer_.TransferEnd = kFirmwareImageSize;
  state_.UpdateEndSent = false;
  events_.firmwareUpdateStarted();
}

void ProgrammerSession::endFirmwareUpdateOfOldLink(bool programmerFound) {
  // A firmware update belongs to the link it ran on. Once its end frame has
  // gone out the programmer restarts into the new firmware and comes back as
  // a new device; a programmer that went away mid-transfer cannot take the
  // rest. Either way the update is over: the next status record runs the
  // version test again (new version in the caption, or the offer to update
  // once more) and the import and the file box are usable again.
  if (!updateRunning()) return;
  if (!state_.UpdateEndSent && programmerFound) return;
  state_.updateRunning = false;
  state_.UpdateEndSent = false;
  events_.firmwareUpdateEnded();
}

void ProgrammerSession::firmwareChunkStep() {
  const std::vector<uint8_t>& image = embeddedFirmwareImage();
  std::size_t& cursor = transfer_.DownloadLineOffset;
  if (cursor < kFirmwareImageSize) {
    const std::size_t n = std::min<std::size_t>(kMaxDataBlockBytes, kFirmwareImageSize - cursor);
    // Past the end of a short carried image the programmer gets erased flash.
    std::array<uint8_t, kMaxDataBlockBytes> chunk;
    for (std::size_t i = 0; i < n; ++i) chunk[i] = i + cursor < image.size() ? image[cursor + i] : 0xFF;
    encodeFirmwareChunk(buffer_, static_cast<uint16_t>(cursor), chunk.data(), n);
    cursor += n;
    writeCommandFrame();
    return;
  }
  if (state_.UpdateEndSent) return;
  state_.UpdateEndSent = true;
  // The end frame goes over the last chunk's frame: only its own positions change.
  encodeEndDownload(buffer_, transfer_.TransferStartWord, static_cast<uint16_t>(cursor), 0);
  writeCommandFrame();
  buffer_.ClearCommandFrame();
  events_.transferProgress(kBarMaximum);
}

}  // namespace qim
