#include "files/ImportCheck.h"

#include "devices/ConfigState.h"
#include "devices/UserCodeRecord.h"
#include "files/Download.h"
#include "files/HexRecord.h"
#include "files/ProductionFile.h"

namespace qim {

namespace {

// Characters before a record's data: ':', length, offset, type; a tag
// record's payload follows its three tag bytes.
constexpr std::size_t kRecordHeadChars = 9;
constexpr std::size_t kTagHeadChars = 15;
constexpr uint32_t kAddressSpace = 0x10000;

// What the programmer takes as a user-code record, as the user-code rules
// build it: mode byte (fixed or rolling, with the hex-mode and reduced bits),
// prefix length P, at most 12 prefix bytes (the decimal text's length), at
// most 8 code bytes (the hex text's length), everything within one frame.
constexpr std::size_t kUserCodeMaxPrefix = kUserCodeDecimalMaxChars;
constexpr std::size_t kUserCodeMaxCodeBytes = kUserCodeHexMaxChars / 2;

std::string lineText(std::size_t index) { return "line " + std::to_string(index + 1); }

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

}  // namespace

ImportProblem checkImportLines(const std::vector<std::string>& lines) {
  const bool plainImage = detectFileKind(lines) == FileKind::PlainImage;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.size() > kMaxImportLineLength)
      return {ImportProblemKind::LineTooLong, i + 1,
              lineText(i) + " has " + std::to_string(line.size()) +
                  " characters; at most 99 (44 data bytes per record) are supported"};
    if (!isRecordLine(line)) continue;
    const RecordHeader h = readRecordHeader(line);
    const bool data = isDataRecordType(h.type);
    const bool tag = h.type == kRecordTag;
    // Data whose characters are missing would go out as wrong bytes.
    // The QIM and user-code records go out as their payload after the tag;
    // the marker lines ("AMC", "AMT") are passed over and carry less.
    const bool sentTag = tag && (recordHasTag(line, kTagQim) || recordHasTag(line, kTagUserCode));
    const std::size_t head = tag ? kTagHeadChars : kRecordHeadChars;
    if ((data || sentTag) && line.size() < head + 2 * std::size_t(h.length))
      return {ImportProblemKind::RecordShort, i + 1, lineText(i) + " is shorter than its record length says"};
    if (data && uint32_t(h.offset) + h.length > kAddressSpace)
      return {ImportProblemKind::DataPastEnd, i + 1,
              lineText(i) + ": " + std::to_string(h.length) + " bytes at " + hex4(h.offset) +
                  "H run past the end of the address space (FFFFH)"};
    if (plainImage && !tag && !checksumMatches(line, h))
      return {ImportProblemKind::RecordChecksum, i + 1, lineText(i) + " has a wrong record checksum"};
    if (!tag) continue;
    if (recordHasTag(line, kTagQim)) {
      std::string why;
      if (!parseQimPayload(tagPayload(line), &why))
        return {ImportProblemKind::QimRecordMalformed, i + 1, lineText(i) + ": " + why};
    } else if (recordHasTag(line, kTagUserCode)) {
      if (const std::string why = userCodeProblem(tagPayload(line)); !why.empty())
        return {ImportProblemKind::UserCodeRecordMalformed, i + 1, lineText(i) + ": the user-code record " + why};
    }
  }
  return {};
}

}  // namespace qim
