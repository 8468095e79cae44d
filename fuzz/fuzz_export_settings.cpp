// SPDX-License-Identifier: Apache-2.0
// The tool's export settings file: read from a file in a private temporary
// folder, then interpreted as the export command does. A file or value the
// tool refuses ends in its Failure, which the tool reports; anything else
// escaping would end the tool.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "cli/ExportOptions.h"
#include "cli/Failure.h"

using namespace qim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string path = fuzz::writeTempFile("export.settings", data, size);
  try {
    const cli::SettingValues values = cli::readExportSettingsFile(path);
    const cli::ExportRequest request = cli::resolveExportRequest(values);
    (void)cli::exportRequestProblem(request);
  } catch (const cli::Failure&) {
  }
  return 0;
}
