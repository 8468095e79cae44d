// SPDX-License-Identifier: Apache-2.0
// One reading of an image file for a download, with everything the import
// decides by: the record lines, the digest of the bytes read, the digest a
// production file's digest record must hold, and the import check's verdict.
// Read once, it can be imported by several programmers at once (a gang):
// they all get the very same bytes, even when the file is replaced while
// they run, and the file is read and checked once instead of once each.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "files/ImportCheck.h"
#include "files/Md5.h"

namespace qim {

struct ImageReading {
  std::string path;
  bool readable = false;
  std::string readError;   // why the file could not be read (when not readable)
  ImageFile image;         // its format, or the refusal of its format's reader (its lines are in `lines`)
  // The record lines, never null. Shared, not copied, by every session that
  // imports this reading: a gang of 64 keeps one copy of the image.
  std::shared_ptr<const std::vector<std::string>> lines = std::make_shared<const std::vector<std::string>>();
  std::string md5Hex;      // MD5 of the bytes read, lower-case hex
  // MD5 of the lines after the first, joined by CR LF: what the digest
  // record of a production file (its first line) holds. Worked out only for
  // a file whose first line is a digest record (all zero otherwise): no other
  // file's download compares it with anything.
  Md5Digest linesDigest{};
  bool digestMismatch = false;  // the first line is a digest record that holds another digest
  ImportProblem problem;        // checkImportLines of its lines (kind None: they pass)
};

// Reads path (any image format; a raw binary at options.binaryBase) and
// checks it as the import does.
ImageReading readImageForImport(const std::string& path, const ImageReadOptions& options = {});
// The same for an image that is already in memory (a file the station builds
// for one chip): bytes as a file would hold them, name what to call it.
ImageReading readImageBytesForImport(const std::string& name, const std::string& bytes,
                                     const ImageReadOptions& options = {});

// Whether a reading can be downloaded, and if not, why: the one rule the
// session's import and the tool's check before it touches a programmer share.
enum class ImageVerdict {
  Importable,
  ReadFailed,      // detail: why the file could not be read
  UnsupportedLine, // detail: what the format's reader or the import check refused
  DigestMismatch,  // a production file changed since its export
};
// A production file changed since its export is refused as such first
// (after what its format's reader refused); then what the download cannot
// carry, or the programmer would refuse. detail is set for ReadFailed and
// UnsupportedLine.
ImageVerdict importVerdict(const ImageReading& reading, std::string& detail);

}  // namespace qim
