// SPDX-License-Identifier: Apache-2.0
// Configuration-state rules: block layout, model pick, data-flash table, hard
// lock, pins, voltage, option-record decoding and the chooser's word rules.
#include "devices/ChooserOptions.h"
#include "devices/ConfigState.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qim::ConfigState;

constexpr int kRow32 = 0;        // QIM-LA-V2J, SwdProfile, 32 KiB
constexpr int kRow16 = 1;        // QIM-LA-V1J, 16 KiB
constexpr int kRow64 = 9;        // QIM-LB-R3K, HsoscProfile, 64 KiB
constexpr int kRowReduced = 24;  // QIM-LG-V2J, ReducedProfile, 32 KiB

// Each setter gets its own value, so a byte written to the wrong place shows up. The 21 bytes run:
// end address in 0 to 3, most significant first, supply in 4, model code in 5 to 15 padded with
// zeros, key in 16, then option, hard-lock, data-flash and automatic-programming bytes in 17 to
// 20.
TEST(DevicesConfigState, BlockLayout) {
  ConfigState s;
  s.setImageEndAddress(0x12345678);
  s.setSupplyByte(0xA5);
  s.setModelCode(qim::makeModelCode("Q-LA-V2J"));
  s.setFileKey(0x11);
  s.setOptionBits(0x22);
  s.setHardLockBits(0x33);
  s.setDataFlashBits(0x44);
  s.setAutoProgramFlags(0x0E);
  const qim::ConfigBlock want = {0x12, 0x34, 0x56, 0x78, 0xA5, 'Q', '-', 'L', 'A', '-', 'V',
                                 '2',  'J',  0x00, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x0E};
  EXPECT_EQ(s.block, want);
  EXPECT_EQ(s.imageEndAddress(), 0x12345678u);
}

TEST(DevicesConfigState, CreationDefaults) {
  ConfigState s;
  // The mode is already 0x33 after construction; it does not depend on setCreationDefaults.
  EXPECT_EQ(s.userCodeMode, 0x33);
  qim::setCreationDefaults(s);
  const qim::ConfigBlock want = {0x00, 0x00, 0x7F, 0xFF, 0x05, 'Q', '-', 'L', 'A', '-', 'V',
                                 '2',  'J',  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(s.block, want);
  // The default block names a model and ends at 0x7FFF, yet the ROM size stays 0 until a row is
  // applied. With size 0 a data-flash pick finds no layout.
  EXPECT_EQ(s.romSizeK, 0);
  EXPECT_EQ(s.reducedOptionsFlag, 0);
}

TEST(DevicesConfigState, ModelPickSetsIdentityAndClearsPickedBits) {
  ConfigState s;
  // Starting with every option bit set shows exactly which ones a row pick takes away: 0xFF
  // without 0x37 (bits 0, 1, 2, 4 and 5) is 0xC8.
  s.setOptionBits(0xFF);
  s.setHardLockBits(0x04);
  s.setDataFlashBits(0x02);
  s.setSupplyByte(0x25);

  qim::applyCatalogueRowState(s, 22);  // QIM-LF-Y3E stores Q-LB-Y3E
  EXPECT_EQ(qim::modelCodeText(s.modelCode()), "Q-LB-Y3E");
  EXPECT_EQ(s.imageEndAddress(), 0xFFFFu);
  EXPECT_EQ(s.romSizeK, 64);
  EXPECT_EQ(s.reducedOptionsFlag, 0);
  EXPECT_EQ(s.optionBits(), 0xC8);     // bits 0, 1, 2, 4, 5 cleared
  EXPECT_EQ(s.hardLockBits(), 0x04);   // bit 7 = 0, size code kept
  EXPECT_EQ(s.dataFlashBits(), 0x02);  // untouched
  EXPECT_EQ(s.supplyByte(), 0x25);     // untouched

  // The reduced row changes two bytes that the previous row left alone: the hard-lock byte gains
  // bit 7 (0x04 becomes 0x84), and the option byte loses bit 6 (0xC8 becomes 0x88).
  qim::applyCatalogueRowState(s, kRowReduced);
  EXPECT_EQ(s.reducedOptionsFlag, 1);
  EXPECT_EQ(s.hardLockBits(), 0x84);
  EXPECT_EQ(s.optionBits(), 0x88);  // the pin pair's SWD choice goes with the hidden box
  EXPECT_EQ(s.romSizeK, 32);

  // Going back to an ordinary row must drop bit 7 again while the size code 0x04 survives.
  qim::applyCatalogueRowState(s, 2);  // QIM-LA-V2E stores the code of row 4
  EXPECT_EQ(qim::modelCodeText(s.modelCode()), "Q-LA-Y2E");
  EXPECT_EQ(s.reducedOptionsFlag, 0);
  EXPECT_EQ(s.hardLockBits(), 0x04);

  // No row: flag and bit 7 drop, the identity stays.
  qim::applyCatalogueRowState(s, kRowReduced);
  // A negative row means that nothing is selected. The reduced row is applied first so that the
  // flag and bit 7 are set and their removal can be seen.
  qim::applyCatalogueRowState(s, -1);
  EXPECT_EQ(s.reducedOptionsFlag, 0);
  EXPECT_EQ(s.hardLockBits() & 0x80, 0);
  EXPECT_EQ(qim::modelCodeText(s.modelCode()), "Q-LG-V2J");
}

TEST(DevicesConfigState, DataFlashTable) {
  struct Case {
    // In the rows with a layout, positions 0 to 3 take 0, 1, 2 or 4 KiB off a total of 36 KiB (32K
    // ROM) or 64 KiB (64K ROM). For 32K at position 1, 36 - 1 = 35 KiB, which is 0x8C00 bytes, so
    // the last address is 0x8BFF.
    int romK;
    int position;
    bool hasLayout;
    uint32_t end;
    const char* rom;
  };
  const Case cases[] = {
      {32, 0, true, 0x8FFF, "36K"}, {32, 1, true, 0x8BFF, "35K"}, {32, 2, true, 0x87FF, "34K"},
      {32, 3, true, 0x7FFF, "32K"}, {64, 0, true, 0xFFFF, "64K"}, {64, 1, true, 0xFBFF, "63K"},
      {64, 2, true, 0xF7FF, "62K"}, {64, 3, true, 0xEFFF, "60K"}, {16, 1, false, 0, ""},
      {0, 2, false, 0, ""},         {32, -1, false, 0, ""},       {64, 4, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.romK) + "K position " + std::to_string(c.position));
    ConfigState s;
    s.romSizeK = static_cast<uint8_t>(c.romK);
    // The address 0x1234 belongs to no layout, so it shows whether the end address was left alone.
    // The 0x07 below it does the same for the size code, which has to be replaced.
    s.setImageEndAddress(0x1234);
    s.setDataFlashBits(0x07);
    const auto layout = qim::applyDataFlashSize(s, c.position);
    // The size code is stored even when there is no layout: 16K at position 1 keeps code 1 but
    // leaves the address alone. A position outside 0 to 3 stores 0.
    EXPECT_EQ(s.dataFlashBits(), c.position >= 0 && c.position <= 3 ? c.position : 0);
    // This has to stop the test on a mismatch, because the lines below dereference the optional.
    ASSERT_EQ(layout.has_value(), c.hasLayout);
    if (c.hasLayout) {
      EXPECT_EQ(layout->endAddress, c.end);
      EXPECT_EQ(std::string(layout->romText), c.rom);
      EXPECT_EQ(s.imageEndAddress(), c.end);
    } else {
      EXPECT_EQ(s.imageEndAddress(), 0x1234u);
    }
  }
  // The second argument decides whether the text ends in H.
  EXPECT_EQ(qim::endAddressText(0x8BFF, false), "8BFF");
  EXPECT_EQ(qim::endAddressText(0x3FFF, true), "3FFFH");
}

TEST(DevicesConfigState, DataFlashBoxRestoresBaseLayoutOnly32And64) {
  for (int romK : {0, 16, 32, 64}) {
    SCOPED_TRACE(romK);
    ConfigState s;
    s.romSizeK = static_cast<uint8_t>(romK);
    s.setImageEndAddress(0x8BFF);
    // Size code 1 is set beforehand to show that the box changes bit 3 of the option byte and
    // leaves the size code alone.
    s.setDataFlashBits(1);
    const auto on = qim::applyDataFlashBox(s, true);
    EXPECT_EQ(s.optionBits(), 0x08);
    EXPECT_EQ(s.dataFlashBits(), 1);
    // The base layout for 32K ends at 0x7FFF, unlike size position 0, which ends at 0x8FFF. ROM
    // sizes 0 and 16 have no base layout, so the address stays at 0x8BFF.
    const uint32_t want = romK == 32 ? 0x7FFF : romK == 64 ? 0xFFFF : 0x8BFF;
    EXPECT_EQ(s.imageEndAddress(), want);
    EXPECT_EQ(on.has_value(), romK == 32 || romK == 64);
    EXPECT_EQ(qim::applyDataFlashBox(s, false).has_value(), on.has_value());  // the same base layout
    EXPECT_EQ(s.optionBits(), 0x00);
  }
}

TEST(DevicesConfigState, HardLockCodeFollowsPosition) {
  // The code is one bit per position, 1 shifted left by p. A position outside 0 to 4 falls back to
  // the code of position 0.
  const uint8_t codes[] = {0x01, 0x02, 0x04, 0x08, 0x10};
  for (int p = 0; p < 5; ++p) EXPECT_EQ(qim::hardLockCode(p), codes[p]);
  EXPECT_EQ(qim::hardLockCode(-1), 0x01);
  EXPECT_EQ(qim::hardLockCode(5), 0x01);

  // ReducedProfile list "No Hard Lock", "4K", "All Hard Lock": "4K" is 0x02.
  ConfigState reduced;
  // The row sets bit 7 and position 1 adds 0x02, giving 0x82. In this byte the code follows the
  // list position and not the size shown, whereas the chooser's word translates a reduced position
  // into the bit of its size.
  qim::applyCatalogueRowState(reduced, kRowReduced);
  qim::applyHardLockPosition(reduced, 1);
  EXPECT_EQ(reduced.hardLockBits(), 0x82);

  // "1K" then "2K" replaces the code and keeps bit 7.
  qim::applyHardLockPosition(reduced, 1);
  qim::applyHardLockPosition(reduced, 2);
  EXPECT_EQ(reduced.hardLockBits(), 0x84);
}

TEST(DevicesConfigState, PinBoxesChooseTheReservedPin) {
  ConfigState s;
  // The supply byte carries two things: the low nibble 5 is the voltage and the high nibble tells
  // which pin is reserved. Option bit 5 (0x20) says that some pin is reserved, so the two bytes
  // must change together.
  s.setSupplyByte(0x05);
  qim::applyPinIoBox(s, false);
  qim::applyPc01Box(s, false);
  EXPECT_EQ(s.optionBits(), 0x20);
  EXPECT_EQ(s.supplyByte(), 0x25);  // PC0.1 reserved

  // Each release works on its own copy, so both start from the state with PC0.1 reserved.
  ConfigState a = s;
  qim::applyPinIoBox(a, true);
  EXPECT_EQ(a.optionBits(), 0x00);
  ConfigState b = s;
  qim::applyPc01Box(b, true);
  EXPECT_EQ(b.optionBits(), 0x00);
  // Releasing through the PC0.1 box also clears the high nibble, and the voltage in the low nibble
  // stays.
  EXPECT_EQ(b.supplyByte(), 0x05);

  qim::applyPinIoBox(s, false);  // unticking the PinIoBox moves the reservation back
  EXPECT_EQ(s.supplyByte(), 0x05);
}

TEST(DevicesConfigState, VoltageKeepsPinChoice) {
  ConfigState s;
  // High nibble 2 is the PC0.1 reservation. A voltage pick may rewrite just the low nibble:
  // position 1 turns 0x25 into 0x23 and position 0 turns it back.
  s.setSupplyByte(0x25);
  auto text = qim::applyVoltagePosition(s, 1);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "3V");
  EXPECT_EQ(s.supplyByte(), 0x23);
  text = qim::applyVoltagePosition(s, 0);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "5V");
  EXPECT_EQ(s.supplyByte(), 0x25);
  // A position off the two-entry list returns no text and leaves the supply byte as it was.
  EXPECT_FALSE(qim::applyVoltagePosition(s, -1));
  EXPECT_FALSE(qim::applyVoltagePosition(s, 2));
  EXPECT_EQ(s.supplyByte(), 0x25);
}

TEST(DevicesConfigState, OptionRecordDecoding) {
  struct Case {
    uint8_t d0, d1, d2, d3;
    bool wdt;
    uint8_t flash;
    qim::PinNibble pins;
    bool swdAlt;
    bool osc500k;
  };
  using P = qim::PinNibble;
  // The second row has stray upper bits in d1 on purpose: 0xFD ends in binary 01, so the
  // data-flash code is 1. For the pins, d2 and d3 must both match: 0x55 0x55 reserves PC0.1, 0x55
  // 0x54 the PinIoBox pin, and 0x54 0x55 neither.
  const Case cases[] = {
      {0xA2, 0x03, 0x55, 0x55, true, 3, P::Pc01Reserved, true, true},
      {0x5F, 0xFD, 0x55, 0x54, false, 1, P::PinIoReserved, false, false},
      {0x04, 0x00, 0x54, 0x55, false, 0, P::BothIo, false, false},
      {0xF1, 0x02, 0x00, 0x00, false, 2, P::BothIo, true, false},
  };
  for (const Case& c : cases) {
    // The same four bytes are packed both ways, so the first case becomes 0x555503A2 here and
    // 0xA2035555 below. Both decoders have to agree on every field.
    const auto lsb = qim::decodeOptionRecordLsbFirst(
        uint32_t(c.d3) << 24 | uint32_t(c.d2) << 16 | uint32_t(c.d1) << 8 | c.d0);
    const auto msb = qim::decodeOptionRecordMsbFirst(
        uint32_t(c.d0) << 24 | uint32_t(c.d1) << 16 | uint32_t(c.d2) << 8 | c.d3);
    for (const auto& f : {lsb, msb}) {
      EXPECT_EQ(f.watchdogDisabled, c.wdt);
      EXPECT_EQ(f.dataFlashCode, c.flash);
      EXPECT_EQ(f.pins, c.pins);
      EXPECT_EQ(f.swdAlternate, c.swdAlt);
      EXPECT_EQ(f.subOsc500k, c.osc500k);
    }
  }
}

TEST(DevicesConfigState, ChooserHardLockAndSizeBits) {
  // VDD, PC0.1 and data-flash bits must survive: 0x00030008.
  qim::ChooserChoices others;
  others.supply5V = true;
  others.reservedIsPc01 = true;
  others.dataFlash = true;
  const uint32_t othersWord = 0x00030008;
  // The expectations below OR their bits onto this word, so a wrong base would make them
  // meaningless and ends the test here.
  ASSERT_EQ(qim::chooserOptionWord(others), othersWord);

  // A pick replaces the earlier size and bit 12 (here "4K" with the watchdog bit).
  qim::ChooserChoices earlier = others;
  // Both old values have to go: a leftover 4K would show as 0x80 and a leftover watchdog choice as
  // 0x1000 in the new word.
  earlier.hardLockSize = qim::ChooserHardLockSize::Size4K;
  earlier.watchdogDisabled = true;
  const uint32_t full[] = {0x10, 0x20, 0x40, 0x80, 0x1000};
  for (int p = 0; p < 5; ++p) {
    qim::ChooserChoices c = earlier;
    qim::chooseHardLockPosition(c, p);
    EXPECT_EQ(qim::chooserOptionWord(c), othersWord | full[p]) << p;
  }
  {
    qim::ChooserChoices c = others;
    // With nothing selected the pick counts as No Hard Lock, 0x10, and not as an empty size.
    qim::chooseHardLockPosition(c, -1);
    EXPECT_EQ(qim::chooserOptionWord(c), othersWord | 0x10);
  }

  qim::ChooserChoices reduced = others;
  reduced.reducedProfile = true;
  reduced.hardLockSize = qim::ChooserHardLockSize::Size1K;
  const uint32_t reducedWord = othersWord | qim::kWordReducedProfile;
  ASSERT_EQ(qim::chooserOptionWord(reduced), reducedWord | 0x20);
  // Positions 0 to 2 are No Hard Lock, 4K and All Hard Lock. Positions 3 and 4 exist in the full
  // list but not in the reduced one, so they fall back to 0x10.
  const uint32_t red[] = {0x10, 0x80, 0x1000, 0x10, 0x10};
  for (int p = 0; p < 5; ++p) {
    qim::ChooserChoices c = reduced;
    qim::chooseHardLockPosition(c, p);
    EXPECT_EQ(qim::chooserOptionWord(c), reducedWord | red[p]) << p;
  }

  // The code before differs from the one picked, so a pick that merely ORs would fail: code 1
  // followed by position 2 would give 0x300 instead of 0x200. Position -1 clears the code just as
  // position 0 does.
  const struct {
    uint8_t codeBefore;
    int position;
    uint32_t word;
  } sizes[] = {{3, 0, othersWord},         {0, 1, othersWord | 0x100}, {1, 2, othersWord | 0x200},
               {0, 3, othersWord | 0x300}, {3, -1, othersWord}};
  for (const auto& s : sizes) {
    qim::ChooserChoices c = others;
    c.dataFlashSizeCode = s.codeBefore;
    qim::chooseDataFlashPosition(c, s.position);
    EXPECT_EQ(qim::chooserOptionWord(c), s.word) << s.position;
  }
}

}  // namespace
