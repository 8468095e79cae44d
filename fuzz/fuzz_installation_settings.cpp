// SPDX-License-Identifier: Apache-2.0
// The installation settings file that the window and the tool read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "settings/InstallationSettings.h"

using namespace qim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<int> ignored;
  const InstallationSettings s = InstallationSettings::parse(text, &ignored);
  for (const ServiceCodeHash* code : {&s.serviceCodeFull, &s.serviceCodeUserOption, &s.serviceCodeS3,
                                      &s.serviceCodeCalibration, &s.serviceCodeConfiguration}) {
    if (code->empty()) continue;
    // A stored code reads back to the very text it was read from.
    const auto again = ServiceCodeHash::parse(code->text());
    if (!again || again->text() != code->text()) std::abort();
    if (code->iterations < kMinServiceCodeIterations || code->iterations > kMaxServiceCodeIterations) std::abort();
  }
  for (int line : ignored)
    if (line < 1) std::abort();
  for (int line : s.ignoredServiceCodeLines)
    if (std::find(ignored.begin(), ignored.end(), line) == ignored.end()) std::abort();
  // Setting a key and reading the text again gives that value.
  const std::string edited = withSettingLine(text, "service_code_s3", "pbkdf2-sha256$1000$00$00");
  if (InstallationSettings::parse(edited).ignoredServiceCodeLines.empty()) std::abort();
  return 0;
}
