// SPDX-License-Identifier: Apache-2.0
// The user-option chooser's word: choices to bits, and what its controls do.
#include "devices/ChooserOptions.h"

#include <gtest/gtest.h>

namespace {

using qim::ChooserChoices;
using qim::ChooserHardLockSize;

// Each case sets a few choices on an otherwise clear set; the expected words
// come from the word's bit table.
TEST(DevicesChooserOptions, ChoicesToWord) {
  // The setters and expected words sit side by side, so a new choice needs just one more row. The
  // lambdas capture nothing, which is what lets them convert to the plain function pointer in set.
  const struct Case {
    const char* name;
    void (*set)(ChooserChoices&);
    uint32_t word;
  } cases[] = {
      {"nothing", [](ChooserChoices&) {}, 0x00000000},
      {"read protection", [](ChooserChoices& c) { c.readProtect = true; }, 0x00000001},
      {"debug protection", [](ChooserChoices& c) { c.debugProtect = true; }, 0x00000002},
      {"hard lock, no size yet", [](ChooserChoices& c) { c.hardLock = true; }, 0x00000004},
      {"data flash, no size", [](ChooserChoices& c) { c.dataFlash = true; }, 0x00000008},
      {"size No Hard Lock", [](ChooserChoices& c) { c.hardLockSize = ChooserHardLockSize::NoHardLock; }, 0x00000010},
      {"size 1K", [](ChooserChoices& c) { c.hardLockSize = ChooserHardLockSize::Size1K; }, 0x00000020},
      {"size 2K", [](ChooserChoices& c) { c.hardLockSize = ChooserHardLockSize::Size2K; }, 0x00000040},
      {"size 4K", [](ChooserChoices& c) { c.hardLockSize = ChooserHardLockSize::Size4K; }, 0x00000080},
      {"size All Hard Lock", [](ChooserChoices& c) { c.hardLockSize = ChooserHardLockSize::All; }, 0x00001000},
      {"data flash 1K", [](ChooserChoices& c) { c.dataFlashSizeCode = 1; }, 0x00000100},
      {"data flash 2K", [](ChooserChoices& c) { c.dataFlashSizeCode = 2; }, 0x00000200},
      {"data flash 4K", [](ChooserChoices& c) { c.dataFlashSizeCode = 3; }, 0x00000300},
      {"reduced profile", [](ChooserChoices& c) { c.reducedProfile = true; }, 0x00000400},
      {"watchdog disabled", [](ChooserChoices& c) { c.watchdogDisabled = true; }, 0x00001000},
      {"watchdog and All Hard Lock share bit 12",
       [](ChooserChoices& c) {
         // Both choices map to 0x00001000, so the word has to join them with OR. Adding them would
         // carry into bit 13 and give 0x00002000, the reserved-pin bit.
         c.watchdogDisabled = true;
         c.hardLockSize = ChooserHardLockSize::All;
       },
       0x00001000},
      {"PinIoBox pin reserved", [](ChooserChoices& c) { c.pinReserved = true; }, 0x00002000},
      {"SWD on PA0.1/2", [](ChooserChoices& c) { c.swdAlternate = true; }, 0x00004000},
      {"sub-oscillator 500K", [](ChooserChoices& c) { c.subOsc500k = true; }, 0x00008000},
      {"VDD 5V", [](ChooserChoices& c) { c.supply5V = true; }, 0x00010000},
      {"PC0.1 reserved",
       [](ChooserChoices& c) {
         // Reserving PC0.1 takes two bits: 0x2000 says that a pin is reserved and 0x20000 says
         // that it is PC0.1, together 0x22000.
         c.pinReserved = true;
         c.reservedIsPc01 = true;
       },
       0x00022000},
      {"everything at once",
       [](ChooserChoices& c) {
         // These four give 0x0F, the 2K size adds 0x40, data-flash code 3 and the reduced profile
         // give 0x700, the next four choices 0xF000 and the last two 0x30000. The sum is 0x3F74F.
         c.readProtect = c.debugProtect = c.hardLock = c.dataFlash = true;
         c.hardLockSize = ChooserHardLockSize::Size2K;
         c.dataFlashSizeCode = 3;
         c.reducedProfile = c.watchdogDisabled = c.pinReserved = c.swdAlternate = true;
         c.subOsc500k = c.supply5V = c.reservedIsPc01 = true;
       },
       0x0003F74F},
  };
  for (const Case& c : cases) {
    // A fresh set for each case keeps the bits of one row out of the next.
    ChooserChoices choices;
    c.set(choices);
    EXPECT_EQ(qim::chooserOptionWord(choices), c.word) << c.name;
  }
}

// Sequences of control changes and the word they leave, from a clear start.
TEST(DevicesChooserOptions, ControlsChangeTheWordAsTheirRulesSay) {
  // The word is compared once, after the last step of a run, so a case proves the combined effect
  // of its sequence and the order of its calls matters.
  const struct Case {
    const char* name;
    void (*run)(ChooserChoices&);
    uint32_t word;
  } cases[] = {
      {"a hard-lock pick clears the watchdog bit",
       [](ChooserChoices& c) {
         // The tick sets bit 12 first. Position 1 of the full list is 1K (0x20), and the pick must
         // drop bit 12, or the word would be 0x1020.
         qim::chooseWatchdogBox(c, true);
         qim::chooseHardLockPosition(c, 1);
       },
       0x00000020},
      {"All Hard Lock sets bit 12; unticking the watchdog clears it with the size",
       [](ChooserChoices& c) {
         // Position 4 is All Hard Lock, which already owns bit 12. Unticking has to reset the size
         // as well, because a size left at All would put 0x1000 straight back into the word.
         qim::chooseHardLockPosition(c, 4);
         qim::chooseWatchdogBox(c, true);
         qim::chooseWatchdogBox(c, false);
       },
       0x00000000},
      {"unticking the watchdog keeps another size",
       [](ChooserChoices& c) {
         // Position 3 is 4K (0x80), which does not share bit 12, so the untick has no reason to
         // touch it.
         qim::chooseHardLockPosition(c, 3);
         qim::chooseWatchdogBox(c, true);
         qim::chooseWatchdogBox(c, false);
       },
       0x00000080},
      {"reduced list: position 1 is 4K",
       [](ChooserChoices& c) {
         // Row 21 sets the reduced-profile bit 0x400, and that bit selects the short hard-lock
         // list. There position 1 means 4K (0x80), where the full list would give 1K (0x20).
         qim::chooseChooserRow(c, qim::catalogueRow(21));
         qim::chooseHardLockPosition(c, 1);
       },
       0x00000480},
      {"ticking DataFlash sets bits 3 and 12",
       [](ChooserChoices& c) { qim::chooseDataFlashBox(c, true); }, 0x00001008},
      {"unticking DataFlash clears the size and still sets bit 12",
       [](ChooserChoices& c) {
         // The tick gives 0x1008 and position 2 adds 0x200. The untick removes bit 3 and the size
         // code but leaves bit 12, hence 0x1000.
         qim::chooseDataFlashBox(c, true);
         qim::chooseDataFlashPosition(c, 2);
         qim::chooseDataFlashBox(c, false);
       },
       0x00001000},
      {"a data-flash size pick clears bits 8 to 11, bit 10 included",
       [](ChooserChoices& c) {
         // Row 21 puts 0x400 in the word. The size pick clears the whole nibble at bits 8 to 11
         // before it writes code 1, so the result is 0x100 and not 0x500.
         qim::chooseChooserRow(c, qim::catalogueRow(21));
         qim::chooseDataFlashPosition(c, 1);
       },
       0x00000100},
      {"PC0.1 reserved, then the PinIoBox pin reserved",
       [](ChooserChoices& c) {
         // False means unticked, which reserves the pin. The first call gives 0x22000; the second
         // moves the reservation, so bit 17 falls and bit 13 stays.
         qim::choosePc01Box(c, false);
         qim::choosePinIoBox(c, false);
       },
       0x00002000},
      {"ticking either pin box releases both",
       [](ChooserChoices& c) {
         qim::choosePc01Box(c, false);
         qim::choosePinIoBox(c, true);
       },
       0x00000000},
      {"a ReducedProfile row clears bits 14, 15 and 17, keeps 13 and 16",
       [](ChooserChoices& c) {
         // The word stands at 0x3E000 before the row pick. Taking away bits 14, 15 and 17 leaves
         // 0x12000, and the row adds its own 0x400.
         qim::choosePc01Box(c, false);
         c.swdAlternate = c.subOsc500k = c.supply5V = true;
         qim::chooseChooserRow(c, qim::catalogueRow(24));
       },
       0x00012400},
      {"an HsoscProfile row keeps bit 17 and clears bit 10",
       [](ChooserChoices& c) {
         // Row 21 comes first so that bit 10 is set and row 9 has something to clear. The fields
         // after it are written directly, without the control rules, to give 0x26000 beside that
         // bit.
         qim::chooseChooserRow(c, qim::catalogueRow(21));
         c.swdAlternate = true;
         c.reservedIsPc01 = c.pinReserved = true;
         qim::chooseChooserRow(c, qim::catalogueRow(9));
       },
       0x00026000},
  };
  for (const Case& c : cases) {
    ChooserChoices choices;
    c.run(choices);
    EXPECT_EQ(qim::chooserOptionWord(choices), c.word) << c.name;
  }
}

// A record holds no protection, hard-lock or supply choice, so those bits stay clear. Bit 3 stays
// clear too: the first record names a 4K data flash, yet it adds just the size code 0x300.
TEST(DevicesChooserOptions, OptionRecordGivesOnlyItsOwnBits) {
  const struct Case {
    // The first byte of the record is the most significant: 0xA2035555 has d0 = 0xA2 and d3 =
    // 0x55.
    uint32_t record;  // d0 d1 d2 d3
    uint32_t word;
  } cases[] = {
      // PC0.1 reserved, SWD on PA0.1/2, 500 kHz, data flash 4K, watchdog off.
      {0xA2035555, 0x0002F300},
      // PinIoBox pin reserved, default SWD pins, 3 MHz, no data flash, watchdog on.
      {0x5C005554, 0x00002000},
      // Both pins IO, SWD on PA0.1/2, 3 MHz, data flash 1K.
      {0x01010000, 0x00004100},
  };
  for (const Case& c : cases) EXPECT_EQ(qim::chooserOptionWord(qim::chooserChoicesOfRecord(c.record)), c.word) << std::hex << c.record;
}

}  // namespace
