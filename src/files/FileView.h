// SPDX-License-Identifier: Apache-2.0
// The configuration window's view of an opened image, computed from its
// lines: the hex grid rows, the option record, the end address and the
// checksum; plus the drawing of the per-file key and the default file name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/ConfigState.h"  // kOptionRecordOffset

namespace qim {

// The grid holds 16 data columns; a record with more data bytes cannot be
// shown and the file is refused.
constexpr std::size_t kFileViewMaxRecordBytes = 16;

struct FileViewRow {
  std::string address;             // 4 upper-case hex digits
  std::vector<std::string> bytes;  // one 2-digit text per data byte, at most 16
};

struct FileView {
  // False when the file cannot be shown; error then names the line (and the
  // other fields are empty).
  bool ok = true;
  std::string error;
  std::size_t errorLine = 0;  // 1-based line number of the refused record
  std::size_t errorRecordBytes = 0;  // the refused record's data bytes

  // One row per data record in file order, several records of a line each in
  // its own row. The grid needs rows.size() + 1 rows (header); that can
  // exceed the line count when lines hold several records.
  std::vector<FileViewRow> rows;

  // The value of every data record at load offset 0x0100, in file order:
  // d3<<24 | d2<<16 | d1<<8 | d0 (d0 the first data byte). The window hands
  // each to its applyOptionRecord. Records with fewer than 4 data bytes carry
  // no option record and are not listed.
  std::vector<uint32_t> optionRecords;

  // Highest address holding data (load offset + length - 1), at most 0xFFFF;
  // 0 when there is no data record. endText is it as "XXXXH".
  uint16_t highestEnd = 0;
  std::string endText = "0000H";

  // Sum of the image bytes from address 0 to the end of the last record,
  // bytes the file does not define counted as 0xFF; checksumText is it modulo
  // 0x10000 as "XXXXH".
  uint32_t checksum = 0;
  std::string checksumText = "0000H";
};

// Reads the lines as the window shows them.
//
// Grid and end address: every line is scanned for ':'; at each one a record
// is read; a type other than 0x00/0x20 ends the scan of that line.
//
// Checksum: one record per record line (the record at the line's start), as
// the download sends the file, so the window's checksum matches what the
// programmer computes from the downloaded image. A record below the running
// end adds no gap and moves the running end down to its own end.
//
// Callers that need no grid (the tool's info and export) pass withRows =
// false: rows stay empty, everything else is the same. A grid row costs some
// hundred bytes per record, far more than the record's text.
FileView computeFileView(const std::vector<std::string>& lines, bool withRows = true);

// "XXXXH" with 4 upper-case hex digits of the low 16 bits.
std::string addressText(uint32_t value);

// The file key from a time seed: one value of the pseudo-random generator
// seeded with it, modulo 255, 0 replaced by 1; so 1..254.
uint8_t drawFileKey(uint32_t seed);
// The number of the plain marker line: the low 16 bits of one value of the
// generator seeded with the time.
uint16_t drawPlainMarkerNumber(uint32_t seed);
// The current time as a seed.
uint32_t timeSeed();

// "QIMMCU" followed by the digits of the given date text (as the system's
// short date format writes it; all other characters dropped).
std::string defaultFileBaseName(const std::string& shortDateText);
// Today's date in the locale's short form (strftime "%x"), for callers
// without a window toolkit.
std::string todayShortDateText();

}  // namespace qim
