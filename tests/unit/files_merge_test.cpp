// SPDX-License-Identifier: Apache-2.0
// Merging images and writing the merged image.
#include <gtest/gtest.h>

#include "files/HexRecord.h"
#include "files/Merge.h"
#include "files_test_util.h"

namespace qim {
namespace {

using filestest::hexImage;
using filestest::joinLines;
using filestest::TempDir;

std::string imageText(uint32_t from, uint32_t to, uint8_t value) {
  return joinLines(hexImage(from, to, [value](uint32_t) { return value; })) + ":00000001FF\r\n";
}

TEST(FilesMerge, TwoRangesLeaveFfBetween) {
  MergeImage m;
  m.mergeFileText(imageText(0x0000, 0x1000, 0x11));
  const MergeFileResult second = m.mergeFileText(imageText(0x2000, 0x2800, 0x22));
  EXPECT_EQ(second.lowest, 0x2000);
  EXPECT_EQ(second.end, 0x2800u);
  EXPECT_EQ(m.length(), 0x2800u);
  EXPECT_EQ(m.fileCount(), 2u);
  const auto& b = m.bytes();
  EXPECT_EQ(b[0x0000], 0x11);
  EXPECT_EQ(b[0x0FFF], 0x11);
  for (uint32_t a = 0x1000; a < 0x2000; ++a) ASSERT_EQ(b[a], 0xFF) << a;
  EXPECT_EQ(b[0x2000], 0x22);
  EXPECT_EQ(b[0x27FF], 0x22);
  EXPECT_EQ(m.binary().size(), 0x2800u);
}

TEST(FilesMerge, OverlapReplacesOnlyInsideTheNewRange) {
  MergeImage m;
  m.mergeFileText(imageText(0x0000, 0x1000, 0x11));
  // 0x0800-0x08FF and 0x0A00-0x0AFF: its own gap 0x0900-0x09FF becomes 0xFF.
  const std::string second = joinLines(hexImage(0x0800, 0x0900, [](uint32_t) { return 0x22; })) +
                             joinLines(hexImage(0x0A00, 0x0B00, [](uint32_t) { return 0x33; }));
  m.mergeFileText(second);
  const auto& b = m.bytes();
  EXPECT_EQ(b[0x07FF], 0x11);
  EXPECT_EQ(b[0x0800], 0x22);
  EXPECT_EQ(b[0x0900], 0xFF);
  EXPECT_EQ(b[0x09FF], 0xFF);
  EXPECT_EQ(b[0x0A00], 0x33);
  EXPECT_EQ(b[0x0AFF], 0x33);
  EXPECT_EQ(b[0x0B00], 0x11);
  EXPECT_EQ(b[0x0FFF], 0x11);
  EXPECT_EQ(m.length(), 0x1000u);
}

TEST(FilesMerge, LengthIsTheLargestEnd) {
  MergeImage m;
  m.mergeFileText(imageText(0x0000, 0x0800, 1));
  m.mergeFileText(imageText(0x1800, 0x2000, 2));
  m.mergeFileText(imageText(0x1000, 0x1100, 3));
  EXPECT_EQ(m.length(), 0x2000u);
  EXPECT_EQ(m.fileCount(), 3u);
}

TEST(FilesMerge, RestartStartsAFreshImageWithTheNextFile) {
  MergeImage m;
  m.mergeFileText(imageText(0x0000, 0x2000, 0x11));
  m.restartOnNextFile();
  // Until the next file the merged image stays.
  EXPECT_EQ(m.length(), 0x2000u);
  EXPECT_EQ(m.bytes()[0x0000], 0x11);
  m.mergeFileText(imageText(0x0100, 0x0200, 0x22));
  EXPECT_EQ(m.length(), 0x0200u);  // the first file of the new merge sets L
  EXPECT_EQ(m.fileCount(), 1u);
  EXPECT_EQ(m.bytes()[0x0000], 0xFF);
  EXPECT_EQ(m.bytes()[0x1000], 0xFF);
  EXPECT_EQ(m.bytes()[0x0100], 0x22);
}

TEST(FilesMerge, FileWithoutDataRecordsChangesNothing) {
  MergeImage m;
  m.mergeFileText(imageText(0x0000, 0x0400, 0x11));
  const MergeFileResult r = m.mergeFileText(":020000040000FA\r\n:00000001FF\r\n; nothing\r\n");
  EXPECT_FALSE(r.hadData);
  EXPECT_EQ(m.length(), 0x0400u);
  EXPECT_EQ(m.fileCount(), 1u);
  // Also as the first file of a new merge: the previous merge stays.
  m.restartOnNextFile();
  EXPECT_FALSE(m.mergeFileText("").hadData);
  EXPECT_EQ(m.length(), 0x0400u);
  EXPECT_EQ(m.bytes()[0x03FF], 0x11);
  EXPECT_EQ(m.fileCount(), 0u);
}

TEST(FilesMerge, HexOutput) {
  MergeImage m;
  EXPECT_EQ(m.hexLines(), std::vector<std::string>{":00000001FF"});
  EXPECT_TRUE(m.binary().empty());

  m.mergeFileText(joinLines(hexImage(0, 32, [](uint32_t a) { return uint8_t(a); })));
  EXPECT_EQ(m.hexLines(), (std::vector<std::string>{":10000000000102030405060708090A0B0C0D0E0F78",
                                                    ":10001000101112131415161718191A1B1C1D1E1F68", ":00000001FF"}));
  m.restartOnNextFile();
  m.mergeFileText(joinLines(hexImage(0, 20, [](uint32_t a) { return uint8_t(a); })));
  // 0x10 + 0x10 + 0x10..0x13 + 12 x 0xFF = 0xC5A -> checksum 0xA6.
  EXPECT_EQ(m.hexLines(), (std::vector<std::string>{":10000000000102030405060708090A0B0C0D0E0F78",
                                                    ":1000100010111213FFFFFFFFFFFFFFFFFFFFFFFFA6", ":00000001FF"}));
}

TEST(FilesMerge, ReaderRules) {
  // The merge's own digit rule: another character stands with its code.
  EXPECT_EQ(mergeDigitValue('0'), 0);
  EXPECT_EQ(mergeDigitValue('f'), 15);
  EXPECT_EQ(mergeDigitValue('F'), 15);
  EXPECT_EQ(mergeDigitValue('G'), 0x47);
  EXPECT_EQ(mergeDigitValue(' '), 0x20);
  MergeImage m;
  m.mergeFileText(":0200000030G0xx\r\n");  // 'G0' -> 16 x 0x47 + 0 kept to 8 bits
  EXPECT_EQ(m.bytes()[0], 0x30);
  EXPECT_EQ(m.bytes()[1], 0x70);

  // Type 0x20 is data; other types are not; text between records is passed.
  MergeImage t;
  t.mergeFileText("garbage :02001020AABB00 more\r\n:02003022CCDD00\r\n");
  EXPECT_EQ(t.bytes()[0x10], 0xAA);
  EXPECT_EQ(t.bytes()[0x30], 0xFF);
  EXPECT_EQ(t.length(), 0x12u);

  // Several records on one line, LF and CR line ends.
  MergeImage s;
  s.mergeFileText(":0100000011EE:0100010022DD\n:0100020033CC\r:0100030044BB");
  EXPECT_EQ(s.length(), 4u);
  EXPECT_EQ(s.bytes()[3], 0x44);
}

TEST(FilesMerge, ShortRecordDoesNotSwallowTheNextLine) {
  MergeImage m;
  // The first record claims 16 bytes but its line holds 2.
  const MergeFileResult r = m.mergeFileText(":10000000AABB\r\n:02002000CCDD00\r\n");
  EXPECT_EQ(r.end, 0x22u);
  EXPECT_EQ(m.bytes()[0x00], 0xAA);
  EXPECT_EQ(m.bytes()[0x01], 0xBB);
  EXPECT_EQ(m.bytes()[0x02], 0xFF);
  EXPECT_EQ(m.bytes()[0x20], 0xCC);
  EXPECT_EQ(m.bytes()[0x21], 0xDD);
  // A header cut off by the line end is no record.
  MergeImage h;
  EXPECT_FALSE(h.mergeFileText(":100000\r\n00AABB").hadData);
}

TEST(FilesMerge, RecordsOutOfOrderKeepTheirData) {
  MergeImage m;
  m.mergeFileText(imageText(0x0000, 0x0100, 0x11));
  // The last record is short and lies below a longer one: the whole file
  // still counts up to its highest end, and nothing past it is painted 0xFF.
  const MergeFileResult r =
      m.mergeFileText(joinLines({qim::dataRecordLine(0x0040, std::vector<uint8_t>(16, 0x22)), qim::dataRecordLine(0x0020, {0x33, 0x33})}));
  EXPECT_EQ(r.lowest, 0x0020);
  EXPECT_EQ(r.end, 0x0050u);
  EXPECT_EQ(m.bytes()[0x004F], 0x22);
  EXPECT_EQ(m.bytes()[0x0050], 0x11);
  EXPECT_EQ(m.bytes()[0x0022], 0xFF);  // the file's own gap
}

// The merge holds the whole 16-bit address space: the byte at FFFFH is
// carried to both outputs. (A record running past it never gets here: the
// import check refuses the file.)
TEST(FilesMerge, TheByteAtFfffhIsCarried) {
  MergeImage m;
  m.mergeFileText(joinLines({qim::dataRecordLine(0xFFF8, {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x83})}));
  EXPECT_EQ(m.length(), 0x10000u);
  EXPECT_EQ(m.bytes()[0xFFFF], 0x83);
  EXPECT_EQ(m.bytes()[0xFFF7], 0xFF);
  EXPECT_EQ(m.binary().size(), 0x10000u);
  EXPECT_EQ(m.binary().back(), 0x83);
  const auto lines = m.hexLines();
  ASSERT_EQ(lines.size(), 4096u + 1u);
  const uint8_t checksum = uint8_t(-(0x10 + 0xFF + 0xF0 + 8 * 0xFF + 7 * 0x5A + 0x83));
  EXPECT_EQ(lines[4095], ":10FFF000FFFFFFFFFFFFFFFF5A5A5A5A5A5A5A83" + hex2(checksum));
}

// A file the import refuses leaves the merge as it was, and says why.
TEST(FilesMerge, RefusedFileLeavesTheMergeAlone) {
  filestest::TempDir dir;
  MergeImage m;
  m.mergeFileText(imageText(0, 16, 1));
  const std::string file = dir.file("bad.hex");
  filestest::writeFile(file, joinLines({qim::dataRecordLine(0x0000, {1}), ":0100100002"}));
  MergeFileResult r;
  std::string error;
  ImportProblem refused;
  EXPECT_FALSE(m.mergeFile(file, r, error, &refused));
  EXPECT_EQ(refused.kind, ImportProblemKind::RecordShort);
  EXPECT_NE(error.find("line 2"), std::string::npos) << error;
  EXPECT_EQ(m.length(), 16u);
  EXPECT_EQ(m.fileCount(), 1u);
}

TEST(FilesMerge, UnreadableFileLeavesTheMergeAlone) {
  TempDir dir;
  MergeImage m;
  m.mergeFileText(imageText(0, 16, 1));
  MergeFileResult r;
  std::string error;
  EXPECT_FALSE(m.mergeFile(dir.file("missing.hex"), r, error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(m.length(), 16u);
  EXPECT_EQ(m.fileCount(), 1u);
}

TEST(FilesMerge, BinaryAndHexEqualWhatSrecCatMakes) {
  if (!filestest::toolInstalled("srec_cat"))
    GTEST_SKIP() << "srec_cat (Debian package srecord) is not installed; cannot cross-check the merge";
  TempDir dir;
  const std::string a = dir.file("a.hex"), b = dir.file("b.hex");
  filestest::writeFile(
      a, joinLines(hexImage(0x0010, 0x0433, [](uint32_t x) { return uint8_t(x * 7); })) + ":00000001FF\r\n");
  filestest::writeFile(b, joinLines(hexImage(
                              0x1000, 0x1205, [](uint32_t x) { return uint8_t(x ^ 0x5A); }, 32)) +
                              ":00000001FF\r\n");
  MergeImage m;
  MergeFileResult r;
  std::string error;
  ASSERT_TRUE(m.mergeFile(a, r, error)) << error;
  ASSERT_TRUE(m.mergeFile(b, r, error)) << error;
  ASSERT_EQ(m.length(), 0x1205u);

  const std::string expected = dir.file("expected.bin");
  int exitCode = 0;
  const std::string made = filestest::runCommand("srec_cat '(' " + a + " -intel " + b + " -intel ')' -fill 0xFF 0 " +
                                                     std::to_string(m.length()) + " -o " + expected + " -binary 2>&1",
                                                 exitCode);
  ASSERT_EQ(exitCode, 0) << made;
  const std::vector<uint8_t> binary = m.binary();
  EXPECT_EQ(filestest::readFile(expected), std::string(binary.begin(), binary.end()));

  // srec_cat checks every record checksum of the merged Intel HEX output.
  const std::string merged = dir.file("merged.hex"), back = dir.file("back.bin");
  filestest::writeFile(merged, joinLines(m.hexLines()));
  const std::string out = filestest::runCommand(
      "srec_cat " + merged + " -intel -crop 0 " + std::to_string(m.length()) + " -o " + back + " -binary 2>&1",
      exitCode);
  ASSERT_EQ(exitCode, 0) << out;
  EXPECT_EQ(filestest::readFile(back), std::string(binary.begin(), binary.end()));
}

}  // namespace
}  // namespace qim
