// SPDX-License-Identifier: Apache-2.0
// The target side of a production file as an engineer states it outright,
// without a window: the model, each option, the automatic-programming steps
// and the user-code mode. applyTargetChoices turns the choices into the
// configuration state with the same rules the configuration window's
// controls use; a choice left open keeps what the state already holds (the
// creation values, or what the opened image's option record set).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "devices/ConfigState.h"
#include "devices/DeviceCatalogue.h"

namespace qim {

// Which of the two IO-capable pins stays reserved for its other use.
enum class ReservedPin {
  None,      // both pins are general IO
  PinIoPin,  // the PinIoBox pin (PA0.0, or the model's pin) is reserved
  Pc01       // PC0.1 is reserved (models that offer "PC0.1用作IO")
};

// OptionBits bit 5 and SupplyByte bit 5 for a reserved pin: None clears
// both, PinIoPin sets only the option bit, Pc01 sets both.
void applyReservedPin(ConfigState& state, ReservedPin pin);

struct TargetChoices {
  // Catalogue row of the model; -1: no model picked (the configuration
  // window's creation state, model code "Q-LA-V2J").
  int modelRow = -1;

  bool readProtect = false;   // "读保护"
  bool debugProtect = false;  // "DEBUG保护"
  // "Hard Lock" on with this position of the model's hard-lock list;
  // nothing: off, HardLockBits as they are.
  std::optional<int> hardLockPosition;
  // "DataFlash" on with this size position, 0 "No Data Flash" .. 3 "4K";
  // nothing: off, as the state holds it.
  std::optional<int> dataFlashPosition;

  // Open choices (nothing): as the opened image's option record, or the
  // creation state, left them.
  std::optional<bool> watchdogDisabled;   // "禁止WDT"
  std::optional<ReservedPin> reservedPin;
  std::optional<bool> swdAlternate;       // "SWD为PA0.1/2" / "HSOSC=48M" (false: "SWD默认" / "HSOSC=96M")
  std::optional<bool> subOsc500k;         // "副晶振500K" (false: "副晶振3M")
  std::optional<int> voltagePosition;     // 0 "5V", 1 "3V"; nothing: the creation value 5 V

  uint8_t autoProgramFlags = 0;  // kAutoBlankCheck, kAutoUserOption, kAutoErase, kAutoVerify
  bool rollingCode = false;      // "滚动": UserCodeMode rolling instead of fixed
};

// The option profile the choices are made in: the row's, or all controls as
// the configuration window shows them before any pick (the SwdProfile set).
OptionProfile targetProfile(int modelRow);

// Why the choices do not fit the model (empty when they do): a
// ReducedProfile model has no data flash, pin pair or sub-oscillator, only
// SwdProfile models offer "PC0.1用作IO", and the hard-lock list is the
// model's own.
std::string targetChoicesProblem(const TargetChoices& choices);

// The choices on top of `state` (a model picked, an image opened): each
// option by the rule of its control, then the steps and the user-code mode.
// The choices must fit the model (targetChoicesProblem).
void applyTargetChoices(ConfigState& state, const TargetChoices& choices);

}  // namespace qim
