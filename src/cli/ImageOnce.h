// SPDX-License-Identifier: Apache-2.0
// The image one command downloads to each of its programmers, read once: the
// first programmer that imports it reads it, every later one imports that
// same reading. A gang thus programs one set of bytes even when the file is
// replaced while it runs, and reads and checks the file once, not once per
// programmer. Used on the main thread only (the gang's tasks share it).
#pragma once

#include <optional>
#include <string>

#include "files/ImageReading.h"

namespace qim::cli {

class ImageOnce {
 public:
  ImageOnce(std::string path, ImageReadOptions options) : path_(std::move(path)), options_(options) {}
  // An image read already (one made in memory): path is its name.
  explicit ImageOnce(ImageReading reading) : path_(reading.path), reading_(std::move(reading)) {}
  const std::string& path() const { return path_; }
  // The reading, made on the first call.
  const ImageReading& reading() {
    if (!reading_) reading_ = readImageForImport(path_, options_);
    return *reading_;
  }

 private:
  std::string path_;
  ImageReadOptions options_;
  std::optional<ImageReading> reading_;
};

}  // namespace qim::cli
