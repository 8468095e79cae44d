// SPDX-License-Identifier: Apache-2.0
#include "files/ImageReading.h"

#include "files/HexRecord.h"
#include "text/HexText.h"

#include <utility>

namespace qim {

namespace {

// What follows the reading of the bytes, the same for a file and for bytes
// made in memory.
void checkReading(ImageReading& r) {
  if (r.image.refused) {
    r.problem = r.image.refused;
    return;
  }
  const std::vector<std::string>& lines = r.image.text.lines;
  // Only a digest record on line 1 is ever compared with the lines' digest
  // (the check refuses one anywhere else), so only such a file pays for it.
  if (!lines.empty() && recordHasTag(lines.front(), kTagDigest)) {
    r.linesDigest = md5OfCrLfLines(lines, 1, r.image.text.endsWithLineBreak);
    for (std::size_t i = 0; i < r.linesDigest.size(); ++i)
      if (hexByteAt(lines.front(), 15 + 2 * i) != r.linesDigest[i]) r.digestMismatch = true;
  }
  r.problem = checkImportLines(lines);
  r.lines = std::make_shared<const std::vector<std::string>>(std::move(r.image.text.lines));
  r.image.text.lines.clear();
}

}  // namespace

ImageReading readImageForImport(const std::string& path, const ImageReadOptions& options) {
  ImageReading r;
  r.path = path;
  r.readable = readImageFile(path, r.image, r.readError, options, &r.md5Hex);
  if (r.readable) checkReading(r);
  return r;
}

ImageReading readImageBytesForImport(const std::string& name, const std::string& bytes,
                                     const ImageReadOptions& options) {
  ImageReading r;
  r.path = name;
  r.md5Hex = md5Text(bytes);
  r.readable = readImageBytes(bytes, r.image, r.readError, options);
  if (r.readable) checkReading(r);
  return r;
}

ImageVerdict importVerdict(const ImageReading& reading, std::string& detail) {
  if (!reading.readable) {
    detail = reading.readError;
    return ImageVerdict::ReadFailed;
  }
  if (reading.image.refused) {
    detail = reading.image.refused.detail;
    return ImageVerdict::UnsupportedLine;
  }
  if (reading.digestMismatch) return ImageVerdict::DigestMismatch;
  if (reading.problem) {
    detail = reading.problem.detail;
    return ImageVerdict::UnsupportedLine;
  }
  return ImageVerdict::Importable;
}

}  // namespace qim
