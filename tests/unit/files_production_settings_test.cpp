// SPDX-License-Identifier: Apache-2.0
// The production file from its settings: the configuration that target
// choices give for an opened image, and the export's order of outcomes.
#include "files/ProductionSettings.h"

#include <gtest/gtest.h>

#include "files/HexRecord.h"
#include "files_test_util.h"

namespace qim {
namespace {

constexpr int kRow32 = 0;        // QIM-LA-V2J, SwdProfile, 32 KiB
constexpr int kRowHsosc = 9;     // QIM-LB-R3K, HsoscProfile, 64 KiB
constexpr int kRowReduced = 24;  // QIM-LG-V2J, ReducedProfile

FileView openedImage(uint16_t highestEnd, std::vector<uint32_t> optionRecords = {}) {
  FileView view;
  view.highestEnd = highestEnd;
  view.optionRecords = std::move(optionRecords);
  return view;
}

// Option record d0..d3 = A2 03 55 55 (argument d0 least significant): PC0.1
// reserved, SWD on PA0.1/2, 500 kHz, data-flash code 3, watchdog off.
constexpr uint32_t kRecordA2 = 0x555503A2;

// Each case: choices, an opened image, and the block bytes worked out by
// hand from the option rules (end address, supply, options, hard lock, data
// flash, steps).
TEST(FilesProductionSettings, ConfigurationForChoicesAndOpenedImage) {
  const struct Case {
    const char* name;
    TargetChoices choices;
    FileView image;
    uint32_t end;
    uint8_t supply, options, hardLock, dataFlash, steps, userCodeMode;
  } cases[] = {
      {"open choices keep what the option record set: PC0.1 reserved in both bit 5s",
       [] { TargetChoices c; c.modelRow = kRow32; return c; }(), openedImage(0x05FF, {kRecordA2}),
       0x05FF, 0x25, 0xF0, 0x00, 0x03, 0x00, kUserCodeFixed},
      {"releasing both pins clears both bit 5s; the other record bits stay",
       [] { TargetChoices c; c.modelRow = kRow32; c.reservedPin = ReservedPin::None; return c; }(),
       openedImage(0x05FF, {kRecordA2}), 0x05FF, 0x05, 0xD0, 0x00, 0x03, 0x00, kUserCodeFixed},
      {"chosen options replace the record's",
       [] {
         TargetChoices c;
         c.modelRow = kRow32;
         c.watchdogDisabled = false;
         c.reservedPin = ReservedPin::PinIoPin;
         c.swdAlternate = false;
         c.subOsc500k = false;
         return c;
       }(),
       openedImage(0x05FF, {kRecordA2}), 0x05FF, 0x05, 0x20, 0x00, 0x03, 0x00, kUserCodeFixed},
      {"a data-flash size on a 32 KiB row sets the end address over the image's",
       [] { TargetChoices c; c.modelRow = kRow32; c.dataFlashPosition = 1; return c; }(), openedImage(0x0123),
       0x8BFF, 0x05, 0x08, 0x00, 0x01, 0x00, kUserCodeFixed},
      {"hard lock, voltage, steps and rolling code on a 64 KiB row",
       [] {
         TargetChoices c;
         c.modelRow = kRowHsosc;
         c.readProtect = true;
         c.hardLockPosition = 4;
         c.voltagePosition = 1;
         c.autoProgramFlags = kAutoErase | kAutoVerify;
         c.rollingCode = true;
         return c;
       }(),
       openedImage(0x3FFF), 0x3FFF, 0x03, 0x05, 0x10, 0x00, 0x0C, kUserCodeRolling},
      {"a ReducedProfile row keeps its hard-lock bit 7; its guarded PC0.1 box leaves the supply bit",
       [] { TargetChoices c; c.modelRow = kRowReduced; c.hardLockPosition = 1; return c; }(),
       openedImage(0x05FF, {kRecordA2}), 0x05FF, 0x05, 0xF4, 0x82, 0x03, 0x00, kUserCodeFixed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(targetChoicesProblem(c.choices), "");
    const ConfigState s = configurationFor(c.choices, c.image, 42);
    EXPECT_EQ(s.imageEndAddress(), c.end);
    EXPECT_EQ(s.supplyByte(), c.supply);
    EXPECT_EQ(s.optionBits(), c.options);
    EXPECT_EQ(s.hardLockBits(), c.hardLock);
    EXPECT_EQ(s.dataFlashBits(), c.dataFlash);
    EXPECT_EQ(s.autoProgramFlags(), c.steps);
    EXPECT_EQ(s.userCodeMode, c.userCodeMode);
    EXPECT_EQ(s.fileKey(), 42);
    EXPECT_TRUE(s.configFileOpened);
  }
}

TEST(FilesProductionSettings, ChoicesTheModelDoesNotOfferAreNamed) {
  TargetChoices reduced;
  reduced.modelRow = kRowReduced;
  reduced.dataFlashPosition = 0;
  EXPECT_NE(targetChoicesProblem(reduced).find("has no data flash"), std::string::npos);

  TargetChoices hsosc;
  hsosc.modelRow = kRowHsosc;
  hsosc.reservedPin = ReservedPin::Pc01;
  EXPECT_NE(targetChoicesProblem(hsosc).find("PC0.1"), std::string::npos);

  TargetChoices list;
  list.modelRow = kRowReduced;
  list.hardLockPosition = 3;  // the reduced list has three items
  EXPECT_NE(targetChoicesProblem(list).find("hard-lock"), std::string::npos);
}

ProductionSettings settingsFor(uint8_t reducedFlag, std::vector<std::string> image) {
  ProductionSettings s;
  setCreationDefaults(s.configuration);
  s.configuration.reducedOptionsFlag = reducedFlag;
  s.configuration.setFileKey(42);
  s.configuration.setAutoProgramFlags(kAutoErase | kAutoVerify);
  s.imageLines = std::move(image);
  return s;
}

const std::vector<std::string> kImage = {":0400000001020304F2", ":00000001FF"};

TEST(FilesProductionSettings, ExportOutcomesInTheirOrder) {
  using Outcome = ProductionBuild::Outcome;
  const struct Case {
    const char* name;
    ProductionSettings settings;
    Outcome outcome;
    bool blockSet;  // the block as the file carries it is given
  } cases[] = {
      // Nothing to save comes first: no message, so the odd user code is
      // not reported as the outcome.
      {"no record line", [] { auto s = settingsFor(1, {"text only", ""}); s.userCode = "ABC"; s.userCodeHex = true; return s; }(),
       Outcome::NothingToSave, false},
      {"empty file, plain form", [] { auto s = settingsFor(1, {}); s.notEnciphered = true; return s; }(),
       Outcome::NothingToSave, false},
      {"odd hexadecimal user code", [] { auto s = settingsFor(1, kImage); s.userCode = "ABC"; s.userCodeHex = true; return s; }(),
       Outcome::OddUserCode, true},
      // A file whose sequence has no step would count passes without programming.
      {"no automatic step", [] { auto s = settingsFor(1, kImage); s.configuration.setAutoProgramFlags(0); return s; }(),
       Outcome::NoSteps, true},
      {"no automatic step and an odd user code",
       [] { auto s = settingsFor(1, kImage); s.configuration.setAutoProgramFlags(0); s.userCode = "ABC"; s.userCodeHex = true; return s; }(),
       Outcome::OddUserCode, true},
      {"record too long to encipher",
       [] { return settingsFor(1, {":" + std::string(120, '0')}); }(), Outcome::Refused, true},
      {"built", [] { return settingsFor(1, kImage); }(), Outcome::Built, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProductionBuild b = buildProductionFileFrom(c.settings);
    EXPECT_EQ(b.outcome, c.outcome);
    EXPECT_EQ(b.lines.empty(), c.outcome != Outcome::Built);
    if (c.blockSet) {
      EXPECT_EQ(b.configBlock[kSupplyBytePos], kSupplyVolts5 | kSupplyReducedProfile);
    }
  }
  // The user-code record is worked out whatever the outcome.
  EXPECT_EQ(buildProductionFileFrom(cases[0].settings).userCode.outcome, UserCodeOutcome::OddHexLength);
}

TEST(FilesProductionSettings, SupplyBitSevenFollowsTheFlagBothWays) {
  for (uint8_t flag : {0, 1}) {
    SCOPED_TRACE(int(flag));
    ProductionSettings s = settingsFor(flag, kImage);
    // A stale bit from an earlier export must not survive a non-reduced model.
    s.configuration.setSupplyByte(uint8_t(kSupplyVolts3 | kSupplyReducedProfile));
    const ProductionBuild b = buildProductionFileFrom(s);
    ASSERT_EQ(b.outcome, ProductionBuild::Outcome::Built);
    EXPECT_EQ(b.configBlock[kSupplyBytePos], kSupplyVolts3 | (flag ? kSupplyReducedProfile : 0));
    const auto qim = parseQimPayload(findQimPayload(b.lines));
    ASSERT_TRUE(qim);
    EXPECT_EQ(qim->configBlock, b.configBlock);
  }
}

}  // namespace
}  // namespace qim
