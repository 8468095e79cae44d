// SPDX-License-Identifier: Apache-2.0
// What the import refuses before anything goes to the programmer.
#include <gtest/gtest.h>

#include "../import_cases.h"
#include "files/HexRecord.h"
#include "files/ImportCheck.h"
#include "files/ProductionFile.h"
#include "files_test_util.h"
#include "text/HexText.h"

using namespace qim;

namespace {

// A tag record as the export writes it: length of the payload, the tag, the
// payload, no checksum.
std::string tag(const char* name, const std::vector<uint8_t>& payload) {
  const uint8_t bytes[3] = {uint8_t(name[0]), uint8_t(name[1]), uint8_t(name[2])};
  return tagRecordLine(bytes, payload);
}

// A digest line that marks the file as an enciphered production file.
const std::string kDigestLine = ":10000022414D44" + std::string(32, '0');

std::vector<uint8_t> qimPayload(uint8_t n, uint8_t m, std::size_t extra = 0) {
  std::vector<uint8_t> p(n + m + 23 + extra, 0x11);
  p[0] = n;
  p[n + 1] = m;
  return p;
}

struct Case {
  const char* name;
  std::vector<std::string> lines;
  ImportProblemKind kind;
  std::size_t line;
};

}  // namespace

TEST(FilesImportCheck, RefusesWhatTheDownloadOrTheProgrammerCannotTake) {
  const std::string data = dataRecordLine(0x0000, {1, 2, 3, 4});
  const std::string end = ":00000001FF";
  std::string badSum = dataRecordLine(0x0010, {5, 6});
  badSum.back() = badSum.back() == '0' ? '1' : '0';
  const std::string qim = tag("QIM", qimPayload(6, 2));
  // An enciphered body line whose source record had a wrong checksum.
  const std::string badSumEnciphered = encipheredBodyLine(badSum, 0x11);
  const std::string body = encipheredBodyLine(data, 0x11);
  std::vector<uint8_t> key255 = qimPayload(0, 0);
  key255[key255.size() - 5] = 0xFF;
  const Case cases[] = {
      {"plain image", {data, dataRecordLine(0x0010, {5, 6}), end}, ImportProblemKind::None, 0},
      {"line of 100 characters", {data, ":" + std::string(99, '0')}, ImportProblemKind::LineTooLong, 2},
      {"data line shorter than its length", {data, ":10002000000102"}, ImportProblemKind::RecordShort, 2},
      {"16 bytes at FFF8", {data, dataRecordLine(0xFFF8, std::vector<uint8_t>(16, 0xAA)), end},
       ImportProblemKind::DataPastEnd, 2},
      {"8 bytes at FFF8 end exactly at the top", {dataRecordLine(0xFFF8, std::vector<uint8_t>(8, 0xAA)), end},
       ImportProblemKind::None, 0},
      {"plain image with a wrong record checksum", {data, badSum, end}, ImportProblemKind::RecordChecksum, 2},
      {"enciphered body deciphers to a wrong checksum", {kDigestLine, qim, body, badSumEnciphered, end},
       ImportProblemKind::RecordChecksum, 4},
      {"enciphered body with sound records", {kDigestLine, qim, body, end},
       ImportProblemKind::None, 0},
      {"plain production body with a wrong checksum", {":10000022414D4312345", qim, badSum, end},
       ImportProblemKind::RecordChecksum, 3},
      {"QIM record one byte longer", {kDigestLine, tag("QIM", qimPayload(6, 2, 1)), body, end},
       ImportProblemKind::QimRecordMalformed, 2},
      {"QIM record with key byte 255", {kDigestLine, tag("QIM", key255), body, end},
       ImportProblemKind::QimRecordMalformed, 2},
      {"production file without QIM record", {kDigestLine, data, end}, ImportProblemKind::QimRecordMissing, 0},
      {"second QIM record", {kDigestLine, qim, qim, body, end}, ImportProblemKind::TagOutOfOrder, 3},
      {"digest record after line 1", {kDigestLine, qim, kDigestLine, body, end}, ImportProblemKind::TagOutOfOrder, 3},
      {"user-code record", {kDigestLine, tag("ASD", {0x33, 0x00, 0x7B}), qim, body, end}, ImportProblemKind::None, 0},
      {"user-code record after the QIM record", {kDigestLine, qim, tag("ASD", {0x33, 0x00, 0x7B}), body, end},
       ImportProblemKind::TagOutOfOrder, 3},
      {"user-code record of one byte", {kDigestLine, tag("ASD", {0x33}), qim, body, end},
       ImportProblemKind::UserCodeRecordMalformed, 2},
      {"user-code prefix length 255", {kDigestLine, tag("ASD", {0x33, 0xFF, 0x41, 0x01}), qim, body, end},
       ImportProblemKind::UserCodeRecordMalformed, 2},
      {"user-code code of nine bytes", {kDigestLine, tag("ASD", {0xB3, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9}), qim, body, end},
       ImportProblemKind::UserCodeRecordMalformed, 2},
      {"user-code line shorter than its length", {kDigestLine, ":05000022415344330001", qim, body, end},
       ImportProblemKind::RecordShort, 2},
      // Editors leave blank lines, an empty last one above all, and spaces
      // after a record; the download passes over them.
      {"blank lines and trailing blanks", {"", data + " \t", "  ", end, ""}, ImportProblemKind::None, 0},
      {"one segment at a non-zero base", {qim::linearBaseRecordLine(0x0800), data, end}, ImportProblemKind::None, 0},
      {"a base record without data under it", {data, qim::linearBaseRecordLine(0x0801), end}, ImportProblemKind::None, 0},
  };
  for (const Case& c : cases) {
    const ImportProblem p = checkImportLines(c.lines);
    EXPECT_EQ(p.kind, c.kind) << c.name << ": " << p.detail;
    EXPECT_EQ(p.line, c.line) << c.name;
    if (c.line) {
      EXPECT_NE(p.detail.find("line " + std::to_string(c.line)), std::string::npos) << c.name << ": " << p.detail;
    }
  }
}

// The list every path runs: the check gives each file its kind, its line
// and its words.
TEST(FilesImportCheck, SharedListOfRefusedImages) {
  for (const importcases::RefusedImage& c : importcases::refusedImages()) {
    SCOPED_TRACE(c.name);
    ImageFile image;
    std::string error;
    ASSERT_TRUE(readImageBytes(c.text, image, error)) << error;
    const ImportProblem p = checkImportImage(image);
    EXPECT_EQ(p.kind, c.kind) << p.detail;
    EXPECT_EQ(p.line, c.line);
    EXPECT_NE(p.detail.find(c.mention), std::string::npos) << p.detail;
  }
}

// A file with more lines than any image is refused at reading, before the
// lines are made; the most an image may have still reads.
TEST(FilesImportCheck, ReadingRefusesMoreLinesThanAnImageHas) {
  filestest::TempDir dir;
  const std::string most = dir.file("most.hex"), more = dir.file("more.hex");
  filestest::writeFile(most, std::string(kMaxImageLines, '\n'));
  filestest::writeFile(more, std::string(kMaxImageLines, '\n') + "x");
  ImageFile image;
  std::string error;
  ASSERT_TRUE(readImageFile(most, image, error)) << error;
  EXPECT_EQ(image.text.lines.size(), kMaxImageLines);
  EXPECT_FALSE(readImageFile(more, image, error));
  EXPECT_NE(error.find("more than 262144 lines"), std::string::npos) << error;
}
