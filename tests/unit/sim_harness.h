// SPDX-License-Identifier: Apache-2.0
// Drives a VirtualProgrammer with frames built in a LinkBuffer and reads its
// answers with deadlines.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "files/FileCipher.h"
#include "wire/LinkBuffer.h"
#include "sim/VirtualProgrammer.h"

namespace qim::simtest {

using Report = VirtualProgrammer::Report;

constexpr int kDeadlineMs = 5000;

// Byte of a report at its LinkBuffer position (report byte 0 = position 66).
inline uint8_t at(const Report& r, std::size_t pos) { return r.at(pos - 66); }
inline uint16_t wordAt(const Report& r, std::size_t pos) { return uint16_t(at(r, pos) << 8 | at(r, pos + 1)); }
inline uint8_t codeOf(const Report& r) { return at(r, kRspCodePos); }

// 16-bit sum of bytes 0..last.
inline uint16_t sum16(const std::vector<uint8_t>& bytes, std::size_t last) {
  uint32_t s = 0;
  for (std::size_t i = 0; i <= last; ++i) s += bytes[i];
  return uint16_t(s);
}

// What a production file carries in its QIM record.
struct QimSpec {
  uint8_t key = 0x5D;
  std::string password;
  std::vector<uint8_t> reserved;
  std::array<uint8_t, 21> config{};  // plain; byte 16 is set to key
};

// QIM record payload: n, enciphered password, m, reserved, enciphered block.
inline std::vector<uint8_t> qimPayload(QimSpec spec) {
  spec.config[16] = spec.key;
  std::vector<uint8_t> p;
  p.push_back(uint8_t(spec.password.size()));
  for (char c : spec.password) p.push_back(FileCipher::encipherText(uint8_t(c), spec.key));
  p.push_back(uint8_t(spec.reserved.size()));
  p.insert(p.end(), spec.reserved.begin(), spec.reserved.end());
  for (std::size_t i = 0; i < spec.config.size(); ++i)
    p.push_back(i == 16 ? spec.key : FileCipher::encipher(spec.config[i], spec.key));
  return p;
}

class SimHarness {
 public:
  VirtualProgrammer vp;
  LinkBuffer lb;

  void send() { vp.receive(lb.commandFrame(), kReportSize); }

  void sendGeneric(uint8_t code, int32_t parameter) {
    lb.clearCommandFrame();
    lb.buildGenericFrame(code, parameter, 0);
    send();
  }

  void sendStart(uint8_t marker25 = 0, uint8_t marker26 = 0) {
    lb.clearCommandFrame();
    lb.buildTwoWordFrame(CmdStartDownload, 0, 0);
    lb[25] = marker25;
    lb[26] = marker26;
    send();
  }

  void sendProceed() {
    lb.clearCommandFrame();
    lb.buildTwoWordFrame(CmdProceedDownload, 0, 0);
    send();
  }

  void sendPassword(const std::string& typed) {
    lb.clearCommandFrame();
    lb[1] = kCommandMarker;
    lb[2] = 4;
    lb[3] = CmdPassword;
    lb[4] = uint8_t(typed.size());
    for (std::size_t i = 0; i < typed.size(); ++i) lb[5 + i] = uint8_t(typed[i]);
    send();
  }

  void sendRecord(uint8_t code, const std::vector<uint8_t>& payload) {
    lb.clearCommandFrame();
    lb[1] = kCommandMarker;
    lb[2] = uint8_t(payload.size());
    lb[3] = code;
    for (std::size_t i = 0; i < payload.size(); ++i) lb[4 + i] = payload[i];
    send();
  }

  void sendData(uint16_t address, const std::vector<uint8_t>& bytes) {
    lb.clearCommandFrame();
    lb[1] = kCommandMarker;
    lb[2] = uint8_t(bytes.size());
    lb[3] = CmdDataBlock;
    lb.setWord(4, address);
    for (std::size_t i = 0; i < bytes.size() && 6 + i < kReportSize; ++i) lb[6 + i] = bytes[i];
    send();
  }

  void sendEnd(uint16_t endAddress, uint8_t key) {
    lb.clearCommandFrame();
    lb[1] = kCommandMarker;
    lb[3] = CmdEndDownload;
    lb.setWord(4, 0);
    lb.setWord(6, endAddress);
    lb[8] = key;
    send();
  }

  // Next report, or a failure and a zero report after the deadline.
  Report next() {
    Report r{};
    const int n = vp.nextReport(r.data(), kDeadlineMs);
    if (n != 64) ADD_FAILURE() << "no report within the deadline (result " << n << ")";
    return r;
  }

  // Next report, which must carry the given code.
  Report expect(uint8_t code) {
    Report r = next();
    EXPECT_EQ(at(r, kRspMarkerPos), kResponseMarker);
    EXPECT_EQ(int(codeOf(r)), int(code));
    return r;
  }

  // Reads the reports of one step up to its result (status other than 0).
  Report stepResult(uint8_t code) {
    for (int guard = 0; guard < 100; ++guard) {
      const Report r = expect(code);
      if (at(r, kRspStatusPos) != 0 || codeOf(r) != code) return r;
    }
    ADD_FAILURE() << "step " << int(code) << " sent no result";
    return Report{};
  }

  // Reports up to and including the first one with finalCode.
  std::vector<Report> collectThrough(uint8_t finalCode) {
    std::vector<Report> out;
    for (int guard = 0; guard < 10000; ++guard) {
      Report r{};
      if (vp.nextReport(r.data(), kDeadlineMs) != 64) {
        ADD_FAILURE() << "report with code " << int(finalCode) << " did not arrive";
        break;
      }
      out.push_back(r);
      if (codeOf(r) == finalCode) break;
    }
    return out;
  }

  // True when every frame was handled and nothing (more) was answered.
  bool quiet() {
    if (!vp.waitIdle(kDeadlineMs)) return false;
    Report r{};
    return vp.nextReport(r.data(), 0) == 0;
  }

  // Start and proceed of a download, answers checked.
  void openDownload(uint8_t marker25 = 0, uint8_t marker26 = 0) {
    sendStart(marker25, marker26);
    expect(RspPasswordRequest);
    sendProceed();
    EXPECT_EQ(wordAt(expect(RspDownloadProgress), 70), 0);
  }
};

}  // namespace qim::simtest
