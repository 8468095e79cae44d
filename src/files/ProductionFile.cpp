// SPDX-License-Identifier: Apache-2.0
#include "files/ProductionFile.h"

#include <algorithm>

#include "files/FileCipher.h"
#include "files/HexRecord.h"

namespace qim {

// The length byte counts the payload alone, not the three tag bytes. The cast keeps only the low
// eight bits, so 256 bytes would be announced as 00; the caller has to bound the payload first.
std::string tagRecordLine(const uint8_t (&tag)[3], const std::vector<uint8_t>& payload) {
  std::string line = ":";
  appendHex2(line, static_cast<uint8_t>(payload.size()));
  line += "0000";
  appendHex2(line, kRecordTag);
  for (uint8_t b : tag) appendHex2(line, b);
  line += hexLine(payload);
  return line;
}

std::string digestRecordLine(const Md5Digest& digest) {
  return kDigestLinePrefix + hexLine(digest.data(), digest.size());
}

// The prefix has a fixed length field of 10 whatever follows, so the number is plain decimal text:
// 7 gives ":10000022414D437".
std::string plainMarkerLine(uint16_t number) { return kPlainMarkerLinePrefix + std::to_string(number); }

std::string userCodeRecordLine(const std::vector<uint8_t>& payload) { return tagRecordLine(kTagUserCode, payload); }

// Both variable fields are cut to their limits here, so the payload stays short. Six password
// characters and two reserved bytes give 6 + 2 + 23 = 31 bytes: the block starts at index 10 and
// its key byte lands at 26, which is 31 - 5, where qimPayloadKey looks.
std::vector<uint8_t> buildQimPayload(const std::string& password, const std::vector<uint8_t>& reserved,
                                     const ConfigBlock& block) {
  const uint8_t key = block[kConfigBlockKeyIndex];
  const std::size_t n = std::min(password.size(), kMaxFilePasswordLength);
  const std::size_t m = std::min(reserved.size(), kMaxQimReservedLength);
  std::vector<uint8_t> payload;
  payload.reserve(n + m + kQimFixedPayloadBytes);
  payload.push_back(static_cast<uint8_t>(n));
  for (std::size_t i = 0; i < n; ++i)
    payload.push_back(FileCipher::encipherText(static_cast<uint8_t>(password[i]), key));
  payload.push_back(static_cast<uint8_t>(m));
  payload.insert(payload.end(), reserved.begin(), reserved.begin() + static_cast<std::ptrdiff_t>(m));
  // The key byte goes out in plain because a reader needs it before it can decipher anything else
  // in the record.
  for (std::size_t i = 0; i < kConfigBlockSize; ++i)
    payload.push_back(i == kConfigBlockKeyIndex ? key : FileCipher::encipher(block[i], key));
  return payload;
}

std::string qimRecordLine(const std::vector<uint8_t>& payload) { return tagRecordLine(kTagQim, payload); }

namespace {
// Data records: every hex pair after the type (at most 50) replaced by what
// `convert` makes of its byte; other lines unchanged.
template <typename Convert>
std::string convertBodyLine(const std::string& line, Convert convert) {
  // The order of the tests matters: the header is read only once the line is known to be a record.
  if (!isRecordLine(line) || !isDataRecordType(readRecordHeader(line).type)) return line;
  std::string out = line;
  for (std::size_t pair = 0; pair < kMaxEncipheredPairs; ++pair) {
    // Nine characters come first: the colon, two of length, four of offset, two of type. Pair 0 is
    // at 9 and pair 49 at 107.
    const std::size_t pos = 9 + 2 * pair;
    // A single digit left at the end is no pair and stays as it is.
    if (pos + 1 >= line.size()) break;
    const std::string pairText = hex2(convert(hexByteAt(line, pos)));
    // Two characters replace two, so positions worked out on the source line stay valid in the
    // copy.
    out.replace(pos, 2, pairText);
  }
  return out;
}
}  // namespace

std::string encipheredBodyLine(const std::string& line, uint8_t key) {
  return convertBodyLine(line, [key](uint8_t b) { return FileCipher::encipher(b, key); });
}

std::string decipheredBodyLine(const std::string& line, uint8_t key) {
  return convertBodyLine(line, [key](uint8_t b) { return FileCipher::decipher(b, key); });
}

ExportResult buildProductionFile(const ExportInput& in) { return buildProductionFile(in, in.imageLines); }

ExportResult buildProductionFile(const ExportInput& in, const std::vector<std::string>& imageLines) {
  ExportResult result;
  const uint8_t key = in.configBlock[kConfigBlockKeyIndex];
  // Checked for the plain form too, since its QIM record is still enciphered with this key.
  if (!isValidFileKey(key)) {
    result.error = "file key " + std::to_string(key) + " is outside 1..254";
    return result;
  }
  // 42 bytes make a line of 15 + 84 = 99 characters.
  if (in.userCodeRecord && in.userCodeRecord->size() > kMaxTagPayload) {
    result.error = "user information code record has " + std::to_string(in.userCodeRecord->size()) +
                   " bytes, at most " + std::to_string(kMaxTagPayload) + " fit a record line";
    return result;
  }

  // Image body.
  std::vector<std::string> lines;
  lines.reserve(imageLines.size() + 3);  // the tag records go in front without a second array
  if (in.notEnciphered) {
    lines = imageLines;
    // The plain form keeps the source's own ending; the enciphered form leaves the default true,
    // which agrees with the digest taken below.
    result.endsWithLineBreak = in.imageEndsWithLineBreak || imageLines.empty();
  } else {
    for (std::size_t i = 0; i < imageLines.size(); ++i) {
      const std::string& line = imageLines[i];
      // Lines that are not records are dropped from the enciphered form. The number in the error
      // below therefore counts source lines, not lines kept.
      if (!isRecordLine(line)) continue;
      // A line of 110 characters still holds 50 whole pairs and one odd digit; 111 characters hold
      // a 51st pair.
      if (isDataRecordType(readRecordHeader(line).type) && line.size() > 9 + 2 * kMaxEncipheredPairs + 1) {
        // The cipher converts 50 pairs; the rest would stay in plain and the
        // programmer would decipher it into wrong bytes.
        result.error = "line " + std::to_string(i + 1) + " of the image holds a record too long to encipher";
        return result;
      }
      lines.push_back(encipheredBodyLine(line, key));
    }
  }
  // Has to come before the tag records go in, or an image without content would become a file of
  // tags alone.
  if (lines.empty()) return result;  // nothing to save

  // Tag records, each in front of the lines built so far.
  const std::string password = in.notEnciphered ? std::string() : in.password;
  const std::vector<uint8_t> reserved(kQimReservedField.begin(), kQimReservedField.end());
  // Each insertion goes to the front, so the file's order is built backwards: QIM record,
  // user-code record, then the first line. In plain form the password is empty, which gives a
  // payload of 0 + 2 + 23 = 25 bytes.
  lines.insert(lines.begin(), qimRecordLine(buildQimPayload(password, reserved, in.configBlock)));
  if (in.userCodeRecord) lines.insert(lines.begin(), userCodeRecordLine(*in.userCodeRecord));

  // The first line goes in last because the digest covers every line below it.
  if (in.notEnciphered) {
    lines.insert(lines.begin(), plainMarkerLine(in.plainMarkerNumber));
  } else {
    // Every line followed by CR LF, exactly as the file is saved.
    lines.insert(lines.begin(), digestRecordLine(md5OfCrLfLines(lines, 0, true)));
  }
  result.lines = std::move(lines);
  return result;
}

FileKind detectFileKind(const std::vector<std::string>& lines) {
  if (lines.empty()) return FileKind::PlainImage;
  const std::string& first = lines[0];
  if (recordHasTag(first, kTagDigest)) return FileKind::Digest;
  if (recordHasTag(first, kTagPlainMarker)) return FileKind::PlainMarker;
  if (recordHasTag(first, kTagAmt)) return FileKind::Amt;
  return FileKind::PlainImage;
}

// Starts at index 1, since the digest cannot cover its own line. The writer hashes from 0 because
// its digest line is not yet inserted.
Md5Digest computeFileDigest(const std::vector<std::string>& lines, bool endsWithLineBreak) {
  return md5OfCrLfLines(lines, 1, endsWithLineBreak);
}

bool readStoredDigest(const std::string& firstLine, Md5Digest& out) {
  // At least 47 characters are needed; anything after them is ignored. On failure the output is
  // left untouched.
  if (firstLine.size() < kDigestTextPos + kDigestTextLength) return false;
  const auto bytes = parseHexBytes(std::string_view(firstLine).substr(kDigestTextPos, kDigestTextLength));
  if (!bytes || bytes->size() != out.size()) return false;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return true;
}

bool verifyDigest(const std::vector<std::string>& lines, bool endsWithLineBreak) {
  if (lines.empty()) return false;
  Md5Digest stored{};
  if (!readStoredDigest(lines[0], stored)) return false;
  return stored == computeFileDigest(lines, endsWithLineBreak);
}

uint8_t qimPayloadKey(const std::vector<uint8_t>& payload) {
  // The block is the last 21 bytes and its key is byte 16, hence 21 - 16 = 5 from the end. The 0
  // for a short payload lies outside the valid keys 1..254.
  return payload.size() >= kQimKeyFromEnd ? payload[payload.size() - kQimKeyFromEnd] : 0;
}

std::optional<QimRecord> parseQimPayload(const std::vector<uint8_t>& payload, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<QimRecord> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (payload.empty()) return fail("QIM record is empty");
  QimRecord r;
  r.passwordLength = payload[0];
  const std::size_t n = r.passwordLength;
  if (n > kMaxFilePasswordLength) return fail("QIM record password length " + std::to_string(n) + " is above 6");
  // Guards the read of m at index n + 1 just below.
  if (payload.size() < n + 2) return fail("QIM record is too short");
  const std::size_t m = payload[n + 1];
  if (m > kMaxQimReservedLength) return fail("QIM record reserved length " + std::to_string(m) + " is above 8");
  // The exact length keeps every later index inside the payload, so the loops below need no bounds
  // checks.
  if (payload.size() != n + m + kQimFixedPayloadBytes)
    return fail("QIM record has " + std::to_string(payload.size()) + " bytes, expected " +
                std::to_string(n + m + kQimFixedPayloadBytes));

  r.key = qimPayloadKey(payload);
  for (std::size_t i = 0; i < n; ++i) r.password += static_cast<char>(FileCipher::decipherText(payload[1 + i], r.key));
  r.reserved.assign(payload.begin() + static_cast<std::ptrdiff_t>(n + 2),
                    payload.begin() + static_cast<std::ptrdiff_t>(n + 2 + m));
  const std::size_t blockStart = n + m + 2;
  for (std::size_t i = 0; i < kConfigBlockSize; ++i) {
    const uint8_t stored = payload[blockStart + i];
    r.configBlock[i] = i == kConfigBlockKeyIndex ? stored : FileCipher::decipher(stored, r.key);
  }
  return r;
}

// More lenient than parseQimPayload: the lengths are clamped, not refused, and the total is not
// compared.
FilePassword readFilePassword(const std::vector<uint8_t>& payload) {
  FilePassword out;
  if (payload.size() < kQimKeyFromEnd) return out;
  const uint8_t key = qimPayloadKey(payload);
  // With 31 bytes and a first byte of 200, n becomes 6; with only 5 bytes it is at most 4. The
  // size check above keeps the subtraction from wrapping.
  const std::size_t n = std::min<std::size_t>({payload[0], kMaxFilePasswordLength, payload.size() - 1});
  for (std::size_t i = 0; i < n; ++i)
    out.characters += static_cast<char>(FileCipher::decipherText(payload[1 + i], key));
  // This is the clamped count, so it matches the characters returned even when byte 0 says more.
  out.length = static_cast<uint8_t>(n);
  return out;
}

}  // namespace qim
