// SPDX-License-Identifier: Apache-2.0
// The user-option chooser's settings and the 32-bit ChooserOptionWord that
// the chooser sends to the programmer (bit layout: the kWord constants of
// devices/ConfigState.h).
//
// The chooser keeps its settings as ChooserChoices: one field per field of
// the word, holding what the word says, which is not always what the boxes
// show (a decoded option record clears the protection bits while their boxes
// stay ticked; a ReducedProfile pick clears the pin-pair, sub-oscillator and
// PC0.1 bits of boxes it merely hides). The choose* functions below are what
// each control of the chooser does to them; chooserOptionWord packs them.
#pragma once

#include <cstdint>

#include "devices/ConfigState.h"
#include "devices/DeviceCatalogue.h"

namespace qim {

// The hard-lock size the word carries in bits 4-7 and 12.
enum class ChooserHardLockSize {
  Unset,  // no size bit: no size picked yet, or "All Hard Lock" cleared again by unticking "禁止WDT"
  NoHardLock,
  Size1K,
  Size2K,
  Size4K,
  All
};

struct ChooserChoices {
  bool readProtect = false;   // bit 0
  bool debugProtect = false;  // bit 1
  bool hardLock = false;      // bit 2
  bool dataFlash = false;     // bit 3
  ChooserHardLockSize hardLockSize = ChooserHardLockSize::Unset;  // bits 4-7, 12
  uint8_t dataFlashSizeCode = 0;  // bits 8-9: 0 none, 1 "1K", 2 "2K", 3 "4K"
  bool reducedProfile = false;    // bit 10
  // Bit 12. The word shares it with the "All Hard Lock" size, so whichever
  // of the two was set last decides it.
  bool watchdogDisabled = false;
  bool pinReserved = false;     // bit 13: PinReserveBit
  bool swdAlternate = false;    // bit 14: SWD on PA0.1/PA0.2 (HSOSC 48 MHz)
  bool subOsc500k = false;      // bit 15
  bool supply5V = false;        // bit 16
  bool reservedIsPc01 = false;  // bit 17: the pin reserved by bit 13 is PC0.1
};

// The word for these choices; bits 11 and 18-31 are always 0.
uint32_t chooserOptionWord(const ChooserChoices& c);

// The size of a hard-lock list position. Full list: "No Hard Lock", "1K",
// "2K", "4K", "All Hard Lock"; ReducedProfile list: "No Hard Lock", "4K",
// "All Hard Lock". Any other position (or none) gives "No Hard Lock".
ChooserHardLockSize chooserHardLockSize(int position, bool reducedProfile);

// ---- What the chooser's controls do ------------------------------------------------

// Hard-lock list: the position's size (the ReducedProfile list while the
// reduced-profile bit is set) replaces the old one; bit 12 is cleared first,
// so the watchdog bit goes unless the new size is "All Hard Lock".
void chooseHardLockPosition(ChooserChoices& c, int position);

// Data-flash size box: the size code of positions 1..3, 0 for position 0 or
// none. The box clears bits 8 to 11 of the word before it sets the code, and
// bit 10 is the reduced-profile bit: it goes too.
void chooseDataFlashPosition(ChooserChoices& c, int position);

// "DataFlash": ticked sets bit 3, unticked clears bit 3 and the size code.
// Either click also sets bit 12 (the watchdog bit), as the programmer has
// always received it after a data-flash change; the "禁止WDT" box is not
// changed.
void chooseDataFlashBox(ChooserChoices& c, bool checked);

// "禁止WDT": bit 12. Unticking also clears an "All Hard Lock" size, which is
// the same bit.
void chooseWatchdogBox(ChooserChoices& c, bool checked);

// PinIoBox: ticked releases the pin (bits 13 and 17 cleared); unticked
// reserves it (bit 13 set, bit 17 cleared).
void choosePinIoBox(ChooserChoices& c, bool checked);

// "PC0.1用作IO": ticked releases PC0.1 (bits 13 and 17 cleared); unticked
// reserves it (both set).
void choosePc01Box(ChooserChoices& c, bool checked);

// Model pick with the chooser's profile of `row` (nullptr: no row): bit 10
// follows ReducedProfile; a ReducedProfile row also clears bits 14, 15 and
// 17, the bits of the boxes it hides. Every other choice stays.
void chooseChooserRow(ChooserChoices& c, const CatalogueRow* row);

// The choices an option record leaves (argument d0 x 2^24 + d1 x 2^16 +
// d2 x 2^8 + d3): the word starts from 0, so only the watchdog, data-flash
// size, pin, pin-pair and sub-oscillator fields are set, from the record.
ChooserChoices chooserChoicesOfRecord(uint32_t value);

}  // namespace qim
