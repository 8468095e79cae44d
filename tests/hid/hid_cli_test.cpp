// SPDX-License-Identifier: Apache-2.0
// qimwriter-cli on the real back end: the tool runs as its own process and
// meets the programmers emulated in this process's umockdev test bed (the
// test bed reaches it through the environment).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "HidTestbed.h"
#include "cli_harness.h"
#include "ui/WindowTexts.h"
#include "wire/LinkBuffer.h"

namespace {

using clitest::runCli;
using clitest::RunResult;
namespace fs = std::filesystem;

// Checks the command-line tool from outside: it runs as a child process, and the tests compare its
// exit code and output with what the emulated programmers received and stored. A test adds devices
// to the bed, may put a HEX file in the work folder, calls runCli and reads back frames or memory.
// Tests that disturb a running download start runCli on a second thread, wait for a number of data
// frames, act on the bed, and join before they read the result.
constexpr auto kDeadline = std::chrono::seconds(30);

class HidCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps two test programs running at the same time out of each other's folder.
    work = fs::path(::testing::TempDir()) / ("hid_cli_" + std::to_string(::getpid()));
    fs::create_directories(work);
  }
  void TearDown() override { fs::remove_all(work); }

  // Counts the frames received so far with this code in byte 3, adding 0 or 1 per frame; a frame
  // must have at least four bytes. Totals run on through a test, so callers may need a baseline
  // taken beforehand.
  int framesWithCode(const std::string& node, uint8_t code) {
    int n = 0;
    for (const auto& f : bed.received(node)) n += f[3] == code;
    return n;
  }
  std::vector<uint8_t> storedImage(const std::string& node) {
    std::vector<uint8_t> image;
    bed.withModel(node, [&](qim::sim::ProgrammerDeviceModel& m) {
      if (m.held().hasImage) image = m.held().image;
    });
    return image;
  }
  // The bytes imageText(bytes, salt) puts in the programmer.
  static std::vector<uint8_t> memoryOf(std::size_t bytes, uint8_t salt) {
    // Addresses from bytes upward stay 0xFF. The cast keeps the low eight bits: with salt 3,
    // address 37 gives 37 * 7 + 3 = 262, stored as 6. The formula must agree with imageText, or
    // the comparisons of stored images fail.
    std::vector<uint8_t> m(0x10000, 0xFF);
    for (std::size_t a = 0; a < bytes; ++a) m[a] = static_cast<uint8_t>(a * 7 + salt);
    return m;
  }
  // Waits, with a deadline, until the condition holds while the tool runs.
  static bool waitUntil(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    // Polls without sleeping, so that a short stretch of a download is not missed. If the tool
    // ends early, the condition can stay false and the wait lasts the full 30 seconds.
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::yield();
    }
    return true;
  }

  qim::testing::HidTestbed bed;
  fs::path work;
};

// The USB serial number names a programmer wherever it is plugged in; one
// that two attached programmers share names none of them.
TEST_F(HidCli, SerialNumbersAreListedAndNameOneProgrammer) {
  const std::string first = bed.addProgrammer("QW0001");
  const std::string second = bed.addProgrammer("QW0002");
  bed.withModel(second, [](qim::sim::ProgrammerDeviceModel& m) { m.setTotals(42, 1); });

  const RunResult list = runCli({"--json", "list"}, work.string());
  ASSERT_EQ(list.code, 0) << list.err;
  const auto json = clitest::JsonReader::parse(list.out);
  ASSERT_TRUE(json) << list.out;
  std::vector<std::string> serials;
  for (const auto& item : (*json)["programmers"].items) serials.push_back(item["serial"].string);
  EXPECT_EQ(serials, (std::vector<std::string>{"QW0001", "QW0002"}));
  const RunResult text = runCli({"list"}, work.string());
  EXPECT_NE(text.out.find(second + "  serial QW0002"), std::string::npos) << text.out;

  const RunResult status = runCli({"--json", "--device", "serial:QW0002", "status"}, work.string());
  ASSERT_EQ(status.code, 0) << status.err;
  EXPECT_NE(status.out.find("\"programmer\":\"" + second + "\""), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("\"success_total\":42"), std::string::npos) << status.out;

  const RunResult missing = runCli({"--device", "serial:QW0009", "status"}, work.string());
  EXPECT_EQ(missing.code, 3);
  EXPECT_NE(missing.err.find("no attached programmer has the serial number QW0009"), std::string::npos) << missing.err;

  const std::string twin = bed.addProgrammer("QW0001");
  // Taken after the twin is attached. The list calls have already queried the first programmer, so
  // the later sum equals this count only if neither programmer got another query.
  const int asked = framesWithCode(first, qim::CmdQueryStatus);
  const RunResult shared = runCli({"--device", "serial:QW0001", "status"}, work.string());
  EXPECT_EQ(shared.code, 64);
  EXPECT_NE(shared.err.find("the serial number QW0001 is shared by 2 attached programmers (" + first + ", " + twin + ")"),
            std::string::npos)
      << shared.err;
  EXPECT_EQ(framesWithCode(first, qim::CmdQueryStatus) + framesWithCode(twin, qim::CmdQueryStatus), asked)
      << "neither was asked anything";
}

TEST_F(HidCli, ListShowsEveryProgrammerAndDeviceChoosesOne) {
  const std::string first = bed.addProgrammer("QW0001");
  // The mouse is added between the two programmers, so the path list below also shows that a
  // foreign HID device is left out.
  bed.addForeignDevice(0x046D, 0xC077, "USB Optical Mouse");
  const std::string second = bed.addProgrammer("QW0002");
  bed.withModel(second, [](qim::sim::ProgrammerDeviceModel& m) { m.setTotals(42, 1); });

  const RunResult list = runCli({"--json", "list"}, work.string());
  ASSERT_EQ(list.code, 0) << list.err;
  const auto json = clitest::JsonReader::parse(list.out);
  ASSERT_TRUE(json) << list.out;
  std::vector<std::string> paths;
  for (const auto& item : (*json)["programmers"].items) paths.push_back(item["path"].string);
  EXPECT_EQ(paths, (std::vector<std::string>{first, second}));

  const RunResult status = runCli({"--json", "--device", second, "status"}, work.string());
  ASSERT_EQ(status.code, 0) << status.err;
  EXPECT_NE(status.out.find("42"), std::string::npos) << status.out;
  // The list call asks each programmer once and the status call asks the chosen one again: 1 + 1 =
  // 2 for the second, 1 for the first.
  EXPECT_EQ(framesWithCode(second, qim::CmdQueryStatus), 2) << "list and status asked the second";
  EXPECT_EQ(framesWithCode(first, qim::CmdQueryStatus), 1) << "only list asked the first";
}

TEST_F(HidCli, DownloadAndAutomaticSequenceOverHidraw) {
  const std::string node = bed.addProgrammer("QW0001");
  clitest::writeFile(work / "app.hex", clitest::imageText(0x1000, 3));
  const RunResult download = runCli({"download", "app.hex", "--user-option", "0"}, work.string());
  ASSERT_EQ(download.code, 0) << download.err;
  EXPECT_EQ(storedImage(node), memoryOf(0x1000, 3));
  const RunResult run = runCli({"run"}, work.string());
  EXPECT_EQ(run.code, 0) << run.err;
  bed.withModel(node, [](qim::sim::ProgrammerDeviceModel& m) { EXPECT_TRUE(m.protocolErrors().empty()); });
}

TEST_F(HidCli, UnplugMidDownloadExitsWithTheLinkCodeAndStoresNothing) {
  const std::string node = bed.addProgrammer("QW0001");
  clitest::writeFile(work / "big.hex", clitest::imageText(0x8000, 5));
  RunResult result;
  // runCli returns when the tool has ended, so it needs its own thread for the test to act during
  // the download. The thread writes result, which must not be read before the join.
  std::thread tool([&] { result = runCli({"download", "big.hex"}, work.string()); });
  const bool midway = waitUntil([&] { return framesWithCode(node, qim::CmdDataBlock) > 50; });
  bed.unplug(node);
  // The join comes before the ASSERT: a failed ASSERT returns from the test, and destroying a
  // thread that is still joinable would terminate the whole program.
  tool.join();
  ASSERT_TRUE(midway);
  EXPECT_EQ(result.code, 3) << result.err;
  EXPECT_NE(result.err.find("gone"), std::string::npos) << result.err;
  EXPECT_TRUE(storedImage(node).empty());
}

TEST_F(HidCli, AllProgrammersTakeTheImageAtOnceAndAnUnplugStopsOnlyItsOwn) {
  const std::string first = bed.addProgrammer("QW0001");
  bed.addForeignDevice(0x046D, 0xC077, "USB Optical Mouse");
  const std::string second = bed.addProgrammer("QW0002");
  const std::string third = bed.addProgrammer("QW0003");
  clitest::writeFile(work / "big.hex", clitest::imageText(0x8000, 7));
  RunResult result;
  std::thread tool([&] { result = runCli({"--json", "--all", "download", "big.hex", "--user-option", "0"}, work.string()); });
  // All three are fed at once: each has data frames before any has finished.
  const bool together = waitUntil([&] {
    return framesWithCode(first, qim::CmdDataBlock) > 50 && framesWithCode(second, qim::CmdDataBlock) > 50 &&
           framesWithCode(third, qim::CmdDataBlock) > 50;
  });
  // Sampled before the unplug. If the programmers were fed in turn, the first would have its end
  // frame before the third had more than 50 data frames.
  const bool noneDone = framesWithCode(first, qim::CmdEndDownload) + framesWithCode(third, qim::CmdEndDownload) == 0;
  bed.unplug(second);
  tool.join();
  ASSERT_TRUE(together) << result.err;
  EXPECT_TRUE(noneDone) << "the programmers were fed one after the other";
  // One failed programmer sets the exit code of the whole call to 3, while the JSON entries keep
  // each programmer's own outcome: 0, 3 and 0.
  EXPECT_EQ(result.code, 3) << result.err;
  const auto json = clitest::JsonReader::parse(result.out);
  ASSERT_TRUE(json) << result.out;
  std::vector<std::pair<std::string, int>> outcomes;
  for (const auto& item : (*json)["programmers"].items)
    outcomes.emplace_back(item["programmer"].string, int(item["exit_code"].number));
  EXPECT_EQ(outcomes, (std::vector<std::pair<std::string, int>>{{first, 0}, {second, 3}, {third, 0}}));
  EXPECT_EQ(storedImage(first), memoryOf(0x8000, 7));
  EXPECT_EQ(storedImage(third), memoryOf(0x8000, 7));
}

TEST_F(HidCli, ForeignDevicePluggedInAndOutDuringADownloadChangesNothing) {
  const std::string node = bed.addProgrammer("QW0001");
  clitest::writeFile(work / "big.hex", clitest::imageText(0x8000, 9));
  RunResult result;
  std::thread tool([&] { result = runCli({"download", "big.hex", "--user-option", "0"}, work.string()); });
  bool plugged = waitUntil([&] { return framesWithCode(node, qim::CmdDataBlock) > 50; });
  std::string mouse;
  if (plugged) mouse = bed.addForeignDevice(0x046D, 0xC077, "USB Optical Mouse");
  // Raising the mark from 50 to 150 lets about a hundred more data blocks pass while the mouse is
  // attached. The && skips this wait when the first one has already timed out.
  plugged = plugged && waitUntil([&] { return framesWithCode(node, qim::CmdDataBlock) > 150; });
  if (plugged) bed.unplug(mouse);
  tool.join();
  ASSERT_TRUE(plugged) << result.err;
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(storedImage(node), memoryOf(0x8000, 9));
  EXPECT_EQ(framesWithCode(node, qim::CmdQueryStatus), 1) << "the link was not reopened";
}

// While one tool holds a programmer (mid-download), a second one is refused
// as busy and sends it nothing; the claim ends with the first tool.
TEST_F(HidCli, SecondClaimOnAHeldProgrammerIsRefusedAsBusy) {
  const std::string node = bed.addProgrammer("QW0001");
  clitest::writeFile(work / "big.hex", clitest::imageText(0x8000, 5));
  RunResult first;
  std::thread tool([&] { first = runCli({"download", "big.hex"}, work.string()); });
  const bool midway = waitUntil([&] { return framesWithCode(node, qim::CmdDataBlock) > 20; });
  const RunResult second = runCli({"--device", node, "status"}, work.string());
  // Read before the later status call adds a query of its own. The one query expected here comes
  // from the first tool opening its link.
  const int statusQueries = framesWithCode(node, qim::CmdQueryStatus);
  tool.join();
  ASSERT_TRUE(midway);
  EXPECT_EQ(second.code, 3) << second.err;
  EXPECT_NE(second.err.find("the programmer is busy"), std::string::npos) << second.err;
  EXPECT_EQ(statusQueries, 1) << "the second tool talked to the programmer";
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(storedImage(node), memoryOf(0x8000, 5));
  const RunResult after = runCli({"status"}, work.string());
  EXPECT_EQ(after.code, 0) << after.err;
}

TEST_F(HidCli, NodeThatMayNotBeOpenedGivesThePermissionHint) {
  const std::string node = bed.addLockedProgrammer("QW0009");
  qim::testing::ScopedNoPermissionOverride noOverride;
  // Trial open by the test itself: if it succeeds, the lock has no effect on this machine and no
  // hint can be expected, so the test skips. noOverride stays in scope until after the tool has
  // run.
  const int fd = ::open(node.c_str(), O_RDWR);
  if (fd >= 0) ::close(fd);
  if (!noOverride.available() || fd >= 0) GTEST_SKIP() << "cannot take the permission override away here";
  const RunResult r = runCli({"status"}, work.string());
  EXPECT_EQ(r.code, 3);
  // The whole hint, for the rule as this machine has it.
  EXPECT_NE(r.err.find(qim::texts::permissionHint()), std::string::npos) << r.err;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes first so that it gets the arguments before InitGoogleTest removes the flags it
  // recognises.
  qim::testing::runUnderUmockdev(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
