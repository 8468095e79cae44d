// What the import refuses before anything goes to the programmer.
#include <gtest/gtest.h>

#include "files/ImportCheck.h"
#include "text/HexText.h"

using namespace qim;

namespace {

// A record line with a correct checksum.
std::string record(uint16_t address, std::vector<uint8_t> data, uint8_t type = 0) {
  std::string line = ":" + hex2(uint8_t(data.size())) + hex4(address) + hex2(type);
  unsigned sum = data.size() + (address >> 8) + (address & 0xFF) + type;
  for (uint8_t b : data) {
    line += hex2(b);
    sum += b;
  }
  return line + hex2(uint8_t(-sum));
}

// A tag record as the export writes it: length of the payload, the tag, the
// payload, no checksum.
std::string tag(const char* name, const std::vector<uint8_t>& payload) {
  std::string line = ":" + hex2(uint8_t(payload.size())) + "000022";
  for (int i = 0; i < 3; ++i) line += hex2(uint8_t(name[i]));
  for (uint8_t b : payload) line += hex2(b);
  return line;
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
  const std::string data = record(0x0000, {1, 2, 3, 4});
  const std::string end = ":00000001FF";
  std::string badSum = record(0x0010, {5, 6});
  badSum.back() = badSum.back() == '0' ? '1' : '0';
  const Case cases[] = {
      {"plain image", {data, record(0x0010, {5, 6}), end}, ImportProblemKind::None, 0},
      {"line of 100 characters", {data, ":" + std::string(99, '0')}, ImportProblemKind::LineTooLong, 2},
      {"data line shorter than its length", {data, ":10002000000102"}, ImportProblemKind::RecordShort, 2},
      {"16 bytes at FFF8", {data, record(0xFFF8, std::vector<uint8_t>(16, 0xAA)), end},
       ImportProblemKind::DataPastEnd, 2},
      {"8 bytes at FFF8 end exactly at the top", {record(0xFFF8, std::vector<uint8_t>(8, 0xAA)), end},
       ImportProblemKind::None, 0},
      {"plain image with a wrong record checksum", {data, badSum, end}, ImportProblemKind::RecordChecksum, 2},
      {"a production file's body is covered by its digest", {kDigestLine, badSum, end}, ImportProblemKind::None, 0},
      {"QIM record of n + m + 23 bytes", {kDigestLine, tag("QIM", qimPayload(6, 2)), end}, ImportProblemKind::None, 0},
      {"QIM record one byte longer", {kDigestLine, tag("QIM", qimPayload(6, 2, 1)), end},
       ImportProblemKind::QimRecordMalformed, 2},
      {"user-code record", {kDigestLine, tag("ASD", {0x33, 0x00, 0x7B}), end}, ImportProblemKind::None, 0},
      {"user-code record of one byte", {kDigestLine, tag("ASD", {0x33}), end},
       ImportProblemKind::UserCodeRecordMalformed, 2},
      {"user-code prefix length 255", {kDigestLine, tag("ASD", {0x33, 0xFF, 0x41, 0x01}), end},
       ImportProblemKind::UserCodeRecordMalformed, 2},
      {"user-code code of nine bytes", {kDigestLine, tag("ASD", {0xB3, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9}), end},
       ImportProblemKind::UserCodeRecordMalformed, 2},
      {"user-code line shorter than its length", {kDigestLine, ":05000022415344330001", end},
       ImportProblemKind::RecordShort, 2},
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
