// SPDX-License-Identifier: Apache-2.0
// Images in ELF, S-record and raw binary form: told by their content, read
// into the same record lines as the same data in Intel HEX, and refused by
// the same rules (one 64 KiB segment, no address given twice) with messages
// that name the addresses.
#include <gtest/gtest.h>

#include "../image_writers.h"
#include "files/ImageFormat.h"
#include "files/ImportCheck.h"

using namespace qim;
using namespace imagewriters;

namespace {

ImageFile readBytes(const std::string& bytes, uint64_t base = 0) {
  ImageFile image;
  std::string error;
  ImageReadOptions options;
  options.binaryBase = base;
  EXPECT_TRUE(readImageBytes(bytes, image, error, options)) << error;
  return image;
}

std::vector<std::string> hexLinesOf(const std::vector<Piece>& pieces) {
  return splitTextLines(linkerHexFile(pieces)).lines;
}

}  // namespace

TEST(FilesImageFormats, TheFormatIsToldByTheContent) {
  const std::vector<Piece> one = {{0x100, pattern(40, 1)}};
  struct Case {
    const char* name;
    std::string bytes;
    ImageFormat format;
  } cases[] = {
      {"Intel HEX", linkerHexFile(one), ImageFormat::IntelHex},
      {"Intel HEX after blank lines", "\r\n \t\n" + linkerHexFile(one), ImageFormat::IntelHex},
      {"Intel HEX with a UTF-8 byte-order mark", "\xEF\xBB\xBF" + linkerHexFile(one), ImageFormat::IntelHex},
      {"a damaged Intel HEX with NUL bytes stays Intel HEX", ":1000\0\0\0\r\n", ImageFormat::IntelHex},
      {"text with a comment first is read as Intel HEX", "; linker output\r\n" + linkerHexFile(one),
       ImageFormat::IntelHex},
      {"UTF-8 text is read as Intel HEX", "\xE6\x98\xA0\xE5\x83\x8F\n", ImageFormat::IntelHex},
      {"empty", "", ImageFormat::IntelHex},
      {"S-records", sRecordFile(one), ImageFormat::SRecords},
      {"ELF", elfFile({{1, 0x100, 0, pattern(40, 1)}}), ImageFormat::Elf},
      {"raw binary", std::string("\x00\x20\x00\x20\x41\x01\x00\x08", 8), ImageFormat::RawBinary},
      {"raw binary that starts like text", "S" + std::string(1, '\x01') + std::string(30, '\x00'),
       ImageFormat::RawBinary},
  };
  for (const Case& c : cases) EXPECT_EQ(detectImageFormat(c.bytes), c.format) << c.name;
}

// The same data in every format gives the very lines of its Intel HEX in a
// linker's layout, in the first 64 KiB and in a segment with a base (flash
// at 08000000H).
TEST(FilesImageFormats, EveryFormatGivesTheLinesOfTheSameDataInIntelHex) {
  for (const uint64_t base : {uint64_t(0), uint64_t(0x08000000)}) {
    SCOPED_TRACE(base);
    const std::vector<uint8_t> data = pattern(1000, 7);
    const std::vector<Piece> pieces = {{base, data}};
    const std::vector<std::string> expected = hexLinesOf(pieces);
    const ImageFile hex = readBytes(linkerHexFile(pieces));
    const ImageFile srec = readBytes(sRecordFile(pieces, 28));
    const ImageFile elf = readBytes(elfFile({{1, base, 0, data}}));
    const ImageFile bin = readBytes(std::string(data.begin(), data.end()), base);
    for (const ImageFile* image : {&hex, &srec, &elf, &bin}) {
      EXPECT_FALSE(image->refused) << image->refused.detail;
      EXPECT_EQ(image->text.lines, expected) << imageFormatText(image->format);
      EXPECT_TRUE(image->text.endsWithLineBreak);
      EXPECT_FALSE(checkImportImage(*image)) << checkImportImage(*image).detail;
    }
    EXPECT_EQ(srec.format, ImageFormat::SRecords);
    EXPECT_EQ(elf.format, ImageFormat::Elf);
    EXPECT_EQ(bin.format, ImageFormat::RawBinary);
  }
}

// What an ELF executable as a linker writes it holds besides its flash
// image: initialised data that runs in RAM but is loaded from flash, memory
// only reserved (.bss), segments that are not loaded. Only the bytes at
// their physical addresses count, in any word size and byte order, and
// pieces that meet are written as one run.
TEST(FilesImageFormats, ElfSegmentsAreTakenAtTheirPhysicalAddresses) {
  const std::vector<uint8_t> text = pattern(300, 1), data = pattern(20, 2), note = pattern(12, 3);
  const std::vector<Segment> segments = {
      {1, 0x08000000, 0, text},
      {4, 0x08004000, 0, note},                // PT_NOTE: not loaded
      {1, 0x0800012C, 0x20000000, data, 64},   // .data in RAM, loaded from flash after .text; .bss after it
      {1, 0x20000100, 0, {}, 4096},            // .bss alone: nothing in the file
  };
  // .data follows .text in flash without a gap: one run of records.
  std::vector<uint8_t> flash = text;
  flash.insert(flash.end(), data.begin(), data.end());
  const std::vector<std::string> expected = hexLinesOf({{0x08000000, flash}});
  for (const bool is64 : {false, true})
    for (const bool big : {false, true}) {
      SCOPED_TRACE(std::string(is64 ? "64" : "32") + (big ? " big-endian" : " little-endian"));
      ElfShape shape;
      shape.is64 = is64;
      shape.bigEndian = big;
      const ImageFile image = readBytes(elfFile(segments, shape));
      EXPECT_FALSE(image.refused) << image.refused.detail;
      EXPECT_EQ(image.text.lines, expected);
    }
}

TEST(FilesImageFormats, SRecordsOfEverySizeOfAddressAreRead) {
  const std::vector<uint8_t> a = pattern(20, 4), b = pattern(10, 5), c = pattern(5, 6);
  const std::string text = sRecord('0', 2, 0, {'h', 'd', 'r'}) + "\r\n" + sRecord('1', 2, 0x1000, a) + "\r\n\r\n" +
                           sRecord('2', 3, 0x001020, b) + "\r\n" + sRecord('3', 4, 0x00001040, c) + "  \r\n" +
                           sRecord('5', 2, 3, {}) + "\r\n" + sRecord('9', 2, 0x1000, {}) + "\r\n";
  const ImageFile image = readBytes(text);
  EXPECT_FALSE(image.refused) << image.refused.detail;
  EXPECT_EQ(image.text.lines, hexLinesOf({{0x1000, a}, {0x1020, b}, {0x1040, c}}));
}

TEST(FilesImageFormats, RefusedWithTheAddressesOrTheLineNamed) {
  using K = ImportProblemKind;
  const std::vector<uint8_t> d = pattern(32, 9);
  std::string badSum = sRecord('1', 2, 0x20, {1, 2, 3});
  badSum.back() = badSum.back() == '0' ? '1' : '0';
  ElfShape object;
  object.type = 1;  // ET_REL
  ElfShape cut;
  cut.cutTo = 52 + 32 + 10;
  ElfShape shifted;
  shifted.offsetShift = 1 << 20;
  struct Case {
    const char* name;
    std::string bytes;
    uint64_t base;
    K kind;
    std::size_t line;
    std::string mention;
  } cases[] = {
      {"S-record with a wrong checksum", sRecord('1', 2, 0, d) + "\n" + badSum + "\n", 0, K::RecordChecksum, 2,
       "line 2 has a wrong record checksum"},
      {"S-record longer than its count", sRecord('1', 2, 0, d) + "00\n", 0, K::TrailingText, 1,
       "line 1 is longer than its count says"},
      {"S-record shorter than its count", sRecord('1', 2, 0, d).substr(0, 20) + "\n", 0, K::RecordShort, 1,
       "line 1 is shorter than its count says"},
      {"S-record with a letter that is no hex digit", "S1050000XX00FA\n", 0, K::NotHexDigit, 1,
       "line 1 holds 'X' at character 9"},
      {"S4 record", sRecord('1', 2, 0, d) + "\nS4030000FC\n", 0, K::UnknownRecordType, 2, "type '4'"},
      {"S-record count that misses a lost line", sRecord('1', 2, 0, d) + "\n" + sRecord('5', 2, 2, {}) + "\n", 0,
       K::RecordCountMismatch, 2, "says 2 data records, the file has 1"},
      {"line that is no S-record", sRecord('1', 2, 0, d) + "\n:00000001FF\n", 0, K::NotRecordLine, 2,
       "line 2 is not an S-record"},
      {"S-records in two segments", sRecord('3', 4, 0x08000000, d) + "\n" + sRecord('3', 4, 0x08010000, d) + "\n", 0,
       K::SegmentsDiffer, 0,
       "line 2: the data at 08010000H lies in another 64 KiB segment than the data at 08000000H (line 1)"},
      {"S-records giving one address twice", sRecord('1', 2, 0x100, d) + "\n" + sRecord('1', 2, 0x110, d) + "\n", 0,
       K::SegmentsOverlap, 0, "line 2: the data at 00000110H to 0000012FH overlaps the data of line 1 (00000100H to 0000011FH)"},
      {"S-record running past FFFFFFFFH", sRecord('3', 4, 0xFFFFFFF0, d) + "\n", 0, K::DataPastEnd, 0,
       "32 bytes at FFFFFFF0H run past the end of the 32-bit address space"},
      {"S-records without data", sRecord('0', 2, 0, {'x'}) + "\n" + sRecord('9', 2, 0, {}) + "\n", 0, K::NoData, 0,
       "holds no data"},
      {"ELF segments that overlap", elfFile({{1, 0x08000000, 0, d}, {1, 0x08000010, 0, d}}), 0, K::SegmentsOverlap, 0,
       "program header 1: the data at 08000010H to 0800002FH overlaps the data of program header 0 (08000000H to 0800001FH)"},
      {"ELF segment crossing into the next 64 KiB", elfFile({{1, 0x0800FFF0, 0, d}}), 0, K::SegmentsDiffer, 0,
       "program header 0: the data at 08010000H lies in another 64 KiB segment than the data at 0800FFF0H"},
      {"ELF with flash and RAM images apart", elfFile({{1, 0x08000000, 0, d}, {1, 0x20000000, 0, d}}), 0,
       K::SegmentsDiffer, 0, "program header 1: the data at 20000000H lies in another 64 KiB segment"},
      {"ELF object file", elfFile({}, object), 0, K::ElfMalformed, 0, "is an object file, not an executable"},
      {"ELF cut short in a segment", elfFile({{1, 0, 0, d}}, cut), 0, K::ElfMalformed, 0, "is cut short"},
      {"ELF segment beyond the file", elfFile({{1, 0, 0, d}}, shifted), 0, K::ElfMalformed, 0, "run past its end"},
      {"ELF header cut short", elfFile({{1, 0, 0, d}}).substr(0, 30), 0, K::ElfMalformed, 0, "the ELF file"},
      {"ELF without loadable bytes", elfFile({{1, 0x20000000, 0, {}, 512}}), 0, K::NoData, 0,
       "has no loadable segment with bytes"},
      {"raw binary larger than 64 KiB", std::string(0x10001, '\x00'), 0, K::SegmentsDiffer, 0,
       "the raw binary: the data at 00010000H lies in another 64 KiB segment than the data at 00000000H"},
      {"raw binary crossing a segment from its base", std::string(0x2000, '\x00'), 0x0800F000, K::SegmentsDiffer, 0,
       "the data at 08010000H lies in another 64 KiB segment than the data at 0800F000H"},
      {"raw binary past FFFFFFFFH", std::string(0x20, '\x00'), 0xFFFFFFF0, K::DataPastEnd, 0,
       "32 bytes at FFFFFFF0H run past the end of the 32-bit address space"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImageFile image = readBytes(c.bytes, c.base);
    const ImportProblem p = checkImportImage(image);
    EXPECT_EQ(p.kind, c.kind) << p.detail;
    EXPECT_EQ(p.line, c.line) << p.detail;
    EXPECT_NE(p.detail.find(c.mention), std::string::npos) << p.detail;
    EXPECT_TRUE(image.text.lines.empty()) << "a refused image has no lines";
  }
}

// A raw binary of a whole segment fills it to FFFFH, and its data (0xFF
// included) is all there: nothing is taken for a gap.
TEST(FilesImageFormats, RawBinaryOfAWholeSegmentIsTakenWhole) {
  std::vector<uint8_t> data(0x10000, 0xFF);
  data[0] = 0x00;
  data[0xFFFF] = 0x5A;
  const ImageFile image = readBytes(std::string(data.begin(), data.end()), 0x00030000);
  ASSERT_FALSE(checkImportImage(image)) << checkImportImage(image).detail;
  EXPECT_EQ(image.text.lines.front(), linearBaseRecordLine(3));
  EXPECT_EQ(image.text.lines.size(), 1 + 0x10000 / 16 + 1);
  EXPECT_EQ(image.text.lines[image.text.lines.size() - 2], dataRecordLine(0xFFF0, std::vector<uint8_t>(data.end() - 16, data.end())));
}
