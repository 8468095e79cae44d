// SPDX-License-Identifier: Apache-2.0
// qimwriter-cli against the virtual programmer, one process per command, the
// programmer shared between them through its state file.
#include <chrono>

#include "cli_harness.h"
#include "files/FileView.h"
#include "files/HexRecord.h"
#include "wire/LinkBuffer.h"
#include "sim/VirtualProgrammer.h"

using namespace clitest;

namespace {

// The virtual programmer as the last invocation left it.
std::unique_ptr<qim::VirtualProgrammer> loadProgrammer(const std::string& stateFile) {
  // The object is a snapshot in the test's own process: later commands change the state file, not
  // this copy. A failed load is reported but does not stop the test, and the pointer returned is
  // never null.
  auto device = std::make_unique<qim::VirtualProgrammer>();
  std::string error;
  EXPECT_TRUE(device->loadState(stateFile, error)) << error;
  return device;
}

std::vector<uint8_t> imageBytes(std::size_t bytes, uint8_t salt) {
  std::vector<uint8_t> out;
  // Must stay in step with imageText, since the tests compare these bytes with images made by it.
  // The cast wraps at 256: with salt 3 the bytes start 3, 10, 17, and address 37 gives 262, stored
  // as 6.
  for (std::size_t a = 0; a < bytes; ++a) out.push_back(static_cast<uint8_t>(a * 7 + salt));
  return out;
}

std::string checksumOf(const std::string& text) {
  // The sum is cut to its low 16 bits before it is written as four hex digits, the form in which
  // the tool prints it.
  return qim::hex4(static_cast<uint16_t>(qim::computeFileView(qim::splitTextLines(text).lines).checksum));
}

}  // namespace

TEST_F(CliTest, PlainImageDownloadsAndEveryRunMovesTheSuccessTotal) {
  const std::string image = imageText(0x800, 3);
  write("app.hex", image);

  const Json download = simJson({"download", "app.hex"});
  EXPECT_EQ(download["kind"].string, "plain");
  EXPECT_EQ(download["checksum"].string, checksumOf(image));
  // The end address is one past the last byte: 0x800 bytes from address 0 fill 0000 to 07FF.
  EXPECT_EQ(download["end_address"].string, "0800");

  // The programmer holds exactly the image's bytes.
  {
    auto device = loadProgrammer(state);
    const auto stored = device->storedImage();
    const auto expected = imageBytes(0x800, 3);
    // Only the first 0x800 bytes are compared, and std::equal needs the stored image to be at
    // least that long. What lies behind the image is not checked here.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), stored.begin()));
    EXPECT_EQ(device->keyByte(), qim::kFileKeyPlain);
  }

  // A later invocation meets the same programmer.
  const Json status = simJson({"status"});
  EXPECT_EQ(status["checksum"].string, checksumOf(image));
  // A download is not a run, so the total is still 0.
  EXPECT_EQ(status["success_total"].number, 0);
  EXPECT_FALSE(status["production_file"].boolean);

  // Each run is a process of its own, so the totals 1 and 2 show that the count survives in the
  // state file.
  for (int n = 1; n <= 2; ++n) {
    const Json run = simJson({"run"});
    EXPECT_EQ(run["result"].string, "pass");
    EXPECT_EQ(run["success_total"].number, n);
    EXPECT_EQ(run["failure_total"].number, 0);
    ASSERT_EQ(run["steps"].items.size(), 3u);
    for (const Json& step : run["steps"].items) EXPECT_EQ(step["result"].string, "pass");
  }
  // The chip now holds the image: its checksum is the image's.
  EXPECT_EQ(simJson({"checksum"})["checksum"].string, checksumOf(image));
  // The checksum command in between must not count as a run.
  EXPECT_EQ(simJson({"status"})["success_total"].number, 2);
}

TEST_F(CliTest, ExportedProductionFileCarriesItsSettingsIntoTheProgrammer) {
  write("app.hex", imageText(0x400, 9));
  write("pw", "123456\n");
  // The lambda lets the result stay const while the exit code is checked before the output is
  // parsed. The export goes through run, not sim, because it needs no programmer.
  const Json exported = [&] {
    const RunResult r = run({"--json", "--password-file", "pw", "export", "app.hex", "-o", "prod.hex", "--model",
                             "QIM-LB-R3K", "--read-protect", "--steps", "erase,user-option,verify", "--user-code",
                             "SN-0042", "--key", "77"});
    EXPECT_EQ(r.code, 0) << r.err;
    return parseOne(r);
  }();

  const Json download = simJson({"--password-file", "pw", "download", "prod.hex"});
  EXPECT_EQ(download["kind"].string, "production");
  // The programmer's name for the model is shorter than the one given to --model, so the two
  // strings differ on purpose.
  EXPECT_EQ(download["model"].string, "Q-LB-R3K");

  {
    auto device = loadProgrammer(state);
    const auto block = device->configBlock();
    ASSERT_TRUE(block.has_value());
    // The device's block is compared with what the export itself reported, so the test links both
    // ends without knowing the layout of the block.
    EXPECT_EQ(qim::hexLine(block->data(), block->size()), exported["config_block"].string);
    EXPECT_EQ(device->password(), "123456");
    EXPECT_EQ(device->keyByte(), 77);
    EXPECT_EQ(qim::hexLine(device->userCodeRecord().data(), device->userCodeRecord().size()),
              exported["user_code"].string);
    const auto stored = device->storedImage();
    // The expected bytes are those of the plain app.hex, not of the exported file, so the
    // comparison holds only if the body was deciphered with the right key.
    const auto expected = imageBytes(0x400, 9);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), stored.begin())) << "the programmer deciphers the body";
  }

  const Json status = simJson({"status"});
  EXPECT_TRUE(status["production_file"].boolean);
  EXPECT_EQ(status["production_key"].number, 77);
  EXPECT_TRUE(status["password_set"].boolean);
  EXPECT_EQ(status["model"].string, "Q-LB-R3K");

  const Json run = simJson({"run"});
  EXPECT_EQ(run["result"].string, "pass");
  EXPECT_EQ(run["success_total"].number, 1);

  // The file fixes the steps: single steps and --steps are refused, as the
  // main window disables them.
  EXPECT_EQ(sim({"erase"}).code, 64);
  EXPECT_EQ(sim({"run", "--steps", "program"}).code, 64);
}

TEST_F(CliTest, FailingVerifyExitsWithOneAndCountsTheFailure) {
  write("app.hex", imageText(0x200, 1));
  ASSERT_EQ(sim({"download", "app.hex"}).code, 0);

  // The second argument is the exit code that simJson expects. The fault belongs to this one
  // invocation, so the status command below runs without it.
  const Json run = simJson({"--sim-fault", "verify", "run"}, 1);
  EXPECT_EQ(run["result"].string, "fail");
  EXPECT_EQ(run["exit_code"].number, 1);
  EXPECT_EQ(run["failure_total"].number, 1);
  // back() on an empty list would be undefined, so the test stops here if no step was reported.
  ASSERT_FALSE(run["steps"].items.empty());
  EXPECT_EQ(run["steps"].items.back()["step"].string, "verify");
  EXPECT_EQ(run["steps"].items.back()["result"].string, "fail");
  EXPECT_NE(run["error"].string.find("编程失败"), std::string::npos);

  // Asked before the single verify below, so the total of 1 belongs to the sequence alone.
  EXPECT_EQ(simJson({"status"})["failure_total"].number, 1);
  // The single step fails the same way.
  EXPECT_EQ(sim({"--sim-fault", "verify", "verify"}).code, 1);
}

TEST_F(CliTest, ChipProblemsAreTargetFailures) {
  write("app.hex", imageText(0x100, 1));
  ASSERT_EQ(sim({"download", "app.hex"}).code, 0);
  const struct {
    const char* fault;
    const char* command;
    const char* text;
  } cases[] = {
      {"no-chip", "run", "没有检测到芯片，请放入芯片!"},
      {"wrong-model", "program", "芯片与烧录型号不同"},
      {"blank-check", "blank-check", "blank check failed"},
  };
  for (const auto& c : cases) {
    const RunResult r = sim({"--sim-fault", c.fault, c.command});
    // A missing, wrong or non-blank chip is a failure of the target, code 1, although the link to
    // the programmer works.
    EXPECT_EQ(r.code, 1) << c.fault << r.err;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
  }
}

TEST_F(CliTest, RefusedFilesExitWithTwoAndLeaveTheStoredImage) {
  const std::string first = imageText(0x300, 5);
  write("first.hex", first);
  ASSERT_EQ(sim({"download", "first.hex"}).code, 0);

  write("other.hex", imageText(0x300, 6));
  // Two source files are needed: the enciphered one gets a changed digit, the other one gets its
  // records reordered. Both exports leave the programmer untouched.
  ASSERT_EQ(run({"export", "other.hex", "-o", "prod.hex", "--key", "9", "--user-code", "7", "--steps", "user-option"}).code, 0);
  ASSERT_EQ(run({"export", "other.hex", "-o", "amc.hex", "--not-enciphered", "--user-code", "7", "--marker-number", "1",
                 "--steps", "user-option"})
                .code,
            0);

  // One hex digit of a data record changed: the digest check refuses it.
  std::string tampered = read("prod.hex");
  // Finds where the fifth line starts: each of the four rounds moves just past the next line end.
  const std::size_t line5 = [&] {
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) at = tampered.find('\n', at) + 1;
    return at;
  }();
  // Swaps a 0 for a 1 and anything else for a 0, so the character changes whatever the export
  // wrote there.
  tampered[line5 + 12] = tampered[line5 + 12] == '0' ? '1' : '0';
  write("tampered.hex", tampered);

  // The user-code record after the QIM record: the import refuses it.
  std::vector<std::string> lines = qim::splitTextLines(read("amc.hex")).lines;
  std::swap(lines[1], lines[2]);
  std::string reordered;
  // splitTextLines returns the lines without their ends, so they are put back; otherwise the file
  // would be one long line.
  for (const auto& l : lines) reordered += l + "\r\n";
  write("reordered.hex", reordered);

  const struct {
    const char* file;
    const char* text;
  } cases[] = {{"tampered.hex", "下载文件数据不对!请确认后再下载!"}, {"reordered.hex", "line 3: a user-code record must stand between"},
               {"missing.hex", "cannot read"}};
  for (const auto& c : cases) {
    const RunResult r = sim({"download", c.file});
    EXPECT_EQ(r.code, 2) << c.file << r.err;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    // Checked after every refused file and not just once at the end, so a failure names the file
    // that disturbed the stored image.
    EXPECT_EQ(simJson({"status"})["checksum"].string, checksumOf(first)) << c.file;
  }
}

TEST_F(CliTest, PasswordProtectedProgrammerTakesOnlyItsPassword) {
  write("app.hex", imageText(0x100, 2));
  write("right", "123456\n");
  write("wrong", "654321\n");
  ASSERT_EQ(run({"--password-file", "right", "export", "app.hex", "-o", "prod.hex", "--key", "5", "--steps", "user-option"}).code, 0);
  // This download is what protects the programmer: its password comes from the production file,
  // and the commands below meet it through the state file.
  ASSERT_EQ(sim({"--password-file", "right", "download", "prod.hex"}).code, 0);

  // A plain image onto the protected programmer: it asks for the password.
  const RunResult noTerminal = sim({"download", "app.hex"});
  // With no password given the tool cannot go on, which is a usage error, and the message must
  // name the option that helps. A wrong password, in contrast, ends with 2.
  EXPECT_EQ(noTerminal.code, 64) << noTerminal.err;
  EXPECT_NE(noTerminal.err.find("--password-file"), std::string::npos);

  const RunResult wrong = sim({"--password-file", "wrong", "download", "app.hex"});
  EXPECT_EQ(wrong.code, 2);
  // The text is matched exactly as the programmer's message spells it.
  EXPECT_NE(wrong.err.find("QIM ISP Password is erro"), std::string::npos);
  EXPECT_TRUE(simJson({"status"})["production_file"].boolean) << "nothing was replaced";

  EXPECT_EQ(sim({"--password-file", "right", "download", "app.hex"}).code, 0);
  // The flag turning false shows that the plain image really replaced the production file, where
  // an exit code alone would not.
  EXPECT_FALSE(simJson({"status"})["production_file"].boolean);
}

TEST_F(CliTest, TraceShowsFramesWithThePasswordMasked) {
  write("app.hex", imageText(0x100, 2));
  write("pw", "123456\n");
  ASSERT_EQ(run({"--password-file", "pw", "export", "app.hex", "-o", "prod.hex", "--key", "5", "--steps", "user-option"}).code, 0);
  // Two downloads are traced because the password travels in different frames: within the QIM
  // record here, and in CmdPassword below, when the programmer is already protected.
  const RunResult first = sim({"--trace", "--password-file", "pw", "download", "prod.hex"});
  ASSERT_EQ(first.code, 0) << first.err;
  // The plain image needs the password typed: CmdPassword goes out.
  const RunResult second = sim({"--trace", "--password-file", "pw", "download", "app.hex"});
  ASSERT_EQ(second.code, 0) << second.err;

  // Fourteen digits are seven bytes: the count and the six characters of the password.
  const std::string mask7 = "**************";
  bool sawPassword = false, sawQim = false, sawStatus = false;
  for (const std::string& trace : {first.err, second.err}) {
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("> ", 0) != 0 && line.rfind("< ", 0) != 0) continue;
      // Two characters of prefix and 130 hex digits, which make a frame of 65 bytes. The offsets
      // below rely on that length.
      ASSERT_EQ(line.size(), 2u + 130u) << line;
      const std::string hex = line.substr(2);
      // Digits 6 and 7 are byte 3 of the frame, where the command code stands; its data starts at
      // byte 4, digit 8.
      if (line[0] == '>' && hex.compare(6, 2, "81") == 0) {  // CmdPassword: count and characters
        sawPassword = true;
        EXPECT_EQ(hex.substr(8, 14), mask7) << line;
      }
      if (line[0] == '>' && hex.compare(6, 2, "8F") == 0) {  // QIM record: n = 6, then its characters
        sawQim = true;
        // Here the count stays readable and just the characters are masked, twelve digits for six
        // of them, whereas CmdPassword hides its count too.
        EXPECT_EQ(hex.substr(8, 2), "06");
        EXPECT_EQ(hex.substr(10, 12), "************") << line;
      }
      if (line[0] == '<' && hex.compare(6, 2, "35") == 0) {  // status record
        sawStatus = true;
        EXPECT_EQ(hex.substr(4, 2), "**") << "check byte";
        // 2 * (92 - 65) is 54, the first digit of byte 27 in this frame; the fourteen digits from
        // there cover seven bytes.
        EXPECT_EQ(hex.substr(2 * (92 - 65), 14), mask7) << line;
      }
      // These are the ASCII codes of 123456 in hex. The search covers each frame, so the password
      // may not show up in a frame of another kind either.
      EXPECT_EQ(line.find("313233343536"), std::string::npos) << line;
    }
  }
  // Without these flags the test would pass on a trace that holds none of the three frames,
  // because the checks above would never run.
  EXPECT_TRUE(sawPassword);
  EXPECT_TRUE(sawQim);
  EXPECT_TRUE(sawStatus);
}

TEST_F(CliTest, WithoutAProgrammerOrAnAnswerTheLinkErrorIsThree) {
  write("app.hex", imageText(0x100, 2));
  // No --simulate: there is no hardware here.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"status"}, {"download", "app.hex"}, {"list"}}) {
    const RunResult r = run(args);
    EXPECT_EQ(r.code, 3) << args[0] << r.err;
  }
  const RunResult json = run({"--json", "run"});
  EXPECT_EQ(json.code, 3);
  const Json out = parseOne(json);
  EXPECT_EQ(out["result"].string, "error");
  EXPECT_EQ(out["exit_code"].number, 3);

  // From here on the virtual programmer is used: it is present but silent, which must end with the
  // same code as a missing one.
  ASSERT_EQ(sim({"download", "app.hex"}).code, 0);
  const auto start = std::chrono::steady_clock::now();
  const RunResult silent = sim({"--sim-fault", "no-answer", "--timeout", "200", "run"});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(silent.code, 3);
  EXPECT_NE(silent.err.find("200 ms"), std::string::npos) << silent.err;
  // The bound is loose on purpose for slow machines: it only shows that a timeout of 200 ms ends
  // the wait and that no much longer default applies.
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST_F(CliTest, UnreadableStateFileIsAFileErrorAndIsLeftAlone) {
  write("programmer.state", "not a state file\n");
  const RunResult r = sim({"status"});
  EXPECT_EQ(r.code, 2);
  // The tool may not replace a file it cannot read with a fresh state, or a mistyped path would
  // destroy the user's data.
  EXPECT_EQ(read("programmer.state"), "not a state file\n");
}

TEST_F(CliTest, ReadBackCommandsReturnTheProgrammersLines) {
  write("app.hex", imageText(0x40, 4));
  ASSERT_EQ(sim({"download", "app.hex"}).code, 0);
  // Programs the chip, so that read-chip has the image to return; the download alone fills only
  // the programmer's buffer.
  ASSERT_EQ(sim({"run"}).code, 0);

  // Chip and buffer read back the image: 4 lines of 16 bytes.
  ASSERT_EQ(sim({"read-chip", "-o", "chip.txt"}).code, 0);
  ASSERT_EQ(sim({"read-cache", "--download", "app.hex", "-o", "cache.txt"}).code, 0);
  const auto chip = qim::splitTextLines(read("chip.txt")).lines;
  const auto cache = qim::splitTextLines(read("cache.txt")).lines;
  ASSERT_EQ(chip.size(), 4u);
  ASSERT_EQ(cache.size(), 4u);
  const auto bytes = imageBytes(0x40, 4);
  EXPECT_EQ(cache[1].substr(9, 32), qim::hexLine(bytes.data() + 16, 16));
  EXPECT_EQ(chip[1].substr(9, 32), qim::hexLine(bytes.data() + 16, 16));

  // Without a download in the same run the buffer's key is unknown.
  EXPECT_EQ(sim({"read-cache", "-o", "x.txt"}).code, 64);

  // A 24C04 gives 512 bytes, 32 lines.
  const Json eeprom = simJson({"eeprom-read", "--address", "0xA3", "--type", "24C04"});
  // 512 bytes at 16 a line make 32 lines.
  EXPECT_EQ(eeprom["line_count"].number, 32);
}

TEST_F(CliTest, OlderFirmwareIsUpdatedAndTheRestartedProgrammerReportsTheNewVersion) {
  {
    // Writes the state file directly, before the tool has run, so the first command already meets
    // a programmer with the old version. The version digits are characters, not numbers.
    qim::VirtualProgrammer device;
    device.setFirmwareVersion('3', '6');
    std::string error;
    ASSERT_TRUE(device.saveState(state, error)) << error;
  }
  const Json before = simJson({"status"});
  EXPECT_EQ(before["firmware"].string, "3.6");
  EXPECT_TRUE(before["firmware_update_available"].boolean);

  const Json update = simJson({"update-firmware"});
  EXPECT_TRUE(update["updated"].boolean);
  EXPECT_EQ(update["previous_firmware"].string, "3.6");
  EXPECT_EQ(update["firmware"].string, "3.7");
  // Reads the version from the state file, independent of what the command reported about itself.
  EXPECT_EQ(loadProgrammer(state)->firmwareMinor(), '7');

  // Up to date: nothing is sent.
  const Json again = simJson({"update-firmware"});
  EXPECT_FALSE(again["updated"].boolean);
}

TEST_F(CliTest, EndlesslyDamagedStatusRecordsEndAsALinkError) {
  // The timeout is set to 30 seconds and the error must name the check byte: records do arrive, so
  // the failure is not reported as a missing answer.
  const RunResult r = sim({"--sim-fault", "bad-status", "--timeout", "30000", "status"});
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.err.find("check byte"), std::string::npos) << r.err;
}

TEST_F(CliTest, FramesWithoutAnAnswerGoOutAsTheWindowSendsThem) {
  write("app.hex", imageText(0x100, 2));
  // Collects the sent frames with one command code. The code is looked up at digit 6 behind the
  // two characters of prefix, and the prefix is cut off, so the offsets below count from the start
  // of the frame.
  const auto sentFrames = [](const std::string& trace, const std::string& code) {
    std::vector<std::string> frames;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("> ", 0) == 0 && line.compare(2 + 6, 2, code) == 0) frames.push_back(line.substr(2));
    return frames;
  };
  // After a plain image the option word goes out as the chooser sends it:
  // CmdSetUserOption, the word least significant byte first.
  const RunResult download = sim({"--trace", "download", "app.hex", "--user-option", "0x00012345"});
  ASSERT_EQ(download.code, 0) << download.err;
  auto words = sentFrames(download.err, "70");
  // Exactly one frame: a word sent twice would be as wrong as none, and no answer would reveal
  // either.
  ASSERT_EQ(words.size(), 1u);
  // Digit 16 is byte 8 of the frame. The word 0x00012345 is sent as 45 23 01 00.
  EXPECT_EQ(words[0].substr(16, 8), "45230100");

  const RunResult calibrate = sim({"--trace", "calibrate", "16000"});
  ASSERT_EQ(calibrate.code, 0) << calibrate.err;
  auto custom = sentFrames(calibrate.err, "58");
  ASSERT_EQ(custom.size(), 1u);
  EXPECT_EQ(custom[0].substr(16, 18), "23803EC8AF00B0B200");  // F, A, B, T of 16000 kHz

  const RunResult eeprom = sim({"--trace", "eeprom-write", "--address", "0xA3", "--type", "24C04"});
  ASSERT_EQ(eeprom.code, 0) << eeprom.err;
  auto writes = sentFrames(eeprom.err, "2A");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].substr(16, 8), "A3020000");
}

TEST_F(CliTest, EveryProgrammerCommandAnswersWithOneJsonObject) {
  write("app.hex", imageText(0x100, 2));
  ASSERT_EQ(sim({"download", "app.hex"}).code, 0);
  const std::vector<std::vector<std::string>> commands = {
      {"list"},         {"status"},          {"blank-check"},      {"erase"},    {"program"},
      {"verify"},       {"checksum"},        {"read-chip"},        {"calibrate", "cancel"},
      {"set-user-option", "7"},             {"update-firmware"},   {"models"},
  };
  for (const auto& args : commands) {
    // simJson expects exit code 0 here, so each command has to succeed, in this order, on the
    // state the ones before it left.
    const Json out = simJson(args);
    EXPECT_EQ(out["command"].string, args[0]);
    // The type is checked, not the value, so a member that is missing or written as text is
    // noticed.
    EXPECT_EQ(out["exit_code"].type, Json::Type::Number);
  }
}

// A sequence without a step would count a pass without programming: `run`
// refuses it before touching the programmer, and `export` refuses to write a
// production file without automatic steps (a usage error from the command
// line, a file error from a settings file), leaving no output file.
TEST_F(CliTest, AnEmptyStepSetIsRefusedByRunAndExport) {
  write("app.hex", imageText(0x200, 1));
  ASSERT_EQ(sim({"download", "app.hex"}).code, 0);
  write("none.conf", "steps=none\nmodel=QIM-LA-V2J\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
  };
  // The cases go through run, not sim, since the exports need no programmer; the first one
  // therefore names the state file itself. Both ways of giving the steps are covered, with 64 for
  // the command line and 2 for the settings file.
  const Case cases[] = {
      {"run with an empty step list", {"--simulate=" + state, "run", "--steps", ""}, 64},
      {"export without --steps", {"export", "app.hex", "-o", "out.hex", "--key", "9"}, 64},
      {"export --steps none", {"export", "app.hex", "-o", "out.hex", "--key", "9", "--steps", "none"}, 64},
      {"export with steps=none in its settings", {"export", "app.hex", "-o", "out.hex", "--settings", "none.conf"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    // All the cases must give the same reason, so an export refused for some other cause does not
    // pass.
    EXPECT_NE(r.err.find("no step of the automatic sequence"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(path("out.hex")));
  }
  // Nothing reached the chip: the totals are untouched.
  const Json status = simJson({"status"});
  EXPECT_EQ(status["success_total"].number, 0);
  EXPECT_EQ(status["failure_total"].number, 0);
  // With a step the same export is written.
  EXPECT_EQ(run({"export", "app.hex", "-o", "out.hex", "--key", "9", "--steps", "verify"}).code, 0);
  EXPECT_TRUE(std::filesystem::exists(path("out.hex")));
}
