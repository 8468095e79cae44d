// SPDX-License-Identifier: Apache-2.0
#include "files/FirmwareImage.h"

namespace qim {

namespace detail {
// Defined by the source that the build generates from
// src/files/firmware/programmer_firmware.bin (cmake/FirmwareImage.cmake).
extern const unsigned char kEmbeddedFirmwareData[];
extern const std::size_t kEmbeddedFirmwareSize;
}  // namespace detail

const std::vector<uint8_t>& embeddedFirmwareImage() {
  static const std::vector<uint8_t> image(detail::kEmbeddedFirmwareData,
                                          detail::kEmbeddedFirmwareData + detail::kEmbeddedFirmwareSize);
  return image;
}

}  // namespace qim
