// SPDX-License-Identifier: Apache-2.0
// The production file: cipher, tag records, export order, digest, reading
// back, and saving.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "files/FileCipher.h"
#include "files/HexRecord.h"
#include "files/ProductionFile.h"
#include "files_test_util.h"

namespace qim {
namespace {

using filestest::TempDir;

// Fixed configuration block for the tests. The end address is stored high byte first, so 0x7F at
// index 2 and 0xFF at index 3 make 0x7FFF. Bytes not assigned here stay zero, because the block is
// value-initialised.
ConfigBlock sampleBlock(uint8_t key) {
  ConfigBlock b{};
  b[2] = 0x7F;
  b[3] = 0xFF;  // ImageEndAddress 0x00007FFF
  b[4] = 0x83;  // SupplyByte with bit 7 set by the caller
  const char model[] = "QM32F030C8T";
  // The array holds 11 characters and a terminating zero, so kModelCodeLength may not exceed 12 or
  // this loop would read past its end.
  for (std::size_t i = 0; i < kModelCodeLength; ++i) b[kConfigBlockModelIndex + i] = uint8_t(model[i]);
  // The key sits inside the block, so one argument decides both how a file is enciphered and which
  // key its QIM record carries.
  b[kConfigBlockKeyIndex] = key;
  b[17] = 0x5A;
  b[18] = 0xA5;
  b[19] = 0x01;
  b[20] = 0x0E;
  return b;
}

std::vector<std::string> sampleImage() {
  return {":10000000000102030405060708090A0B0C0D0E0F78",
          "",
          ":020000040000FA",
          ":10001000101112131415161718191A1B1C1D1E1F68",
          ":04002020AABBCCDDAE",
          ":00000001FF"};
}

// Starting point for the export tests, which change one or two fields each. No user-code record is
// set, so unless a test adds one the QIM record follows straight after the first line. The
// password has exactly the six characters a file can hold.
ExportInput sampleInput(uint8_t key) {
  ExportInput in;
  in.imageLines = sampleImage();
  in.configBlock = sampleBlock(key);
  in.password = "907158";
  return in;
}

std::vector<uint8_t> qimPayloadOf(const std::vector<std::string>& lines) { return findQimPayload(lines); }

// ---- Cipher -----------------------------------------------------------------

TEST(FilesCipher, RoundTripForEveryByteAndTextByte) {
  // 1 and 254 are the lowest and highest usable keys; the export refuses 0 and 255.
  for (int key : {1, 254}) {
    std::vector<bool> seen(256, false);
    for (int p = 0; p < 256; ++p) {
      const uint8_t e = FileCipher::encipher(uint8_t(p), uint8_t(key));
      ASSERT_EQ(FileCipher::decipher(e, uint8_t(key)), p) << "key " << key;
      // The text form must also hold for bytes below the offset 0x30, where the subtraction goes
      // under zero and wraps, as for 0x00, which becomes 0xD0.
      ASSERT_EQ(FileCipher::decipherText(FileCipher::encipherText(uint8_t(p), uint8_t(key)), uint8_t(key)), p)
          << "key " << key;
      // Every enciphered value is ticked off, and after 256 inputs all 256 must have been hit. Two
      // inputs sharing a value would leave a gap, and deciphering could then not tell them apart.
      seen[e] = true;
    }
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](bool s) { return s; })) << "not a permutation, key " << key;
  }
}

TEST(FilesCipher, FixedValuesSharedWithTheProgrammer) {
  // add K, XOR mask 0xC5, swap halves: (0x00 + 1) ^ 0xC5 = 0xC4 -> 0x4C.
  EXPECT_EQ(FileCipher::encipher(0x00, 1), 0x4C);
  // text bytes lose the offset 0x30 first: '0' enciphers like 0x00.
  EXPECT_EQ(FileCipher::encipherText('0', 1), 0x4C);
  // The fill byte is what an erased 0xFF looks like once enciphered. With key 77 (0x4D), 0xFF +
  // 0x4D wraps to 0x4C, XOR 0xC5 gives 0x89, and swapping the halves gives 0x98.
  EXPECT_EQ(FileCipher::decipher(FileCipher::fillByte(77), 77), 0xFF);
}

// ---- Single lines -----------------------------------------------------------

TEST(FilesProductionLines, TagRecordLayouts) {
  // Sixteen different byte values in rising order, so a swapped or dropped digest byte shows in
  // the text.
  Md5Digest d{};
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(0xA0 + i);
  const std::string digest = digestRecordLine(d);
  EXPECT_EQ(digest, ":10000022414D44A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
  EXPECT_EQ(digest.size(), 47u);
  // The marker number is appended in decimal without padding, so this line varies in length while
  // its length field stays 10. The length field therefore cannot be used to find the end of the
  // number.
  EXPECT_EQ(plainMarkerLine(0), ":10000022414D430");
  EXPECT_EQ(plainMarkerLine(65535), ":10000022414D4365535");
  // The length field counts only the payload and leaves out the three tag bytes 41 53 44: six
  // payload bytes give 06. No checksum follows the payload.
  EXPECT_EQ(userCodeRecordLine({0x33, 0x03, 0x53, 0x4E, 0x2D, 0x2A}), ":060000224153443303534E2D2A");
  EXPECT_EQ(userCodeRecordLine({0xA2, 0x00}), ":02000022415344A200");
}

// The payload is n, n password characters, m, m reserved bytes, then the 21-byte block, which
// makes n + m + 23 bytes. Here that is 6 + 3 + 23 = 32, the 20 in the record's length field, and
// the block starts at index 1 + 6 + 1 + 3 = 11.
TEST(FilesProductionLines, QimPayloadLayout) {
  const ConfigBlock block = sampleBlock(0x37);
  const std::vector<uint8_t> reserved = {0xEE, 0xDD, 0xCC};
  const std::vector<uint8_t> p = buildQimPayload("12345678", reserved, block);
  ASSERT_EQ(p.size(), 6u + 3u + 23u);
  EXPECT_EQ(p[0], 6);                                    // first 6 characters only
  EXPECT_EQ(p[1], FileCipher::encipherText('1', 0x37));  // text bytes
  EXPECT_EQ(p[6], FileCipher::encipherText('6', 0x37));
  EXPECT_EQ(p[7], 3);     // m in plain
  EXPECT_EQ(p[8], 0xEE);  // reserved as given
  for (std::size_t i = 0; i < kConfigBlockSize; ++i) {
    // The key byte is the one block byte stored in plain. A reader needs it before it can decipher
    // anything else, the password included.
    const uint8_t expected = i == kConfigBlockKeyIndex ? 0x37 : FileCipher::encipher(block[i], 0x37);
    EXPECT_EQ(p[11 + i], expected) << "block byte " << i;
  }
  // The key is found by counting back from the end, because n and m move everything before it.
  // Block byte 16 of 21 is the fifth byte from the end: index 32 - 5 = 27, which is also 11 + 16.
  EXPECT_EQ(p[p.size() - kQimKeyFromEnd], 0x37);
  EXPECT_EQ(qimRecordLine(p).substr(0, 15), ":2000002251494D");
  // Longest record: n = 6, m = 8 gives 37 bytes, an 89-character line.
  EXPECT_EQ(qimRecordLine(buildQimPayload("abcdef", std::vector<uint8_t>(8), block)).size(), 89u);
}

// Length, address and type stay readable, and everything from character 9 on is enciphered pair by
// pair. For the type 20 line below with key 1: 0xAB + 1 = 0xAC, XOR 0xC5 gives 0x69, swapped 0x96;
// 0x34 gives 0x0F. The result is ":01000020960F".
TEST(FilesProductionLines, EncipheredBodyLine) {
  const uint8_t key = 0x5C;
  const std::string data = ":10001000101112131415161718191A1B1C1D1E1F68";
  const std::string out = encipheredBodyLine(data, key);
  ASSERT_EQ(out.size(), data.size());
  EXPECT_EQ(out.substr(0, 9), data.substr(0, 9));
  for (std::size_t pair = 0; pair < 17; ++pair) {  // 16 data bytes and the checksum
    // The checksum is enciphered as an ordinary byte and not worked out again, so it fits the
    // record only after deciphering.
    const uint8_t e = FileCipher::encipher(hexByteAt(data, 9 + 2 * pair), key);
    EXPECT_EQ(out.substr(9 + 2 * pair, 2), hex2(e)) << "pair " << pair;
  }
  // Type 0x20, lower-case digits in, upper-case out.
  EXPECT_EQ(encipheredBodyLine(":01000020ab34", 1), ":01000020" + hex2(FileCipher::encipher(0xAB, 1)) +
                                                        hex2(FileCipher::encipher(0x34, 1)));
  // Non-data records and non-record lines unchanged.
  for (const char* same : {":00000001FF", ":020000040000FA", ":0100002251494D01", "; note", ""})
    EXPECT_EQ(encipheredBodyLine(same, key), std::string(same));
  // At most 50 pairs are converted; an odd trailing character stays.
  const std::string longLine = ":33000000" + std::string(2 * 51, '0') + "X";
  // With key 0x5C a zero byte becomes 0x99, so converted pairs differ visibly from the "00" left
  // behind. Pairs 0 to 49 end at character 108, and the 51st pair with the stray X starts at 109.
  const std::string longOut = encipheredBodyLine(longLine, key);
  EXPECT_EQ(longOut.substr(9, 2), hex2(FileCipher::encipher(0, key)));
  EXPECT_EQ(longOut.substr(9 + 2 * 49, 2), hex2(FileCipher::encipher(0, key)));
  EXPECT_EQ(longOut.substr(9 + 2 * 50), "00X");
}

// ---- Export ----------------------------------------------------------------

TEST(FilesProductionExport, EncipheredFileInExportOrder) {
  // The digest line has to be built last although it comes first, because it covers every line
  // after it.
  ExportInput in = sampleInput(0x42);
  in.userCodeRecord = std::vector<uint8_t>{0x33, 0x00, 0x7B};
  const ExportResult r = buildProductionFile(in);
  ASSERT_TRUE(r.error.empty()) << r.error;
  ASSERT_EQ(r.lines.size(), 3u + 5u);  // digest, user code, QIM, five record lines (blank line dropped)
  EXPECT_EQ(r.lines[0].substr(0, 15), kDigestLinePrefix);
  EXPECT_EQ(r.lines[1], ":0300002241534433007B");
  EXPECT_TRUE(recordHasTag(r.lines[2], kTagQim));
  EXPECT_TRUE(r.endsWithLineBreak);
  const std::vector<std::string> image = sampleImage();
  const std::vector<std::string> records = {image[0], image[2], image[3], image[4], image[5]};
  // The user code pushes the body to index 3. The second record, of type 04, is then at index 4
  // and the end record at index 7.
  for (std::size_t i = 0; i < records.size(); ++i)
    EXPECT_EQ(r.lines[3 + i], encipheredBodyLine(records[i], 0x42)) << "body line " << i;
  EXPECT_EQ(r.lines[4], ":020000040000FA");  // non-data record unchanged
  EXPECT_EQ(r.lines[7], ":00000001FF");
  EXPECT_TRUE(verifyDigest(r.lines, true));
}

// Writes a file and reads it back using only what the file itself contains, so the reader needs no
// key from outside.
TEST(FilesProductionExport, QimRecordReadsBackAndCarriesTheBodyKey) {
  const ExportResult r = buildProductionFile(sampleInput(0xC3));
  ASSERT_TRUE(r.error.empty()) << r.error;
  std::string error;
  const auto rec = parseQimPayload(qimPayloadOf(r.lines), &error);
  ASSERT_TRUE(rec) << error;
  EXPECT_EQ(rec->passwordLength, 6);
  EXPECT_EQ(rec->password, "907158");
  EXPECT_EQ(rec->reserved, std::vector<uint8_t>(kQimReservedField.begin(), kQimReservedField.end()));
  EXPECT_EQ(rec->configBlock, sampleBlock(0xC3));
  EXPECT_EQ(rec->key, 0xC3);
  // Block byte 16 is the key every body byte is enciphered with.
  const std::string& body = r.lines[2];
  // In this file the first data byte is written as 60: (0x00 + 0xC3) XOR 0xC5 = 0x06, halves
  // swapped. The last data byte 0x0F is written as 71, and both must come back with the key taken
  // from the QIM record.
  EXPECT_EQ(FileCipher::decipher(hexByteAt(body, 9), rec->configBlock[kConfigBlockKeyIndex]), 0x00);
  EXPECT_EQ(FileCipher::decipher(hexByteAt(body, 9 + 2 * 15), rec->key), 0x0F);
  // The short password reader and the full payload parser are separate functions and must agree on
  // a well-formed payload.
  EXPECT_EQ(readFilePassword(qimPayloadOf(r.lines)).characters, "907158");
}

// An export depends on its input alone: no clock or random value enters, so equal input gives
// equal text. A new key changes the QIM record, the data records and so the digest. The first data
// byte 0x00, for instance, is 4D under key 0x11 and 7D under 0x12.
TEST(FilesProductionExport, SameImageAndKeyGiveIdenticalFilesNewKeyChangesBody) {
  const ExportResult a = buildProductionFile(sampleInput(0x11));
  const ExportResult b = buildProductionFile(sampleInput(0x11));
  const ExportResult c = buildProductionFile(sampleInput(0x12));
  EXPECT_EQ(a.lines, b.lines);
  ASSERT_EQ(a.lines.size(), c.lines.size());
  EXPECT_NE(a.lines[0], c.lines[0]);
  EXPECT_NE(a.lines[1], c.lines[1]);
  EXPECT_NE(a.lines[2], c.lines[2]);  // first data record
}

TEST(FilesProductionExport, NoUserCodePutsQimOnLineTwo) {
  const ExportResult r = buildProductionFile(sampleInput(9));
  ASSERT_GE(r.lines.size(), 2u);
  EXPECT_TRUE(recordHasTag(r.lines[1], kTagQim));
  EXPECT_EQ(readRecordHeader(r.lines[1]).type, kRecordTag);
}

// Lengths count bytes, not displayed characters, and anything after the sixth is dropped without
// an error. The last case has bytes above 0x7F, which must be handled as unsigned: with key 200,
// 0xB2 - 0x30 = 0x82, plus 0xC8 wraps to 0x4A, XOR 0xC5 gives 0x8F, swapped 0xF8.
TEST(FilesProductionExport, PasswordLengths) {
  const struct {
    std::string password;
    uint8_t n;
    std::string stored;
  } cases[] = {{"12345678", 6, "123456"}, {"", 0, ""}, {"ab", 2, "ab"}, {"\xB2\xE2\xCA\xD4", 4, "\xB2\xE2\xCA\xD4"}};
  for (const auto& c : cases) {
    ExportInput in = sampleInput(200);
    in.password = c.password;
    const auto rec = parseQimPayload(qimPayloadOf(buildProductionFile(in).lines));
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->passwordLength, c.n);
    EXPECT_EQ(rec->password, c.stored);
  }
}

// The plain form has two lines of its own, the marker and the QIM record, followed by the source
// text untouched. It carries no digest.
TEST(FilesProductionExport, PlainFormKeepsSourceLinesAndWritesNoPassword) {
  TextLines source;
  std::string error;
  ASSERT_TRUE(readTextFile(filestest::dataPath("image_with_blank_lines.hex"), source, error)) << error;
  ExportInput in = sampleInput(77);
  in.imageLines = source.lines;
  in.imageEndsWithLineBreak = source.endsWithLineBreak;
  in.notEnciphered = true;
  in.plainMarkerNumber = 4711;
  const ExportResult r = buildProductionFile(in);
  ASSERT_TRUE(r.error.empty()) << r.error;
  ASSERT_EQ(r.lines.size(), 2 + source.lines.size());
  EXPECT_EQ(r.lines[0], ":10000022414D434711");
  EXPECT_EQ(detectFileKind(r.lines), FileKind::PlainMarker);
  EXPECT_EQ(std::vector<std::string>(r.lines.begin() + 2, r.lines.end()),
            source.lines);  // blank and comment lines kept
  const auto rec = parseQimPayload(qimPayloadOf(r.lines));
  ASSERT_TRUE(rec);
  // The input still holds the password "907158"; the plain form must leave it out and not merely
  // ignore it on reading.
  EXPECT_EQ(rec->passwordLength, 0);
  EXPECT_EQ(rec->configBlock, sampleBlock(77));  // the block is still enciphered under the key
  EXPECT_FALSE(r.endsWithLineBreak);             // the source's last line had no break

  // Same input with only the flag changed, which shows that the result follows the source's ending
  // in both directions.
  in.imageEndsWithLineBreak = true;
  EXPECT_TRUE(buildProductionFile(in).endsWithLineBreak);
}

TEST(FilesProductionExport, EncipheredFormDropsBlankAndNonRecordLines) {
  TextLines source;
  std::string error;
  ASSERT_TRUE(readTextFile(filestest::dataPath("image_with_blank_lines.hex"), source, error)) << error;
  ExportInput in = sampleInput(77);
  in.imageLines = source.lines;
  in.imageEndsWithLineBreak = source.endsWithLineBreak;
  const ExportResult r = buildProductionFile(in);
  // Digest and QIM record, then the four records of the source.
  ASSERT_EQ(r.lines.size(), 2u + 4u);
  for (std::size_t i = 2; i < r.lines.size(); ++i) EXPECT_TRUE(isRecordLine(r.lines[i])) << i;
  // The source's last line has no break, yet the enciphered form reports one. The digest covers
  // that final break, so it must not depend on how the source ended.
  EXPECT_TRUE(r.endsWithLineBreak);  // every written line ends with CR LF
}

// No lines together with no error means there was nothing to write; a refusal also has no lines
// but gives an error text. Callers tell the two apart by the error alone. A record counts only
// when its colon is the first character, so the indented line is not one.
TEST(FilesProductionExport, NothingToSave) {
  ExportInput in = sampleInput(5);
  in.imageLines = {"", "; only comments", "  :10000000 (not at the start)"};
  ExportResult r = buildProductionFile(in);
  EXPECT_TRUE(r.lines.empty());
  EXPECT_TRUE(r.error.empty());
  in.notEnciphered = true;
  in.imageLines.clear();
  r = buildProductionFile(in);
  EXPECT_TRUE(r.lines.empty());
  EXPECT_TRUE(r.error.empty());
}

// Limits are tested from both sides: the first value past each one is refused as a whole, with no
// partial file, and the largest allowed value is accepted further down.
TEST(FilesProductionExport, RefusedInputs) {
  ExportInput badKey = sampleInput(0);
  ExportInput key255 = sampleInput(255);
  ExportInput longUserCode = sampleInput(3);
  longUserCode.userCodeRecord = std::vector<uint8_t>(kMaxTagPayload + 1, 0x33);
  // 51 pairs after the type: the 51st would stay in plain.
  ExportInput longRecord = sampleInput(3);
  // 0x32 is 50 data bytes, and the checksum makes 51 pairs. Inserting after the first image line
  // makes this the second line, which the error must name counting from 1.
  longRecord.imageLines.insert(longRecord.imageLines.begin() + 1, ":32000000" + std::string(2 * 51, '0'));
  for (const ExportInput* in : {&badKey, &key255, &longUserCode, &longRecord}) {
    const ExportResult r = buildProductionFile(*in);
    EXPECT_TRUE(r.lines.empty());
    EXPECT_FALSE(r.error.empty());
  }
  EXPECT_NE(buildProductionFile(longRecord).error.find("line 2"), std::string::npos);

  // 50 pairs (49 data bytes and a checksum) still encipher completely.
  ExportInput fifty = sampleInput(3);
  fifty.imageLines = {":31000000" + std::string(2 * 50, '0')};
  // Digest, QIM record and the single body record.
  EXPECT_EQ(buildProductionFile(fifty).lines.size(), 3u);
  ExportInput maxUserCode = sampleInput(3);
  maxUserCode.userCodeRecord = std::vector<uint8_t>(kMaxTagPayload, 0x33);
  EXPECT_TRUE(buildProductionFile(maxUserCode).error.empty());
}

// The other tests compute their expected values with the same code that writes the file, so a
// change in both would pass unnoticed. This stored text does not move with the code. Replacing it
// to make the test pass means accepting a new format, which files already written do not have.
TEST(FilesProductionExport, MatchesTheStoredExample) {
  // A file written by this program, kept to catch any change of the format.
  TextLines stored;
  std::string error;
  ASSERT_TRUE(readTextFile(filestest::dataPath("production_key42.hex"), stored, error)) << error;
  ExportInput in = sampleInput(42);
  in.userCodeRecord = std::vector<uint8_t>{0x33, 0x02, 0x49, 0x44, 0x07};
  const ExportResult r = buildProductionFile(in);
  EXPECT_EQ(r.lines, stored.lines);
  EXPECT_TRUE(stored.endsWithLineBreak);
  // Checks the stored file against its own digest, so damage to the test data can be told from a
  // change in the exporter.
  EXPECT_TRUE(verifyDigest(stored.lines, stored.endsWithLineBreak));
}

// ---- Digest ----------------------------------------------------------------

TEST(FilesProductionDigest, AnyChangedCharacterAfterLineOneFails) {
  // Starts at index 1 because line one holds the digest and is not part of the digested text.
  const ExportResult r = buildProductionFile(sampleInput(0x66));
  ASSERT_TRUE(verifyDigest(r.lines, true));
  for (std::size_t line = 1; line < r.lines.size(); ++line) {
    for (std::size_t pos = 0; pos < r.lines[line].size(); ++pos) {
      // A fresh copy for each position, so exactly one character differs every time. Letters
      // switch case, as 'A' 0x41 to 'a' 0x61; a '0' becomes '1' and anything else, the colon
      // included, becomes '0'. No replacement can equal the original.
      std::vector<std::string> changed = r.lines;
      char& c = changed[line][pos];
      // Case changes of hex digits count too: the digest is over the text.
      c = std::isalpha(static_cast<unsigned char>(c)) ? char(c ^ 0x20) : (c == '0' ? '1' : '0');
      ASSERT_FALSE(verifyDigest(changed, true)) << "line " << line + 1 << " position " << pos;
    }
  }
  // A removed final CR LF, an added line or a removed line.
  EXPECT_FALSE(verifyDigest(r.lines, false));
  std::vector<std::string> more = r.lines;
  // An empty line still adds its own CR LF, so it counts as a change.
  more.push_back("");
  EXPECT_FALSE(verifyDigest(more, true));
  std::vector<std::string> fewer(r.lines.begin(), r.lines.end() - 1);
  EXPECT_FALSE(verifyDigest(fewer, true));
}

TEST(FilesProductionDigest, LineOneDigitsAreCaseInsensitive) {
  std::vector<std::string> lines = buildProductionFile(sampleInput(0x66)).lines;
  // The first 15 characters are the record prefix; the 32 digest digits follow. Only the digits
  // are read without regard to case, whereas a case change in later lines alters the digested text
  // itself.
  std::transform(lines[0].begin() + 15, lines[0].end(), lines[0].begin() + 15,
                 [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); });
  EXPECT_TRUE(verifyDigest(lines, true));
  // A cut or damaged digest text never matches.
  std::vector<std::string> cut = lines;
  // One digit short of the full 47 characters. Both damaged copies start from the lower-case line
  // that has just been accepted, so only the damage can make them fail.
  cut[0].resize(46);
  EXPECT_FALSE(verifyDigest(cut, true));
  std::vector<std::string> damaged = lines;
  damaged[0][20] = 'g';
  EXPECT_FALSE(verifyDigest(damaged, true));
  EXPECT_FALSE(verifyDigest({}, true));
}

// Compares with an independent MD5 program, since building and verifying a digest with the same
// code could hide an error common to both.
TEST(FilesProductionDigest, EqualsSystemMd5sumOverLinesTwoToN) {
  if (!filestest::toolInstalled("md5sum")) GTEST_SKIP() << "md5sum is not installed";
  ExportInput in = sampleInput(0x99);
  in.userCodeRecord = std::vector<uint8_t>{0x22, 0x00, 0x01};
  const std::vector<std::string> lines = buildProductionFile(in).lines;
  TempDir dir;
  const std::string rest = dir.file("rest.txt");
  // The file starts at line two and must hold exactly the digested bytes, line breaks included.
  filestest::writeFile(rest, filestest::joinLines(std::vector<std::string>(lines.begin() + 1, lines.end())));
  int exitCode = 0;
  const std::string out = filestest::runCommand("md5sum " + rest, exitCode);
  ASSERT_EQ(exitCode, 0);
  // md5sum prints 32 lower-case digits and then the file name, while the digest line is written in
  // upper case.
  std::string expected = out.substr(0, 32);
  std::transform(expected.begin(), expected.end(), expected.begin(),
                 [](char c) { return char(std::toupper(static_cast<unsigned char>(c))); });
  EXPECT_EQ(lines[0], kDigestLinePrefix + expected);
}

// ---- Reading ---------------------------------------------------------------

TEST(FilesProductionRead, FileKindFromCharactersNineToFourteen) {
  // The kind is decided by the six digits after the nine-character record head: 414D44, 414D43 and
  // 414D54 are recognised, and everything else, an empty list included, falls back to a plain
  // image.
  const struct {
    std::vector<std::string> lines;
    FileKind kind;
  } cases[] = {
      {{":10000022414D44" + std::string(32, '0')}, FileKind::Digest},
      {{":10000022414d44"}, FileKind::Digest},  // either case
      {{":10000022414D4312345"}, FileKind::PlainMarker},
      {{":10000022414D54"}, FileKind::Amt},
      {{":10000000000102030405060708090A0B0C0D0E0F78"}, FileKind::PlainImage},
      // The record type is not examined: a data record starting 41 4D 44.
      {{":03000000414D44AB"}, FileKind::Digest},
      {{":0300002251494D010203"}, FileKind::PlainImage},
      {{""}, FileKind::PlainImage},
      {{}, FileKind::PlainImage},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detectFileKind(c.lines), c.kind) << (c.lines.empty() ? "(no lines)" : c.lines[0]);
}

TEST(FilesProductionRead, QimPayloadChecks) {
  const ConfigBlock block = sampleBlock(0x21);
  // Any reserved length 0..8 reads back.
  for (std::size_t m = 0; m <= kMaxQimReservedLength; ++m) {
    // Two password characters give payloads of 25 to 33 bytes as m grows from 0 to 8, so the start
    // of the block moves each time.
    const auto rec = parseQimPayload(buildQimPayload("pw", std::vector<uint8_t>(m, 0xAB), block));
    ASSERT_TRUE(rec) << "m " << m;
    EXPECT_EQ(rec->reserved.size(), m);
    EXPECT_EQ(rec->configBlock, block);
    EXPECT_EQ(rec->password, "pw");
  }
  // n = 2 and m = 0, so the m byte is at index 3 and the exact length is 2 + 0 + 23 = 25. The four
  // variants break one rule each: n above 6, m above 8, one byte too many and one too few.
  std::vector<uint8_t> good = buildQimPayload("pw", {}, block);
  std::vector<uint8_t> nTooBig = good;
  nTooBig[0] = 7;
  std::vector<uint8_t> mTooBig = good;
  mTooBig[3] = 9;
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  std::vector<uint8_t> shorter(good.begin(), good.end() - 1);
  for (const auto* p : {&nTooBig, &mTooBig, &longer, &shorter}) {
    std::string error;
    EXPECT_FALSE(parseQimPayload(*p, &error));
    EXPECT_FALSE(error.empty());
  }
  // The error argument may be left out, and an empty payload is refused without one.
  EXPECT_FALSE(parseQimPayload({}));
}

// This reader is more lenient than parseQimPayload, which rejects a length byte above 6. It limits
// the length instead and goes on, so its success does not show that the payload is well formed.
TEST(FilesProductionRead, FilePasswordAsTheImportTakesIt) {
  const ConfigBlock block = sampleBlock(0x80);
  EXPECT_EQ(readFilePassword(buildQimPayload("secret", {1, 2}, block)).characters, "secret");
  EXPECT_EQ(readFilePassword(buildQimPayload("secret", {1, 2}, block)).length, 6);
  EXPECT_EQ(readFilePassword(buildQimPayload("", {}, block)).length, 0);
  // A length byte above 6 stores 6 characters; a payload too short for a key
  // gives nothing and reads nothing outside it.
  std::vector<uint8_t> p = buildQimPayload("secret", {}, block);
  p[0] = 9;
  EXPECT_EQ(readFilePassword(p).characters, "secret");
  EXPECT_EQ(readFilePassword(p).length, 6);
  EXPECT_EQ(readFilePassword({6, 1, 2, 3}).length, 0);
  EXPECT_EQ(readFilePassword({}).characters, "");
  // 0 stands for a missing key, which is unambiguous because no export accepts key 0. Five bytes
  // are the shortest payload with a key, and the fifth from the end is then the first byte, 9.
  EXPECT_EQ(qimPayloadKey({1, 2, 3, 4}), 0);
  EXPECT_EQ(qimPayloadKey({9, 1, 2, 3, 4}), 9);
}

// ---- Saving ----------------------------------------------------------------

TEST(FilesAtomicSave, WritesCrLfLinesAndBytes) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(saveLinesAtomically(dir.file("a.hex"), {"one", "", "three"}, error)) << error;
  EXPECT_EQ(filestest::readFile(dir.file("a.hex")), "one\r\n\r\nthree\r\n");
  // The overload with the flag leaves out the break after the last line. Replacing 14 bytes with 4
  // also shows that nothing of the longer old content remains.
  ASSERT_TRUE(saveLinesAtomically(dir.file("a.hex"), {"x", "y"}, false, error)) << error;
  EXPECT_EQ(filestest::readFile(dir.file("a.hex")), "x\r\ny");  // replaced
  // Bytes that text handling could alter: zero, CR, LF and 0x1A must arrive unchanged. The
  // expected string is given its length 5, since it would otherwise end at the leading zero.
  const std::vector<uint8_t> bytes = {0x00, 0xFF, 0x0D, 0x0A, 0x1A};
  ASSERT_TRUE(saveBytesAtomically(dir.file("b.bin"), bytes, error)) << error;
  EXPECT_EQ(filestest::readFile(dir.file("b.bin")), std::string("\x00\xFF\r\n\x1A", 5));
  ASSERT_TRUE(saveBytesAtomically(dir.file("empty.bin"), {}, error)) << error;
  EXPECT_EQ(filestest::readFile(dir.file("empty.bin")), "");
  EXPECT_EQ(dir.entries().size(), 3u);  // no temporary file left
}

// Each case blocks the save in a different way. All must return false with a message and leave the
// directory as it was.
TEST(FilesAtomicSave, FailureReportsAndLeavesNoTemporaryFile) {
  TempDir dir;
  filestest::writeFile(dir.file("plainfile"), "x");
  std::filesystem::create_directory(dir.file("target-is-a-dir"));
  std::filesystem::create_directory(dir.file("locked"));
  // Without write permission on the directory no new file can be created in it.
  std::filesystem::permissions(dir.file("locked"),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const bool privileged = ::geteuid() == 0;  // permissions do not stop root

  struct Case {
    std::string name;
    std::string path;
  };
  std::vector<Case> cases = {
      {"missing directory", dir.file("nowhere/out.hex")},
      {"parent is a file", dir.file("plainfile/out.hex")},
      {"target is a directory", dir.file("target-is-a-dir")},
      {"empty name", ""},
  };
  if (!privileged) cases.push_back({"unwritable directory", dir.file("locked/out.hex")});
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(saveLinesAtomically(c.path, {":00000001FF"}, error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
  // Only the three entries made above remain.
  auto names = dir.entries();
  // Directory entries come in no fixed order, so they are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"locked", "plainfile", "target-is-a-dir"}));
  // A save aimed at a directory must not leave its temporary file inside it either.
  EXPECT_TRUE(dir.entries("target-is-a-dir").empty());
  EXPECT_EQ(filestest::readFile(dir.file("plainfile")), "x");
}

TEST(FilesAtomicSave, FailedWriteKeepsTheOldTarget) {
  TempDir dir;
  const std::string target = dir.file("out.hex");
  filestest::writeFile(target, "old content");
  // A file size limit makes the write itself fail part way.
  struct sigaction ignore {
  }, previous{};
  // Exceeding the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
  // write return an error that the code under test can handle.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
  // without privileges.
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  // 200 lines of 40 characters with CR LF are 8400 bytes, far over the 1024 allowed. The result is
  // kept and checked only after limit and signal are restored, because both apply to the whole
  // test process.
  const bool ok = saveLinesAtomically(target, std::vector<std::string>(200, std::string(40, 'A')), error);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_FALSE(ok);
  EXPECT_NE(error.find("out.hex"), std::string::npos) << error;
  // The old content survives because the new text goes to a temporary file first and takes the
  // target's place only when complete.
  EXPECT_EQ(filestest::readFile(target), "old content");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.hex"});
}

}  // namespace
}  // namespace qim

// Deciphering must return the exact text, not just the same values. With key 0x5C the first pair
// A2 becomes B3: 0xA2 + 0x5C = 0xFE, XOR 0xC5 = 0x3B, swapped. Going back, B3 swaps to 0x3B, XOR
// gives 0xFE, minus 0x5C is 0xA2. The source digits are upper case, as the output is.
TEST(ProductionBody, DecipheringAnEncipheredLineGivesTheSourceLineBack) {
  const std::string line = ":10010000A2035555FFEEDDCCBBAA998877665544E1";
  for (int key : {1, 0x5C, 254}) {
    const std::string enciphered = qim::encipheredBodyLine(line, uint8_t(key));
    EXPECT_NE(enciphered, line) << key;
    EXPECT_EQ(enciphered.substr(0, 9), line.substr(0, 9)) << key;
    EXPECT_EQ(qim::decipheredBodyLine(enciphered, uint8_t(key)), line) << key;
  }
  EXPECT_EQ(qim::decipheredBodyLine(":00000001FF", 7), ":00000001FF");
}

namespace qim {

// Renaming a new file over the given path would replace the link itself and give the file fresh
// permissions. The save therefore has to work on the file the link leads to and carry its mode
// over.
TEST(FilesAtomicSave, ReplacingAFileKeepsItsPermissionsAndFollowsALink) {
  filestest::TempDir dir;
  const std::string target = dir.file("private.hex");
  const std::string link = dir.file("link.hex");
  filestest::writeFile(target, "old\r\n");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

  std::string error;
  ASSERT_TRUE(saveLinesAtomically(link, {"new"}, error)) << error;

  struct stat st {};
  // lstat looks at the link itself; stat would follow it and could not tell whether it had been
  // replaced by a regular file.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask removes the file type bits, so only the permission and special mode bits are
  // compared.
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "a private file stays private";
  EXPECT_EQ(filestest::readFile(target), "new\r\n");
}

}  // namespace qim
