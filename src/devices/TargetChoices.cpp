// SPDX-License-Identifier: Apache-2.0
#include "devices/TargetChoices.h"

namespace qim {

// Checks explicit target choices against a catalogue model and writes them into a ConfigState.
// Call targetChoicesProblem() first and go on only when its text is empty, because
// applyTargetChoices() tests no range or profile itself and drops what the size and voltage
// helpers return. The limits and refusals follow from the profile that targetProfile() finds for
// the row. A reserved pin touches one option bit and one supply bit, and the other bits of the
// supply byte are carried over.
void applyReservedPin(ConfigState& state, ReservedPin pin) {
  state.setOptionBit(kOptPinReserve, pin != ReservedPin::None);
  const uint8_t supply = state.supplyByte();
  state.setSupplyByte(static_cast<uint8_t>(pin == ReservedPin::Pc01 ? (supply | kSupplyReservedIsPc01)
                                                                    : (supply & ~kSupplyReservedIsPc01)));
}

OptionProfile targetProfile(int modelRow) {
  const CatalogueRow* row = catalogueRow(modelRow);
  return row ? row->profile : OptionProfile::SwdProfile;
}

std::string targetChoicesProblem(const TargetChoices& e) {
  // Any other row without an entry stops here, so a null row further down can only mean -1.
  if (e.modelRow != -1 && catalogueRow(e.modelRow) == nullptr)
    return "no model at catalogue row " + std::to_string(e.modelRow);
  const OptionProfile profile = targetProfile(e.modelRow);
  const bool reduced = profile == OptionProfile::ReducedProfile;
  const CatalogueRow* row = catalogueRow(e.modelRow);
  const std::string model = row ? std::string(row->name) : std::string("the default model");
  if (e.hardLockPosition) {
    const auto items = hardLockItems(profile);
    if (*e.hardLockPosition < 0 || static_cast<std::size_t>(*e.hardLockPosition) >= items.size())
      return "hard-lock size position " + std::to_string(*e.hardLockPosition) + " is not in the list of " + model;
  }
  if (e.dataFlashPosition && (*e.dataFlashPosition < 0 || *e.dataFlashPosition > 3))
    return "data-flash size position " + std::to_string(*e.dataFlashPosition) + " is outside 0..3";
  // These three test whether a choice was made, not its value: swdAlternate holding false is
  // refused for a reduced model just as true is.
  if (reduced && e.dataFlashPosition) return model + " has no data flash";
  if (reduced && e.swdAlternate) return model + " has no SWD / HSOSC pin choice";
  if (reduced && e.subOsc500k) return model + " has no sub-oscillator choice";
  if (profile != OptionProfile::SwdProfile && e.reservedPin == ReservedPin::Pc01)
    return model + " has no \"PC0.1用作IO\" choice";
  if (e.voltagePosition && (*e.voltagePosition < 0 || *e.voltagePosition > 1))
    return "voltage position " + std::to_string(*e.voltagePosition) + " is outside 0..1";
  // Whatever is left after masking out the four known steps is refused: 0x13 leaves 0x10.
  if (e.autoProgramFlags & ~(kAutoBlankCheck | kAutoUserOption | kAutoErase | kAutoVerify))
    return "automatic-programming flags hold bits beyond 0..3";
  return {};
}

void applyTargetChoices(ConfigState& s, const TargetChoices& e) {
  // Plain bools are written both ways, so false clears a bit that an opened image had set.
  s.setOptionBit(kOptReadProtect, e.readProtect);
  s.setOptionBit(kOptDebugProtect, e.debugProtect);
  if (e.hardLockPosition) {
    s.setOptionBit(kOptHardLock, true);
    applyHardLockPosition(s, *e.hardLockPosition);
  }
  if (e.dataFlashPosition) {
    // The size's layout replaces the base layout the box alone would give.
    s.setOptionBit(kOptDataFlash, true);
    // The returned layout is for a window to show; the state holds it already.
    (void)applyDataFlashSize(s, *e.dataFlashPosition);
  }
  // The test asks whether the choice was made and the dereference gives its value: a held false
  // clears the bit, an empty optional leaves it alone.
  if (e.watchdogDisabled) s.setOptionBit(kOptWatchdogDisabled, *e.watchdogDisabled);
  if (e.reservedPin) applyReservedPin(s, *e.reservedPin);
  if (e.swdAlternate) s.setOptionBit(kOptSwdAlternate, *e.swdAlternate);
  if (e.subOsc500k) s.setOptionBit(kOptSubOsc500k, *e.subOsc500k);
  // targetChoicesProblem() admits positions 0 and 1 only, which always apply;
  // the returned text is for a window to show.
  if (e.voltagePosition) (void)applyVoltagePosition(s, *e.voltagePosition);
  // The steps and the mode have no open form, so their defaults (no steps, fixed code) replace
  // what the state held.
  s.setAutoProgramFlags(e.autoProgramFlags);
  s.userCodeMode = e.rollingCode ? kUserCodeRolling : kUserCodeFixed;
}

}  // namespace qim
