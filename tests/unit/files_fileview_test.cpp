// SPDX-License-Identifier: Apache-2.0
// The configuration window's file view, the file key and the default name.
#include <gtest/gtest.h>

#include <set>

#include "files/FileView.h"
#include "files/FirmwareImage.h"
#include "files/HexRecord.h"
#include "files_test_util.h"

namespace qim {
namespace {

using filestest::hexImage;

// The image starts above address 0, so the checksum and the rows part ways: the 256 empty
// addresses below 0x0100 count as 0xFF in the sum but give no row. The 256 data bytes make 16 rows
// of 16.
TEST(FilesFileView, ImageAt0x0100CountsTheGapAsFf) {
  std::vector<std::string> lines = hexImage(0x0100, 0x0200, [](uint32_t a) { return uint8_t(a * 3); });
  lines.push_back(":00000001FF");
  const FileView v = computeFileView(lines);
  ASSERT_TRUE(v.ok) << v.error;
  uint32_t sum = 256 * 0xFF;
  for (uint32_t a = 0x0100; a < 0x0200; ++a) sum += uint8_t(a * 3);
  EXPECT_EQ(v.checksum, sum);
  // The text shows the low 16 bits of the sum, while checksum keeps it whole. Here 256 x 0xFF is
  // 65280 and the data, each byte value once, adds 32640: 97920 or 0x17E80, shown as 7E80H.
  EXPECT_EQ(v.checksumText, hex2(uint8_t(sum >> 8)) + hex2(uint8_t(sum)) + "H");
  EXPECT_EQ(v.endText, "01FFH");
  EXPECT_EQ(v.highestEnd, 0x01FF);
  ASSERT_EQ(v.rows.size(), 16u);
  EXPECT_EQ(v.rows[0].address, "0100");
  EXPECT_EQ(v.rows[0].bytes.size(), 16u);
  EXPECT_EQ(v.rows[0].bytes[1], "03");
  EXPECT_EQ(v.rows[15].address, "01F0");
  // The record at 0x0100 is the option record: d0 is its first byte.
  EXPECT_EQ(v.optionRecords, std::vector<uint32_t>{0x09060300});
}

TEST(FilesFileView, ThirtyTwoKibImage) {
  // Adding the page number (a >> 8) makes the 256-byte pages differ; a * 131 alone would repeat in
  // every page.
  auto value = [](uint32_t a) { return uint8_t((a * 131 + (a >> 8)) & 0xFF); };
  std::vector<std::string> lines = hexImage(0x0000, 0x8000, value);
  lines.push_back(":00000001FF");
  const FileView v = computeFileView(lines);
  ASSERT_TRUE(v.ok);
  uint32_t sum = 0;
  for (uint32_t a = 0; a < 0x8000; ++a) sum += value(a);
  EXPECT_EQ(v.endText, "7FFFH");
  EXPECT_EQ(v.checksum, sum);
  EXPECT_EQ(v.checksumText, addressText(sum & 0xFFFF));
  EXPECT_EQ(v.rows.size(), 2048u);
  EXPECT_EQ(v.rows.back().address, "7FF0");
}

// The grid scans a line past its first record, unlike the checksum. After a data record it looks
// for the next ':', so one line can give several rows; the end record stops that scan, and the
// record at 0x0002 behind it gets no row.
TEST(FilesFileView, GridRowsInFileOrder) {
  const std::vector<std::string> lines = {
      "",
      ":0200100020aa11",  // lower-case digits shown upper-case
      "; comment",
      ":0100000011EE:02000100223300",  // two records on one line
      ":00000001FF:0100200055AA",      // a non-data record ends the line's scan
      ":020000040000FA",
      "  :01003000669A",  // a ':' later in a line starts a record too
      ":02004000G1",      // wrong digits give wrong bytes, no error
  };
  const FileView v = computeFileView(lines);
  ASSERT_TRUE(v.ok);
  ASSERT_EQ(v.rows.size(), 5u);
  EXPECT_EQ(v.rows[0].address, "0010");
  EXPECT_EQ(v.rows[0].bytes, (std::vector<std::string>{"20", "AA"}));
  EXPECT_EQ(v.rows[1].address, "0000");
  EXPECT_EQ(v.rows[2].address, "0001");
  EXPECT_EQ(v.rows[2].bytes, (std::vector<std::string>{"22", "33"}));
  EXPECT_EQ(v.rows[3].address, "0030");
  // "G1" is 16 x -1 + 1 = 0xF1. The second byte lies past the end of the line, where both digits
  // read as -1, giving 0xEF. The length byte still says 2, so the end is 0x0040 + 2 - 1 = 0x0041.
  EXPECT_EQ(v.rows[4].bytes, (std::vector<std::string>{"F1", "EF"}));
  EXPECT_EQ(v.endText, "0041H");
}

TEST(FilesFileView, ChecksumTakesTheFirstRecordOfEachRecordLine) {
  // The download sends one record per record line; the window's sum agrees
  // with what the programmer will hold.
  const std::vector<std::string> lines = {":0100000011EE:01000100FF00", "  :0100020033CC", ":0100030044BB"};
  const FileView v = computeFileView(lines);
  EXPECT_EQ(v.rows.size(), 4u);
  EXPECT_EQ(v.checksum, 0x11u + 2 * 0xFF + 0x44);  // 0x0001-0x0002 are gaps
}

// The sum follows the records in file order rather than a memory map, so bytes given twice count
// twice. The end shown is the highest one reached: the last record ends at 0x0010, yet the text
// stays 001FH from the second.
TEST(FilesFileView, RecordBelowTheRunningEndMovesItDown) {
  const std::vector<std::string> lines = {qim::dataRecordLine(0x0000, std::vector<uint8_t>(16, 1)),
                                          qim::dataRecordLine(0x0010, std::vector<uint8_t>(16, 2)),
                                          qim::dataRecordLine(0x0008, std::vector<uint8_t>(4, 3)), qim::dataRecordLine(0x0010, {4})};
  const FileView v = computeFileView(lines);
  // 16 + 32 + 12, then the gap 0x000C-0x000F as 0xFF and 4.
  EXPECT_EQ(v.checksum, 16u * 1 + 16 * 2 + 4 * 3 + 4 * 0xFF + 4);
  EXPECT_EQ(v.endText, "001FH");
}

// A file without data is a valid, empty view and not an error, whether it has no lines, an end
// record or just a base record.
TEST(FilesFileView, NoDataRecords) {
  for (const auto& lines : std::vector<std::vector<std::string>>{{}, {"", ":00000001FF"}, {":020000040000FA"}}) {
    const FileView v = computeFileView(lines);
    EXPECT_TRUE(v.ok);
    EXPECT_TRUE(v.rows.empty());
    EXPECT_EQ(v.endText, "0000H");
    EXPECT_EQ(v.checksumText, "0000H");
    EXPECT_TRUE(v.optionRecords.empty());
  }
}

// The blank lines go between two records, before the first and after the last. The plain view must
// be computed before the inserts, since both views come from the same vector.
TEST(FilesFileView, BlankLinesChangeNothing) {
  std::vector<std::string> lines = hexImage(0x0000, 0x0040, [](uint32_t a) { return uint8_t(a); });
  const FileView plain = computeFileView(lines);
  lines.insert(lines.begin() + 2, "");
  lines.insert(lines.begin(), "");
  lines.push_back("");
  const FileView blank = computeFileView(lines);
  EXPECT_EQ(blank.rows.size(), plain.rows.size());
  EXPECT_EQ(blank.checksum, plain.checksum);
  EXPECT_EQ(blank.endText, plain.endText);
}

// An option record is a data record at offset 0x0100 with at least 4 bytes; the one at 0x0200 is
// left out. Its first byte is the lowest: 11 22 33 44 gives 0x44332211. The view does not verify
// record checksums: the first line ends in 0E where the sum would need 51.
TEST(FilesFileView, OptionRecords) {
  const std::vector<std::string> lines = {
      ":04010000112233440E",
      ":0401002055667788FA",  // type 0x20 counts too
      ":0201000099AA00",      // fewer than 4 data bytes: no option record
      ":04020000AABBCCDDFE",
  };
  EXPECT_EQ(computeFileView(lines).optionRecords, (std::vector<uint32_t>{0x44332211, 0x88776655}));
}

// 0xFFF8 + 16 - 1 is 0x10007, which is held at 0xFFFF; cut to 16 bits it would show 0007H.
TEST(FilesFileView, RecordPastTheTopEndsAt0xFFFF) {
  const FileView v = computeFileView({qim::dataRecordLine(0xFFF8, std::vector<uint8_t>(16, 0))});
  EXPECT_EQ(v.endText, "FFFFH");
  EXPECT_EQ(v.highestEnd, 0xFFFF);
}

TEST(FilesFileView, RecordsLongerThanSixteenBytesAreRefused) {
  const std::vector<std::string> lines = {qim::dataRecordLine(0x0000, std::vector<uint8_t>(16, 0)), "",
                                          qim::dataRecordLine(0x0010, std::vector<uint8_t>(17, 0))};
  const FileView v = computeFileView(lines);
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.errorLine, 3u);
  EXPECT_NE(v.error.find("3"), std::string::npos);
  EXPECT_TRUE(v.rows.empty());
  // A long tag record is not a data record and does not stop the file.
  EXPECT_TRUE(computeFileView({":1F00002251494D" + std::string(62, '0')}).ok);
}

// The keys 0 and 255 must not come out. Seeds run in a fixed sequence, so the test gives the same
// result on every run, and 20000 of them leave about 79 draws for each of the 254 keys.
TEST(FilesFileKey, AlwaysOneTo254) {
  std::set<int> seen;
  for (uint32_t seed = 0; seed < 20000; ++seed) {
    const uint8_t key = drawFileKey(seed);
    ASSERT_GE(key, 1);
    ASSERT_LE(key, 254);
    seen.insert(key);
  }
  EXPECT_EQ(seen.size(), 254u);  // every key can be drawn
  EXPECT_EQ(drawFileKey(12345), drawFileKey(12345));
  EXPECT_EQ(drawFileKey(0xFFFFFFFF), drawFileKey(0xFFFFFFFF));
}

// Digits keep their order and are not padded, so a month written as 4 stays one digit and the name
// gets shorter.
TEST(FilesFileKey, DefaultNameKeepsOnlyTheDateDigits) {
  EXPECT_EQ(defaultFileBaseName("2024/04/18"), "QIMMCU20240418");
  EXPECT_EQ(defaultFileBaseName("18.04.24"), "QIMMCU180424");
  EXPECT_EQ(defaultFileBaseName("2024年4月18日"), "QIMMCU2024418");
  EXPECT_EQ(defaultFileBaseName(""), "QIMMCU");
  const std::string today = defaultFileBaseName(todayShortDateText());
  // The prefix QIMMCU is 6 characters long, so a longer name proves that today's date gave at
  // least one digit.
  EXPECT_GT(today.size(), 6u);
}

// The image built into the program and the .bin file in the source tree must change together, and
// the expected version constants with them; a change to just one of these fails here.
TEST(FilesFirmwareImage, EmbeddedImagePassesTheCheck) {
  const std::vector<uint8_t>& image = embeddedFirmwareImage();
  ASSERT_EQ(image.size(), kFirmwareImageSize);
  char major = 0, minor = 0;
  std::string why;
  ASSERT_TRUE(checkFirmwareImage(image.data(), image.size(), major, minor, why)) << why;
  EXPECT_EQ(major, kExpectedFirmwareMajor);
  EXPECT_EQ(minor, kExpectedFirmwareMinor);
  // It is the committed binary, byte for byte.
  const std::string bin =
      filestest::readFile(std::string(QIM_TEST_DATA_DIR) + "/../../src/files/firmware/programmer_firmware.bin");
  EXPECT_EQ(bin, std::string(image.begin(), image.end()));
}

}  // namespace
}  // namespace qim
