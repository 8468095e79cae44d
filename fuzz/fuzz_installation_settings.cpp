// The installation settings file that the window and the tool read.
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
  for (const std::string* code : {&s.serviceCodeFull, &s.serviceCodeUserOption, &s.serviceCodeS3,
                                  &s.serviceCodeCalibration, &s.serviceCodeConfiguration})
    if (!code->empty() && code->size() != kServiceCodeLength) std::abort();
  for (int line : ignored)
    if (line < 1) std::abort();
  volatile bool match = serviceCodeMatches(s.serviceCodeFull, s.defaultPassword);
  (void)match;
  return 0;
}
