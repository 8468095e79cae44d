// SPDX-License-Identifier: Apache-2.0
// The virtual programmer's state file: its exact text, the owner-only mode of
// a new file, and the refusal of a file that is damaged anywhere.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>

#include "sim/StateStore.h"

namespace qim {
namespace {

namespace fs = std::filesystem;

// Each call builds a fresh state, so a test may change its copy and still compare with a second
// call. Several values sit at limits: success is the largest 32-bit number, image[0xFFFF] the last
// image byte, eeprom[511] the last of 512. A value changed here must also change in the text
// LinesAndOrderAreFixed expects, and LowerCaseHexIsRead searches for the cache key C3 literally.
sim::HeldState sampleState() {
  sim::HeldState s;
  s.fwMajor = '3';
  // ':' has the code 0x3A, one above '9'. The file stores both version characters as hex codes,
  // hence firmware=333A.
  s.fwMinor = ':';
  s.success = 4294967295u;
  s.failure = 12;
  s.defaultStepBits = 0x05;
  s.model = {'Q', 'I', 'M', 0, 0, 0, 0, 0, 0, 0, 0xAB};
  s.password = "pw";
  s.hasImage = true;
  s.image[0] = 0x12;
  s.image[0xFFFF] = 0x34;
  s.end = 0x1234;
  s.keyByte = 0x5D;
  s.cacheKey = 0xC3;
  // The block is absent in a default state, so it must be assigned before the next line may index
  // into it.
  s.config = std::array<uint8_t, sim::kConfigBlockSize>{};
  (*s.config)[20] = 0x09;
  s.userCode = {0x33, 0x00, 0x7B};
  // Bytes that are not set keep the default 0xFF, which is why the expected target begins with
  // FF00.
  s.target[1] = 0x00;
  s.eeprom[511] = 0x5C;
  // The flag is written before the bytes: the first entry becomes 1:33007B, the empty one 0: with
  // nothing after the colon.
  s.history = {{{0x33, 0x00, 0x7B}, true}, {{}, false}};
  return s;
}

std::string repeatHex(const std::string& twoDigits, std::size_t times) {
  std::string s;
  for (std::size_t i = 0; i < times; ++i) s += twoDigits;
  return s;
}

TEST(SimStateText, LinesAndOrderAreFixed) {
  const std::string text = sim::stateFileText(sampleState());
  // One given byte at each end and 0xFFFE = 65534 fillers make 65536 bytes, or 131072 digits.
  const std::string image = "12" + repeatHex("FF", 0xFFFE) + "34";
  const std::string target = "FF00" + repeatHex("FF", 0xFFFE);
  const std::string eeprom = repeatHex("FF", 511) + "5C";
  const std::string expected =
      "qim-virtual-programmer-state 1\n"
      "firmware=333A\n"
      "success-total=4294967295\n"
      "failure-total=12\n"
      "default-step-bits=05\n"
      "key-byte=5D\n"
      "cache-key=C3\n"
      "model=51494D00000000000000AB\n"
      "password=7077\n"
      "user-code=33007B\n"
      "config-block=000000000000000000000000000000000000000009\n"
      "image-end=1234\n"
      "image=" + image + "\n"
      "target=" + target + "\n"
      "eeprom=" + eeprom + "\n"
      "history=1:33007B,0:\n";
  EXPECT_EQ(text, expected);
}

TEST(SimStateText, WithoutImageOrBlockTheirValuesAreEmptyAndNoImageLine) {
  sim::HeldState s;
  const std::string text = sim::stateFileText(s);
  // The search string spans three lines, so it proves both values empty and also that target
  // follows image-end directly. The message is cut to 200 characters because the target line alone
  // has over 131000.
  EXPECT_NE(text.find("\nconfig-block=\nimage-end=\ntarget="), std::string::npos) << text.substr(0, 200);
  // The leading newline ties the match to the start of a line.
  EXPECT_EQ(text.find("\nimage="), std::string::npos);
}

class SimStateStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run at the same time out of each other's
    // directory.
    dir_ = fs::temp_directory_path() /
           ("qim-sim-store-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a directory left by an aborted run could otherwise show up in
    // this one.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& text) {
    const std::string path = (dir_ / "state").string();
    // The unnamed stream is closed at the end of the statement, so the text is in the file before
    // the caller loads it. Binary mode keeps the line ends exactly as given.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  fs::path dir_;
};

TEST_F(SimStateStore, NewFileIsOwnerOnlyEvenUnderAPermissiveUmask) {
  // With a umask of 0 the system removes no permission bits, so the mode checked below can only
  // come from the save. The umask belongs to the whole process and is put back before the first
  // ASSERT, which could leave the function early.
  const mode_t old = ::umask(0);
  const std::string direct = (dir_ / "direct").string();
  // Through a link to a file that does not exist yet: the file is created
  // at the link's target and the link stays.
  fs::create_symlink(dir_ / "target", dir_ / "link");
  std::string error;
  const bool savedDirect = sim::saveStateFile(direct, sampleState(), error);
  const bool savedLinked = sim::saveStateFile((dir_ / "link").string(), sampleState(), error);
  ::umask(old);
  ASSERT_TRUE(savedDirect) << error;
  ASSERT_TRUE(savedLinked) << error;

  // Masking with perms::all leaves the nine read, write and execute bits; the result has to be
  // exactly 0600.
  for (const fs::path& p : {fs::path(direct), dir_ / "target"})
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << p;
  EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
  sim::HeldState back;
  ASSERT_TRUE(sim::loadStateFile((dir_ / "link").string(), back, error)) << error;
  EXPECT_EQ(back.password, "pw");
}

TEST_F(SimStateStore, FailedSaveLeavesNothingBehind) {
  std::string error;
  EXPECT_FALSE(sim::saveStateFile((dir_ / "missing-dir" / "state").string(), sampleState(), error));
  EXPECT_FALSE(error.empty());
  // An empty directory also shows that the save did not create the missing parent.
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(SimStateStore, RoundTripKeepsEveryValue) {
  const std::string path = (dir_ / "state").string();
  std::string error;
  ASSERT_TRUE(sim::saveStateFile(path, sampleState(), error)) << error;
  sim::HeldState back;
  ASSERT_TRUE(sim::loadStateFile(path, back, error)) << error;
  // Comparing the texts covers all values the file holds in one step. A new field that
  // stateFileText does not write would go unnoticed here.
  EXPECT_EQ(sim::stateFileText(back), sim::stateFileText(sampleState()));
}

TEST_F(SimStateStore, LowerCaseHexIsRead) {
  std::string text = sim::stateFileText(sampleState());
  const auto at = text.find("cache-key=C3");
  // 12 is the length of the searched text, so just the two hex digits change their case.
  text.replace(at, 12, "cache-key=c3");
  sim::HeldState back;
  std::string error;
  ASSERT_TRUE(sim::loadStateFile(write(text), back, error)) << error;
  EXPECT_EQ(back.cacheKey, 0xC3);
}

TEST_F(SimStateStore, FileFromBeforeTheHistoryLoadsWithNone) {
  std::string text = sim::stateFileText(sampleState());
  const auto at = text.find("history=");
  // The history is the last line, so erasing to the end of the text removes it and nothing else.
  text.erase(at);
  sim::HeldState back;
  std::string error;
  ASSERT_TRUE(sim::loadStateFile(write(text), back, error)) << error;
  EXPECT_TRUE(back.history.empty());
  EXPECT_EQ(back.userCode, sampleState().userCode);
}

TEST_F(SimStateStore, HistoryIsBounded) {
  sim::HeldState full = sampleState();
  full.history.assign(sim::kMaxProgramHistory, sim::ProgramEntry{{0x33, 0x00, 0x01}, true});
  sim::HeldState back;
  std::string error;
  ASSERT_TRUE(sim::loadStateFile(write(sim::stateFileText(full)), back, error)) << error;
  EXPECT_EQ(back.history.size(), sim::kMaxProgramHistory);

  std::string text = sim::stateFileText(full);
  // 8 is the length of "history=". The inserted "0:," is a well-formed empty entry, so the line is
  // refused for its count alone, kMaxProgramHistory + 1.
  text.insert(text.find("history=") + 8, "0:,");
  // The load above filled back; it is emptied so that the last check shows the refused load stored
  // no entries.
  back = sim::HeldState{};
  EXPECT_FALSE(sim::loadStateFile(write(text), back, error));
  EXPECT_NE(error.find("history"), std::string::npos) << error;
  EXPECT_TRUE(back.history.empty());
}

struct Damage {
  const char* name;
  const char* line;         // the line that is replaced (its start) ...
  std::string replacement;  // ... by this line; empty: the line is removed
};

// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class SimStateDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(SimStateDamage, FileIsRefusedAndTheStateIsLeftAlone) {
  const fs::path dir = fs::temp_directory_path() / ("qim-sim-damage-" + std::to_string(::getpid()) + "-" +
                                                    GetParam().name);
  fs::create_directories(dir);
  std::string text = sim::stateFileText(sampleState());
  const auto start = text.find(GetParam().line);
  ASSERT_NE(start, std::string::npos);
  const auto end = text.find('\n', start);
  const std::string replacement = GetParam().replacement;
  // The replaced range includes the newline, so an empty replacement removes the whole line
  // instead of leaving a blank one. For key-byte=5D, 12 characters go and "key-byte 5D" with its
  // newline takes their place.
  text.replace(start, end + 1 - start, replacement.empty() ? "" : replacement + "\n");
  const std::string path = (dir / "state").string();
  std::ofstream(path, std::ios::binary) << text;

  sim::HeldState state;
  // 77 differs from the total in the file, so a load that copied values before it found the damage
  // would show.
  state.success = 77;
  std::string error;
  EXPECT_FALSE(sim::loadStateFile(path, state, error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(state.success, 77u);
  EXPECT_FALSE(state.hasImage);
  fs::remove_all(dir);
}

// Each case breaks one rule and leaves the other lines intact. 4294967296 is one more than 32 bits
// hold; 0x0C would be the right number, 12, in the wrong notation; seven password bytes are 14
// digits; ImageEndWithoutImage removes the image while image-end=1234 stays. The names become test
// names and directory names, so they must be unique and consist of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Lines, SimStateDamage,
    ::testing::Values(Damage{"Header", "qim-virtual-programmer-state 1", "qim-virtual-programmer-state 2"},
                      Damage{"HeaderWithCarriageReturn", "qim-virtual-programmer-state 1",
                             "qim-virtual-programmer-state 1\r"},
                      Damage{"LineWithoutEquals", "key-byte=", "key-byte 5D"},
                      Damage{"MissingEeprom", "eeprom=", ""},
                      Damage{"NonHexDigit", "password=", "password=7G"},
                      Damage{"OddDigitCount", "model=", "model=51494D00000000000000A"},
                      Damage{"PasswordOfSeven", "password=", "password=31323334353637"},
                      Damage{"TotalAbove32Bits", "success-total=", "success-total=4294967296"},
                      Damage{"TotalNotDecimal", "failure-total=", "failure-total=0x0C"},
                      Damage{"ConfigBlockOf5", "config-block=", "config-block=0102030405"},
                      Damage{"ImageEndOfOneByte", "image-end=", "image-end=12"},
                      Damage{"ImageEndWithoutImage", "image=", ""},
                      Damage{"ShortTarget", "target=", "target=FF"},
                      Damage{"HistoryResultNotABit", "history=", "history=2:33"},
                      Damage{"HistoryWithoutColon", "history=", "history=133"},
                      Damage{"HistoryOddHex", "history=", "history=1:333"},
                      Damage{"HistoryEmptyEntry", "history=", "history=1:33,,0:"},
                      Damage{"HistoryRecordTooLong", "history=", "history=1:" + std::string(120, 'A')}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qim
