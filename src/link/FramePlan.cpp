// SPDX-License-Identifier: Apache-2.0
#include "link/FramePlan.h"

#include <algorithm>

#include "link/Download.h"
#include "link/FirmwareUpdate.h"
#include "wire/Frames.h"

namespace qim {

namespace {

OutputFrame commandFrameOf(const LinkBuffer& buffer) {
  OutputFrame frame{};
  std::copy_n(buffer.commandFrame(), frame.size(), frame.begin());
  return frame;
}

// A download host that keeps the frames a step writes and notes whatever
// would end the plan; the rest (file model, step boxes, options) is the
// session's to do when it takes the step itself.
class PlanRecorder : public DownloadHost {
 public:
  explicit PlanRecorder(const LinkBuffer& buffer) : buffer_(buffer) {}

  void writeCommandFrame() override {
    frame_ = commandFrameOf(buffer_);
    ++writes_;
  }
  void traceCommandFrame() override {}
  void sendAbortDownload() override { stop_ = true; }
  void downloadFormatError() override { stop_ = true; }
  void downloadRefused() override { stop_ = true; }
  void downloadAllSent() override { ended_ = true; }
  void fileModel(const std::string&) override { told_ = true; }
  void setStepsFromFile(uint8_t) override { told_ = true; }
  void chooserOptionRecord(uint32_t) override { told_ = true; }

  void startStep() {
    writes_ = 0;
    told_ = false;
  }
  // The step told the session something besides its frame.
  bool told() const { return told_; }
  // The step wrote exactly one frame and nothing ends the plan.
  bool stepPlanned() const { return writes_ == 1 && !stop_; }
  bool ended() const { return ended_; }
  const OutputFrame& frame() const { return frame_; }

 private:
  const LinkBuffer& buffer_;
  OutputFrame frame_{};
  int writes_ = 0;
  bool told_ = false;
  bool stop_ = false;
  bool ended_ = false;
};

}  // namespace

ReaderPlan planDownloadFrames(const LinkBuffer& buffer, const TransferState& transfer, const LinkState& state,
                              const ImageBuffer& image, PlannedSteps* steps) {
  ReaderPlan plan;
  plan.answeredCode = RspDownloadProgress;
  // The password exchange and a resend leave the frames of the download as
  // they are: the session answers them and the data goes on after them.
  plan.passingCodes = {RspPasswordRequest, RspPasswordAccepted, RspPasswordWrong, RspResend};
  LinkBuffer scratch = buffer;
  TransferState t = transfer;
  LinkState s = state;
  PlanRecorder recorder(scratch);
  DownloadStepper stepper(scratch, t, s, image, recorder);
  // Each step takes on at least part of a line, and a line goes into at
  // most three frames (one it closes, two it spans): a bound that only a
  // stepper fault could reach, which ends the plan rather than the program.
  const std::size_t maxSteps = 3 * image.size() + 16;
  if (steps) steps->start(t);
  for (std::size_t step = 0; step < maxSteps; ++step) {
    recorder.startStep();
    const uint8_t fileKey = s.fileKey;
    const TagState tagState = s.tagState;
    stepper.downloadStep();
    if (!recorder.stepPlanned() || recorder.ended()) break;
    plan.frames.push_back(recorder.frame());
    if (steps) {
      const bool plain = !recorder.told() && s.fileKey == fileKey && s.tagState == tagState;
      steps->push_back({t, fileKey, tagState, plain});
    }
  }
  return plan;
}

ReaderPlan planFirmwareFrames(const LinkBuffer& buffer, const TransferState& transfer, const LinkState& state) {
  ReaderPlan plan;
  plan.answeredCode = RspDownloadProgress;
  plan.passingCodes = {RspResend};
  LinkBuffer scratch = buffer;
  TransferState t = transfer;
  LinkState s = state;
  for (;;) {
    if (stepFirmwareUpdate(scratch, t, s) != FirmwareStep::Chunk) break;
    plan.frames.push_back(commandFrameOf(scratch));
  }
  return plan;
}

}  // namespace qim
