// SPDX-License-Identifier: Apache-2.0
// The merge of several files: up to four file texts laid over one image,
// sometimes starting a new merge between them, then both outputs.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "files/HexRecord.h"
#include "files/Merge.h"

using namespace qim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  static auto merge = std::make_unique<MergeImage>();
  *merge = MergeImage();
  const int files = 1 + in.ConsumeIntegralInRange<int>(0, 3);
  for (int i = 0; i < files && in.remaining_bytes() > 0; ++i) {
    if (i > 0 && in.ConsumeBool()) merge->restartOnNextFile();
    const std::string text = i + 1 == files ? in.ConsumeRemainingBytesAsString() : in.ConsumeRandomLengthString(1 << 16);
    const MergeFileResult r = merge->mergeFileText(text);
    if (r.end > kMergeImageSize || merge->length() > kMergeImageSize) std::abort();
  }
  const auto lines = merge->hexLines();
  const auto binary = merge->binary();
  if (binary.size() != merge->length()) std::abort();
  if (lines.empty() || lines.back() != kEndRecordLine) std::abort();
  return 0;
}
