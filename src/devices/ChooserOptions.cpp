// SPDX-License-Identifier: Apache-2.0
#include "devices/ChooserOptions.h"

namespace qim {

namespace {

// Unset and NoHardLock are different: the first adds no bit at all, while the second has a bit of
// its own.
uint32_t sizeBit(ChooserHardLockSize size) {
  switch (size) {
    case ChooserHardLockSize::Unset: return 0;
    case ChooserHardLockSize::NoHardLock: return kWordHardLockNone;
    case ChooserHardLockSize::Size1K: return kWordHardLock1K;
    case ChooserHardLockSize::Size2K: return kWordHardLock2K;
    case ChooserHardLockSize::Size4K: return kWordHardLock4K;
    case ChooserHardLockSize::All: return kWordHardLockAll;
  }
  return 0;
}

}  // namespace

uint32_t chooserOptionWord(const ChooserChoices& c) {
  uint32_t word = sizeBit(c.hardLockSize);
  word = withBits(word, kWordReadProtect, c.readProtect);
  word = withBits(word, kWordDebugProtect, c.debugProtect);
  word = withBits(word, kWordHardLock, c.hardLock);
  word = withBits(word, kWordDataFlash, c.dataFlash);
  // The mask keeps a code above 3 from spilling into bit 10, the reduced-profile bit. Code 3 gives
  // 0x300.
  word |= (static_cast<uint32_t>(c.dataFlashSizeCode) << kWordDataFlashSizeShift) & kWordDataFlashSizeMask;
  word = withBits(word, kWordReducedProfile, c.reducedProfile);
  // Only ever sets the bit. Clearing it for a false value would wipe the same bit when the "All
  // Hard Lock" size has just put it there.
  if (c.watchdogDisabled) word |= kWordWatchdogDisabled;
  word = withBits(word, kWordPinReserve, c.pinReserved);
  word = withBits(word, kWordSwdAlternate, c.swdAlternate);
  word = withBits(word, kWordSubOsc500k, c.subOsc500k);
  word = withBits(word, kWordSupply5V, c.supply5V);
  word = withBits(word, kWordReservedIsPc01, c.reservedIsPc01);
  return word;
}

// Position 1 means 4K in the short list and 1K in the full one, so the flag must describe the list
// the position came from.
ChooserHardLockSize chooserHardLockSize(int position, bool reducedProfile) {
  using S = ChooserHardLockSize;
  if (reducedProfile) {
    constexpr S kReduced[3] = {S::NoHardLock, S::Size4K, S::All};
    return position >= 0 && position < 3 ? kReduced[position] : S::NoHardLock;
  }
  constexpr S kFull[5] = {S::NoHardLock, S::Size1K, S::Size2K, S::Size4K, S::All};
  return position >= 0 && position < 5 ? kFull[position] : S::NoHardLock;
}

void chooseHardLockPosition(ChooserChoices& c, int position) {
  c.watchdogDisabled = false;
  c.hardLockSize = chooserHardLockSize(position, c.reducedProfile);
}

void chooseDataFlashPosition(ChooserChoices& c, int position) {
  c.reducedProfile = false;
  // Position -1, which a combo box reports when nothing is selected, also ends as code 0.
  c.dataFlashSizeCode = position >= 1 && position <= 3 ? static_cast<uint8_t>(position) : 0;
}

void chooseDataFlashBox(ChooserChoices& c, bool checked) {
  c.dataFlash = checked;
  // Ticking keeps the stored code; a size comes from the list, through chooseDataFlashPosition.
  if (!checked) c.dataFlashSizeCode = 0;
  c.watchdogDisabled = true;
}

void chooseWatchdogBox(ChooserChoices& c, bool checked) {
  c.watchdogDisabled = checked;
  // If the size stayed at All, packing would set bit 12 again and the untick would have no effect.
  if (!checked && c.hardLockSize == ChooserHardLockSize::All) c.hardLockSize = ChooserHardLockSize::Unset;
}

void choosePinIoBox(ChooserChoices& c, bool checked) {
  c.pinReserved = !checked;
  // Cleared in both directions, so an earlier PC0.1 reservation does not survive a change of this
  // box.
  c.reservedIsPc01 = false;
}

void choosePc01Box(ChooserChoices& c, bool checked) {
  c.pinReserved = !checked;
  c.reservedIsPc01 = !checked;
}

void chooseChooserRow(ChooserChoices& c, const CatalogueRow* row) {
  // The null test comes first, so a missing row counts as not reduced and clears nothing else.
  c.reducedProfile = row != nullptr && row->chooserProfile == OptionProfile::ReducedProfile;
  if (c.reducedProfile) {
    c.reservedIsPc01 = false;
    c.swdAlternate = false;
    c.subOsc500k = false;
  }
}

// For example 0x5A035555 gives d0 = 0x5A, d1 = 0x03 and 0x55 twice: watchdog off, size code 3, pin
// reserved, sub-oscillator 500K. Packed, these are bits 12, 8-9, 13 and 15, so the word is 0xB300.
ChooserChoices chooserChoicesOfRecord(uint32_t value) {
  const OptionRecordFields rec = decodeOptionRecordMsbFirst(value);
  ChooserChoices c;
  c.watchdogDisabled = rec.watchdogDisabled;
  c.dataFlashSizeCode = rec.dataFlashCode;
  switch (rec.pins) {
    case PinNibble::PinIoReserved:
      c.pinReserved = true;
      break;
    case PinNibble::Pc01Reserved:
      c.pinReserved = true;
      c.reservedIsPc01 = true;
      break;
    // Nothing to set, as a fresh ChooserChoices already has both pin fields false.
    case PinNibble::BothIo:
      break;
  }
  c.swdAlternate = rec.swdAlternate;
  c.subOsc500k = rec.subOsc500k;
  return c;
}

}  // namespace qim
