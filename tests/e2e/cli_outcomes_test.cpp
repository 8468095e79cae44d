// SPDX-License-Identifier: Apache-2.0
// Every outcome the programmer session reports, through the executable: the
// exit code and the JSON result that scripts see for it. Each case starts
// from a programmer holding a plain image that passes.
#include "cli_harness.h"
#include "files/HexRecord.h"
#include "files/ProductionFile.h"

using namespace clitest;

namespace {

struct Outcome {
  const char* name;
  std::vector<std::string> args;  // after --json --simulate=STATE
  int code;
  const char* result;   // "pass", "fail" or "error"
  const char* mention;  // part of the error message ("" for none)
};

}  // namespace

TEST_F(CliTest, EachOutcomeEndsWithItsExitCode) {
  write("app.hex", imageText(0x200, 3));
  write("pw", "123456\n");
  write("wrong-pw", "654321\n");
  ASSERT_EQ(run({"--password-file", "pw", "export", "app.hex", "-o", "prod.hex", "--key", "7", "--steps", "user-option"}).code, 0);
  ASSERT_EQ(run({"export", "app.hex", "-o", "amc.hex", "--not-enciphered", "--user-code", "7", "--marker-number", "1",
                 "--steps", "user-option"})
                .code,
            0);

  // A line that is not a record line between the data records: refused
  // before the download, naming the line.
  std::string garbled = imageText(0x40, 3);
  garbled.insert(garbled.find("\r\n") + 2, "not a record\r\n");
  write("garbled.hex", garbled);
  // A file without data: the programmer would have nothing to store.
  write("empty.hex", ":00000001FF\r\n");
  // A changed data digit: the digest no longer matches.
  std::vector<std::string> lines = qim::splitTextLines(read("prod.hex")).lines;
  std::string& data = lines.at(4);
  data[12] = data[12] == '0' ? '1' : '0';
  std::string tampered;
  for (const auto& l : lines) tampered += l + "\r\n";
  write("tampered.hex", tampered);
  // The user-code record after the QIM record: the programmer would refuse it.
  lines = qim::splitTextLines(read("amc.hex")).lines;
  std::swap(lines[1], lines[2]);
  std::string reordered;
  for (const auto& l : lines) reordered += l + "\r\n";
  write("reordered.hex", reordered);

  const Outcome outcomes[] = {
      {"sequence passed", {"run"}, 0, "pass", ""},
      {"step passed", {"verify"}, 0, "pass", ""},
      {"sequence failed", {"--sim-fault", "verify", "run"}, 1, "fail", "编程失败"},
      {"step failed", {"--sim-fault", "erase", "erase"}, 1, "fail", "erase failed"},
      {"no chip", {"--sim-fault", "no-chip", "run"}, 1, "fail", "没有检测到芯片，请放入芯片!"},
      {"wrong model", {"--sim-fault", "wrong-model", "program"}, 1, "fail", "芯片与烧录型号不同"},
      {"download done", {"download", "app.hex"}, 0, "pass", ""},
      {"digest mismatch", {"download", "tampered.hex"}, 2, "error", "下载文件数据不对!请确认后再下载!"},
      {"tag record out of order", {"download", "reordered.hex"}, 2, "error",
       "reordered.hex: line 3: a user-code record must stand between"},
      {"not a record line", {"download", "garbled.hex"}, 2, "error", "garbled.hex: line 2 is not a record line"},
      {"no data", {"download", "empty.hex"}, 2, "error", "empty.hex: the file holds no data records"},
      {"file unreadable", {"download", "missing.hex"}, 2, "error", "cannot read"},
      {"no answer", {"--sim-fault", "no-answer", "--timeout", "200", "run"}, 3, "error", "200 ms"},
      {"damaged status records", {"--sim-fault", "bad-status", "status"}, 3, "error", ""},
  };
  for (const Outcome& o : outcomes) {
    SCOPED_TRACE(o.name);
    // Each case starts from the passing plain image.
    ASSERT_EQ(sim({"--password-file", "pw", "download", "app.hex"}).code, 0);
    const Json out = simJson(o.args, o.code);
    EXPECT_EQ(out["result"].string, o.result);
    EXPECT_EQ(out["exit_code"].number, o.code);
    if (*o.mention) {
      EXPECT_NE(out["error"].string.find(o.mention), std::string::npos) << out["error"].string;
    }
  }

  // A programmer that holds a password refuses a wrong one: a file error.
  ASSERT_EQ(sim({"--password-file", "pw", "download", "prod.hex"}).code, 0);
  const Json refused = simJson({"--password-file", "wrong-pw", "download", "app.hex"}, 2);
  EXPECT_NE(refused["error"].string.find("QIM ISP Password is erro"), std::string::npos);

  // No programmer at all: a link error.
  const RunResult none = run({"--json", "status"});
  EXPECT_EQ(none.code, 3);
  EXPECT_EQ(parseOne(none)["result"].string, "error");
}

// Files the programmer would refuse, or that would stall the transfer, are
// refused before anything is sent, naming the line; info says the same.
TEST_F(CliTest, DamagedFilesAreRefusedBeforeTheDownloadNamingTheLine) {
  write("app.hex", imageText(0x100, 3));
  ASSERT_EQ(sim({"download", "app.hex"}).code, 0);
  const std::string before = simJson({"status"})["checksum"].string;

  ASSERT_EQ(run({"export", "app.hex", "-o", "prod.hex", "--key", "7", "--user-code", "7", "--steps", "user-option"}).code, 0);
  std::vector<std::string> lines = qim::splitTextLines(read("prod.hex")).lines;
  // The user-code record loses its last byte but keeps its length byte, and
  // the digest is made anew, as a faulty writer would.
  for (auto& l : lines)
    if (l.size() > 15 && l.compare(9, 6, "415344") == 0) l.resize(l.size() - 2);
  const qim::Md5Digest digest = qim::computeFileDigest(lines, true);
  lines[0] = lines[0].substr(0, 15) + qim::hexLine(digest.data(), digest.size());
  std::string shortUserCode;
  for (const auto& l : lines) shortUserCode += l + "\r\n";
  write("short-user-code.hex", shortUserCode);
  write("past-end.hex", qim::dataRecordLine(0xFFF8, std::vector<uint8_t>(16, 0xAB)) + "\r\n:00000001FF\r\n");
  std::string badSum = imageText(0x40, 3);
  badSum[badSum.find("\r\n") - 1] ^= 1;  // the first record's checksum
  write("bad-checksum.hex", badSum);

  const struct {
    const char* file;
    const char* mention;
  } cases[] = {
      {"short-user-code.hex", "line 2 is shorter than its record length says"},
      {"past-end.hex", "line 1: 16 bytes at FFF8H"},
      {"bad-checksum.hex", "line 1 has a wrong record checksum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const RunResult download = sim({"download", c.file});
    EXPECT_EQ(download.code, 2) << download.err;
    EXPECT_NE(download.err.find(c.mention), std::string::npos) << download.err;
    const RunResult info = run({"info", c.file});
    EXPECT_EQ(info.code, 2) << info.err;
    EXPECT_NE(info.err.find(c.mention), std::string::npos) << info.err;
    EXPECT_EQ(simJson({"status"})["checksum"].string, before) << "nothing reached the programmer";
  }

  // A file far larger than any image is refused without reading it whole.
  {
    std::ofstream big(path("big.hex"), std::ios::binary);
    big.seekp((17 << 20) - 1);
    big.put('\n');
  }
  const RunResult big = run({"info", "big.hex"});
  EXPECT_EQ(big.code, 2);
  EXPECT_NE(big.err.find("larger than 16 MiB"), std::string::npos) << big.err;
}
