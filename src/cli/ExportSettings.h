// The settings of a production-file export and how they become the
// configuration state and the builder input, in the order an engineer works
// the configuration window:
//
//   1. the window's creation defaults (end address 0x7FFF, 5 V, "Q-LA-V2J");
//   2. the model pick (catalogue row);
//   3. opening the image: the file key, every option record at 0x0100 in file
//      order (as the window's decoder applies it), the end address from the
//      image's highest data address;
//   4. the option choices: protections, hard lock, data flash, watchdog, pins,
//      SWD / HSOSC pin pair, sub-oscillator, voltage;
//   5. the automatic-programming steps and the user-code mode;
//   6. the export itself: SupplyByte bit 7 from the model's reduced-options
//      flag, the user-code record, and buildProductionFile's input.
//
// Every rule applied here is one of ConfigState's; this file only fixes the
// order. It has no dependencies beyond the core (header only), so the window
// tests can replay the same settings through the configuration window and
// compare the two files byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devices/ConfigState.h"
#include "devices/DeviceCatalogue.h"
#include "devices/UserCodeRecord.h"
#include "files/FileView.h"
#include "files/HexRecord.h"
#include "files/ProductionFile.h"

namespace qim::cli {

struct ExportSettings {
  // Catalogue row of the model box; -1: no model picked (the window's
  // creation state, model code "Q-LA-V2J").
  int modelRow = -1;

  bool readProtect = false;   // "读保护" ticked
  bool debugProtect = false;  // "DEBUG保护" ticked

  // "Hard Lock" ticked with this position of the model's hard-lock list
  // (nothing: the box stays unticked).
  std::optional<int> hardLockPosition;

  // "DataFlash" ticked with this position of the size box, 0 "No Data
  // Flash" .. 3 "4K" (nothing: the box stays unticked).
  std::optional<int> dataFlashPosition;

  // "禁止WDT": true ticked, false unticked; nothing: as the image's option
  // record (or the creation state) left it.
  std::optional<bool> watchdogDisabled;

  // Which of the two IO-capable pins stays reserved for its other use.
  enum class Pins {
    AsImage,        // not chosen: as the image's option record left it
    BothIo,         // both boxes ticked: no pin reserved
    PinIoReserved,  // the PinIoBox pin (PA0.0, or the model's pin) reserved
    Pc01Reserved    // PC0.1 reserved (models with the "PC0.1用作IO" box)
  };
  Pins pins = Pins::AsImage;

  // Pin pair: true "SWD为PA0.1/2" / "HSOSC=48M", false "SWD默认" /
  // "HSOSC=96M"; nothing: as the image's option record left it.
  std::optional<bool> swdAlternate;
  // true "副晶振500K", false "副晶振3M"; nothing: as the image left it.
  std::optional<bool> subOsc500k;
  // Voltage box position: 0 "5V", 1 "3V"; nothing: the creation value 5 V.
  std::optional<int> voltagePosition;

  // AutoProgramFlags: kAutoBlankCheck, kAutoUserOption, kAutoErase, kAutoVerify.
  uint8_t autoProgramFlags = 0;

  std::string password;      // programmer password; the first 6 characters go into the file
  std::string userCode;      // user information code text
  bool userCodeHex = false;  // "16进制"
  bool rollingCode = false;  // "滚动"
  bool notEnciphered = false;  // "文件不加密"
};

// What the export would show or refuse.
struct ExportPlan {
  enum class Problem {
    None,
    Settings,     // a choice the model does not offer, a bad key, a non-ASCII text
    Image,        // the image cannot be opened in the configuration window
    UserCode,     // odd number of hex digits: "用户信息代码出错!"
  };
  Problem problem = Problem::None;
  std::string error;

  ConfigState state;  // the configuration state when the export builds the file
  FileView view;      // the opened image as the window shows it
  ExportInput input;  // the builder's input
};

// Text of the window's message for an odd hexadecimal user code.
inline constexpr const char* kUserCodeErrorText = "用户信息代码出错!";

// ---- Rules in window order -------------------------------------------------

// The option profile the window shows: the row's, or all controls as designed
// (the same set as SwdProfile) before any pick.
inline OptionProfile exportProfile(int modelRow) {
  const CatalogueRow* row = catalogueRow(modelRow);
  return row ? row->profile : OptionProfile::SwdProfile;
}

// Why the settings do not fit the model (empty when they do): the window
// hides the data-flash, pin-pair and sub-oscillator controls of
// ReducedProfile models and the "PC0.1用作IO" box of all but SwdProfile
// models, and offers only its own hard-lock list.
inline std::string exportSettingsProblem(const ExportSettings& e) {
  if (e.modelRow != -1 && catalogueRow(e.modelRow) == nullptr)
    return "no model at catalogue row " + std::to_string(e.modelRow);
  const OptionProfile profile = exportProfile(e.modelRow);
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
  if (reduced && e.dataFlashPosition) return model + " has no data flash";
  if (reduced && e.swdAlternate) return model + " has no SWD / HSOSC pin choice";
  if (reduced && e.subOsc500k) return model + " has no sub-oscillator choice";
  if (profile != OptionProfile::SwdProfile && e.pins == ExportSettings::Pins::Pc01Reserved)
    return model + " has no \"PC0.1用作IO\" choice";
  if (e.voltagePosition && (*e.voltagePosition < 0 || *e.voltagePosition > 1))
    return "voltage position " + std::to_string(*e.voltagePosition) + " is outside 0..1";
  if (e.autoProgramFlags & ~(kAutoBlankCheck | kAutoUserOption | kAutoErase | kAutoVerify))
    return "automatic-programming flags hold bits beyond 0..3";
  // The window takes its texts in the 8-bit Chinese code page; this tool
  // holds no code-page table, so it takes printable ASCII only and the
  // bytes match whichever front end wrote the file.
  for (const std::string* text : {&e.password, &e.userCode})
    for (char c : *text)
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
        return text == &e.password ? "the password may hold printable ASCII characters only"
                                   : "the user code may hold printable ASCII characters only";
  return {};
}

// Opening an image: the file key, the option records, the end address.
inline void applyOpenedImage(ConfigState& s, const FileView& view, uint8_t key) {
  s.setFileKey(key);
  s.configFileOpened = true;
  for (uint32_t record : view.optionRecords) applyOptionRecordState(s, record);
  // Loading sets the end address's two low bytes; the high bytes are 0.
  s.setImageEndAddress((s.imageEndAddress() & 0xFFFF0000u) | view.highestEnd);
}

// The option choices, each as the window's control does it.
inline void applyOptionChoices(ConfigState& s, const ExportSettings& e) {
  const bool guarded = s.reducedOptionsFlag == 1;
  s.setOptionBit(kOptReadProtect, e.readProtect);
  s.setOptionBit(kOptDebugProtect, e.debugProtect);
  if (e.hardLockPosition) {
    s.setOptionBit(kOptHardLock, true);
    applyHardLockPosition(s, *e.hardLockPosition);
  }
  if (e.dataFlashPosition && !guarded) {
    applyDataFlashBox(s, true);
    applyDataFlashSize(s, *e.dataFlashPosition);
  }
  if (e.watchdogDisabled) s.setOptionBit(kOptWatchdogDisabled, *e.watchdogDisabled);
  switch (e.pins) {
    case ExportSettings::Pins::AsImage:
      break;
    case ExportSettings::Pins::BothIo:
      // In the window both pins are released by ticking the PinIoBox; when it
      // is ticked already (an option record reserving PC0.1), it is unticked
      // first, and that clears SupplyByte bit 5 as the window's handler does.
      applyPinIoBox(s, false);
      applyPinIoBox(s, true);
      // "PC0.1用作IO" is shown (and so can be ticked) in SwdProfile only.
      if (!guarded && exportProfile(e.modelRow) == OptionProfile::SwdProfile) applyPc01Box(s, true);
      break;
    case ExportSettings::Pins::PinIoReserved:
      applyPinIoBox(s, false);
      break;
    case ExportSettings::Pins::Pc01Reserved:
      if (!guarded) applyPc01Box(s, false);
      break;
  }
  if (e.swdAlternate && !guarded) s.setOptionBit(kOptSwdAlternate, *e.swdAlternate);
  if (e.subOsc500k && !guarded) s.setOptionBit(kOptSubOsc500k, *e.subOsc500k);
  if (e.voltagePosition) applyVoltagePosition(s, *e.voltagePosition);
}

// The whole export up to the builder's input. `key` is the file key the
// opening drew (1..254); `markerNumber` the number of a plain file's "AMC"
// line.
inline ExportPlan planExport(const ExportSettings& e, const TextLines& image, uint8_t key, uint16_t markerNumber) {
  ExportPlan plan;
  if (std::string why = exportSettingsProblem(e); !why.empty()) {
    plan.problem = ExportPlan::Problem::Settings;
    plan.error = why;
    return plan;
  }
  if (!isValidFileKey(key)) {
    plan.problem = ExportPlan::Problem::Settings;
    plan.error = "file key " + std::to_string(key) + " is outside 1..254";
    return plan;
  }

  ConfigState& s = plan.state;
  setCreationDefaults(s);
  if (e.modelRow != -1) applyCatalogueRowState(s, e.modelRow);

  plan.view = computeFileView(image.lines);
  if (!plan.view.ok) {
    plan.problem = ExportPlan::Problem::Image;
    plan.error = plan.view.error;
    return plan;
  }
  applyOpenedImage(s, plan.view, key);
  applyOptionChoices(s, e);
  s.setAutoProgramFlags(e.autoProgramFlags);
  s.userCodeMode = e.rollingCode ? kUserCodeRolling : kUserCodeFixed;

  // The export: SupplyByte bit 7 follows the model's reduced-options flag.
  s.setSupplyByte(static_cast<uint8_t>((s.supplyByte() & ~kSupplyReducedProfile) |
                                       (s.reducedOptionsFlag ? kSupplyReducedProfile : 0)));

  std::optional<std::vector<uint8_t>> userCode;
  const UserCodeResult code = buildUserCodeRecord(e.userCode, e.userCodeHex, s.userCodeMode, s.reducedOptionsFlag);
  if (code.outcome == UserCodeOutcome::OddHexLength) {
    plan.problem = ExportPlan::Problem::UserCode;
    plan.error = kUserCodeErrorText;
    return plan;
  }
  if (code.outcome == UserCodeOutcome::Record) userCode = code.payload;

  plan.input.imageLines = image.lines;
  plan.input.imageEndsWithLineBreak = image.endsWithLineBreak;
  plan.input.configBlock = s.block;
  plan.input.password = e.password;
  plan.input.userCodeRecord = userCode;
  plan.input.notEnciphered = e.notEnciphered;
  plan.input.plainMarkerNumber = markerNumber;
  return plan;
}

}  // namespace qim::cli
