// SPDX-License-Identifier: Apache-2.0
// The virtual programmer's state file. A file the loader takes must come
// back the same through a save and a second load, or a training run would
// lose what the programmer held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "sim/StateStore.h"

using namespace qim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string path = fuzz::writeTempFile("programmer.state", data, size);
  sim::HeldState state;
  std::string error;
  if (!sim::loadStateFile(path, state, error)) return 0;
  const std::string text = sim::stateFileText(state);
  fuzz::writeTempFile("programmer.state", text);
  sim::HeldState again;
  if (!sim::loadStateFile(path, again, error)) std::abort();
  if (!(again == state) || sim::stateFileText(again) != text) std::abort();
  return 0;
}
