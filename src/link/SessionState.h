// SPDX-License-Identifier: Apache-2.0
// The state one programmer session keeps between frames: where the download
// or the firmware update stands (TransferState) and what the programmer and
// the imported file handed out (LinkState). The import, the download steps,
// the response handling and the firmware update share it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qim {

struct TransferState {
  std::size_t lineCount = 0;   // lines of the image the download goes through
  std::size_t nextLine = 0;    // next line to process
  std::size_t lineOffset = 0;  // data bytes of the current record already sent; update cursor
  uint32_t address = 0;        // next target address (16-bit in frames)
  uint16_t startWord = 0;      // the word the start, proceed and end frames carry first
  uint32_t endAddress = 0;     // end of the image's data; denominator of every progress bar
  uint32_t highestAddress = 0; // highest address reached
  // The production file's body is not enciphered (its first line is the
  // "AMC" marker): gaps are then filled with plain 0xFF, not with the
  // encipherment of 0xFF, which the programmer would store as it is.
  bool plainBody = false;

  bool operator==(const TransferState&) const = default;
};

// Whether a QIM or ASD record may go out next: only right after the digest
// record (or the plain-body marker) opened the way, and once each.
enum class TagState : uint8_t { Closed, Armed };

// The session state that lives beside the two frames for the whole run: what
// the programmer handed out, what the imported file carries and where the
// download and the firmware update stand.
struct LinkState {
  static constexpr std::size_t kMaxPasswordLength = 6;
  static constexpr std::size_t kDigestLength = 16;
  // A password of at most six characters with the length it came with.
  struct Password {
    uint8_t length = 0;  // characters held (at most six)
    std::array<uint8_t, kMaxPasswordLength> chars{};
  };

  // Byte 71 of the last RspDownloadDone: the key of the buffer read.
  uint8_t cacheKey = 0;
  // The key byte of the file in the programmer; 255 for a plain image.
  uint8_t fileKey = 0;
  // Armed once the digest record went out: the next QIM or ASD record may follow.
  TagState tagState = TagState::Closed;
  // 0xA0..0xA7: the serial EEPROM's device address.
  uint8_t eepromDeviceAddress = 0;
  // Progress answers drive the firmware update (not the download).
  bool updateRunning = false;
  // The firmware update's end frame went out.
  bool updateEndSent = false;
  // The password the programmer reported in its status record: the raw
  // length as reported (255: none reported) and the (at most six) characters.
  uint8_t reportedPasswordLength = 0;
  Password programmerPassword;
  // The password carried by the imported production file.
  Password filePassword;
  // MD5 of the imported file from its second line on.
  std::array<uint8_t, kDigestLength> fileDigest{};
};

// The imported file as an ordered list of lines.
using ImageBuffer = std::vector<std::string>;

}  // namespace qim
