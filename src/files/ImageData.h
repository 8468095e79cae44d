// SPDX-License-Identifier: Apache-2.0
// Image data read from a format other than Intel HEX (ELF, S-records, raw
// binary), as pieces at their full addresses, and the one way such data
// becomes the Intel HEX record lines every path then checks and sends.
//
// The rules are those of the import check for Intel HEX: the programmer
// loads data at its 16-bit offsets, so data that lies in one 64 KiB segment
// is taken whatever the segment's base, data in more than one segment is
// refused with the addresses named, and so is data given twice for one
// address (overlapping segments or records), which no reading can place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/HexRecord.h"
#include "files/ImportCheck.h"

namespace qim {

// One contiguous piece of data at its full address.
struct ImageChunk {
  uint64_t address = 0;
  std::vector<uint8_t> bytes;
  std::string where;  // for people: where the reader found it ("line 3", "program header 1")
};

// Data bytes per record line made from such data: the layout a linker's
// Intel HEX output has, so the same data as Intel HEX in that layout gives
// the same lines and the same production file.
constexpr std::size_t kImageRecordBytes = 16;

// Checks the pieces (empty ones are passed over) and, when they pass, writes
// them to out as record lines: an extended linear address record when the
// segment's base is not 0, the data in records of kImageRecordBytes from the
// start of each run of contiguous bytes, and the end record. The problem
// (kinds DataPastEnd, SegmentsOverlap, SegmentsDiffer, NoData) names the
// pieces by their `where` and their addresses; out is unchanged then.
ImportProblem imageChunksToRecords(std::vector<ImageChunk> chunks, TextLines& out);

}  // namespace qim
