// SPDX-License-Identifier: Apache-2.0
// compare IMAGE: the chip read back against the image on the PC. It finds
// what the programmer's own verify cannot (a chip byte that changed after a
// verify that passed), names the differing ranges, works on several
// programmers at once, and refuses an image as every path does.
#include "../image_writers.h"
#include "cli_harness.h"

using namespace clitest;

namespace {

class Compare : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    data = imagewriters::pattern(0x300, 11);
    // Flash at 08000000H, as an ELF names it.
    write("app.elf", imagewriters::elfFile({{1, 0x08000000, 0, data}}));
  }
  std::vector<uint8_t> data;
};

}  // namespace

TEST_F(Compare, CatchesAChipByteThatChangedAfterAVerifyThatPassed) {
  ASSERT_EQ(sim({"download", "app.elf"}).code, 0);
  ASSERT_EQ(sim({"run", "--steps", "erase,program,verify"}).code, 0);
  const Json same = simJson({"compare", "app.elf"});
  EXPECT_TRUE(same["match"].boolean);
  EXPECT_EQ(same["image_bytes"].number, 0x300);
  EXPECT_EQ(same["format"].string, "elf");

  // The verify passes, and only then does the chip change.
  const RunResult run = sim({"--sim-fault", "change-after-verify", "run", "--steps", "erase,program,verify"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("verify: passed"), std::string::npos) << run.out;

  const Json changed = simJson({"compare", "app.elf"}, 1);
  EXPECT_FALSE(changed["match"].boolean);
  EXPECT_EQ(changed["differing_bytes"].number, 1);
  ASSERT_EQ(changed["ranges"].items.size(), 1u);
  const Json& range = changed["ranges"].items[0];
  EXPECT_EQ(range["from"].string, "080002FF");
  EXPECT_EQ(range["to"].string, "080002FF");
  EXPECT_EQ(range["offset"].string, "02FF");
  EXPECT_EQ(range["image_byte"].string, qim::hex2(data[0x2FF]));
  EXPECT_EQ(range["chip_byte"].string, qim::hex2(uint8_t(data[0x2FF] ^ 1)));
  EXPECT_EQ(changed["error"].string, "the chip differs from app.elf in 1 of 768 bytes, in 1 range");

  const RunResult text = sim({"compare", "app.elf"});
  EXPECT_EQ(text.code, 1);
  EXPECT_NE(text.out.find("differs: 080002FFH to 080002FFH (1 byte): first byte: image " + qim::hex2(data[0x2FF]) +
                          ", chip " + qim::hex2(uint8_t(data[0x2FF] ^ 1))),
            std::string::npos)
      << text.out;
}

// Another image than the chip holds: each run of differing bytes is one
// range; bytes where the two agree and the image's gaps split them.
TEST_F(Compare, NamesEachDifferingRange) {
  ASSERT_EQ(sim({"download", "app.elf"}).code, 0);
  ASSERT_EQ(sim({"run", "--steps", "erase,program,verify"}).code, 0);
  std::vector<uint8_t> first(data.begin(), data.begin() + 0x40), second(data.begin() + 0x100, data.begin() + 0x140);
  for (std::size_t i = 0x10; i < 0x14; ++i) first[i] ^= 0xFF;
  for (std::size_t i = 0x20; i < 0x22; ++i) second[i] ^= 0xFF;
  write("other.srec", imagewriters::sRecordFile({{0x08000000, first}, {0x08000100, second}}));
  const Json out = simJson({"compare", "other.srec"}, 1);
  ASSERT_EQ(out["ranges"].items.size(), 2u);
  EXPECT_EQ(out["ranges"].items[0]["from"].string, "08000010");
  EXPECT_EQ(out["ranges"].items[0]["to"].string, "08000013");
  EXPECT_EQ(out["ranges"].items[1]["from"].string, "08000120");
  EXPECT_EQ(out["ranges"].items[1]["bytes"].number, 2);
  EXPECT_EQ(out["differing_bytes"].number, 6);
  EXPECT_EQ(out["image_bytes"].number, 0x80);
}

TEST_F(Compare, RunsOnSeveralProgrammersAndTellsWhichDiffers) {
  const std::vector<std::string> gang = {"--simulate=" + path("a.state"), "--simulate=" + path("b.state")};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), gang.begin(), gang.end());
    return run(args);
  };
  ASSERT_EQ(with({"--all", "download", "app.elf"}).code, 0);
  ASSERT_EQ(with({"--all", "--sim-fault", "change-after-verify@sim:1", "run", "--steps", "erase,program,verify"}).code, 0);
  const RunResult r = with({"--json", "--all", "compare", "app.elf"});
  EXPECT_EQ(r.code, 1) << r.err;
  const Json out = parseOne(r);
  ASSERT_EQ(out["programmers"].items.size(), 2u);
  EXPECT_EQ(out["programmers"].items[0]["programmer"].string, "sim:0");
  EXPECT_TRUE(out["programmers"].items[0]["match"].boolean);
  EXPECT_EQ(out["programmers"].items[1]["exit_code"].number, 1);
  EXPECT_FALSE(out["programmers"].items[1]["match"].boolean);
  EXPECT_EQ(out["passed"].number, 1);
  EXPECT_EQ(out["failed"].number, 1);
}

// An image the import refuses is refused with its words before the
// programmer is asked for anything.
TEST_F(Compare, RefusesAnImageTheImportRefuses) {
  write("two.srec", imagewriters::sRecordFile({{0x08000000, {1}}, {0x08010000, {2}}}));
  const RunResult r = sim({"--trace", "compare", "two.srec"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("two.srec: line 3: the data at 08010000H lies in another 64 KiB segment"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("> "), std::string::npos) << "no frame sent";
}

TEST_F(CliTest, ReadmeCompareExampleRunsAsWritten) {
  runReadmeExample("compare");
  const std::string text = read("compare.json");
  const auto out = JsonReader::parse(text);
  ASSERT_TRUE(out) << text;
  EXPECT_FALSE((*out)["match"].boolean);
  EXPECT_EQ((*out)["exit_code"].number, 1);
  ASSERT_EQ((*out)["ranges"].items.size(), 1u);
  EXPECT_EQ((*out)["ranges"].items[0]["from"].string, "08000023");
  EXPECT_EQ((*out)["ranges"].items[0]["to"].string, "08000023");
}
