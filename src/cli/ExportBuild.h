// SPDX-License-Identifier: Apache-2.0
// The export's inputs read once and the production file built from them:
// 'export' writes one file, 'station' builds one per chip with that chip's
// user code. Both fail as the export does (usage errors for the command
// line, file errors for the settings file and the image).
#pragma once

#include <cstdint>
#include <string>

#include "cli/Commands.h"
#include "cli/ExportOptions.h"
#include "files/FileView.h"
#include "files/HexRecord.h"
#include "files/ProductionSettings.h"

namespace qim::cli {

struct PreparedExport {
  SettingValues values;
  ExportRequest request;
  std::string imagePath;
  TextLines image;
  std::string imageMd5;  // of the image's bytes, as read once for the lines above
  FileView view;
  uint8_t key = 0;
  uint16_t marker = 0;
};

// Reads --settings FILE, the export options of the command line (which
// win), --password-file and the image; draws the key and marker number when
// they are not given. Checks the request (with its own user code).
PreparedExport prepareExport(Context& ctx, const std::string& imagePath);

// Builds the production file with userCode as the user information code.
// Fails with the export's messages when the file cannot be built.
ProductionBuild buildExport(const PreparedExport& prepared, const std::string& userCode);

}  // namespace qim::cli
