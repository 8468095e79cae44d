// SPDX-License-Identifier: Apache-2.0
// The fixed table of supported target models. Both model lists (the
// configuration window's and the user-option chooser's) show these rows in
// this order; the row index is the list's item index.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qim {

// Which option controls a model offers and how some of them are labelled.
enum class OptionProfile {
  SwdProfile,     // full option set, pin pair chooses the SWD pins
  HsoscProfile,   // pin pair chooses the high-speed oscillator, no "PC0.1用作IO"
  ReducedProfile  // no data flash, pin pair, sub-oscillator or "PC0.1用作IO"
};

constexpr std::size_t kModelCodeLength = 11;
using ModelCode = std::array<uint8_t, kModelCodeLength>;

// Byte that fills a model code shorter than 11 characters. The main window
// shows a model code received from the programmer up to its first zero byte,
// so a zero fill shows exactly the code's characters.
constexpr uint8_t kModelCodeFill = 0x00;

// Left-aligns the first 11 characters of `text` and fills the rest with
// kModelCodeFill.
constexpr ModelCode makeModelCode(std::string_view text) {
  ModelCode code{};
  for (std::size_t i = 0; i < kModelCodeLength; ++i) {
    code[i] = i < text.size() ? static_cast<uint8_t>(text[i]) : kModelCodeFill;
  }
  return code;
}

// The characters of a model code up to its first zero byte.
std::string modelCodeText(const ModelCode& code);

constexpr int kCatalogueRowCount = 83;

// Labels of the box that releases a pin for general IO (UTF-8).
inline constexpr std::string_view kPinIoLabelPa00 = "PA0.0用作IO";
inline constexpr std::string_view kPinIoLabelPa05 = "PA0.5用作IO";
inline constexpr std::string_view kPinIoLabelPa02 = "PA0.2用作IO";
inline constexpr std::string_view kPinIoLabelPb03 = "PB0.3用作IO";

struct CatalogueRow {
  int row;                        // 0..82
  std::string_view name;          // configuration window's item text
  std::string_view chooserName;   // chooser's item text
  ModelCode modelCode;            // stored in ConfigState bytes 5..15
  uint8_t romSizeK;               // 16, 32 or 64
  OptionProfile profile;          // profile in the configuration window
  OptionProfile chooserProfile;   // profile in the chooser (differs for row 21)
  std::string_view pinIoLabel;    // configuration window's PinIoBox label
  std::string_view chooserPinIoLabel;

  // "16K", "32K" or "64K".
  std::string_view romText() const;
  // RomSizeK x 1024 - 1: 0x3FFF, 0x7FFF or 0xFFFF.
  uint32_t endAddress() const { return static_cast<uint32_t>(romSizeK) * 1024u - 1u; }
  // 1 exactly for rows whose configuration-window profile is ReducedProfile.
  uint8_t reducedOptionsFlag() const { return profile == OptionProfile::ReducedProfile ? 1 : 0; }
};

// The row at `index`, or nullptr for any index outside 0..82 (for example -1
// when a list has no selection).
const CatalogueRow* catalogueRow(int index);

// All rows in list order.
std::span<const CatalogueRow> catalogueRows();

// Hard-lock list items of a profile, in list order. An item's position, not
// its text, decides the hard-lock code.
std::span<const std::string_view> hardLockItems(OptionProfile profile);
// The same positions as plain words for scripts ("none", "1k", ..., "all").
std::span<const std::string_view> hardLockWords(OptionProfile profile);

// The pin a row's PinIoBox releases for IO, as its label begins ("PA0.0").
std::string_view pinIoPinName(const CatalogueRow& row);

}  // namespace qim
