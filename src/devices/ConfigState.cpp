// SPDX-License-Identifier: Apache-2.0
#include "devices/ConfigState.h"

#include <cstdio>

#include "text/HexText.h"

namespace qim {

// The four bytes are stored with the highest first: 00 00 7F FF reads as 0x00007FFF.
// setImageEndAddress must keep the same order.
uint32_t ConfigState::imageEndAddress() const {
  uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | block[kImageEndAddressPos + i];
  return v;
}

void ConfigState::setImageEndAddress(uint32_t address) {
  for (std::size_t i = 0; i < 4; ++i) {
    // The shift runs 24, 16, 8, 0, and the cast keeps the lowest byte of each result.
    block[kImageEndAddressPos + i] = static_cast<uint8_t>(address >> (24 - 8 * i));
  }
}

ModelCode ConfigState::modelCode() const {
  ModelCode code{};
  for (std::size_t i = 0; i < kModelCodeLength; ++i) code[i] = block[kModelCodePos + i];
  return code;
}

void ConfigState::setModelCode(const ModelCode& code) {
  for (std::size_t i = 0; i < kModelCodeLength; ++i) block[kModelCodePos + i] = code[i];
}

// Changes only the bits in the mask and writes the whole byte back. The cast is needed because the
// bit operators work on int.
void ConfigState::setOptionBit(uint8_t mask, bool on) {
  setOptionBits(static_cast<uint8_t>(on ? (optionBits() | mask) : (optionBits() & ~mask)));
}

void ConfigState::setAutoProgramFlag(uint8_t mask, bool on) {
  setAutoProgramFlags(
      static_cast<uint8_t>(on ? (autoProgramFlags() | mask) : (autoProgramFlags() & ~mask)));
}

// Touches only these four fields, so the rest of the state keeps the values it had before the
// call.
void setCreationDefaults(ConfigState& state) {
  state.setImageEndAddress(kInitialImageEndAddress);
  state.setSupplyByte(kInitialSupplyByte);
  state.setModelCode(makeModelCode(kInitialModelText));
  state.userCodeMode = kUserCodeFixed;
}

// ---- Model pick ---------------------------------------------------------------

void beginCatalogueRow(ConfigState& state) {
  state.reducedOptionsFlag = 0;
  // Option bits outside the kept mask go with the old model, even when the new index turns out to
  // have no row.
  state.setOptionBits(state.optionBits() & kOptKeptByModelPick);
}

void applyCatalogueRowIdentity(ConfigState& state, const CatalogueRow& row) {
  state.setImageEndAddress(row.endAddress());
  state.setModelCode(row.modelCode);
  // dataFlashLayout and dataFlashBoxLayout choose their addresses by this size, so it has to be
  // set before a data-flash change is applied for the new model.
  state.romSizeK = row.romSizeK;
}

void finishCatalogueRow(ConfigState& state, const CatalogueRow* row) {
  state.reducedOptionsFlag = row != nullptr ? row->reducedOptionsFlag() : 0;
  const uint8_t hl = state.hardLockBits();
  // The reduced-profile bit shares a field with the hard-lock size. It is made to follow the flag
  // while the size bits beside it stay as they are.
  state.setHardLockBits(static_cast<uint8_t>(state.reducedOptionsFlag != 0
                                                 ? (hl | kHardLockReducedProfile)
                                                 : (hl & ~kHardLockReducedProfile)));
}

// The three steps run in this order for each pick. With no matching row, the end address, model
// code and ROM size of the previous model remain, but the options are still cut back and the
// reduced flag ends at 0.
void applyCatalogueRowState(ConfigState& state, int index) {
  beginCatalogueRow(state);
  const CatalogueRow* row = catalogueRow(index);
  if (row != nullptr) {
    applyCatalogueRowIdentity(state, *row);
    if (row->profile == OptionProfile::ReducedProfile) state.setOptionBit(kOptSwdAlternate, false);
  }
  finishCatalogueRow(state, row);
}

// ---- Flash layout --------------------------------------------------------------

namespace {

// Data-flash table, indexed by size code 0..3 ("No Data Flash", "1K", "2K", "4K").
constexpr RomLayout kDataFlash32[4] = {
    {0x00008FFF, "36K"}, {0x00008BFF, "35K"}, {0x000087FF, "34K"}, {0x00007FFF, "32K"}};
// Each entry is the full 64K less the data flash: 1K takes 0x400, so 0xFFFF becomes 0xFBFF, and 4K
// takes 0x1000, which gives 0xEFFF. The 32K table above works down from 36K instead, so only its
// 4K entry ends at 32K.
constexpr RomLayout kDataFlash64[4] = {
    {0x0000FFFF, "64K"}, {0x0000FBFF, "63K"}, {0x0000F7FF, "62K"}, {0x0000EFFF, "60K"}};

// The layouts used when the DataFlash box itself changes. For 32K this equals the table's "4K"
// entry, for 64K its "No Data Flash" entry.
constexpr RomLayout kBase32 = {0x00007FFF, "32K"};
constexpr RomLayout kBase64 = {0x0000FFFF, "64K"};

// Guards the indexing of the four-entry tables; a combo box without a selection reports -1.
bool isSizePosition(int position) { return position >= 0 && position <= 3; }

}  // namespace

uint8_t dataFlashCode(int position) {
  return isSizePosition(position) ? static_cast<uint8_t>(position) : 0;
}

// Gives no layout for a bad position or for a ROM size other than 32 or 64, and callers then leave
// the end address alone.
std::optional<RomLayout> dataFlashLayout(uint8_t romSizeK, int position) {
  if (!isSizePosition(position)) return std::nullopt;
  if (romSizeK == 32) return kDataFlash32[position];
  if (romSizeK == 64) return kDataFlash64[position];
  return std::nullopt;
}

std::optional<RomLayout> dataFlashBoxLayout(uint8_t romSizeK) {
  if (romSizeK == 32) return kBase32;
  if (romSizeK == 64) return kBase64;
  return std::nullopt;
}

// Ticking and unticking lead to the same end address, since the layout depends only on the ROM
// size. The size bits are not touched here.
std::optional<RomLayout> applyDataFlashBox(ConfigState& state, bool checked) {
  state.setOptionBit(kOptDataFlash, checked);
  const auto layout = dataFlashBoxLayout(state.romSizeK);
  if (layout) state.setImageEndAddress(layout->endAddress);
  return layout;
}

// With a 32K ROM, position 2 stores code 2 and moves the end address to 0x87FF. A position outside
// 0..3 stores code 0 but keeps the old address, as no layout is found.
std::optional<RomLayout> applyDataFlashSize(ConfigState& state, int position) {
  state.setDataFlashBits(dataFlashCode(position));
  const auto layout = dataFlashLayout(state.romSizeK, position);
  if (layout) state.setImageEndAddress(layout->endAddress);
  return layout;
}

std::string endAddressText(uint32_t address, bool withSuffix) {
  // Only the low 16 bits are shown. The addresses in the tables above all fit.
  return hex4(static_cast<uint16_t>(address)) + (withSuffix ? "H" : "");
}

// ---- Hard lock ---------------------------------------------------------------

uint8_t hardLockCode(int position) {
  if (position < 0 || position > 4) return 0x01;
  // One bit for each position: 0 gives 0x01, 1 gives 0x02 and 4 gives 0x10. Other positions take
  // the value of position 0.
  return static_cast<uint8_t>(1u << position);
}

void applyHardLockPosition(ConfigState& state, int position) {
  // The old size bits are dropped and only the reduced-profile bit is carried over, so a size pick
  // does not undo what finishCatalogueRow set.
  state.setHardLockBits(
      static_cast<uint8_t>((state.hardLockBits() & kHardLockReducedProfile) | hardLockCode(position)));
}

// ---- Pins and supply ---------------------------------------------------------------

namespace {
void setSupplyBit(ConfigState& state, uint8_t mask, bool on) {
  state.setSupplyByte(
      static_cast<uint8_t>(on ? (state.supplyByte() | mask) : (state.supplyByte() & ~mask)));
}
}  // namespace

// Releasing the pin clears just the reserve bit. Reserving it also clears the supply bit that
// would name PC0.1 as the reserved pin.
void applyPinIoBox(ConfigState& state, bool checked) {
  if (checked) {
    state.setOptionBit(kOptPinReserve, false);
  } else {
    state.setOptionBit(kOptPinReserve, true);
    setSupplyBit(state, kSupplyReservedIsPc01, false);
  }
}

// Both bits move together: unticked, a pin is reserved and that pin is PC0.1; ticked, neither
// holds.
void applyPc01Box(ConfigState& state, bool checked) {
  state.setOptionBit(kOptPinReserve, !checked);
  setSupplyBit(state, kSupplyReservedIsPc01, !checked);
}

std::optional<std::string_view> applyVoltagePosition(ConfigState& state, int position) {
  uint8_t volts = 0;
  std::string_view text;
  if (position == 0) {
    volts = kSupplyVolts5;
    text = "5V";
  } else if (position == 1) {
    volts = kSupplyVolts3;
    text = "3V";
  } else {
    // An unknown position leaves the supply byte unchanged, and the empty result tells the caller
    // that there is no text to show.
    return std::nullopt;
  }
  // Only the volts change: the pin choice in bit 5 must survive a voltage pick.
  state.setSupplyByte(static_cast<uint8_t>((state.supplyByte() & ~kSupplyVoltageMask) | volts));
  return text;
}

// Reads the flag that finishCatalogueRow sets, so it has to run after a model pick.
// applyCatalogueRowState does not call it.
void applyReducedProfileSupplyBit(ConfigState& state) {
  setSupplyBit(state, kSupplyReducedProfile, state.reducedOptionsFlag != 0);
}

// ---- Option record ------------------------------------------------------------------

OptionRecordFields decodeOptionRecord(uint8_t d0, uint8_t d1, uint8_t d2, uint8_t d3) {
  OptionRecordFields f;
  // Both bytes must be 0x55; one alone leaves the watchdog enabled.
  f.watchdogDisabled = d2 == 0x55 && d3 == 0x55;
  f.dataFlashCode = static_cast<uint8_t>(d1 & 0x03);
  const uint8_t nibble = static_cast<uint8_t>(d0 >> 4);
  // Only the upper four bits of d0 count here: 0x5A has 5 and reserves the pin of the pin box,
  // 0xA5 has A and reserves PC0.1. Any other value leaves both pins as IO.
  f.pins = nibble == 0x5 ? PinNibble::PinIoReserved
           : nibble == 0xA ? PinNibble::Pc01Reserved
                           : PinNibble::BothIo;
  // Bits 2 and 3 of d0 must both be 0 for the alternate setting. With d0 = 0x5A the masked value
  // is 0x08, so it is off.
  f.swdAlternate = (d0 & 0x0C) == 0;
  // Only the value 2 in the lowest two bits selects 500K; 0, 1 and 3 do not.
  f.subOsc500k = (d0 & 0x03) == 2;
  return f;
}

// Takes d0 from the lowest byte, so the record 5A 03 55 55 arrives as 0x5555035A. The function
// below expects the same record as 0x5A035555; mixing them up swaps the pin byte with a watchdog
// byte.
OptionRecordFields decodeOptionRecordLsbFirst(uint32_t value) {
  return decodeOptionRecord(static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24));
}

OptionRecordFields decodeOptionRecordMsbFirst(uint32_t value) {
  return decodeOptionRecord(static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value));
}

void applyOptionRecordState(ConfigState& s, uint32_t value) {
  const OptionRecordFields rec = decodeOptionRecordLsbFirst(value);
  // With the flag at 1 the PC0.1 steps below are skipped, so the supply byte keeps its PC0.1 bit,
  // while the reserve bit still follows the record.
  const bool guarded = s.reducedOptionsFlag == 1;
  s.setDataFlashBits(0);
  s.setOptionBit(kOptWatchdogDisabled, rec.watchdogDisabled);
  s.setDataFlashBits(rec.dataFlashCode);
  // The end address follows the record for a 32K ROM only: code 1 gives 0x8BFF. For other sizes it
  // stays as it was.
  if (s.romSizeK == 32)
    if (const auto layout = dataFlashLayout(32, rec.dataFlashCode)) s.setImageEndAddress(layout->endAddress);
  switch (rec.pins) {
    case PinNibble::PinIoReserved:
      applyPinIoBox(s, false);
      s.setOptionBit(kOptPinReserve, true);
      break;
    case PinNibble::Pc01Reserved:
      if (!guarded) applyPc01Box(s, false);
      // Set outside the guarded call, so the reservation is recorded in either case.
      s.setOptionBit(kOptPinReserve, true);
      break;
    case PinNibble::BothIo:
      if (!guarded) applyPc01Box(s, true);
      s.setOptionBit(kOptPinReserve, false);
      break;
  }
  s.setOptionBit(kOptSwdAlternate, rec.swdAlternate);
  s.setOptionBit(kOptSubOsc500k, rec.subOsc500k);
}

}  // namespace qim
