// SPDX-License-Identifier: Apache-2.0
// Small writers of the image formats the import reads besides Intel HEX, for
// tests and fuzz seeds: ELF executables with the program headers given (32-
// or 64-bit, either byte order), Motorola S-records, and the Intel HEX lines
// of the same data in the layout a linker writes. They are written here from
// the formats' definitions, apart from the readers they test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/HexRecord.h"
#include "text/HexText.h"

namespace imagewriters {

// One piece of data at its address.
struct Piece {
  uint64_t address;
  std::vector<uint8_t> bytes;
};

inline std::vector<uint8_t> pattern(std::size_t count, uint8_t seed) {
  std::vector<uint8_t> v(count);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  return v;
}

// ---- ELF ----------------------------------------------------------------------

struct Segment {
  uint32_t type = 1;  // PT_LOAD
  uint64_t paddr = 0;
  uint64_t vaddr = 0;
  std::vector<uint8_t> bytes;  // the segment's bytes in the file
  uint64_t memExtra = 0;       // memory beyond the bytes (.bss)
};

struct ElfShape {
  bool is64 = false;
  bool bigEndian = false;
  uint16_t type = 2;       // ET_EXEC
  uint16_t machine = 40;   // EM_ARM
  // Bytes the file is cut to (0: whole).
  std::size_t cutTo = 0;
  // Added to a segment's file offset (0: where its bytes are).
  uint64_t offsetShift = 0;
};

class ByteWriter {
 public:
  explicit ByteWriter(bool bigEndian) : big_(bigEndian) {}
  void put(uint64_t value, int size) {
    for (int i = 0; i < size; ++i) {
      const int shift = big_ ? 8 * (size - 1 - i) : 8 * i;
      out.push_back(char(uint8_t(value >> shift)));
    }
  }
  std::string out;

 private:
  bool big_;
};

inline std::string elfFile(const std::vector<Segment>& segments, const ElfShape& shape = {}) {
  const int word = shape.is64 ? 8 : 4;
  const std::size_t ehsize = shape.is64 ? 64 : 52, phentsize = shape.is64 ? 56 : 32;
  ByteWriter w(shape.bigEndian);
  w.out = std::string("\x7f" "ELF", 4);
  w.out += char(shape.is64 ? 2 : 1);           // class
  w.out += char(shape.bigEndian ? 2 : 1);      // data
  w.out += char(1);                            // version
  w.out += std::string(9, '\0');               // OS ABI, padding
  w.put(shape.type, 2);
  w.put(shape.machine, 2);
  w.put(1, 4);                                 // version
  w.put(0, word);                              // entry
  w.put(ehsize, word);                         // program headers right after the header
  w.put(0, word);                              // no section headers
  w.put(0, 4);                                 // flags
  w.put(ehsize, 2);
  w.put(phentsize, 2);
  w.put(segments.size(), 2);
  w.put(shape.is64 ? 64 : 40, 2);              // section header size
  w.put(0, 2);
  w.put(0, 2);
  uint64_t offset = ehsize + phentsize * segments.size();
  for (const Segment& s : segments) {
    const uint64_t size = s.bytes.size();
    w.put(s.type, 4);
    if (shape.is64) w.put(5, 4);               // flags
    w.put(offset + shape.offsetShift, word);
    w.put(s.vaddr ? s.vaddr : s.paddr, word);
    w.put(s.paddr, word);
    w.put(size, word);
    w.put(size + s.memExtra, word);
    if (!shape.is64) w.put(5, 4);
    w.put(4, word);                            // alignment
    offset += size;
  }
  for (const Segment& s : segments) w.out.append(s.bytes.begin(), s.bytes.end());
  if (shape.cutTo != 0 && shape.cutTo < w.out.size()) w.out.resize(shape.cutTo);
  return w.out;
}

// ---- S-records ----------------------------------------------------------------

// One record: type digit, address of addressBytes bytes, data, checksum.
inline std::string sRecord(char type, int addressBytes, uint64_t address, const std::vector<uint8_t>& data) {
  const std::size_t count = std::size_t(addressBytes) + data.size() + 1;
  std::string line = std::string("S") + type + qim::hex2(uint8_t(count));
  unsigned sum = unsigned(count);
  for (int k = addressBytes - 1; k >= 0; --k) {
    const uint8_t b = uint8_t(address >> (8 * k));
    line += qim::hex2(b);
    sum += b;
  }
  for (uint8_t b : data) {
    line += qim::hex2(b);
    sum += b;
  }
  return line + qim::hex2(uint8_t(~sum));
}

// The pieces as S3 records of `perRecord` bytes, with a header, a count and
// a start record, one line each ending in LF.
inline std::string sRecordFile(const std::vector<Piece>& pieces, std::size_t perRecord = 32) {
  std::string text = sRecord('0', 2, 0, {'a', 'p', 'p'}) + "\n";
  std::size_t records = 0;
  for (const Piece& p : pieces)
    for (std::size_t at = 0; at < p.bytes.size(); at += perRecord) {
      const std::size_t n = std::min(perRecord, p.bytes.size() - at);
      text += sRecord('3', 4, p.address + at, {p.bytes.begin() + long(at), p.bytes.begin() + long(at + n)}) + "\n";
      ++records;
    }
  text += sRecord('5', 2, records, {}) + "\n";
  text += sRecord('7', 4, pieces.empty() ? 0 : pieces.front().address, {}) + "\n";
  return text;
}

// ---- Intel HEX as a linker lays it out ------------------------------------------

// The pieces (in one 64 KiB segment, in address order) as 16-byte records
// from the start of each piece, after an extended linear address record
// when the segment's base is not 0; CR LF after every line.
inline std::string linkerHexFile(const std::vector<Piece>& pieces) {
  std::string text;
  const uint64_t segment = pieces.empty() ? 0 : pieces.front().address >> 16;
  if (segment != 0) text += qim::linearBaseRecordLine(uint16_t(segment)) + "\r\n";
  for (const Piece& p : pieces)
    for (std::size_t at = 0; at < p.bytes.size(); at += 16) {
      const std::size_t n = std::min<std::size_t>(16, p.bytes.size() - at);
      text += qim::dataRecordLine(uint16_t((p.address + at) & 0xFFFF),
                                  {p.bytes.begin() + long(at), p.bytes.begin() + long(at + n)}) +
              "\r\n";
    }
  return text + qim::kEndRecordLine + "\r\n";
}

}  // namespace imagewriters
