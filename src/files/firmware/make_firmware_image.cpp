// SPDX-License-Identifier: Apache-2.0
// Writes the programmer firmware image that the program carries
// (programmer_firmware.bin beside this file):
//
//   c++ -std=c++20 -I src src/files/firmware/make_firmware_image.cpp -o /tmp/mkfw
//   /tmp/mkfw src/files/firmware/programmer_firmware.bin
//
// The layout is the one FirmwareImage.h fixes: magic, version '3' '7', the
// body, and the 32-bit sum of all bytes before it, least significant byte
// first. The body is a fixed pseudo-random sequence, so the output is the
// same byte for byte on every run and every machine.
#include <cstdio>
#include <vector>

#include "files/FirmwareImage.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.bin\n", argv[0]);
    return 2;
  }
  std::vector<uint8_t> image(qim::kFirmwareImageSize, 0);
  std::memcpy(image.data(), qim::kFirmwareMagic, sizeof qim::kFirmwareMagic);
  image[qim::kFirmwareVersionPos] = static_cast<uint8_t>(qim::kExpectedFirmwareMajor);
  image[qim::kFirmwareVersionPos + 1] = static_cast<uint8_t>(qim::kExpectedFirmwareMinor);

  uint32_t state = 0x51494D37;  // fixed seed of the body sequence (xorshift32)
  for (std::size_t i = qim::kFirmwareVersionPos + 2; i < qim::kFirmwareChecksumPos; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    image[i] = static_cast<uint8_t>(state >> 24);
  }
  const uint32_t sum = qim::firmwareImageSum(image.data(), qim::kFirmwareChecksumPos);
  for (int k = 0; k < 4; ++k) image[qim::kFirmwareChecksumPos + k] = static_cast<uint8_t>(sum >> (8 * k));

  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  const bool ok = std::fwrite(image.data(), 1, image.size(), out) == image.size();
  if (std::fclose(out) != 0 || !ok) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
