// SPDX-License-Identifier: Apache-2.0
#include "files/ImageData.h"

#include <algorithm>

#include "text/HexText.h"

namespace qim {

namespace {

// Turns pieces at full addresses into record lines in stages that rely on each other: empty pieces
// go, ends past 32 bits are refused, the rest is sorted, then overlaps and a second segment are
// refused. Only then are lines built, in a local list that is moved to out at the end.
constexpr uint64_t kAddressSpace32 = uint64_t(1) << 32;

std::string addressText(uint64_t address) { return hex8(uint32_t(address)) + "H"; }

std::string spanText(const ImageChunk& c) {
  return addressText(c.address) + " to " + addressText(c.address + c.bytes.size() - 1);
}

}  // namespace

ImportProblem imageChunksToRecords(std::vector<ImageChunk> chunks, TextLines& out) {
  // Must come first: the later steps take size() - 1 as the distance to a piece's last byte, which
  // would wrap for an empty piece.
  std::erase_if(chunks, [](const ImageChunk& c) { return c.bytes.empty(); });
  if (chunks.empty())
    return {ImportProblemKind::NoData, 0, "the file holds no data: the programmer would have nothing to store"};
  // The address is tested first so that the subtraction cannot wrap, and subtracting avoids an
  // overflowing sum. At FFFFFFF0H, 16 bytes still fit and 17 do not.
  for (const ImageChunk& c : chunks)
    if (c.address >= kAddressSpace32 || c.bytes.size() > kAddressSpace32 - c.address)
      return {ImportProblemKind::DataPastEnd, 0,
              c.where + ": " + std::to_string(c.bytes.size()) + " bytes at " + hexDigits(c.address, 8) +
                  "H run past the end of the 32-bit address space"};

  // In address order; pieces at the same address keep the file's order.
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const ImageChunk& a, const ImageChunk& b) { return a.address < b.address; });

  // Given twice for one address: the piece reaching furthest so far is the
  // one every later piece must start after.
  std::size_t furthest = 0;
  for (std::size_t i = 1; i < chunks.size(); ++i) {
    const ImageChunk& reach = chunks[furthest];
    // The end is exclusive: after 16 bytes at 100H, a piece at 110H passes and one at 10FH
    // overlaps.
    if (chunks[i].address < reach.address + reach.bytes.size())
      return {ImportProblemKind::SegmentsOverlap, 0,
              chunks[i].where + ": the data at " + spanText(chunks[i]) + " overlaps the data of " + reach.where + " (" +
                  spanText(reach) + "); which bytes the chip should get is not clear"};
    if (chunks[i].address + chunks[i].bytes.size() > reach.address + reach.bytes.size()) furthest = i;
  }

  const uint64_t segment = chunks.front().address >> 16;
  for (const ImageChunk& c : chunks) {
    const uint64_t last = c.address + c.bytes.size() - 1;
    // Sorting put the lowest address in front, so a last byte in the front's segment proves the
    // whole piece lies there.
    if ((last >> 16) == segment) continue;
    // Names the first byte outside: for 32 bytes at FFF0H that is 10000H, not the piece's own
    // start.
    const uint64_t outside = (c.address >> 16) == segment ? (segment + 1) << 16 : c.address;
    return {ImportProblemKind::SegmentsDiffer, 0,
            c.where + ": the data at " + addressText(outside) + " lies in another 64 KiB segment than the data at " +
                addressText(chunks.front().address) + " (" + chunks.front().where +
                "); read by their 16-bit offsets they would overlap, and the programmer takes one segment"};
  }

  TextLines lines;
  if (segment != 0) lines.lines.push_back(linearBaseRecordLine(uint16_t(segment)));
  // Runs of contiguous bytes, each written from its start.
  std::size_t i = 0;
  while (i < chunks.size()) {
    std::vector<uint8_t> run = chunks[i].bytes;
    const uint64_t start = chunks[i].address;
    std::size_t j = i + 1;
    // Joining comes before cutting into records, so 10 bytes at 0 and 10 at 0AH give records of 16
    // and 4 bytes, not two of 10.
    for (; j < chunks.size() && chunks[j].address == start + run.size(); ++j)
      run.insert(run.end(), chunks[j].bytes.begin(), chunks[j].bytes.end());
    for (std::size_t at = 0; at < run.size(); at += kImageRecordBytes) {
      const std::size_t count = std::min(kImageRecordBytes, run.size() - at);
      lines.lines.push_back(recordLine(kRecordData, uint16_t((start + at) & 0xFFFF), run.data() + at, count));
    }
    i = j;
  }
  lines.lines.push_back(kEndRecordLine);
  lines.endsWithLineBreak = true;
  out = std::move(lines);
  return {};
}

}  // namespace qim
