// SPDX-License-Identifier: Apache-2.0
// The mass-production file: an Intel HEX text file whose first lines are the
// program's own tag records (type 0x22) and whose body is the image.
//
//   line 1    digest record "AMD" (MD5 over lines 2..N) or plain marker "AMC"
//   line 2    user-code record "ASD", when the user information code gives one
//   next      QIM record: password, reserved field, configuration block
//   rest      the image body, enciphered (default) or the source lines as they are
//
// Tag record lines are ":" + payload length + "0000" + "22" + tag (6 hex
// digits) + payload; they carry no checksum. Everything here is the one
// definition of the file for the writer (the export) and for the readers
// (the import, the download and the virtual programmer).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devices/ConfigState.h"
#include "files/AtomicSave.h"
#include "files/Md5.h"

namespace qim {

// ConfigBlock (the 21 configuration bytes the QIM record carries) and its
// byte positions come from devices/ConfigState.h.
// Configuration-block byte that holds the file key; it is stored in plain.
constexpr std::size_t kConfigBlockKeyIndex = kFileKeyPos;
// First configuration-block byte of the model code (kModelCodeLength bytes).
constexpr std::size_t kConfigBlockModelIndex = kModelCodePos;
// Configuration-block byte of the auto-programming step flags.
constexpr std::size_t kConfigBlockAutoFlagsIndex = kAutoProgramFlagsPos;

// At most this many password characters go into the file.
constexpr std::size_t kMaxFilePasswordLength = 6;
// The reserved field of the QIM record may hold up to 8 bytes.
constexpr std::size_t kMaxQimReservedLength = 8;
// The reserved field this program writes: two zero bytes. No reader gives
// them a meaning; a non-empty field makes every exported file exercise the
// readers' skipping of it, so a reader that ignores m fails at once.
constexpr std::array<uint8_t, 2> kQimReservedField = {0x00, 0x00};
// The key sits this many bytes before the end of the QIM payload.
constexpr std::size_t kQimKeyFromEnd = 5;
// Payload length = n + m + this.
constexpr std::size_t kQimFixedPayloadBytes = 2 + kConfigBlockSize;

// Longest tag payload written: a tag line stays within the 99 characters a
// reader of record lines supports (15 header characters + 2 per byte).
constexpr std::size_t kMaxTagPayload = 42;
// Pairs of hex digits after character 8 that the body cipher converts.
constexpr std::size_t kMaxEncipheredPairs = 50;

// Fixed beginnings of the first line.
constexpr char kDigestLinePrefix[] = ":10000022414D44";
constexpr char kPlainMarkerLinePrefix[] = ":10000022414D43";
// Characters of line 1 that hold the digest's 32 hex digits.
constexpr std::size_t kDigestTextPos = 15;
constexpr std::size_t kDigestTextLength = 32;

// Valid file keys (the key 255 would read as "plain image" to the download).
constexpr uint8_t kMinFileKey = 1;
constexpr uint8_t kMaxFileKey = 254;
inline bool isValidFileKey(uint8_t key) { return key >= kMinFileKey && key <= kMaxFileKey; }

// ---- Writing single lines --------------------------------------------------

// ":" + length + "0000" "22" + tag + payload (payload at most 255 bytes).
std::string tagRecordLine(const uint8_t (&tag)[3], const std::vector<uint8_t>& payload);

// ":10000022414D44" + 32 upper-case hex digits.
std::string digestRecordLine(const Md5Digest& digest);

// ":10000022414D43" + number in decimal.
std::string plainMarkerLine(uint16_t number);

// User-code record "ASD": the payload as given, not enciphered.
std::string userCodeRecordLine(const std::vector<uint8_t>& payload);

// QIM payload: n, the first 6 password bytes enciphered as text bytes, m, the
// reserved bytes (at most 8 are used), then the configuration block
// enciphered except byte 16, which must hold the key.
std::vector<uint8_t> buildQimPayload(const std::string& password, const std::vector<uint8_t>& reserved,
                                     const ConfigBlock& block);
std::string qimRecordLine(const std::vector<uint8_t>& payload);

// The enciphered form of one body line. Data records (0x00, 0x20): characters
// 0-8 unchanged, each following hex pair (data and checksum, at most 50
// pairs) replaced by the upper-case hex of its encipherment. Every other line
// is returned unchanged.
std::string encipheredBodyLine(const std::string& line, uint8_t key);
// The reverse: an enciphered body line as the programmer stores it.
std::string decipheredBodyLine(const std::string& line, uint8_t key);

// ---- The whole file ---------------------------------------------------------

struct ExportInput {
  std::vector<std::string> imageLines;                 // the opened image, as read
  bool imageEndsWithLineBreak = true;                  // whether the image's last line ended with a line break
  ConfigBlock configBlock{};                           // byte 16 = file key; byte 4 bit 7 already set by the caller
  std::string password;                                // 8-bit bytes; first 6 used
  std::optional<std::vector<uint8_t>> userCodeRecord;  // payload, or none
  bool notEnciphered = false;                          // "文件不加密"
  uint16_t plainMarkerNumber = 0;                      // the number of the "AMC" line
};

struct [[nodiscard]] ExportResult {
  // The file's lines; empty means there is nothing to save (an image without
  // record lines, or an empty file in plain form) or, with error set, that
  // the input cannot make a sound file.
  std::vector<std::string> lines;
  // False only for a plain-form file whose source's last line had no line
  // break: that file ends as its source did. Pass it to saveLinesAtomically.
  bool endsWithLineBreak = true;
  std::string error;
};

// Builds the file in the order of the export: body, QIM record in front,
// user-code record in front, then the digest (over the lines built so far,
// each followed by CR LF) or the plain marker in front.
// Refused with an error (and no lines): a key outside 1..254, a user-code
// payload longer than 42 bytes, a data record with more than 50 hex pairs
// after its type (the cipher would leave the rest of it in plain).
ExportResult buildProductionFile(const ExportInput& in);
// The same with the image's lines given apart (in.imageLines is not read),
// so a caller that holds them need not copy them.
ExportResult buildProductionFile(const ExportInput& in, const std::vector<std::string>& imageLines);

// ---- Reading ---------------------------------------------------------------

enum class FileKind {
  PlainImage,   // any other first line
  Digest,       // "AMD": enciphered production file with digest
  PlainMarker,  // "AMC": production file without enciphering
  Amt,          // "AMT": recognised, never written
};

// Decided by characters 9-14 of line 1 alone (hex digit rule); its record
// type is not examined.
FileKind detectFileKind(const std::vector<std::string>& lines);

// MD5 of lines 2..N each followed by CR LF, the last one only when the file
// ends with a line break.
Md5Digest computeFileDigest(const std::vector<std::string>& lines, bool endsWithLineBreak);

// The 16 bytes written as hex in characters 15-46 of line 1; false when that
// text is missing or holds a non-hex character.
[[nodiscard]] bool readStoredDigest(const std::string& firstLine, Md5Digest& out);

// True when line 1 carries 32 hex digits (either case) equal to the digest of
// lines 2..N.
[[nodiscard]] bool verifyDigest(const std::vector<std::string>& lines, bool endsWithLineBreak);

struct QimRecord {
  uint8_t passwordLength = 0;     // n as stored
  std::string password;           // n deciphered text bytes
  std::vector<uint8_t> reserved;  // m bytes as stored
  ConfigBlock configBlock{};      // deciphered; byte 16 the key as stored
  uint8_t key = 0;
};

// Parses a QIM payload. Refused (nullopt, error set): n above 6, m above 8,
// or a length other than n + m + 23.
[[nodiscard]] std::optional<QimRecord> parseQimPayload(const std::vector<uint8_t>& payload, std::string* error = nullptr);

// The password as the import takes it: length byte = payload byte 0, the
// characters payload bytes 1..n deciphered with the key at payload index
// (length - 5), at most 6 and never beyond the payload. A payload too short
// to hold a key gives length 0 and no characters.
struct FilePassword {
  uint8_t length = 0;
  std::string characters;
};
FilePassword readFilePassword(const std::vector<uint8_t>& payload);

// Key of a QIM payload (index length - 5); 0 when the payload is shorter.
uint8_t qimPayloadKey(const std::vector<uint8_t>& payload);

}  // namespace qim
