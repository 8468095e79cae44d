// SPDX-License-Identifier: Apache-2.0
#include "files/ImportCheck.h"

#include <optional>

#include "devices/ConfigState.h"
#include "devices/UserCodeRecord.h"
#include "wire/LinkBuffer.h"
#include "files/ElfReader.h"
#include "files/ImageData.h"
#include "files/Md5.h"
#include "files/MessageText.h"
#include "files/SRecordReader.h"
#include "files/ProductionFile.h"

namespace qim {

namespace {

// Characters before a record's data: ':', length, offset, type; a tag
// record's payload follows its three tag bytes. The shortest record is the
// header and a checksum.
constexpr std::size_t kRecordHeadChars = 9;
constexpr std::size_t kTagHeadChars = 15;
constexpr std::size_t kChecksumChars = 2;
constexpr uint32_t kAddressSpace = 0x10000;

// What the programmer takes as a user-code record, as the user-code rules
// build it: mode byte (fixed or rolling, with the hex-mode and reduced bits),
// prefix length P, at most 12 prefix bytes (the decimal text's length), at
// most 8 code bytes (the hex text's length), everything within one frame.
constexpr std::size_t kUserCodeMaxPrefix = kUserCodeDecimalMaxChars;
constexpr std::size_t kUserCodeMaxCodeBytes = kUserCodeHexMaxChars / 2;

std::string userCodeProblem(const std::vector<uint8_t>& p) {
  if (p.size() < 2 || p.size() > kMaxRecordFramePayload)
    return "holds " + std::to_string(p.size()) + " bytes; a user-code record holds 2 to 61";
  const uint8_t mode = p[0] & static_cast<uint8_t>(~(kUserCodeHexModeBit | kUserCodeReducedBit));
  if (mode != kUserCodeFixed && mode != kUserCodeRolling) return "has the unknown mode byte " + hex2(p[0]);
  const std::size_t prefix = p[1];
  if (prefix > kUserCodeMaxPrefix || prefix > p.size() - 2)
    return "has a prefix length of " + std::to_string(prefix) + " in " + std::to_string(p.size()) + " bytes";
  if (p.size() - 2 - prefix > kUserCodeMaxCodeBytes)
    return "has a code of " + std::to_string(p.size() - 2 - prefix) + " bytes; at most 8";
  return {};
}

bool checksumMatches(const std::string& line, const RecordHeader& h) {
  unsigned sum = h.length + (h.offset >> 8) + (h.offset & 0xFF) + h.type;
  for (std::size_t i = 0; i <= h.length; ++i) sum += hexByteAt(line, kRecordHeadChars + 2 * i);
  return (sum & 0xFF) == 0;
}

// The common line, checked in one pass: a record other than a tag whose
// every character up to its checksum is a hex digit, that ends right after
// its checksum (size: the line without trailing blanks) and, with checkSum,
// whose checksum matches. Fills h. False says only that the checks one by
// one must tell what is wrong, if anything.
//
// Not inlined into the check's loop: compiled on its own, its sum and its
// digit test stay in registers, where inlined they were kept on the stack
// and every digit pair waited for the last one's store.
[[gnu::noinline]] bool soundPlainRecord(const std::string& line, std::size_t size, bool checkSum, RecordHeader& h) {
  if (size < kRecordHeadChars + kChecksumChars) return false;
  const char* digits = line.data();
  const int lengthHi = hexDigitValue(digits[1]), lengthLo = hexDigitValue(digits[2]);
  if ((lengthHi | lengthLo) < 0) return false;
  const std::size_t length = std::size_t(16 * lengthHi + lengthLo);
  if (size != kRecordHeadChars + 2 * length + kChecksumChars) return false;
  int bad = 0;
  auto byteAt = [digits, &bad](std::size_t i) {
    const int hi = hexDigitValue(digits[i]), lo = hexDigitValue(digits[i + 1]);
    bad |= hi | lo;
    return unsigned(16 * hi + lo) & 0xFF;
  };
  const unsigned offsetHi = byteAt(3), offsetLo = byteAt(5), type = byteAt(7);
  unsigned sum = unsigned(length) + offsetHi + offsetLo + type;
  for (std::size_t i = kRecordHeadChars; i < size; i += 2) sum += byteAt(i);
  if (bad < 0 || type == kRecordTag || (checkSum && (sum & 0xFF) != 0)) return false;
  h.length = uint8_t(length);
  h.offset = uint16_t(offsetHi << 8 | offsetLo);
  h.type = uint8_t(type);
  return true;
}

// The first character of line[from, to) that is not a hex digit; npos when
// there is none.
std::size_t firstNonHex(const std::string& line, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to && i < line.size(); ++i)
    if (hexDigitValue(line[i]) < 0) return i;
  return std::string::npos;
}

// The line's length without trailing spaces and tabs, which the download
// never reads.
std::size_t trimmedSize(const std::string& line) {
  std::size_t end = line.size();
  while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
  return end;
}

// The key the programmer deciphers the body of an enciphered production file
// with: the one its QIM record carries; nothing when the record is missing
// or malformed (the check then refuses at that record, or the body stays
// unchecked as no digest-less reader can tell its bytes).
std::optional<uint8_t> bodyKey(const std::vector<std::string>& lines) {
  const std::vector<uint8_t> qim = findQimPayload(lines);
  if (qim.empty() || !parseQimPayload(qim, nullptr)) return std::nullopt;
  return qimPayloadKey(qim);
}

}  // namespace

ImportProblem checkImportLines(const std::vector<std::string>& lines) {
  const FileKind kind = detectFileKind(lines);
  // Record checksums: a plain image and a production file that is not
  // enciphered carry the source's records as they are; an enciphered body
  // carries them enciphered, checksum pair included, and deciphers to them.
  // The digest only says the file is what the export wrote, not that the
  // export was given sound records.
  const std::optional<uint8_t> key = kind == FileKind::Digest ? bodyKey(lines) : std::nullopt;
  const bool checkSums = kind == FileKind::PlainImage || kind == FileKind::PlainMarker || key.has_value();

  // The download's tag state: armed after a digest record (or from the start
  // of a file with the plain marker); a QIM record needs it and disarms it, a
  // user-code record needs it.
  bool armed = kind == FileKind::PlainMarker;
  bool anyData = false;
  bool sawQim = false;
  uint32_t base = 0;
  std::size_t baseLine = 0;
  std::optional<uint32_t> firstData;  // full address of the first data byte
  std::size_t firstDataLine = 0;

  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (isBlankLine(line)) continue;
    if (line.size() > kMaxImportLineLength)
      return {ImportProblemKind::LineTooLong, i + 1,
              lineText(i) + " has " + std::to_string(line.size()) +
                  " characters; at most 99 (44 data bytes per record) are supported"};
    if (!isRecordLine(line)) {
      const std::size_t nul = line.find('\0');
      return {ImportProblemKind::NotRecordLine, i + 1,
              lineText(i) + " is not a record line" +
                  (nul != std::string::npos ? " (it holds a NUL byte)" : " (it does not start with ':')")};
    }
    const std::size_t size = trimmedSize(line);
    RecordHeader h;
    // An enciphered body's checksums are checked on the deciphered line, below.
    const bool sound = !key && soundPlainRecord(line, size, checkSums, h);
    if (!sound) {
      if (size < kRecordHeadChars + kChecksumChars)
        return {ImportProblemKind::RecordShort, i + 1, lineText(i) + " is cut short: a record has at least 11 characters"};
      if (const std::size_t bad = firstNonHex(line, 1, kRecordHeadChars); bad != std::string::npos)
        return {ImportProblemKind::NotHexDigit, i + 1,
                lineText(i) + " holds " + characterText(line[bad]) + " at character " + std::to_string(bad + 1) +
                    ", which is not a hex digit"};
      h = readRecordHeader(line);
      const bool tag = h.type == kRecordTag;

      if (tag) {
        // The QIM and user-code records go out as their payload after the tag;
        // the marker lines ("AMC", "AMT") are passed over and carry less.
        const bool sentTag = recordHasTag(line, kTagQim) || recordHasTag(line, kTagUserCode);
        if (size < kTagHeadChars || (sentTag && size < kTagHeadChars + 2 * std::size_t(h.length)))
          return {ImportProblemKind::RecordShort, i + 1, lineText(i) + " is shorter than its record length says"};
        if (const std::size_t bad = firstNonHex(line, kRecordHeadChars, size); bad != std::string::npos)
          return {ImportProblemKind::NotHexDigit, i + 1,
                  lineText(i) + " holds " + characterText(line[bad]) + " at character " + std::to_string(bad + 1) +
                      ", which is not a hex digit"};
        if (recordHasTag(line, kTagDigest)) {
          // The programmer takes one digest record, ahead of everything else.
          if (i != 0)
            return {ImportProblemKind::TagOutOfOrder, i + 1,
                    lineText(i) + ": a digest record stands only on line 1, ahead of every other record"};
          armed = true;
        } else if (recordHasTag(line, kTagQim)) {
          if (!armed)
            return {ImportProblemKind::TagOutOfOrder, i + 1,
                    lineText(i) + ": a QIM record must follow the file's digest or marker record, once"};
          std::string why;
          const auto record = parseQimPayload(tagPayload(line), &why);
          if (!record) return {ImportProblemKind::QimRecordMalformed, i + 1, lineText(i) + ": " + why};
          if (!isValidFileKey(record->key))
            return {ImportProblemKind::QimRecordMalformed, i + 1,
                    lineText(i) + ": the QIM record's key byte " + hex2(record->key) + "H is outside 1..254"};
          armed = false;
          sawQim = true;
        } else if (recordHasTag(line, kTagUserCode)) {
          if (!armed)
            return {ImportProblemKind::TagOutOfOrder, i + 1,
                    lineText(i) + ": a user-code record must stand between the file's digest or marker record and its "
                                  "QIM record"};
          if (const std::string why = userCodeProblem(tagPayload(line)); !why.empty())
            return {ImportProblemKind::UserCodeRecordMalformed, i + 1, lineText(i) + ": the user-code record " + why};
        }
        continue;
      }

      const std::size_t recordEnd = kRecordHeadChars + 2 * std::size_t(h.length) + kChecksumChars;
      if (size < recordEnd)
        return {ImportProblemKind::RecordShort, i + 1, lineText(i) + " is shorter than its record length says"};
      if (const std::size_t bad = firstNonHex(line, kRecordHeadChars, recordEnd); bad != std::string::npos)
        return {ImportProblemKind::NotHexDigit, i + 1,
                lineText(i) + " holds " + characterText(line[bad]) + " at character " + std::to_string(bad + 1) +
                    ", which is not a hex digit"};
      if (size > recordEnd)
        return {ImportProblemKind::TrailingText, i + 1,
                lineText(i) + " holds " + characterText(line[recordEnd]) + " after its record's checksum"};
      if (checkSums) {
        const bool ok = key && isDataRecordType(h.type) ? checksumMatches(decipheredBodyLine(line, *key), h)
                                                        : checksumMatches(line, h);
        if (!ok) return {ImportProblemKind::RecordChecksum, i + 1, lineText(i) + " has a wrong record checksum"};
      }
    }

    if (h.type == kRecordSegmentBase || h.type == kRecordLinearBase) {
      if (h.length != 2)
        return {ImportProblemKind::ExtendedAddressMalformed, i + 1,
                lineText(i) + ": an extended address record holds " + std::to_string(h.length) +
                    " bytes instead of 2"};
      const uint32_t value = uint32_t(recordDataByte(line, 0)) << 8 | recordDataByte(line, 1);
      base = h.type == kRecordSegmentBase ? value << 4 : value << 16;
      baseLine = i;
      continue;
    }
    if (!isDataRecordType(h.type)) continue;

    if (h.length == 0)
      return {ImportProblemKind::EmptyDataRecord, i + 1, lineText(i) + " is a data record without data bytes"};
    if (uint32_t(h.offset) + h.length > kAddressSpace)
      return {ImportProblemKind::DataPastEnd, i + 1,
              lineText(i) + ": " + std::to_string(h.length) + " bytes at " + hex4(h.offset) +
                  "H run past the end of the address space (FFFFH)"};
    anyData = true;
    // The programmer loads the data at its offsets; that is where the data
    // belongs only when the base starts a 64 KiB segment and every record
    // lies in the same one.
    const uint32_t address = base + h.offset;
    if ((base & 0xFFFF) != 0)
      return {ImportProblemKind::SegmentBaseUnaligned, i + 1,
              lineText(i) + ": the data at " + hex8(address) + "H would be loaded at " + hex4(h.offset) +
                  "H; the segment base of " + lineText(baseLine) + " (" + hex8(base) +
                  "H) is not a multiple of 64 KiB"};
    if (!firstData) {
      firstData = address;
      firstDataLine = i;
    } else if ((*firstData >> 16) != (address >> 16)) {
      return {ImportProblemKind::SegmentsDiffer, i + 1,
              lineText(i) + ": the data at " + hex8(address) + "H lies in another 64 KiB segment than the data at " +
                  hex8(*firstData) + "H (" + lineText(firstDataLine) +
                  "); read by their 16-bit offsets they would overlap, and the programmer takes one segment"};
    }
  }
  if (kind == FileKind::Digest && !sawQim)
    return {ImportProblemKind::QimRecordMissing, 0,
            "the production file has no QIM record: the programmer refuses it at the end of the download"};
  if (!anyData)
    return {ImportProblemKind::NoData, 0, "the file holds no data records: the programmer would have nothing to store"};
  return {};
}

bool readImageBytes(const std::string& bytes, ImageFile& out, std::string& error, const ImageReadOptions& options) {
  ImageFile image;
  image.format = detectImageFormat(bytes);
  std::vector<ImageChunk> chunks;
  switch (image.format) {
    case ImageFormat::IntelHex:
      if (!splitTextLinesBounded(bytes, kMaxImageLines, image.text)) {
        error = "it has more than " + std::to_string(kMaxImageLines) +
                " lines, more than any image of the 64 KiB address space has";
        return false;
      }
      out = std::move(image);
      return true;
    case ImageFormat::SRecords: {
      TextLines lines;
      if (!splitTextLinesBounded(bytes, kMaxImageLines, lines)) {
        error = "it has more than " + std::to_string(kMaxImageLines) +
                " lines, more than any image of the 64 KiB address space has";
        return false;
      }
      image.refused = readSRecords(lines.lines, chunks);
      break;
    }
    case ImageFormat::Elf:
      image.refused = readElfSegments(bytes, chunks);
      break;
    case ImageFormat::RawBinary:
      chunks.push_back({options.binaryBase, std::vector<uint8_t>(bytes.begin(), bytes.end()), "the raw binary"});
      break;
  }
  if (!image.refused) image.refused = imageChunksToRecords(std::move(chunks), image.text);
  out = std::move(image);
  return true;
}

bool readImageFile(const std::string& path, ImageFile& out, std::string& error, const ImageReadOptions& options,
                   std::string* md5Hex) {
  std::string bytes;
  if (!readFileBytes(path, bytes, error)) return false;
  if (md5Hex != nullptr) *md5Hex = md5Text(bytes);
  return readImageBytes(bytes, out, error, options);
}

ImportProblem checkImportImage(const ImageFile& image) {
  if (image.refused) return image.refused;
  return checkImportLines(image.text.lines);
}

}  // namespace qim
