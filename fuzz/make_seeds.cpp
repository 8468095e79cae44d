// SPDX-License-Identifier: Apache-2.0
// Writes the generated seed inputs of the fuzz targets into OUT_DIR/<target>/:
// the frames a session sends and the reports the virtual programmer answers
// in whole conversations (connect, download of a plain image and of a
// production file, firmware update, read-back), state files, user codes,
// and images in the other formats the import reads.
//
//   qim_fuzz_seeds OUT_DIR
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/HexRecord.h"
#include "image_writers.h"
#include "devices/UserCodeRecord.h"
#include "files/ProductionFile.h"
#include "link/ProgrammerSession.h"
#include "production/ChipRecord.h"
#include "production/SyncedLines.h"
#include "session_doubles.h"
#include "sim/DeviceModel.h"
#include "sim/StateStore.h"

using namespace qim;
namespace fs = std::filesystem;

namespace {

fs::path outDir;

void writeSeed(const std::string& target, const std::string& name, const std::string& bytes) {
  const fs::path dir = outDir / target;
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary) << bytes;
}

// The frames the session writes, kept in order.
struct Recorded {
  std::deque<std::array<uint8_t, kReportSize>> pending;
};

class RecordingEndpoint : public HidEndpoint {
 public:
  RecordingEndpoint(std::shared_ptr<Recorded> r, bool writer) : r_(std::move(r)), writer_(writer) {}
  int write(const uint8_t* report, std::size_t length) override {
    if (!writer_ || length != kReportSize) return -1;
    std::array<uint8_t, kReportSize> f;
    std::copy(report, report + kReportSize, f.begin());
    r_->pending.push_back(f);
    return int(length);
  }
  int read(uint8_t*, std::size_t, int) override { return -1; }

 private:
  std::shared_ptr<Recorded> r_;
  bool writer_;
};

class RecordingTransport : public Transport {
 public:
  std::vector<ProgrammerInfo> enumerate() override { return {ProgrammerInfo{"seed:0", "seed programmer", ""}}; }
  std::unique_ptr<HidEndpoint> open(const std::string&, OpenError& error) override {
    error = OpenError::None;
    return std::make_unique<RecordingEndpoint>(recorded, opened_++ % 2 == 0);
  }
  uint16_t inputReportLength(const std::string&) override { return 65; }
  std::string name() const override { return "seed"; }
  std::shared_ptr<Recorded> recorded = std::make_shared<Recorded>();

 private:
  int opened_ = 0;
};

// One conversation between a session and the virtual programmer, in lock
// step: every frame the session writes goes to the programmer, every answer
// back to the session. Writes the frames as a device-model seed and the
// answers (after `startByte`) as a session seed.
void conversation(const std::string& name, uint8_t startByte,
                  const std::function<void(ProgrammerSession&, const std::string&)>& start,
                  const std::function<void(sim::ProgrammerDeviceModel&)>& setup = {}) {
  RecordingTransport transport;
  qim::testing::DroppingPoster poster;
  qim::testing::RecordingView view;
  ProgrammerSession session(transport, poster, view);
  sim::ProgrammerDeviceModel model;
  if (setup) setup(model);
  session.reconnect();
  std::string frames, reports(1, char(startByte));
  bool started = false;
  auto pump = [&] {
    for (int guard = 0; guard < 4000 && !transport.recorded->pending.empty(); ++guard) {
      const auto f = transport.recorded->pending.front();
      transport.recorded->pending.pop_front();
      frames.append(reinterpret_cast<const char*>(f.data()), f.size());
      sim::OutputReport out;
      std::copy(f.begin(), f.end(), out.begin());
      for (const sim::InputReport& r : model.handle(out, out.size()).reports) {
        if (started) reports.append(reinterpret_cast<const char*>(r.data()), r.size());
        InputReport in;
        std::copy(r.begin(), r.end(), in.begin());
        session.onReport(in);
      }
    }
  };
  pump();  // the status exchange of the connect
  started = true;
  start(session, (outDir / "work").string());
  pump();
  session.closeLink();
  // The targets read no more than 256 frames and 512 reports.
  writeSeed("fuzz_device_model", name, frames.substr(0, 256 * sim::kOutputReportSize));
  writeSeed("fuzz_session_reports", name, reports.substr(0, 1 + 512 * sizeof(InputReport)));
}

std::string writeWorkFile(const std::string& name, const std::string& text) {
  fs::create_directories(outDir / "work");
  const fs::path p = outDir / "work" / name;
  std::ofstream(p, std::ios::binary) << text;
  return p.string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
    return 64;
  }
  outDir = argv[1];
  fs::create_directories(outDir);

  const std::string plain =
      ":10000000000102030405060708090A0B0C0D0E0F78\r\n"
      ":10001000101112131415161718191A1B1C1D1E1F68\r\n"
      ":0401000078563412E7\r\n"
      ":00000001FF\r\n";
  ExportInput in;
  in.imageLines = splitTextLines(plain).lines;
  in.configBlock[kConfigBlockKeyIndex] = 42;
  in.password = "abc123";
  in.userCodeRecord = buildUserCodeRecord("12345", false, kUserCodeRolling, 0).payload;
  const std::string production = joinCrLf(buildProductionFile(in).lines, 0, true);
  in.notEnciphered = true;
  in.plainMarkerNumber = 4321;
  const std::string marked = joinCrLf(buildProductionFile(in).lines, 0, true);

  // The file readers.
  for (const char* target : {"fuzz_record_lines", "fuzz_production_file", "fuzz_file_view"}) {
    writeSeed(target, "plain.hex", plain);
    writeSeed(target, "production.hex", production);
    writeSeed(target, "marked.hex", marked);
  }
  // The readers of the other image formats: an ELF executable as a linker
  // writes one for flash (text, data loaded from flash, bss), 32-bit little
  // and 64-bit big-endian; S-records of every address size with header,
  // count and start records; raw binaries after the four bytes of their base.
  {
    using namespace imagewriters;
    const std::vector<uint8_t> text = pattern(200, 1), initialised = pattern(24, 2);
    const std::vector<Segment> segments = {{1, 0x08000000, 0, text},
                                           {4, 0x08004000, 0, pattern(8, 3)},
                                           {1, 0x080000C8, 0x20000000, initialised, 32},
                                           {1, 0x20000100, 0, {}, 1024}};
    writeSeed("fuzz_elf_image", "flash32.elf", elfFile(segments));
    ElfShape big;
    big.is64 = true;
    big.bigEndian = true;
    writeSeed("fuzz_elf_image", "flash64be.elf", elfFile(segments, big));
    writeSeed("fuzz_srecord_image", "flash.srec", sRecordFile({{0x08000000, text}, {0x08000100, initialised}}));
    writeSeed("fuzz_srecord_image", "sizes.srec",
              sRecord('0', 2, 0, {'h'}) + "\r\n" + sRecord('1', 2, 0x1000, text) + "\r\n" +
                  sRecord('2', 3, 0x1100, initialised) + "\r\n" + sRecord('6', 3, 2, {}) + "\r\n" +
                  sRecord('8', 3, 0x1000, {}) + "\r\n");
    // The target takes the base from the last four bytes, the most
    // significant last: 08000000H.
    const std::string base = std::string("\x00\x00\x00\x08", 4);
    writeSeed("fuzz_binary_image", "flash.bin", std::string(text.begin(), text.end()) + base);
    writeSeed("fuzz_binary_image", "zero.bin", std::string(text.begin(), text.end()) + std::string(4, '\0'));
  }

  // Merge: the first file ends at a backslash and another character, the
  // last byte picks two files, the one before it keeps the merge going.
  writeSeed("fuzz_merge", "two-files", plain + "\\n" + production + std::string("\x00\x01", 2));

  // Conversations.
  const std::string plainPath = writeWorkFile("plain.hex", plain);
  const std::string productionPath = writeWorkFile("production.hex", production);
  const std::string markedPath = writeWorkFile("marked.hex", marked);
  conversation("connect", 0, [](ProgrammerSession&, const std::string&) {});
  auto download = [](const std::string& path) {
    return [path](ProgrammerSession& s, const std::string&) {
      std::string detail;
      s.prepareImport();
      if (s.importFile(path, detail) != ProgrammerSession::ImportResult::Started) {
        std::fprintf(stderr, "import of %s refused: %s\n", path.c_str(), detail.c_str());
        std::exit(1);
      }
    };
  };
  conversation("download-plain", 1, download(plainPath));
  conversation("download-production", 2, download(productionPath));
  conversation("download-marked", 2, download(markedPath));
  conversation("download-password", 4, download(productionPath), [](sim::ProgrammerDeviceModel& m) {
    m.setPassword("abc123");
  });
  conversation("firmware-update", 5, [](ProgrammerSession& s, const std::string&) { s.startFirmwareUpdate(); });
  conversation("read-chip", 6, [](ProgrammerSession& s, const std::string&) {
    s.setStepBox(RowBlankCheck, true);
    s.startAutoProgram();
    s.startReadChip();
  });
  conversation("cache-read", 7, [](ProgrammerSession& s, const std::string&) { s.startCacheRead(); });

  // State files: a fresh programmer and one that holds an image and a file.
  sim::HeldState state;
  writeSeed("fuzz_state_file", "fresh.state", sim::stateFileText(state));
  state.hasImage = true;
  state.end = 0x0123;
  for (int i = 0; i < 0x124; ++i) state.image[i] = uint8_t(i * 7);
  state.password = "abc123";
  state.userCode = buildUserCodeRecord("12345", false, kUserCodeRolling, 0).payload;
  state.config = std::array<uint8_t, kConfigBlockSize>{};
  state.cacheKey = 0x6C;
  writeSeed("fuzz_state_file", "held.state", sim::stateFileText(state));

  // User codes: flags byte (bit 0 hex, bit 1 reduced, bit 2 rolling), text.
  writeSeed("fuzz_user_code", "decimal", std::string("\x04", 1) + "AB0012345");
  writeSeed("fuzz_user_code", "hex", std::string("\x03", 1) + "0123456789abcdef01");
  writeSeed("fuzz_user_code", "odd-hex", std::string("\x01", 1) + "ABC");

  // Settings files.
  writeSeed("fuzz_export_settings", "full.settings",
            "# export settings\nmodel=QIM-LA-V2J\nread-protect=yes\nsteps=blank,erase,program,verify\n"
            "password=abc123\nuser-code=12345\nuser-code-hex=no\nrolling=yes\nkey=42\nmarker-number=7\n");
  writeSeed("fuzz_installation_settings", "codes.conf",
            "# codes\r\ndefault_password=907158\r\nservice_code_full=QS7F2K9\r\nservice_code_s3 = S3R6W2P \r\nbad line\r\n");
  writeSeed("fuzz_installation_settings", "hashed.conf",
            "default_password=907158\n"
            "service_code_full=pbkdf2-sha256$1000$01010101010101010101010101010101$"
            "e8a341439c9556400d7a882503389e4b24e652391bfec2033e0c6e5c6d9cd80b\n"
            "#service_code_s3=\n"
            "service_code_calibration=pbkdf2-sha256$1000000$0404$d4\n");
  // Production log: a passed sequence of a station, a failed single step, a
  // torn line between them.
  {
    ChipRecord pass;
    pass.timeMs = 1765790000123;
    pass.host = "station-1";
    pass.front = "station";
    pass.programmer = "/dev/hidraw0";
    pass.firmware = "3.7";
    pass.model = "QIM-LA-V2J";
    pass.file = {HeldFileInfo::Kind::Production, "lot7.qim", "0123456789abcdef0123456789abcdef", 42};
    pass.stepsAsked = {1, 2, 3};
    pass.steps = {{1, true}, {2, true}, {3, true}};
    pass.passed = true;
    pass.successTotal = 12;
    pass.failureTotal = 1;
    pass.checksum = 0xBEEF;
    pass.userCode = "SN12";
    pass.serial = 12;
    pass.durationMs = 2310;
    ChipRecord step;
    step.timeMs = 1765793600000;
    step.front = "cli";
    step.action = ChipAction::Step;
    step.stepsAsked = {0};
    step.steps = {{0, false}};
    step.failure = ChipFailure::BlankCheck;
    const std::string torn = checkedLine(chipRecordJson(pass)).substr(0, 40);
    writeSeed("fuzz_production_log", "log.jsonl",
              checkedLine(chipRecordJson(pass)) + "\n" + torn + "\n" + checkedLine(chipRecordJson(step)) + "\n");
  }

  fs::remove_all(outDir / "work");
  return 0;
}
