// SPDX-License-Identifier: Apache-2.0
// The frames a download or a firmware update will send, one per progress
// answer of the programmer, worked out ahead when the exchange starts: the
// link's reader then sends each the moment its answer arrives
// (link/LinkReader.h). They are worked out by the very steppers the session
// runs (DownloadStepper, stepFirmwareUpdate), on copies of its state, so the
// plan holds exactly the frames the session would send itself. When the
// session handles the answer, it takes a download step that only sent its
// frame from the plan (PlannedStep), provided the step starts where the
// session stands; any other step it works out again and checks against the
// frame sent.
//
// A plan stops before the first step that would send anything but one frame
// (a refusal, a format error): the session takes such a step on its own.
// It also stops before the end frame: the end commits what was sent, so the
// session sends it itself, once it has handled every answer before it (its
// progress shown, its step boxes set), as it always has.
#pragma once

#include <deque>

#include "link/LinkReader.h"
#include "link/SessionState.h"
#include "wire/LinkBuffer.h"

namespace qim {

// The planned steps of a download: where each ends, and how the session may
// take it. Step i starts where step i - 1 ended (the first where the plan
// started), so one transfer state per step is kept, not two. A plain step
// only sent its frame (and traced it): it left the link state as it was and
// told the session nothing else (no file model, step boxes or options).
//
// The steps are kept in blocks, as the frames are (PlannedFrames): a plan is
// the largest thing a download makes on the main thread, and a vector that
// grows to it would copy it several times over into fresh memory.
class PlannedSteps {
 public:
  struct Step {
    TransferState after;
    uint8_t fileKey = 0;  // the link state it reads: the file's key and tag state
    TagState tagState = TagState::Closed;
    bool plain = false;
  };

  std::size_t size() const { return steps_.size(); }
  // Where step i starts and the step itself; i < size().
  const TransferState& before(std::size_t i) const { return i == 0 ? start_ : steps_[i - 1].after; }
  const Step& operator[](std::size_t i) const { return steps_[i]; }

  void clear() { steps_.clear(); }
  void start(const TransferState& at) {
    steps_.clear();
    start_ = at;
  }
  void push_back(const Step& step) { steps_.push_back(step); }

 private:
  TransferState start_;
  std::deque<Step> steps_;
};

// The frames the download of image sends from where transfer and state
// stand, up to its end frame; with steps, also each frame's step. The
// session takes a plain step that starts where it stands from there instead
// of working it out again: the same stepper worked it out here.
ReaderPlan planDownloadFrames(const LinkBuffer& buffer, const TransferState& transfer, const LinkState& state,
                              const ImageBuffer& image, PlannedSteps* steps = nullptr);
// The chunks of a firmware update from where it stands, up to its end frame.
ReaderPlan planFirmwareFrames(const LinkBuffer& buffer, const TransferState& transfer, const LinkState& state);

}  // namespace qim
