// SPDX-License-Identifier: Apache-2.0
// One step of the firmware update: each progress answer of the programmer
// gets the next chunk of the carried image, and once all of it went out, the
// end frame. The session and the reader's frame plan (link/FramePlan.h) step
// the update with this one function.
#pragma once

#include "link/SessionState.h"
#include "wire/LinkBuffer.h"

namespace qim {

enum class FirmwareStep {
  Chunk,   // the next chunk is in the command frame
  End,     // the end frame is in the command frame
  Nothing  // the end frame went out before: nothing to send
};

// Builds the next frame of the update in buffer's command frame and moves
// the cursor (transfer.lineOffset) and state.updateEndSent on.
FirmwareStep stepFirmwareUpdate(LinkBuffer& buffer, TransferState& transfer, LinkState& state);

}  // namespace qim
