// SPDX-License-Identifier: Apache-2.0
#include "files/ProductionSettings.h"

#include <algorithm>

#include "files/HexRecord.h"

namespace qim {

namespace {

bool hasRecordLine(const std::vector<std::string>& lines) {
  return std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return isRecordLine(l); });
}

}  // namespace

ProductionBuild buildProductionFileFrom(const ProductionSettings& settings) {
  return buildProductionFileFrom(settings, settings.imageLines);
}

ProductionBuild buildProductionFileFrom(const ProductionSettings& settings, const std::vector<std::string>& imageLines) {
  ProductionBuild result;
  // Works on a copy, so the supply bit set below never reaches the caller's settings.
  ConfigState configuration = settings.configuration;
  // Done before any early return, so the result carries the user-code outcome even when there is
  // nothing to save.
  result.userCode = buildUserCodeRecord(settings.userCode, settings.userCodeHex, configuration.userCodeMode,
                                        configuration.reducedOptionsFlag);

  // Mirrors buildProductionFile: the enciphered form keeps record lines only, so a file of other
  // text counts as empty there, while the plain form takes any line.
  const bool nothing =
      settings.notEnciphered ? imageLines.empty() : !hasRecordLine(imageLines);
  if (nothing) return result;

  // Must precede both copies of the block, the one reported in the result and the one written to
  // the file.
  applyReducedProfileSupplyBit(configuration);
  result.configBlock = configuration.block;
  if (result.userCode.outcome == UserCodeOutcome::OddHexLength) {
    result.outcome = ProductionBuild::Outcome::OddUserCode;
    return result;
  }
  if (!sequenceHasSteps(configuration.autoProgramFlags())) {
    result.outcome = ProductionBuild::Outcome::NoSteps;
    return result;
  }

  ExportInput in;
  in.imageEndsWithLineBreak = settings.imageEndsWithLineBreak;
  in.configBlock = configuration.block;
  in.password = settings.password;
  // Other outcomes leave the optional empty, and the file then has no user-code line.
  if (result.userCode.outcome == UserCodeOutcome::Record) in.userCodeRecord = result.userCode.payload;
  in.notEnciphered = settings.notEnciphered;
  in.plainMarkerNumber = settings.plainMarkerNumber;

  ExportResult built = buildProductionFile(in, imageLines);
  if (!built.error.empty()) {
    result.outcome = ProductionBuild::Outcome::Refused;
    result.error = std::move(built.error);
    return result;
  }
  if (built.lines.empty()) return result;
  result.outcome = ProductionBuild::Outcome::Built;
  result.lines = std::move(built.lines);
  result.endsWithLineBreak = built.endsWithLineBreak;
  return result;
}

void applyImageEndAddress(ConfigState& state, const FileView& image) {
  // An end address of 0x00012345 and a highest end of 0x7FFF give 0x00017FFF.
  state.setImageEndAddress((state.imageEndAddress() & 0xFFFF0000u) | image.highestEnd);
}

ConfigState configurationFor(const TargetChoices& choices, const FileView& image, uint8_t key) {
  ConfigState s;
  setCreationDefaults(s);
  // A row of -1 means no model was picked, and the creation defaults stay.
  if (choices.modelRow != -1) applyCatalogueRowState(s, choices.modelRow);
  s.setFileKey(key);
  s.configFileOpened = true;
  for (uint32_t record : image.optionRecords) applyOptionRecordState(s, record);
  applyImageEndAddress(s, image);
  // Comes last so that explicit choices override what the defaults, the model row and the image
  // have set.
  applyTargetChoices(s, choices);
  return s;
}

}  // namespace qim
