// SPDX-License-Identifier: Apache-2.0
// The configuration window and the command-line tool make the same files
// from the same settings: a production file for one key, and the merged
// outputs of the same images.
#include <cstdlib>

#include "export_fixture.h"

#ifdef QIM_CLI_PATH

namespace exporttest {
namespace {

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

int runCli(const std::string& arguments) {
  const std::string command = quoted(QIM_CLI_PATH) + " " + arguments + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class WindowAndTool : public ConfigFiles {
 protected:
  std::string image() {
    std::vector<std::string> lines = hexImage(0x0000, 0x0240, [](uint32_t a) { return uint8_t(a * 5 + 1); });
    lines.insert(lines.begin() + 3, qim::dataRecordLine(0x0300, {0x10, 0x20, 0x30}));
    lines.push_back(":00000001FF");
    return writeImage("image.hex", lines);
  }
  void tick(const char* name) { child<QCheckBox>(name)->setChecked(true); }
  void choose(const char* name, int index) { guitest::pick(child<QComboBox>(name), index); }
};

TEST_F(WindowAndTool, ProductionFileForTheSameSettingsAndKeyIsTheSame) {
  const std::string source = image();
  const uint8_t key = 77;

  // The window: model, image, options, steps, password, user code.
  pickModel(9);  // "QIM-LB-R3K": high-speed-oscillator choice, 64 KiB
  child<QLineEdit>("passwordEdit")->setText("246810");
  open(source);
  st().setFileKey(key);
  tick("readProtectBox");      // read protection
  tick("hardLockBox");      // hard lock
  choose("hardLockSizeBox", 2);  // "2K"
  tick("dataFlashBox");      // data flash
  choose("dataFlashSizeBox", 1);  // "1K"
  tick("watchdogOffBox");     // watchdog off
  tick("swdAlternateBox");     // "HSOSC=48M"
  tick("subOsc500kBox");     // "副晶振500K"
  choose("voltageBox", 1);  // 3V
  tick("blankCheckStepBox");      // steps: blank check, erase, verify
  tick("eraseStepBox");
  tick("verifyStepBox");
  child<QLineEdit>("userCodeEdit")->setText("SN-0042");
  exportTo(path("window.hex"));
  ASSERT_FALSE(readFile(path("window.hex")).empty());

  // The tool, with the same settings spelled as options.
  writeFile(path("password"), "246810\n");
  const int rc = runCli("export " + quoted(source) + " -o " + quoted(path("tool.hex")) +
                        " --model QIM-LB-R3K --read-protect --hard-lock 2K --data-flash 1K --watchdog-off"
                        " --hsosc 48M --sub-osc 500K --voltage 3V --steps blank,erase,verify"
                        " --user-code SN-0042 --key 77 --password-file " + quoted(path("password")));
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(readFile(path("tool.hex")), readFile(path("window.hex")));
}

TEST_F(WindowAndTool, ReleasingBothPinsAfterAnOptionRecordReservingPc01IsTheSame) {
  std::vector<std::string> lines = hexImage(0x0000, 0x0100, [](uint32_t a) { return uint8_t(a); });
  lines.push_back(qim::dataRecordLine(0x0100, {0xA2, 0x03, 0x55, 0x55}));  // PC0.1 reserved
  lines.push_back(":00000001FF");
  const std::string source = writeImage("option.hex", lines);

  pickModel(9);  // a model without the "PC0.1用作IO" box
  child<QLineEdit>("passwordEdit")->setText("");
  open(source);
  st().setFileKey(9);
  // Both pins as IO: the PinIoBox (ticked by the record) is unticked and ticked.
  child<QCheckBox>("pinIoBox")->setChecked(false);
  child<QCheckBox>("pinIoBox")->setChecked(true);
  child<QCheckBox>("userOptionStepBox")->setChecked(true);  // one automatic step: user option
  exportTo(path("window.hex"));
  ASSERT_FALSE(readFile(path("window.hex")).empty());

  ASSERT_EQ(runCli("export " + quoted(source) + " -o " + quoted(path("tool.hex")) +
                   " --model QIM-LB-R3K --reserve-pin none --key 9 --steps user-option"),
            0);
  EXPECT_EQ(readFile(path("tool.hex")), readFile(path("window.hex")));
}

TEST_F(WindowAndTool, MergedOutputsAreTheSame) {
  const std::string a = writeImage("a.hex", [] {
    auto l = hexImage(0x0000, 0x0100, [](uint32_t a) { return uint8_t(a + 0x11); });
    l.push_back(":00000001FF");
    return l;
  }());
  const std::string b = writeImage("b.hex", [] {
    auto l = hexImage(0x0180, 0x0214, [](uint32_t a) { return uint8_t(a ^ 0x22); });
    l.push_back(":00000001FF");
    return l;
  }());
  child<QCheckBox>("mergeBox")->setChecked(true);
  merge(a);
  merge(b);
  exportTo(path("window"), 1);  // ".hex" appended
  exportTo(path("window"), 2);  // ".bin" appended
  ASSERT_EQ(runCli("merge " + quoted(a) + " " + quoted(b) + " -o " + quoted(path("tool.hex"))), 0);
  ASSERT_EQ(runCli("merge " + quoted(a) + " " + quoted(b) + " -o " + quoted(path("tool.bin"))), 0);
  EXPECT_EQ(readFile(path("tool.hex")), readFile(path("window.hex")));
  EXPECT_EQ(readFile(path("tool.bin")), readFile(path("window.bin")));
  EXPECT_FALSE(readFile(path("tool.bin")).empty());
}

}  // namespace
}  // namespace exporttest

#endif
