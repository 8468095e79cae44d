// SPDX-License-Identifier: Apache-2.0
// The configuration values that the configuration window sets and that the
// production-file export, the download and the chooser read, together with the
// pure rules that change them. Bytes 0 to 20 form the configuration block that
// a production file carries.
//
// The rules here know nothing of windows: each one is what a control of the
// configuration window (or the chooser) does to the stored values, so a
// command-line front end can set the same options from flags.
#pragma once

#include "devices/DeviceCatalogue.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qim {

// ---- Configuration block layout ------------------------------------------

constexpr std::size_t kConfigBlockSize = 21;
using ConfigBlock = std::array<uint8_t, kConfigBlockSize>;

constexpr std::size_t kImageEndAddressPos = 0;  // bytes 0..3, most significant first
constexpr std::size_t kSupplyBytePos = 4;
constexpr std::size_t kModelCodePos = 5;  // bytes 5..15
constexpr std::size_t kFileKeyPos = 16;
constexpr std::size_t kOptionBitsPos = 17;
constexpr std::size_t kHardLockBitsPos = 18;
constexpr std::size_t kDataFlashBitsPos = 19;
constexpr std::size_t kAutoProgramFlagsPos = 20;

// OptionBits (block byte 17).
constexpr uint8_t kOptReadProtect = 0x01;      // "读保护"
constexpr uint8_t kOptDebugProtect = 0x02;     // "DEBUG保护"
constexpr uint8_t kOptHardLock = 0x04;         // "Hard Lock" (size in HardLockBits)
constexpr uint8_t kOptDataFlash = 0x08;        // "DataFlash" (size in DataFlashBits)
constexpr uint8_t kOptWatchdogDisabled = 0x10; // "禁止WDT"
constexpr uint8_t kOptPinReserve = 0x20;       // PinReserveBit: one IO-capable pin stays reserved
constexpr uint8_t kOptSwdAlternate = 0x40;     // SWD on PA0.1/PA0.2, or HSOSC 48 MHz
constexpr uint8_t kOptSubOsc500k = 0x80;       // sub-oscillator 500 kHz
// Bits that a model pick keeps: data flash, pin pair and sub-oscillator.
constexpr uint8_t kOptKeptByModelPick = 0xC8;

// SupplyByte (block byte 4).
constexpr uint8_t kSupplyVoltageMask = 0x1F;   // volts, 5 or 3
constexpr uint8_t kSupplyReservedIsPc01 = 0x20; // the reserved pin is PC0.1, not the PinIoBox pin
constexpr uint8_t kSupplyReducedProfile = 0x80; // copied from ReducedOptionsFlag by the export
constexpr uint8_t kSupplyVolts5 = 5;
constexpr uint8_t kSupplyVolts3 = 3;

// HardLockBits (block byte 18).
constexpr uint8_t kHardLockSizeMask = 0x1F;
constexpr uint8_t kHardLockReducedProfile = 0x80;  // ReducedOptionsFlag as of the last pick

// DataFlashBits (block byte 19): size code 0..3 in bits 0-3.
constexpr uint8_t kDataFlashCodeMask = 0x0F;

// AutoProgramFlags (block byte 20): steps of the programmer's automatic sequence.
constexpr uint8_t kAutoBlankCheck = 0x01;
constexpr uint8_t kAutoUserOption = 0x02;
constexpr uint8_t kAutoErase = 0x04;
constexpr uint8_t kAutoVerify = 0x08;

// An automatic sequence without a step touches no chip, yet the programmer
// counts it as a pass: a sequence is started, and a production file is
// written, only when it has at least one step. `steps` holds step bits in
// either form (the file's AutoProgramFlags or the session's step mask): the
// rule asks only whether any is set.
constexpr bool sequenceHasSteps(uint8_t steps) { return steps != 0; }
// Why such a sequence or file is refused, for the tool's messages.
inline constexpr std::string_view kNoStepsReason =
    "no step of the automatic sequence is selected: it would count a pass without programming the chip";

// UserCodeMode.
constexpr uint8_t kUserCodeFixed = 0x33;    // every chip gets the same code
constexpr uint8_t kUserCodeRolling = 0x22;  // the code rolls from chip to chip

// Values set when the configuration window is created.
constexpr uint32_t kInitialImageEndAddress = 0x00007FFF;
constexpr uint8_t kInitialSupplyByte = kSupplyVolts5;
inline constexpr std::string_view kInitialModelText = "Q-LA-V2J";

// ---- State ------------------------------------------------------------------

struct ConfigState {
  ConfigBlock block{};  // all zero at program start

  // Outside the block.
  uint8_t romSizeK = 0;            // 16, 32 or 64; 0 until a model is picked
  uint8_t reducedOptionsFlag = 0;  // 1 while a ReducedProfile model is picked
  uint8_t userCodeMode = kUserCodeFixed;
  std::string configFilePath;      // file opened in the configuration window
  std::size_t configLineCount = 0;
  bool configFileOpened = false;
  bool mergeMode = false;
  int mergeFileCount = 0;

  uint32_t imageEndAddress() const;
  void setImageEndAddress(uint32_t address);

  uint8_t supplyByte() const { return block[kSupplyBytePos]; }
  void setSupplyByte(uint8_t v) { block[kSupplyBytePos] = v; }

  ModelCode modelCode() const;
  void setModelCode(const ModelCode& code);

  uint8_t fileKey() const { return block[kFileKeyPos]; }
  void setFileKey(uint8_t v) { block[kFileKeyPos] = v; }

  uint8_t optionBits() const { return block[kOptionBitsPos]; }
  void setOptionBits(uint8_t v) { block[kOptionBitsPos] = v; }
  // Sets or clears the OptionBits bits of `mask`.
  void setOptionBit(uint8_t mask, bool on);

  uint8_t hardLockBits() const { return block[kHardLockBitsPos]; }
  void setHardLockBits(uint8_t v) { block[kHardLockBitsPos] = v; }

  uint8_t dataFlashBits() const { return block[kDataFlashBitsPos]; }
  void setDataFlashBits(uint8_t v) { block[kDataFlashBitsPos] = v; }

  uint8_t autoProgramFlags() const { return block[kAutoProgramFlagsPos]; }
  void setAutoProgramFlags(uint8_t v) { block[kAutoProgramFlagsPos] = v; }
  void setAutoProgramFlag(uint8_t mask, bool on);
};

// What the configuration window's creation sets: end address 0x00007FFF,
// SupplyByte 5, ModelCode "Q-LA-V2J", UserCodeMode fixed. RomSizeK and
// ReducedOptionsFlag stay as they are (0 at program start).
void setCreationDefaults(ConfigState& state);

// ---- Model pick ---------------------------------------------------------------
//
// The configuration window interleaves these steps with its control changes;
// applyCatalogueRowState runs them all for callers without controls.

// ReducedOptionsFlag := 0 and OptionBits &= kOptKeptByModelPick.
void beginCatalogueRow(ConfigState& state);
// End address, ModelCode and RomSizeK of the row.
void applyCatalogueRowIdentity(ConfigState& state, const CatalogueRow& row);
// ReducedOptionsFlag from the row (0 without a row), then HardLockBits bit 7
// := ReducedOptionsFlag.
void finishCatalogueRow(ConfigState& state, const CatalogueRow* row);
// The whole state side of a model pick. A ReducedProfile row also clears
// OptionBits bit 6, as unticking its (then hidden) "SWD为PA0.1/2" box does.
void applyCatalogueRowState(ConfigState& state, int index);

// ---- Flash layout --------------------------------------------------------------

// An end address with the ROM text that goes with it.
struct RomLayout {
  uint32_t endAddress;
  std::string_view romText;
};

// The data-flash size code of a size-box position: 0..3 for positions 0..3,
// 0 for no selection or any other position.
uint8_t dataFlashCode(int position);

// The end address and ROM text that a data-flash size-box position gives on a
// 32 or 64 KiB row; nothing for other sizes (16 KiB, or no row picked) or
// positions outside 0..3. A 32 KiB row has 36 KiB of flash whose top 4 KiB
// can serve as data flash; a 64 KiB row takes it from the top of its 64 KiB.
[[nodiscard]] std::optional<RomLayout> dataFlashLayout(uint8_t romSizeK, int position);

// The base layout that ticking or unticking "DataFlash" restores: 0x7FFF
// "32K" and 0xFFFF "64K"; nothing for other sizes.
[[nodiscard]] std::optional<RomLayout> dataFlashBoxLayout(uint8_t romSizeK);

// "DataFlash" box: OptionBits bit 3 := checked, then the base layout when the
// row has one (also stored as the end address). DataFlashBits stays.
[[nodiscard]] std::optional<RomLayout> applyDataFlashBox(ConfigState& state, bool checked);

// Data-flash size box: DataFlashBits := code of the position, and the layout
// of the data-flash table when there is one (also stored as the end address).
[[nodiscard]] std::optional<RomLayout> applyDataFlashSize(ConfigState& state, int position);

// End address as the end-address field shows it: four upper-case hex digits,
// "H" appended when withSuffix (a model pick shows "7FFFH", the data-flash
// rules "8BFF").
std::string endAddressText(uint32_t address, bool withSuffix);

// ---- Hard lock ---------------------------------------------------------------

// Hard-lock size code of a hard-lock list position: 0x01, 0x02, 0x04, 0x08,
// 0x10 for positions 0..4, 0x01 for no selection or any other position. The
// position counts, not the text: in ReducedProfile "4K" is 0x02.
uint8_t hardLockCode(int position);

// HardLockBits := (HardLockBits AND 0x80) OR hardLockCode(position).
void applyHardLockPosition(ConfigState& state, int position);

// ---- Pins and supply ---------------------------------------------------------------

// The PinIoBox ("PA0.0用作IO" or the row's pin): ticked releases the pin
// (bit 5 := 0); unticked reserves it (bit 5 := 1, SupplyByte bit 5 := 0).
void applyPinIoBox(ConfigState& state, bool checked);

// "PC0.1用作IO": ticked releases PC0.1 (bit 5 := 0, SupplyByte bit 5 := 0);
// unticked reserves PC0.1 (bit 5 := 1, SupplyByte bit 5 := 1).
void applyPc01Box(ConfigState& state, bool checked);

// Voltage box position: 0 gives 5 V, 1 gives 3 V; the volts go to SupplyByte
// bits 0-4, the pin and profile bits (5-7) keep their values. Returns the
// text to show ("5V" / "3V"), nothing (and no change) for other positions.
[[nodiscard]] std::optional<std::string_view> applyVoltagePosition(ConfigState& state, int position);

// SupplyByte bit 7 as a production file carries it: ReducedOptionsFlag of
// the picked model. The export sets it just before it writes the block.
void applyReducedProfileSupplyBit(ConfigState& state);

// ---- Option record in image files ------------------------------------------------
//
// The data record at load offset 0x0100 carries the chip's option bytes
// d0..d3 in its first four data bytes.

constexpr uint16_t kOptionRecordOffset = 0x0100;

enum class PinNibble {
  PinIoReserved,  // 0x5: the PinIoBox pin stays reserved, PC0.1 is IO
  Pc01Reserved,   // 0xA: PC0.1 stays reserved, the PinIoBox pin is IO
  BothIo          // any other value
};

struct OptionRecordFields {
  bool watchdogDisabled = false;  // d2 = d3 = 0x55
  uint8_t dataFlashCode = 0;      // d1 bits 0-1
  PinNibble pins = PinNibble::BothIo;
  bool swdAlternate = false;      // d0 bits 2-3 zero: SWD on PA0.1/PA0.2 (48 MHz)
  bool subOsc500k = false;        // d0 bits 0-1 = 2
};

OptionRecordFields decodeOptionRecord(uint8_t d0, uint8_t d1, uint8_t d2, uint8_t d3);

// The configuration window's argument: d3 x 2^24 + d2 x 2^16 + d1 x 2^8 + d0.
OptionRecordFields decodeOptionRecordLsbFirst(uint32_t value);
// The chooser's argument: d0 x 2^24 + d1 x 2^16 + d2 x 2^8 + d3.
OptionRecordFields decodeOptionRecordMsbFirst(uint32_t value);

// What the configuration window's decoder leaves in ConfigState for an
// option record (argument d0 least significant): its box changes run their
// handlers (the guarded ones do nothing while a ReducedProfile model is
// picked) and each step's explicit bit assignments come last. The window
// moves its boxes and then applies this; the command-line export applies it
// alone, so both end with the same bytes.
void applyOptionRecordState(ConfigState& s, uint32_t value);

// ---- The chooser's option word ------------------------------------------------------

constexpr uint32_t kWordReadProtect = 0x00000001;      // "读保护"
constexpr uint32_t kWordDebugProtect = 0x00000002;     // "Debug保护"
constexpr uint32_t kWordHardLock = 0x00000004;         // "HardLock"
constexpr uint32_t kWordDataFlash = 0x00000008;        // "DataFlash"
constexpr uint32_t kWordHardLockNone = 0x00000010;     // size "No Hard Lock"
constexpr uint32_t kWordHardLock1K = 0x00000020;
constexpr uint32_t kWordHardLock2K = 0x00000040;
constexpr uint32_t kWordHardLock4K = 0x00000080;
constexpr uint32_t kWordHardLockAll = 0x00001000;      // size "All Hard Lock"
constexpr uint32_t kWordHardLockSizeMask = 0x000010F0; // bits 4-7 and 12
constexpr uint32_t kWordDataFlashSizeMask = 0x00000300; // size code in bits 8-9
constexpr int kWordDataFlashSizeShift = 8;
constexpr uint32_t kWordReducedProfile = 0x00000400;   // the chooser's row is ReducedProfile
constexpr uint32_t kWordWatchdogDisabled = 0x00001000; // "禁止WDT" (same bit as "All Hard Lock")
constexpr uint32_t kWordPinReserve = 0x00002000;       // PinReserveBit
constexpr uint32_t kWordSwdAlternate = 0x00004000;     // SWD on PA0.1/PA0.2 (HSOSC 48 MHz)
constexpr uint32_t kWordSubOsc500k = 0x00008000;       // sub-oscillator 500 kHz
constexpr uint32_t kWordSupply5V = 0x00010000;         // "VDD=5V"
constexpr uint32_t kWordReservedIsPc01 = 0x00020000;   // the pin reserved by bit 13 is PC0.1

// The chooser's settings and the rules of its controls: devices/ChooserOptions.h.

// Sets or clears the bits of `mask`.
constexpr uint32_t withBits(uint32_t word, uint32_t mask, bool on) {
  return on ? (word | mask) : (word & ~mask);
}

}  // namespace qim
