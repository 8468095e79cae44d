// SPDX-License-Identifier: Apache-2.0
// The session's handling of any input report in each state it can be in:
// connected, importing a plain image or a production file, downloading,
// asking for the password, updating the firmware, reading the chip back,
// reading the cache, waiting for a sequence's result, and after a sequence or
// single step the session gave up on as unanswered. The first input byte
// picks the state; the rest is cut into 64-byte reports. The reader thread
// hands over only reports with the ';' marker, so every report here carries
// it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "files/HexRecord.h"
#include "devices/UserCodeRecord.h"
#include "files/ProductionFile.h"
#include "link/ProgrammerSession.h"
#include "session_doubles.h"

using namespace qim;

namespace {

// An endpoint that takes every frame and never has a report: its reader
// waits on its stop signal, so closing the link costs no poll period.
class SilentEndpoint : public HidEndpoint {
 public:
  int write(const uint8_t*, std::size_t length) override { return int(length); }
  int read(uint8_t*, std::size_t, int) override { return -1; }
};

class SilentTransport : public Transport {
 public:
  std::vector<ProgrammerInfo> enumerate() override { return {ProgrammerInfo{"fuzz:0", "fuzz programmer", ""}}; }
  std::unique_ptr<HidEndpoint> open(const std::string&, OpenError& error) override {
    error = OpenError::None;
    return std::make_unique<SilentEndpoint>();
  }
  uint16_t inputReportLength(const std::string&) override { return 65; }
  std::string name() const override { return "fuzz"; }
};

InputReport answer(uint8_t code) {
  InputReport r{};
  r[0] = 0x3B;
  r[kRspCodePos - kRspMarkerPos] = code;
  return r;
}

const std::string& plainImagePath() {
  static const std::string path = fuzz::writeTempFile(
      "plain.hex",
      ":10000000000102030405060708090A0B0C0D0E0F78\r\n"
      ":10001000101112131415161718191A1B1C1D1E1F68\r\n"
      ":040020002021222356\r\n"
      ":00000001FF\r\n");
  return path;
}

const std::string& productionFilePath() {
  static const std::string path = [] {
    ExportInput in;
    in.imageLines = {":10000000000102030405060708090A0B0C0D0E0F78", ":0400100010111213A6", ":00000001FF"};
    in.configBlock[kConfigBlockKeyIndex] = 42;
    in.password = "abc123";
    in.userCodeRecord = buildUserCodeRecord("12345", false, kUserCodeRolling, 0).payload;
    const ExportResult file = buildProductionFile(in);
    if (file.lines.empty()) std::abort();
    return fuzz::writeTempFile("production.hex", joinCrLf(file.lines, 0, true));
  }();
  return path;
}

enum class Start {
  Connected,
  ImportPlain,
  ImportProduction,
  Downloading,
  Password,
  FirmwareUpdate,
  ReadChip,
  CacheRead,
  Sequence,
  SilencedSequence,
  SilencedStep,
  Count
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  SilentTransport transport;
  qim::testing::DroppingPoster poster;
  qim::testing::RecordingView view;
  ProgrammerSession session(transport, poster, view);
  session.reconnect();
  if (!session.connected()) std::abort();

  std::string detail;
  switch (Start(data[0] % uint8_t(Start::Count))) {
    case Start::Connected:
    case Start::Count:
      break;
    case Start::ImportPlain:
      session.prepareImport();
      if (session.importFile(plainImagePath(), detail) != ProgrammerSession::ImportResult::Started) std::abort();
      break;
    case Start::ImportProduction:
      session.prepareImport();
      if (session.importFile(productionFilePath(), detail) != ProgrammerSession::ImportResult::Started) std::abort();
      break;
    case Start::Downloading:
      session.prepareImport();
      if (session.importFile(plainImagePath(), detail) != ProgrammerSession::ImportResult::Started) std::abort();
      for (int i = 0; i < 2; ++i) session.onReport(answer(RspDownloadProgress));
      break;
    case Start::Password:
      session.prepareImport();
      if (session.importFile(productionFilePath(), detail) != ProgrammerSession::ImportResult::Started) std::abort();
      session.onReport(answer(RspPasswordRequest));
      break;
    case Start::FirmwareUpdate:
      session.startFirmwareUpdate();
      session.onReport(answer(RspDownloadProgress));
      break;
    case Start::ReadChip:
      session.startReadChip();
      break;
    case Start::CacheRead:
      session.state().cacheKey = data[0];
      if (!session.startCacheRead()) std::abort();
      break;
    case Start::Sequence:
      session.startAutoProgram();
      break;
    case Start::SilencedSequence:
    case Start::SilencedStep:
      // A time-out of 0: the first check finds the run silent.
      session.setChipRunAnswerTimeoutMs(0);
      {
        // A sequence without a checked step is refused and sends nothing, so
        // nothing can fall silent.
        bool sent = true;
        if (Start(data[0] % uint8_t(Start::Count)) == Start::SilencedSequence)
          sent = session.startAutoProgram() == ProgrammerSession::SequenceStart::Started;
        else
          session.runSingleStep(data[0] / uint8_t(Start::Count) % kStepRows);
        session.checkChipRunSilence();
        if (view.chipRunsUnanswered != (sent ? 1 : 0)) std::abort();
      }
      break;
  }

  // A run of reports longer than this only repeats what a shorter one reaches.
  constexpr std::size_t kMaxReports = 512;
  std::size_t count = 0;
  for (std::size_t at = 1; at < size && count < kMaxReports; at += sizeof(InputReport), ++count) {
    InputReport r{};
    std::copy(data + at, data + std::min(size, at + sizeof(InputReport)), r.begin());
    r[0] = 0x3B;
    session.onReport(r);
  }
  session.closeLink();
  return 0;
}
