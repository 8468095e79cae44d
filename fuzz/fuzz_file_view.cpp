// SPDX-License-Identifier: Apache-2.0
// The configuration window's view of any opened file: grid rows, option
// records, end address and checksum.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "files/FileView.h"
#include "files/HexRecord.h"

using namespace qim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const TextLines text = splitTextLines(std::string(reinterpret_cast<const char*>(data), size));
  const FileView view = computeFileView(text.lines);
  if (view.ok) {
    for (const FileViewRow& row : view.rows)
      if (row.bytes.size() > kFileViewMaxRecordBytes || row.address.size() != 4) std::abort();
    if (view.endText.size() != 5 || view.checksumText.size() != 5) std::abort();
  } else if (view.errorLine == 0 || view.errorLine > text.lines.size()) {
    std::abort();
  }
  return 0;
}
