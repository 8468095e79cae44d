// SPDX-License-Identifier: Apache-2.0
#include "files/FileView.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <random>

#include "files/HexRecord.h"
#include "files/ProductionFile.h"

namespace qim {

namespace {

// Prefix of the default names of exported and merged files.
constexpr char kDefaultFilePrefix[] = "QIMMCU";

// One value of the runtime's pseudo-random generator seeded with seed.
uint32_t firstRandomValue(uint32_t seed) {
  // The standard fixes this generator's arithmetic, so a seed gives the same value with every
  // library: seed 1 gives 48271.
  std::minstd_rand generator(seed);
  return static_cast<uint32_t>(generator());
}

}  // namespace

std::string addressText(uint32_t value) { return hex4(static_cast<uint16_t>(value)) + "H"; }

FileView computeFileView(const std::vector<std::string>& lines, bool withRows) {
  FileView view;

  // Grid rows, option records and the highest end.
  uint32_t highest = 0;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const std::string& line = lines[index];
    // The search resumes just past the length digits rather than at the record's end, so a further
    // record in the same line gets its own turn.
    for (std::size_t pos = line.find(':'); pos != std::string::npos; pos = line.find(':', pos + 3)) {
      const RecordHeader h = readRecordHeader(line, pos);
      if (!isDataRecordType(h.type)) break;
      if (h.length > kFileViewMaxRecordBytes) {
        // A fresh view is returned, so rows and option records gathered from earlier lines are
        // dropped. The limit holds without rows too.
        FileView refused;
        refused.ok = false;
        refused.errorLine = index + 1;
        refused.errorRecordBytes = h.length;
        refused.error = "第" + std::to_string(index + 1) + "行的记录有" + std::to_string(h.length) +
                        "个数据字节，超过16个，无法显示!";
        return refused;
      }
      if (withRows) {
        FileViewRow row;
        row.address = hex4(h.offset);
        for (std::size_t k = 0; k < h.length; ++k) {
          const uint8_t b = recordDataByte(line, k, pos);
          row.bytes.push_back(hex2(b));
        }
        view.rows.push_back(std::move(row));
      }
      if (h.offset == kOptionRecordOffset && h.length >= 4) {
        uint32_t value = 0;
        // The test comes before the decrement, so k runs 3, 2, 1, 0 and the unsigned index never
        // wraps in the body. Data bytes 01 02 03 04 give 0x04030201.
        for (std::size_t k = 4; k-- > 0;) value = value << 8 | recordDataByte(line, k, pos);
        view.optionRecords.push_back(value);
      }
      const uint32_t end = uint32_t(h.offset) + h.length;
      // end is one past the last byte, highest is the last byte itself: 16 bytes at 0x0100 give
      // end 0x0110 and highest 0x010F. An end of 0 fails the test, which keeps the subtraction
      // from wrapping.
      if (end > highest) highest = end - 1;
    }
  }
  // A record running past 0xFFFF ends the image at 0xFFFF; the 16-bit field
  // must not wrap round to a low address.
  view.highestEnd = static_cast<uint16_t>(std::min<uint32_t>(highest, 0xFFFF));
  view.endText = addressText(view.highestEnd);

  // Checksum over the first record of every record line.
  uint32_t runningEnd = 0;
  uint32_t sum = 0;
  for (const std::string& line : lines) {
    if (!isRecordLine(line)) continue;
    const RecordHeader h = readRecordHeader(line);
    if (!isDataRecordType(h.type)) continue;
    // With the running end at 0x10, a record at 0x20 first adds 16 fill bytes, 16 * 0xFF = 4080.
    // Starting from 0 also counts the gap before the first record.
    if (h.offset > runningEnd) sum += 0xFFu * (h.offset - runningEnd);
    runningEnd = uint32_t(h.offset) + h.length;
    for (std::size_t k = 0; k < h.length; ++k) sum += recordDataByte(line, k);
  }
  view.checksum = sum;
  view.checksumText = addressText(sum);
  return view;
}

uint8_t drawFileKey(uint32_t seed) {
  // The remainder is 0..254, and 0 is moved to 1 below. Seed 1 gives 48271 % 255 = 76.
  const uint32_t value = firstRandomValue(seed) % 255;
  return static_cast<uint8_t>(value == 0 ? 1 : value);
}

uint16_t drawPlainMarkerNumber(uint32_t seed) { return static_cast<uint16_t>(firstRandomValue(seed) & 0xFFFF); }

// Narrowing keeps the low 32 bits of the clock's tick count, the part that changes fastest.
uint32_t timeSeed() { return static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()); }

std::string defaultFileBaseName(const std::string& shortDateText) {
  std::string name = kDefaultFilePrefix;
  // Comparing with '0' and '9' directly also drops the bytes of multi-byte characters a locale may
  // put in its dates.
  for (char c : shortDateText)
    if (c >= '0' && c <= '9') name += c;
  return name;
}

std::string todayShortDateText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64] = {};
  // "%x" follows the C library's current locale, which stays "C" until the program calls
  // setlocale.
  std::strftime(text, sizeof text, "%x", &local);
  return text;
}

}  // namespace qim
