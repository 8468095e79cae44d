// SPDX-License-Identifier: Apache-2.0
// Record-line reading shared by every reader of image files.
#include <gtest/gtest.h>

#include "files/HexRecord.h"
#include "files/ImportCheck.h"
#include "files_test_util.h"

namespace qim {
namespace {

using filestest::TempDir;

// The last byte makes the sum of all bytes in the record 0 modulo 256. For 04 01 00 00 78 56 34 12
// the sum is 0x119, its low byte 0x19, and the checksum 0x100 - 0x19 = 0xE7. A record that runs
// past 0xFFFF is written as asked, neither split nor refused.
TEST(FilesHexRecord, WrittenRecordLinesByteForByte) {
  std::vector<uint8_t> counting(16);
  for (uint8_t i = 0; i < 16; ++i) counting[i] = i;
  const struct {
    const char* what;
    uint8_t type;
    uint16_t offset;
    std::vector<uint8_t> data;
    const char* line;
  } cases[] = {
      {"sixteen bytes at 0", kRecordData, 0x0000, counting, ":10000000000102030405060708090A0B0C0D0E0F78"},
      {"offset high byte first", kRecordData, 0x0100, {0x78, 0x56, 0x34, 0x12}, ":0401000078563412E7"},
      {"top of the address space", kRecordData, 0xFFFE, {1, 2, 3, 4}, ":04FFFE0001020304F5"},
      {"a sum of 0 gives checksum 00, not 100", kRecordData, 0x0000, {0xFF}, ":01000000FF00"},
      {"end of file", kRecordEnd, 0x0000, {}, ":00000001FF"},
      {"linear base", kRecordLinearBase, 0x0000, {0x08, 0x00}, ":020000040800F2"},
      {"segment base", kRecordSegmentBase, 0x0000, {0x10, 0x00}, ":020000021000EC"},
      {"other data type", kRecordDataAlt, 0x0010, {0xAB}, ":01001020AB24"},
  };
  for (const auto& c : cases) EXPECT_EQ(recordLine(c.type, c.offset, c.data), c.line) << c.what;
  EXPECT_EQ(dataRecordLine(0x0100, {0x78, 0x56, 0x34, 0x12}), ":0401000078563412E7");
  // The argument is the upper half of the address, written high byte first: 0x0800 stands for a
  // base of 0x08000000.
  EXPECT_EQ(linearBaseRecordLine(0x0800), ":020000040800F2");
  // With a length of 0 the data pointer may be null.
  EXPECT_EQ(recordLine(kRecordEnd, 0, nullptr, 0), kEndRecordLine);
}

// Writer and readers are checked against each other, first with the longest record, then with a
// whole file that goes through the import check.
TEST(FilesHexRecord, WrittenLinesReadBackAndPassTheImportCheck) {
  std::vector<uint8_t> longest(kMaxRecordDataBytes);
  // 37 is odd, so the 255 bytes all differ and a byte read from the wrong place shows up.
  for (std::size_t i = 0; i < longest.size(); ++i) longest[i] = uint8_t(i * 37 + 11);
  const std::string line = recordLine(kRecordData, 0xABCD, longest);
  // The 11 fixed characters are the ':', eight header digits and two checksum digits.
  ASSERT_EQ(line.size(), 11 + 2 * kMaxRecordDataBytes);
  const RecordHeader h = readRecordHeader(line);
  EXPECT_EQ(h.length, 255);
  EXPECT_EQ(h.offset, 0xABCD);
  EXPECT_EQ(h.type, kRecordData);
  for (std::size_t i = 0; i < longest.size(); ++i) ASSERT_EQ(recordDataByte(line, i), longest[i]) << "byte " << i;

  // Every byte value once, in records of every length up to 16: the import
  // check recomputes each checksum.
  std::vector<std::string> lines;
  uint16_t at = 0;
  // The step adds the old n to value before n moves on, and n returns to 1 after 16. Lengths 1 to
  // 16 cover 136 values and 1 to 15 the other 120, so the last record ends exactly at value 255.
  for (std::size_t n = 1, value = 0; value < 256; value += n, n = n % 16 + 1) {
    std::vector<uint8_t> data;
    for (std::size_t k = value; k < value + n && k < 256; ++k) data.push_back(uint8_t(k));
    lines.push_back(dataRecordLine(at, data));
    // The offset moves on by the bytes written, so the records join without a gap or an overlap,
    // which the import check would report.
    at = uint16_t(at + data.size());
  }
  lines.push_back(kEndRecordLine);
  EXPECT_EQ(checkImportLines(lines).kind, ImportProblemKind::None) << checkImportLines(lines).detail;
}

// 256 bytes would wrap the length byte to 0 and describe an empty record, so the writer throws
// instead.
TEST(FilesHexRecord, MoreDataThanALengthByteHoldsIsRefused) {
  EXPECT_THROW(recordLine(kRecordData, 0, std::vector<uint8_t>(kMaxRecordDataBytes + 1)), std::length_error);
}

// char(0xB0) is negative where char is signed. A lookup table indexed with the plain char would
// read outside its bounds there, so a rewrite must keep this case.
TEST(FilesHexRecord, HexDigitRule) {
  const struct {
    char c;
    int value;
  } cases[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'F', 15}, {'a', 10}, {'f', 15},
               {'G', -1}, {'g', -1}, {' ', -1}, {':', -1}, {'\0', -1}, {char(0xB0), -1}};
  for (const auto& c : cases) EXPECT_EQ(hexDigitValue(c.c), c.value) << "character " << int(c.c);
}

// The byte is 16 x first digit + second digit cut to 8 bits, with -1 for a digit that is invalid
// or past the end. The result can't show that something was wrong: "1" gives 0x0F just as "0F"
// does. Code that must notice bad digits has to test them with hexDigitValue.
TEST(FilesHexRecord, InvalidDigitGivesWrongByteNeverError) {
  const struct {
    const char* text;
    std::size_t pos;
    uint8_t byte;
  } cases[] = {
      {"1F", 0, 0x1F}, {"a5", 0, 0xA5}, {"Ab", 0, 0xAB},
      {"G0", 0, 0xF0},  // 16 x -1 + 0
      {"0G", 0, 0xFF},  // 0 + -1
      {"GG", 0, 0xEF},  // 16 x -1 + -1
      {"1", 0, 0x0F},   // second digit past the end reads as -1
      {"", 0, 0xEF},    // both past the end
      {"xx12", 2, 0x12},
  };
  for (const auto& c : cases) EXPECT_EQ(hexByteAt(c.text, c.pos), c.byte) << '"' << c.text << '"';
}

// The position is that of the ':', here 4. The length digits follow it directly, the offset starts
// 3 characters after it, the type 7 and data byte i 9 + 2 x i. Data byte 3 is thus read at
// character 19.
TEST(FilesHexRecord, RecordHeaderAndDataAtAnyPosition) {
  const std::string line = "junk:10010020DEADbeef";
  const RecordHeader h = readRecordHeader(line, 4);
  EXPECT_EQ(h.length, 0x10);
  EXPECT_EQ(h.offset, 0x0100);
  EXPECT_EQ(h.type, 0x20);
  EXPECT_TRUE(isDataRecordType(h.type));
  EXPECT_EQ(recordDataByte(line, 0, 4), 0xDE);
  EXPECT_EQ(recordDataByte(line, 3, 4), 0xEF);

  // An offset with its top bit set must come back as 0xFFF0, without sign extension from the high
  // byte.
  const RecordHeader high = readRecordHeader(":02FFF00012345F");
  EXPECT_EQ(high.offset, 0xFFF0);
  EXPECT_EQ(high.type, 0x00);
  EXPECT_FALSE(isDataRecordType(readRecordHeader(":00000001FF").type));
  EXPECT_FALSE(isDataRecordType(readRecordHeader(":10000022414D44").type));

  // A line that ends inside its header: each digit past the end reads as -1,
  // as hexByteAt reads it (the import check refuses such a line first).
  const struct {
    const char* line;
    RecordHeader header;
  } cut[] = {
      {":04000000", {0x04, 0x0000, 0x00}},  // the whole header
      {":0400000", {0x04, 0x0000, 0xFF}},   // the type's second digit missing
      {":040000", {0x04, 0x0000, 0xEF}},    // the type missing
      {":04", {0x04, 0xEFEF, 0xEF}},
  };
  for (const auto& c : cut) {
    const RecordHeader h = readRecordHeader(c.line);
    EXPECT_EQ(h.length, c.header.length) << c.line;
    EXPECT_EQ(h.offset, c.header.offset) << c.line;
    EXPECT_EQ(h.type, c.header.type) << c.line;
  }
}

// A record line has its ':' in the first column; a leading space is enough to rule it out. The
// search includes the start index itself, so a caller must add 1 to move on. The list's size means
// none was found, also for a start beyond the end, so a loop bounded by size() stops.
TEST(FilesHexRecord, NextRecordLineSkipsEverythingButColonLines) {
  const std::vector<std::string> lines = {"", " :10000000", "text", ":00000001FF", "x:"};
  EXPECT_EQ(nextRecordLine(lines, 0), 3u);
  EXPECT_EQ(nextRecordLine(lines, 3), 3u);
  EXPECT_EQ(nextRecordLine(lines, 4), lines.size());
  EXPECT_EQ(nextRecordLine(lines, 99), lines.size());
  EXPECT_EQ(nextRecordLine({}, 0), 0u);
}

TEST(FilesHexRecord, EndAddressScan) {
  const std::string rec0000 = ":10000000000102030405060708090A0B0C0D0E0F78";
  const std::string rec0010 = ":10001000000102030405060708090A0B0C0D0E0F68";
  const std::string rec2000 = ":10200000000102030405060708090A0B0C0D0E0F58";
  const struct {
    const char* name;
    std::vector<std::string> lines;
    uint16_t end;
  } cases[] = {
      {"rising records end after the last one", {rec0000, rec0010, rec2000, ":00000001FF"}, 0x2010},
      // Walking back: 0x0010 sets 0x0020, then 0x0000 lies below and stops
      // the scan before the higher record at 0x2000 is seen.
      {"records going down", {":00000001FF", rec2000, rec0000, rec0010}, 0x0020},
      // Line 0 is never examined.
      {"one-line file", {rec2000}, 0},
      {"line 0 is not scanned", {rec2000, rec0000}, 0x0010},
      {"no lines", {}, 0},
      {"non-record lines and other types pass", {"", rec0010, "comment", ":020000040001F9", ""}, 0x0020},
      {"type 0x20 counts as data", {"", ":04100020AABBCCDD00"}, 0x1004},
      {"record passing 0xFFFF", {"", ":20FFF000" + std::string(64, '0') + "00"}, 0xFFFF},
  };
  for (const auto& c : cases) EXPECT_EQ(endAddressScan(c.lines, c.lines.size()), c.end) << c.name;
}

// In these tag lines the length byte counts the payload alone: 03 stands for AA BB CC, without the
// three tag bytes before it, and no checksum follows. Code that treats them like data records
// would take the wrong bytes.
TEST(FilesHexRecord, TagHelpersFindTheFirstQimRecord) {
  const std::vector<std::string> lines = {
      ":10000022414D4400112233445566778899AABBCCDDEEFF",
      "not a record",
      ":0300002251494DAABBCC",
      ":0100002251494D01",
  };
  EXPECT_TRUE(recordHasTag(lines[0], kTagDigest));
  EXPECT_FALSE(recordHasTag(lines[0], kTagQim));
  EXPECT_EQ(tagPayload(lines[2]), (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
  // The first matching record wins; the later one with payload 01 is not reached. An empty result
  // means there was none.
  EXPECT_EQ(findQimPayload(lines), (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
  EXPECT_TRUE(findQimPayload({":10000000000102030405060708090A0B0C0D0E0F78"}).empty());
  // A data record whose first bytes spell "QIM" is not a tag record.
  EXPECT_TRUE(findQimPayload({":0300000051494D00"}).empty());
}

// CR LF is matched as one break before a lone CR or LF is considered, so "a\r\r\nb" splits after
// the first CR and again after the pair. A final break adds no empty line, which makes "a\nb\n"
// and "a\nb" give equal lines; the flag is what tells them apart.
TEST(FilesHexRecord, LineEnds) {
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
    bool endsWithLineBreak;
  } cases[] = {
      {"CR LF", "a\r\nb\r\n", {"a", "b"}, true},
      {"LF", "a\nb\n", {"a", "b"}, true},
      {"CR", "a\rb\r", {"a", "b"}, true},
      {"mixed", "a\r\nb\nc\rd", {"a", "b", "c", "d"}, false},
      {"no final break", "a\r\nb", {"a", "b"}, false},
      {"empty last line", "a\r\n\r\n", {"a", ""}, true},
      {"blank lines inside", "a\n\nb", {"a", "", "b"}, false},
      {"CR then CR LF is two breaks", "a\r\r\nb", {"a", "", "b"}, false},
      {"LF CR is two breaks", "a\n\rb", {"a", "", "b"}, false},
      {"only a break", "\r\n", {""}, true},
      {"empty file", "", {}, false},
  };
  for (const auto& c : cases) {
    const TextLines t = splitTextLines(c.bytes);
    EXPECT_EQ(t.lines, c.lines) << c.name;
    EXPECT_EQ(t.endsWithLineBreak, c.endsWithLineBreak) << c.name;
  }
}

// The s suffix keeps the NUL bytes of UTF-16 text, since a string made from a plain literal ends
// at the first NUL. The literals are split where a hex digit follows an escape, because "\x000"
// would be read as one escape.
TEST(FilesHexRecord, ByteOrderMarks) {
  using namespace std::string_literals;
  // The pair D83D DE00 decodes as 0x10000 + 0x3D x 0x400 + 0x200 = 0x1F600. A surrogate without
  // its partner becomes U+FFFD and the character after it is kept. Without a mark nothing is
  // converted, so text in an 8-bit encoding comes through byte for byte.
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"UTF-8 mark removed", "\xEF\xBB\xBF:00\r\nx", {":00", "x"}},
      {"UTF-16LE", "\xFF\xFE:\x00" "0\x00\r\x00\n\x00" "1\x00"s, {":0", "1"}},
      {"UTF-16BE", "\xFE\xFF\x00:\x00" "0\x00\n\x00" "1"s, {":0", "1"}},
      {"UTF-16LE non-ASCII to UTF-8", "\xFF\xFE\x87\x65"s, {"\xE6\x96\x87"}},                     // U+6587
      {"UTF-16BE surrogate pair", "\xFE\xFF\xD8\x3D\xDE\x00"s, {"\xF0\x9F\x98\x80"}},             // U+1F600
      {"UTF-16LE lone surrogate", "\xFF\xFE\x3D\xD8\x41\x00"s, {"\xEF\xBF\xBD" "A"}},            // U+FFFD
      {"no mark: 8-bit bytes pass", "\xB2\xE2\xCA\xD4\r\n"s, {"\xB2\xE2\xCA\xD4"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitTextLines(c.bytes).lines, c.lines) << c.name;
  // A UTF-16 file's line ends are seen after decoding.
  EXPECT_TRUE(splitTextLines("\xFF\xFEx\x00\r\x00\n\x00"s).endsWithLineBreak);
}

// The number is the index of the first line to join, so 1 leaves out "first". With no lines left
// the result is empty even when a final break is asked for, so no stray CR LF is written.
TEST(FilesHexRecord, JoinCrLfHonoursTheFinalBreak) {
  const std::vector<std::string> lines = {"first", "a", "", "b"};
  EXPECT_EQ(joinCrLf(lines, 1, true), "a\r\n\r\nb\r\n");
  EXPECT_EQ(joinCrLf(lines, 1, false), "a\r\n\r\nb");
  EXPECT_EQ(joinCrLf(lines, 4, true), "");
  EXPECT_EQ(joinCrLf(lines, 9, true), "");
}

// Blank lines keep their place in the list, so index + 1 is still the line number in the file.
TEST(FilesHexRecord, ReadTextFile) {
  TextLines t;
  std::string error;
  ASSERT_TRUE(readTextFile(filestest::dataPath("image_with_blank_lines.hex"), t, error)) << error;
  ASSERT_EQ(t.lines.size(), 7u);
  EXPECT_EQ(t.lines[2], "");
  EXPECT_EQ(t.lines[6], ":00000001FF");
  EXPECT_FALSE(t.endsWithLineBreak);
}

TEST(FilesHexRecord, UnreadableFilesAreErrorsNotEmptyFiles) {
  TempDir dir;
  TextLines t;
  std::string error;
  EXPECT_FALSE(readTextFile(dir.file("missing.hex"), t, error));
  EXPECT_NE(error.find("missing.hex"), std::string::npos);
  // The first message may contain the system's "No such file or directory", which would satisfy
  // the search for "directory" below if it were left in place.
  error.clear();
  // A directory opens like a file and reads nothing; it must not pass as an
  // empty image.
  EXPECT_FALSE(readTextFile(dir.path(), t, error));
  EXPECT_NE(error.find("directory"), std::string::npos) << error;
}

}  // namespace
}  // namespace qim
