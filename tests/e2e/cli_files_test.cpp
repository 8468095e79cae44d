// SPDX-License-Identifier: Apache-2.0
// qimwriter-cli's file commands (export, merge, info) against the core
// builders run in-process, and its command line.
#include "cli_harness.h"
#include "devices/ConfigState.h"
#include "devices/UserCodeRecord.h"
#include "files/FileView.h"
#include "files/HexRecord.h"
#include "files/Merge.h"
#include "files/ProductionFile.h"
#include "wire/LinkBuffer.h"

using namespace clitest;

namespace {

// The file the core builder writes for this block and these texts, as the
// configuration window's export saves it.
std::string builtFile(const std::string& imageText, const qim::ConfigBlock& block, const std::string& password,
                      std::optional<std::vector<uint8_t>> userCode, bool notEnciphered, uint16_t marker) {
  const qim::TextLines image = qim::splitTextLines(imageText);
  qim::ExportInput in;
  in.imageLines = image.lines;
  in.imageEndsWithLineBreak = image.endsWithLineBreak;
  in.configBlock = block;
  in.password = password;
  in.userCodeRecord = std::move(userCode);
  in.notEnciphered = notEnciphered;
  in.plainMarkerNumber = marker;
  const qim::ExportResult r = qim::buildProductionFile(in);
  EXPECT_TRUE(r.error.empty()) << r.error;
  std::string text;
  for (std::size_t i = 0; i < r.lines.size(); ++i)
    text += r.lines[i] + (i + 1 < r.lines.size() || r.endsWithLineBreak ? "\r\n" : "");
  return text;
}

qim::ConfigBlock blockFromHex(const std::string& hex) {
  qim::ConfigBlock b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = qim::hexByteAt(hex, 2 * i);
  return b;
}

}  // namespace

// Each case: the export's settings, the configuration block worked out by
// hand from the option rules, and the user-code payload.
TEST_F(CliTest, ExportEqualsTheCoreBuildersFileForTheSameSettingsAndKey) {
  const struct Case {
    const char* name;
    std::string image;
    std::vector<std::string> args;
    std::string password;
    const char* block;
    std::optional<std::vector<uint8_t>> userCode;
    bool notEnciphered;
    uint16_t marker;
  } cases[] = {
      {// 32K SwdProfile row, every option chosen. Data flash 2K on 32K: end
       // 0x87FF. Supply: 3 V with the PC0.1 bit (0x20). Options 0xFD: all but
       // debug protection. Hard lock "4K" = position 3 = 0x08.
       "swd-all-options", imageText(0x600, 1),
       {"--model", "QIM-LA-V2J", "--read-protect", "--hard-lock", "4K", "--data-flash", "2K", "--watchdog-off",
        "--reserve-pin", "PC0.1", "--swd", "pa01", "--sub-osc", "500K", "--voltage", "3V", "--steps",
        "blank,erase,verify", "--user-code", "SN-0042", "--key", "42"},
       "123456", "000087FF23512D4C412D56324A0000002AFD08020D",
       std::vector<uint8_t>{0x33, 0x03, 'S', 'N', '-', 0x2A}, false, 0},
      {// ReducedProfile 64K row; the image's option record A2 03 55 55:
       // watchdog off, data flash code 3, PC0.1 reserved (bit 5; the guarded
       // box leaves the supply bit), bits 6 and 7 set explicitly. Then the
       // model's pin reserved (supply bit 5 stays 0), "All Hard Lock" =
       // position 2 = 0x04 with the reduced bit 0x80; supply bit 7 from the
       // reduced flag: 0x85. End address from the image: 0x05FF.
       "reduced-with-option-record", imageText(0x600, 2, std::vector<uint8_t>{0xA2, 0x03, 0x55, 0x55}),
       {"--model", "qim-lg-v3j", "--reserve-pin", "PA0.2", "--hard-lock", "all", "--user-code", "A1B2",
        "--user-code-hex", "--rolling", "--key", "200", "--steps", "user-option"},
       "", "000005FF85512D4C472D56334A000000C8F4840302",
       std::vector<uint8_t>{0xE2, 0x00, 0xA1, 0xB2}, false, 0},
      {// No model picked: the window's creation state ("Q-LA-V2J", 5 V, end
       // from the image). The bytes at 0x0100 (03 0A 11 18) are an option
       // record: SWD bit 6 set, data-flash code 2. Not enciphered: no
       // password, "AMC" marker line.
       "default-not-enciphered", imageText(0x123, 3),
       {"--not-enciphered", "--marker-number", "4711", "--key", "1", "--steps", "user-option"},
       "secret", "0000012205512D4C412D56324A0000000140000202", std::nullopt, true, 4711},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("image.hex", c.image);
    write("pw", c.password + "\n");
    std::vector<std::string> args = {"--json", "--password-file", "pw", "export", "image.hex", "-o", "out.hex"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const Json out = parseOne(r);
    EXPECT_EQ(out["config_block"].string, c.block);
    const std::string expected =
        builtFile(c.image, blockFromHex(c.block), c.password, c.userCode, c.notEnciphered, c.marker);
    EXPECT_EQ(read("out.hex"), expected);
  }
}

TEST_F(CliTest, SettingsFileGivesTheSameFileAndTheCommandLineWins) {
  write("image.hex", imageText(0x200, 7));
  write("station.conf",
        "# line 3 production settings\n"
        "model = QIM-LB-V3J\n"
        "hsosc = 48M\n"
        "data-flash = 4K\n"
        "steps = erase,verify\n"
        "password = 907000\n"
        "user-code = 1000\n"
        "rolling = yes\n"
        "key = 17\n"
        "voltage = 5V\n");
  write("pw", "907000\n");
  ASSERT_EQ(run({"export", "image.hex", "-o", "a.hex", "--settings", "station.conf"}).code, 0);
  ASSERT_EQ(run({"--password-file", "pw", "export", "image.hex", "-o", "b.hex", "--model", "QIM-LB-V3J", "--hsosc",
                 "48M", "--data-flash", "4K", "--steps", "erase,verify", "--user-code", "1000", "--rolling", "--key",
                 "17"})
                .code,
            0);
  EXPECT_EQ(read("a.hex"), read("b.hex"));

  // A command-line value replaces the file's.
  ASSERT_EQ(run({"export", "image.hex", "-o", "c.hex", "--settings", "station.conf", "--voltage", "3V"}).code, 0);
  const Json c = parseOne(run({"--json", "info", "c.hex"}));
  EXPECT_EQ(c["production"]["voltage"].number, 3);
  EXPECT_EQ(c["production"]["model"].string, "Q-LB-V3J");
}

TEST_F(CliTest, ExportRefusesWhatTheModelDoesNotOffer) {
  write("image.hex", imageText(0x100, 1));
  const std::vector<std::vector<std::string>> refused = {
      {"--model", "QIM-LG-V3J", "--data-flash", "1K"},  // ReducedProfile: no data flash
      {"--model", "QIM-LG-V3J", "--sub-osc", "3M"},
      {"--model", "QIM-LB-R3K", "--swd", "pa01"},       // HsoscProfile has the HSOSC choice instead
      {"--model", "QIM-LB-R3K", "--reserve-pin", "PC0.1"},
      {"--model", "QIM-LG-V3J", "--hard-lock", "1K"},   // not in the reduced list
      {"--model", "QIM-XX-YYY"},
      {"--key", "255"},
      {"--user-code", "ABC", "--user-code-hex"},        // odd: "用户信息代码出错!"
      {"--steps", "blank,program2"},
  };
  for (const auto& extra : refused) {
    std::vector<std::string> args = {"export", "image.hex", "-o", "out.hex"};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult r = run(args);
    EXPECT_EQ(r.code, 64) << extra[0] << " " << extra[1] << "\n" << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.hex"));
  }
  // The same mistake in a settings file is a file error.
  write("bad.conf", "model = QIM-LG-V3J\ndata-flash = 1K\n");
  EXPECT_EQ(run({"export", "image.hex", "-o", "out.hex", "--settings", "bad.conf"}).code, 2);
  write("unknown.conf", "colour = red\n");
  EXPECT_EQ(run({"export", "image.hex", "-o", "out.hex", "--settings", "unknown.conf"}).code, 2);
}

TEST_F(CliTest, MergeWritesWhatMergeImageWrites) {
  write("boot.hex", imageText(0x300, 1));
  std::string app;
  for (uint16_t a = 0x2000; a < 0x2400; a += 16) app += qim::dataRecordLine(a, std::vector<uint8_t>(16, uint8_t(a >> 4))) + "\r\n";
  write("app.hex", app + ":00000001FF\r\n");
  write("patch.hex", qim::dataRecordLine(0x0100, {1, 2, 3, 4}) + "\r\n:00000001FF\r\n");

  qim::MergeImage expected;
  for (const char* f : {"boot.hex", "app.hex", "patch.hex"}) {
    qim::MergeFileResult result;
    std::string error;
    ASSERT_TRUE(expected.mergeFile(path(f), result, error)) << error;
  }
  std::string hexText;
  for (const auto& line : expected.hexLines()) hexText += line + "\r\n";
  const auto binary = expected.binary();

  const RunResult hex = run({"merge", "boot.hex", "app.hex", "patch.hex", "-o", "all.hex"});
  ASSERT_EQ(hex.code, 0) << hex.err;
  EXPECT_EQ(read("all.hex"), hexText);
  const RunResult bin = run({"--json", "merge", "boot.hex", "app.hex", "patch.hex", "-o", "ALL.BIN"});
  ASSERT_EQ(bin.code, 0) << bin.err;
  EXPECT_EQ(read("ALL.BIN"), std::string(binary.begin(), binary.end()));
  EXPECT_EQ(parseOne(bin)["length"].number, 0x2400);

  EXPECT_EQ(run({"merge", "boot.hex", "-o", "all.txt"}).code, 64);
  EXPECT_EQ(run({"merge", "boot.hex", "nope.hex", "-o", "x.hex"}).code, 2);
  EXPECT_FALSE(std::filesystem::exists(dir / "x.hex"));
}

TEST_F(CliTest, InfoReadsBackWhatExportWrote) {
  const std::string image = imageText(0x480, 5);
  write("image.hex", image);
  write("pw", "abc\n");
  ASSERT_EQ(run({"--password-file", "pw", "export", "image.hex", "-o", "prod.hex", "--model", "QIM-LA-V1E",
                 "--debug-protect", "--steps", "blank,verify", "--user-code", "ID007", "--key", "99"})
                .code,
            0);

  const Json plain = parseOne(run({"--json", "info", "image.hex"}));
  EXPECT_EQ(plain["kind"].string, "plain");
  const Json prod = parseOne(run({"--json", "info", "prod.hex"}));
  EXPECT_EQ(prod["kind"].string, "production");
  EXPECT_TRUE(prod["digest_valid"].boolean);
  const Json& p = prod["production"];
  EXPECT_EQ(p["model"].string, "Q-LA-V1E");
  EXPECT_EQ(p["key"].number, 99);
  EXPECT_TRUE(p["password_present"].boolean);
  ASSERT_EQ(p["options"].items.size(), 1u);
  EXPECT_EQ(p["options"].items[0].string, "debug-protect");
  ASSERT_EQ(p["steps"].items.size(), 2u);
  EXPECT_EQ(prod["user_code"]["prefix"].string, "ID");
  EXPECT_EQ(prod["user_code"]["number"].number, 7);
  // The deciphered body is the plain image: the checksum the programmer will report.
  EXPECT_EQ(prod["image_checksum"].string, plain["checksum"].string);
  // The password never appears.
  EXPECT_EQ(run({"--json", "info", "prod.hex"}).out.find("abc"), std::string::npos);

  std::string text = read("prod.hex");
  text[text.size() - 5] = text[text.size() - 5] == 'F' ? 'E' : 'F';
  write("bad.hex", text);
  const RunResult bad = run({"--json", "info", "bad.hex"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_FALSE(parseOne(bad)["digest_valid"].boolean);
}

TEST_F(CliTest, CommandLineMistakesAreUsageErrors) {
  write("image.hex", imageText(0x10, 1));
  const std::vector<std::vector<std::string>> mistakes = {
      {"frobnicate"},
      {"status", "--colour"},
      {"download"},
      {"info", "a", "b"},
      {"--timeout", "soon", "status"},
      {"--sim-fault", "verify", "status"},                // needs --simulate
      {"--simulate", "--sim-fault", "melt", "status"},
      {"--simulate", "calibrate", "13999"},                 // "频率值输入出错！"
      {"--simulate", "calibrate", "fast"},
      {"--simulate", "eeprom-read", "--address", "0xB0", "--type", "24C02"},
      {"--simulate", "run", "--steps", "polish"},
      {"--simulate", "set-user-option", "0x1FFFFFFFF"},
      {"export", "image.hex"},                              // no -o
  };
  for (const auto& args : mistakes) {
    const RunResult r = run(args);
    EXPECT_EQ(r.code, 64) << args[0] << "\n" << r.err;
    EXPECT_NE(r.err.find("error:"), std::string::npos) << r.err;
  }
  // With --json even a usage error is one JSON object.
  const RunResult json = run({"--json", "status", "--colour"});
  EXPECT_EQ(parseOne(json)["exit_code"].number, 64);
}

TEST_F(CliTest, HelpExistsForTheToolAndEveryCommand) {
  const RunResult tool = run({"--help"});
  ASSERT_EQ(tool.code, 0);
  for (const char* command : {"list", "status", "download", "run", "blank-check", "erase", "program", "verify",
                              "checksum", "read-chip", "read-cache", "eeprom-read", "eeprom-write", "calibrate",
                              "set-user-option", "update-firmware", "info", "export", "merge", "models"}) {
    EXPECT_NE(tool.out.find(std::string("  ") + command), std::string::npos) << command;
    const RunResult viaHelp = run({"help", command});
    const RunResult viaFlag = run({command, "--help"});
    EXPECT_EQ(viaHelp.code, 0) << command;
    EXPECT_EQ(viaHelp.out, viaFlag.out) << command;
    EXPECT_NE(viaHelp.out.find(std::string("qimwriter-cli [OPTIONS] ") + command), std::string::npos);
  }
  EXPECT_NE(run({"help", "export"}).out.find("--hard-lock"), std::string::npos);
  EXPECT_NE(tool.out.find("64  usage error"), std::string::npos);
  EXPECT_EQ(run({}).code, 64);
}

TEST_F(CliTest, JsonStringsAreEscapedWhateverTheyHold) {
  // A file name with a quote, a backslash, a line feed, a tab and a byte that
  // is not UTF-8 comes back in the JSON output, escaped.
  const std::string name = std::string("we\"ird\\na\nme\t") + char(0xFF) + "\xE4\xB8\xAD.hex";
  write(name, imageText(0x10, 1));
  const RunResult r = run({"--json", "info", name});
  ASSERT_EQ(r.code, 0) << r.err;
  const Json out = parseOne(r);
  EXPECT_EQ(out["file"].string, std::string("we\"ird\\na\nme\t") + "\xEF\xBF\xBD" + "\xE4\xB8\xAD.hex");
}
