// SPDX-License-Identifier: Apache-2.0
// An image file as every path reads it, told by its content (a raw binary
// above all, at a base taken from the input's last four bytes,
// the most significant last): reading
// never fails on what it holds, and an image that is not refused as it is
// read comes out as lines whose data are exactly the raw binary's bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "files/ImageCompare.h"
#include "files/ImportCheck.h"

using namespace qim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  ImageReadOptions options;
  options.binaryBase = in.ConsumeIntegral<uint32_t>();
  const std::string bytes = in.ConsumeRemainingBytesAsString();
  ImageFile image;
  std::string error;
  if (!readImageBytes(bytes, image, error, options)) return 0;  // too many lines for an image
  if (image.format != ImageFormat::RawBinary || checkImportImage(image)) return 0;
  const OffsetImage placed = offsetImageOf(image.text.lines);
  if (placed.count != bytes.size() || placed.segmentBase != (options.binaryBase & 0xFFFF0000u)) std::abort();
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (placed.bytes[(options.binaryBase + i) & 0xFFFF] != uint8_t(bytes[i])) std::abort();
  return 0;
}
