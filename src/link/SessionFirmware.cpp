// SPDX-License-Identifier: Apache-2.0
// The session's firmware update: the carried image goes to the programmer
// chunk by chunk, one per progress answer, then the end frame; the update
// ends with the link it ran on.
#include <algorithm>

#include "files/FirmwareImage.h"
#include "link/FirmwareUpdate.h"
#include "link/FramePlan.h"
#include "link/ProgrammerSession.h"

namespace qim {

void ProgrammerSession::startFirmwareUpdate() {
  prepareImport();  // the same counters to 0; the cursor is lineOffset
  resetRunDisplay();
  transfer_.startWord = 0;
  transfer_.address = kFirmwareImageSize;
  encodeStartFirmwareUpdate(buffer_, static_cast<uint16_t>(kFirmwareImageSize));
  writeCommandFrame();
  buffer_.clearCommandFrame();
  state_.updateRunning = true;
  transfer_.endAddress = kFirmwareImageSize;
  state_.updateEndSent = false;
  armFirmwarePlan();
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
  if (!state_.updateEndSent && programmerFound) return;
  endReaderPlan();
  state_.updateRunning = false;
  state_.updateEndSent = false;
  events_.firmwareUpdateEnded();
}

void ProgrammerSession::armFirmwarePlan() {
  const bool armed = link_.armPlan(planFirmwareFrames(buffer_, transfer_, state_));
  pendingPlan_ = armed || !link_.connected() ? PendingPlan::None : PendingPlan::Firmware;
}

void ProgrammerSession::firmwareChunkStep() {
  switch (stepFirmwareUpdate(buffer_, transfer_, state_)) {
    case FirmwareStep::Chunk:
      writeCommandFrame();
      return;
    case FirmwareStep::End:
      writeCommandFrame();
      buffer_.clearCommandFrame();
      events_.transferProgress(kBarMaximum);
      return;
    case FirmwareStep::Nothing:
      return;
  }
}

}  // namespace qim
