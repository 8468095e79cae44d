// SPDX-License-Identifier: Apache-2.0
// Everything a production file is made from, and the one function that makes
// it: the configuration window's export and the tool's export both fill
// ProductionSettings and call buildProductionFileFrom, so the supply byte's
// profile bit, the user-code record and its refusal, the body and the tag
// records follow one set of rules.
//
// The window passes the configuration its controls have built up click by
// click; the tool builds it from TargetChoices with configurationFor, which
// opens the image as the window does (file key, option records, end address).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devices/ConfigState.h"
#include "devices/TargetChoices.h"
#include "devices/UserCodeRecord.h"
#include "files/FileView.h"
#include "files/ProductionFile.h"

namespace qim {

struct ProductionSettings {
  // The configuration block (model, options, end address, file key in byte
  // 16, steps) with ReducedOptionsFlag and UserCodeMode beside it.
  ConfigState configuration;

  // The image: the opened image's lines (enciphered form) or the source
  // file's lines as they stand on disk ("文件不加密").
  std::vector<std::string> imageLines;
  bool imageEndsWithLineBreak = true;

  std::string password;      // 8-bit text; the first 6 characters go into the file
  std::string userCode;      // user information code text, 8-bit
  bool userCodeHex = false;  // "16进制"
  bool notEnciphered = false;  // "文件不加密"
  uint16_t plainMarkerNumber = 0;  // the number of a plain file's "AMC" line
};

struct [[nodiscard]] ProductionBuild {
  enum class Outcome {
    Built,          // lines hold the file
    NothingToSave,  // no record line (enciphered form) or an empty file (plain form)
    OddUserCode,    // hexadecimal user code with an odd number of characters
    NoSteps,        // the automatic sequence has no step (sequenceHasSteps)
    Refused         // the image cannot make a sound file; error says why
  };
  Outcome outcome = Outcome::NothingToSave;
  std::vector<std::string> lines;
  bool endsWithLineBreak = true;  // pass to saveLinesAtomically
  std::string error;

  // The configuration block as the file carries it (SupplyByte bit 7 set
  // from ReducedOptionsFlag); set once the image has something to save.
  ConfigBlock configBlock{};
  // The user-code record from the settings, worked out whatever the outcome.
  UserCodeResult userCode;
};

// In the order of the export: nothing to save stops at once; SupplyByte bit
// 7 from ReducedOptionsFlag; the user-code record (an odd hexadecimal code
// stops here); an automatic sequence without a step stops here (on a
// programmer such a file could only count passes without programming); then
// the file (buildProductionFile).
ProductionBuild buildProductionFileFrom(const ProductionSettings& settings);
// The same with the image's lines given apart (settings.imageLines is not
// read), so a caller that holds them need not copy them.
ProductionBuild buildProductionFileFrom(const ProductionSettings& settings, const std::vector<std::string>& imageLines);

// What loading an image does to the end address: its two low bytes become the
// image's highest data address, the two high bytes stay.
void applyImageEndAddress(ConfigState& state, const FileView& image);

// The configuration the choices give: the window's creation values, the
// model pick, the image opened with `key` (every option record in file
// order, then the end address), then the choices. The choices must fit the
// model (targetChoicesProblem) and the key must be valid.
ConfigState configurationFor(const TargetChoices& choices, const FileView& image, uint8_t key);

}  // namespace qim
