// SPDX-License-Identifier: Apache-2.0
#include "files/HexRecord.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace qim {

uint8_t recordChecksum(uint8_t type, uint16_t offset, const uint8_t* data, std::size_t count) {
  unsigned sum = unsigned(count) + (offset >> 8) + (offset & 0xFF) + type;
  for (std::size_t i = 0; i < count; ++i) sum += data[i];
  return static_cast<uint8_t>(0x100 - (sum & 0xFF));
}

std::string recordLine(uint8_t type, uint16_t offset, const uint8_t* data, std::size_t count) {
  if (count > kMaxRecordDataBytes)
    throw std::length_error("a record holds at most 255 data bytes, not " + std::to_string(count));
  std::string line;
  line.reserve(11 + 2 * count);
  line += ':';
  appendHex2(line, static_cast<uint8_t>(count));
  line += hex4(offset);
  appendHex2(line, type);
  for (std::size_t i = 0; i < count; ++i) appendHex2(line, data[i]);
  appendHex2(line, recordChecksum(type, offset, data, count));
  return line;
}

RecordHeader readShortRecordHeader(const std::string& line, std::size_t pos) {
  RecordHeader h;
  h.length = hexByteAt(line, pos + 1);
  h.offset = static_cast<uint16_t>((hexByteAt(line, pos + 3) << 8) | hexByteAt(line, pos + 5));
  h.type = hexByteAt(line, pos + 7);
  return h;
}

uint8_t recordDataByte(const std::string& line, std::size_t index, std::size_t pos) {
  return hexByteAt(line, pos + 9 + 2 * index);
}

void recordDataBytes(const std::string& line, std::size_t first, std::size_t count, uint8_t* out) {
  const std::size_t start = 9 + 2 * first;
  if (start + 2 * count <= line.size()) {
    // Every digit is in the line: no position needs its own bounds check.
    const char* digits = line.data() + start;
    for (std::size_t i = 0; i < count; ++i)
      out[i] = static_cast<uint8_t>((16 * hexDigitValue(digits[2 * i]) + hexDigitValue(digits[2 * i + 1])) & 0xFF);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) out[i] = hexByteAt(line, start + 2 * i);
}

std::size_t nextRecordLine(const std::vector<std::string>& lines, std::size_t start) {
  for (std::size_t i = start; i < lines.size(); ++i)
    if (isRecordLine(lines[i])) return i;
  return lines.size();
}

uint16_t endAddressScan(const std::vector<std::string>& lines, std::size_t lineCount) {
  uint32_t end = 0;
  if (lineCount == 0 || lines.empty()) return 0;
  // Index N (and anything past the list) reads as an empty line.
  for (std::size_t i = std::min(lineCount, lines.size() - 1); i >= 1; --i) {
    const std::string& line = lines[i];
    if (!isRecordLine(line)) continue;
    const RecordHeader h = readRecordHeader(line);
    if (!isDataRecordType(h.type)) continue;
    if (h.offset < end) break;
    end = std::min<uint32_t>(uint32_t(h.offset) + h.length, 0xFFFF);
  }
  return static_cast<uint16_t>(end);
}

bool recordHasTag(const std::string& line, const uint8_t (&tag)[3]) {
  return recordDataByte(line, 0) == tag[0] && recordDataByte(line, 1) == tag[1] &&
         recordDataByte(line, 2) == tag[2];
}

std::vector<uint8_t> tagPayload(const std::string& line) {
  const RecordHeader h = readRecordHeader(line);
  std::vector<uint8_t> payload(h.length);
  for (std::size_t i = 0; i < h.length; ++i) payload[i] = hexByteAt(line, 15 + 2 * i);
  return payload;
}

std::vector<uint8_t> findQimPayload(const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t r = nextRecordLine(lines, i);
    if (r >= lines.size()) break;
    const std::string& line = lines[r];
    if (readRecordHeader(line).type == kRecordTag && recordHasTag(line, kTagQim)) return tagPayload(line);
  }
  return {};
}

namespace {

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

std::string utf16ToUtf8(const std::string& bytes, std::size_t start, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size() / 2);
  auto unit = [&](std::size_t i) -> uint32_t {
    const auto a = uint8_t(bytes[i]), b = uint8_t(bytes[i + 1]);
    return bigEndian ? (uint32_t(a) << 8 | b) : (uint32_t(b) << 8 | a);
  };
  for (std::size_t i = start; i + 1 < bytes.size(); i += 2) {
    uint32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
      const uint32_t lo = unit(i + 2);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      }
    }
    // A surrogate without its partner has no UTF-8 form: the replacement
    // character stands in for it, so the text stays valid UTF-8.
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    appendUtf8(out, cp);
  }
  return out;
}

}  // namespace

namespace {

// The line breaks of a text, front to back: memchr finds the next CR and the
// next LF (each remembered until passed), which is several times faster than
// looking at every character, and an image is split on every download.
class LineBreaks {
 public:
  explicit LineBreaks(std::string_view text) : text_(text), cr_(find('\r', 0)), lf_(find('\n', 0)) {}
  // The first CR or LF at or after from; the text's size when there is none.
  std::size_t next(std::size_t from) {
    if (cr_ < from) cr_ = find('\r', from);
    if (lf_ < from) lf_ = find('\n', from);
    return std::min(cr_, lf_);
  }
  // Where the line after the break at pos starts (CR LF is one break).
  std::size_t after(std::size_t pos) const {
    return pos + (text_[pos] == '\r' && pos + 1 < text_.size() && text_[pos + 1] == '\n' ? 2 : 1);
  }

 private:
  std::size_t find(char c, std::size_t from) const {
    if (from >= text_.size()) return text_.size();
    const void* at = std::memchr(text_.data() + from, c, text_.size() - from);
    return at ? std::size_t(static_cast<const char*>(at) - text_.data()) : text_.size();
  }
  std::string_view text_;
  std::size_t cr_, lf_;
};

// Lines of text: CR LF, LF and CR each end one; a last line without a break
// counts too.
std::size_t countLines(std::string_view text) {
  std::size_t count = 0;
  LineBreaks breaks(text);
  std::size_t i = 0;
  for (std::size_t end = breaks.next(0); end < text.size(); end = breaks.next(i)) {
    ++count;
    i = breaks.after(end);
  }
  if (i < text.size()) ++count;
  return count;
}

}  // namespace

bool splitTextLinesBounded(const std::string& raw, std::size_t maxLines, TextLines& out) {
  // Only a UTF-16 file needs a converted copy; every other file is split
  // where it stands, so the lines are the only copy of the text.
  std::string converted;
  std::string_view text(raw);
  if (raw.size() >= 3 && uint8_t(raw[0]) == 0xEF && uint8_t(raw[1]) == 0xBB && uint8_t(raw[2]) == 0xBF) {
    text.remove_prefix(3);
  } else if (raw.size() >= 2 && uint8_t(raw[0]) == 0xFF && uint8_t(raw[1]) == 0xFE) {
    converted = utf16ToUtf8(raw, 2, false);
    text = converted;
  } else if (raw.size() >= 2 && uint8_t(raw[0]) == 0xFE && uint8_t(raw[1]) == 0xFF) {
    converted = utf16ToUtf8(raw, 2, true);
    text = converted;
  }

  const std::size_t count = countLines(text);
  if (count > maxLines) return false;
  TextLines split;
  split.lines.reserve(count);
  std::size_t begin = 0;
  bool pendingLine = false;
  // A line at a time: find its break, take it whole.
  const std::size_t size = text.size();
  LineBreaks breaks(text);
  std::size_t i = 0;
  while (i < size) {
    const std::size_t end = breaks.next(i);
    if (end == size) {
      pendingLine = true;
      break;
    }
    split.lines.emplace_back(text.substr(begin, end - begin));
    i = breaks.after(end);
    begin = i;
  }
  if (pendingLine) split.lines.emplace_back(text.substr(begin));
  split.endsWithLineBreak = !text.empty() && !pendingLine;
  out = std::move(split);
  return true;
}

TextLines splitTextLines(const std::string& raw) {
  TextLines out;
  (void)splitTextLinesBounded(raw, std::numeric_limits<std::size_t>::max(), out);  // no bound to pass
  return out;
}

bool readTextFile(const std::string& path, TextLines& out, std::string& error) {
  std::string bytes;
  if (!readFileBytes(path, bytes, error)) return false;
  out = splitTextLines(bytes);
  return true;
}

std::string joinCrLf(const std::vector<std::string>& lines, std::size_t first, bool endsWithLineBreak) {
  std::string text;
  std::size_t size = 0;
  for (std::size_t i = first; i < lines.size(); ++i) size += lines[i].size() + 2;
  text.reserve(size);  // one allocation: a growing string would briefly hold two copies
  for (std::size_t i = first; i < lines.size(); ++i) {
    text += lines[i];
    if (i + 1 < lines.size() || endsWithLineBreak) text += "\r\n";
  }
  return text;
}

}  // namespace qim
